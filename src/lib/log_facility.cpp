/*
 * Writes each log record as one escaped line to standard output and to a size-capped file. A write
 * looks up or creates the spdlog logger named after its target, and these loggers share the single
 * sink that installation creates. The sink formats the record, prints it and passes the same line
 * to the file. With no sink, before installation or after shutdown, records are dropped silently.
 * One mutex guards the sink pointer and logger creation; the sink's own mutex covers output.
 */
#include "lib/log_facility.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/errors.h"

namespace kestrova::logging {

namespace fs = std::filesystem;

std::string one_line(std::string_view text) {
  const auto is_c1 = [&](std::size_t i) {  // U+0080..U+009F in UTF-8
    // The length test comes before the next byte is read, so a sequence cut off at the end of the
    // text is copied as it stands.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
  };
  const auto is_separator = [&](std::size_t i) {  // U+2028, U+2029
    return static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
  };
  std::string out;
  // Start of the text not yet written out. For "a", line feed, "b", the loop appends "a" and the
  // escape at index 1 and sets this to 2; the tail "b" is added after the loop.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::string escaped;
    if (c == '\n') {
      escaped = "\\n";
    } else if (c == '\r') {
      escaped = "\\r";
    } else if (c == '\t') {
      escaped = "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      escaped = fmt::format("\\u{{{:x}}}", c);
    } else if (is_c1(i)) {
      escaped = fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      length = 2;
    } else if (is_separator(i)) {
      escaped = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u{2028}" : "\\u{2029}";
      length = 3;
    } else {
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out += escaped;
    // The loop header adds the last step itself, so only the extra bytes of a longer sequence are
    // skipped here.
    i += length - 1;
    copied = i + 1;
  }
  // Each escape moves the mark to at least 1, so zero means that nothing was escaped.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  // Cut to whole seconds, since fmt prints a fraction for %S when the time is finer than that.
  const auto secs = std::chrono::floor<std::chrono::seconds>(when);
  std::string_view name = level == Level::Error ? "ERROR" : level == Level::Warn ? "WARN" : "INFO";
  return fmt::format("[{:%Y-%m-%d}][{:%H:%M:%S}][{}][{}] {}\n", secs, secs, one_line(target), name,
                     one_line(message));
}

CappedLogFile::CappedLogFile(fs::path path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {
  std::error_code ec;
  auto size = fs::file_size(path_, ec);
  if (!ec && size >= limit_) {
    fs::remove(path_, ec);
  }
  file_ = std::fopen(path_.c_str(), "ab");
  if (!file_) throw AppError::io(std::error_code(errno, std::generic_category()), path_.string());
  // Appending continues an existing file, so its present bytes count towards the limit.
  size_ = fs::file_size(path_, ec);
  if (ec) size_ = 0;
}

CappedLogFile::~CappedLogFile() {
  if (file_) std::fclose(file_);
}

void CappedLogFile::open_fresh() {
  if (file_) std::fclose(file_);
  std::error_code ec;
  fs::remove(path_, ec);
  file_ = std::fopen(path_.c_str(), "ab");
  size_ = 0;
}

void CappedLogFile::append(std::string_view line) {
  // With the default limit of 40000 and 39990 bytes written, a 10-byte line still fits, while a
  // 20-byte line starts a new file. An empty file takes a line of any length, so an oversized
  // record does not cause a pointless restart.
  if (size_ > 0 && size_ + line.size() > limit_) open_fresh();
  // No file is open after a failed reopen, and the line is dropped without an error.
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

namespace {

Level from_spdlog(spdlog::level::level_enum l) {
  // The comparison takes in critical as well; trace and debug fall through to Info.
  if (l >= spdlog::level::err) return Level::Error;
  if (l == spdlog::level::warn) return Level::Warn;
  return Level::Info;
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
  }
  return spdlog::level::info;
}

// One sink for both destinations, so every record is formatted once and the
// two copies never interleave differently.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LineSink(std::unique_ptr<CappedLogFile> file) : file_(std::move(file)) {}

 protected:
  // The base class calls this with its mutex held, which is why the file class needs no lock of
  // its own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                   from_spdlog(msg.level),
                                   std::string_view(msg.payload.data(), msg.payload.size()));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (file_) file_->append(line);
  }
  void flush_() override { std::fflush(stdout); }

 private:
  std::unique_ptr<CappedLogFile> file_;
};

std::mutex g_mu;
std::shared_ptr<LineSink> g_sink;

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  // Lookup and registration stay under one lock: spdlog throws when a name is registered twice,
  // which two threads creating the same target could otherwise cause.
  std::lock_guard lock(g_mu);
  if (!g_sink) return nullptr;
  std::string name(target);
  auto logger = spdlog::get(name);
  if (!logger) {
    logger = std::make_shared<spdlog::logger>(name, g_sink);
    logger->set_level(spdlog::level::info);
    spdlog::register_logger(logger);
  }
  return logger;
}

}  // namespace

void install(const fs::path& log_dir, std::string_view product_name) {
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) throw AppError::io(ec, log_dir.string());
  auto file = std::make_unique<CappedLogFile>(log_dir / (std::string(product_name) + ".log"));
  std::lock_guard lock(g_mu);
  // Existing loggers still hold the previous sink. Dropping them makes the next write build
  // loggers on the new one. The file was opened before this point, so a failure there leaves the
  // previous set-up working.
  spdlog::drop_all();
  g_sink = std::make_shared<LineSink>(std::move(file));
}

void shutdown() {
  std::lock_guard lock(g_mu);
  spdlog::drop_all();
  g_sink.reset();
}

void write(std::string_view target, Level level, std::string_view message) {
  auto logger = logger_for(target);
  if (!logger) return;
  // The message goes in as an argument, so braces inside it are not read as format fields.
  logger->log(to_spdlog(level), "{}", message);
}

}  // namespace kestrova::logging

namespace kestrova {

std::string debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  // Unsigned, so UTF-8 bytes above 0x7F are copied unchanged; as negative chars they would pass
  // the test for control characters.
  for (unsigned char c : *value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace kestrova
