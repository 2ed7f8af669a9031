#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::logging {

enum class Level { Error, Warn, Info };

inline constexpr std::uintmax_t kLogFileLimit = 40000;

// The text with line breaks and other control characters written as escapes
// ("\n", "\r", "\t", "\u{1b}"; C1 controls and U+2028/U+2029 alike), so
// that it cannot begin a line of its own.
std::string one_line(std::string_view text);

// "[2026-03-04][05:06:07][target][INFO] message\n", in UTC; target and
// message go through one_line, so every record is exactly one line.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// Adds the log facility: records at info and above go to standard output and
// to "<product>.log" in `log_dir` (created with its parents). A file of the
// limit or more is started afresh; so is one that a record would take past
// the limit. Throws AppError when the folder or the file cannot be opened.
void install(const std::filesystem::path& log_dir, std::string_view product_name);

// Stops writing to the file (tests, and before the process replaces itself).
void shutdown();

void write(std::string_view target, Level level, std::string_view message);
inline void info(std::string_view target, std::string_view m) { write(target, Level::Info, m); }
inline void warn(std::string_view target, std::string_view m) { write(target, Level::Warn, m); }
inline void error(std::string_view target, std::string_view m) { write(target, Level::Error, m); }

// The file sink alone, for tests: appends lines to `path` under the limit rule.
class CappedLogFile {
 public:
  CappedLogFile(std::filesystem::path path, std::uintmax_t limit = kLogFileLimit);
  ~CappedLogFile();
  CappedLogFile(const CappedLogFile&) = delete;
  CappedLogFile& operator=(const CappedLogFile&) = delete;

  void append(std::string_view line);

 private:
  void open_fresh();
  std::filesystem::path path_;
  std::uintmax_t limit_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

}  // namespace kestrova::logging

namespace kestrova {

// An optional text in debug form: None, or Some("...") with quotes,
// backslashes and control characters escaped.
std::string debug_text(const std::optional<std::string>& value);

}  // namespace kestrova
