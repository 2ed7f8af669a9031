/*
 * Streams a package from the network into a file and derives file names to save it under.
 * download_url opens the request, turns away error statuses and hands the response to
 * write_download_response, which can also be called directly with a response opened elsewhere.
 * That loop reads a chunk, writes it, reports progress and then checks the cancel flag. OutputFile
 * owns the descriptor throughout, so an exception at any point still closes it.
 */
#include "commands/install_plugin/source/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands/install_plugin/replies.h"
#include "utils/errors.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

std::error_code last_error() { return {errno, std::generic_category()}; }

// The open destination file; closed on every way out. A symbolic link in the
// destination's place is refused, never followed.
class OutputFile {
 public:
  // O_TRUNC empties a file left from an earlier attempt, and O_CLOEXEC keeps the descriptor out of
  // programs started later. With O_NOFOLLOW the open fails if the last path component is a
  // symbolic link; links in parent folders are still followed.
  explicit OutputFile(const fs::path& path)
      : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)) {
    if (fd_ < 0) throw AppError::io_at(last_error(), "Could not write to", path_);
  }
  // A copy would hold the same descriptor and close it a second time.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close_quietly(); }

  void write_all(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        // A signal arrived before any byte was written, so the same call is repeated.
        if (errno == EINTR) continue;
        throw AppError::io_at(last_error(), "Could not write to", path_);
      }
      // write may take fewer bytes than asked: if 40,000 of 65,536 are accepted, the next turn
      // offers the remaining 25,536.
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // Closes and reports a failure to flush what was written.
  void close() {
    const int fd = fd_;
    // The member is cleared before closing, so that after a throw the destructor does not close
    // the same number again, which might by then belong to another file.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw AppError::io_at(last_error(), "Could not write to", path_);
  }

  void close_quietly() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

[[noreturn]] void cancel_download(OutputFile& file, const fs::path& destination) {
  file.close_quietly();
  std::error_code ignore;
  // A failed removal is ignored so that the caller still gets the cancellation and not a file
  // error.
  fs::remove(destination, ignore);
  throw AppError::canceled(std::string(cancel_texts::kPartialFileRemoved));
}

// Decodes "%20", "%5B", "%5D", "%28" and "%29" (upper case only) in one pass.
// The five escapes cannot overlap and none decodes to "%" or a hexadecimal
// digit, so this equals replacing each escape in turn, without moving the rest
// of the text once per escape (quadratic for a long name).
std::string decode_name_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign: "a%20" is decoded, while "a%2" is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string_view code = text.substr(i + 1, 2);
      const char decoded = code == "20"   ? ' '
                           : code == "5B" ? '['
                           : code == "5D" ? ']'
                           : code == "28" ? '('
                           : code == "29" ? ')'
                                          : '\0';
      if (decoded != '\0') {
        out += decoded;
        // Together with the loop's own increment this passes all three characters of the escape.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string http_status_error_text(int status, std::string_view url) {
  // The only caller here passes 400 to 599, so everything from 500 up counts as a server error.
  const char* kind = status < 500 ? "client" : "server";
  return fmt::format("HTTP status {} error ({}) for url ({})", kind, http::status_text(status), url);
}

std::uint8_t download_progress(std::uint64_t written, std::uint64_t total) {
  // A total of zero avoids the division and ends at the upper bound, 48. Otherwise 25 of 100 bytes
  // give 10.5, rounded to 11, and 5 of 100 give 2, raised to 8. A complete body gives 42; higher
  // values need more bytes than were announced.
  double value = 255.0;
  if (total > 0) value = std::min(std::round(42.0 * static_cast<double>(written) / static_cast<double>(total)), 255.0);
  return static_cast<std::uint8_t>(std::clamp(value, 8.0, 48.0));
}

std::string download_detail(std::uint64_t written, std::uint64_t total) {
  return fmt::format("{:.1f} MB of {:.1f} MB downloaded", static_cast<double>(written) / kMegabyte,
                     static_cast<double>(total) / kMegabyte);
}

void download_url(const AppHandle& app, const models::PluginCatalogEntry& entry, const std::string& url,
                  const fs::path& destination, const std::atomic<bool>& cancel_flag) {
  if (cancel_flag.load()) throw AppError::canceled(std::string(cancel_texts::kBeforeDownload));

  // The client's callback refers to the caller's flag, so the flag must outlive the client and the
  // reads made through it.
  http::Client client({.user_agent = std::string(kDownloadUserAgent),
                       .stop_requested = [&cancel_flag] { return cancel_flag.load(); }});
  // The optional lets the response be created inside the try block and still be used after it.
  std::optional<http::Response> opened;
  try {
    opened.emplace(client.get(url));
  } catch (const AppError& e) {
    // The client's own cancellation is reworded, because at this point no file exists that could
    // have been removed.
    if (e.kind() == AppError::Kind::Canceled) throw AppError::canceled(std::string(cancel_texts::kBeforeDownload));
    throw;
  }
  http::Response& response = *opened;
  const int status = response.status();
  if (status >= 400 && status <= 599)
    throw AppError(NetworkError{http_status_error_text(status, response.final_url())});

  write_download_response(app, entry.id, entry.name, response, destination, cancel_flag);
}

void write_download_response(const AppHandle& app, std::string_view plugin_id, std::string_view plugin_name,
                             http::Response& response, const fs::path& destination,
                             const std::atomic<bool>& cancel_flag) {
  const std::optional<std::uint64_t> length = response.content_length();
  const std::string message = "Downloading " + std::string(plugin_name);

  OutputFile file(destination);
  if (cancel_flag.load()) cancel_download(file, destination);

  std::vector<char> buffer(kDownloadChunkSize);  // one buffer for the whole transfer
  std::uint64_t written = 0;
  for (;;) {
    std::size_t n = 0;
    try {
      n = response.read(buffer.data(), buffer.size());
    } catch (const AppError& e) {
      // The flag was set while the read waited.
      if (e.kind() == AppError::Kind::Canceled) cancel_download(file, destination);
      // A broken, timed-out or short body is a failure of the network.
      throw AppError(NetworkError{e.inner_text()});
    }
    // Zero bytes mark the end of the body, not an error.
    if (n == 0) break;

    file.write_all(buffer.data(), n);
    written += n;

    if (length) {
      emit_progress(app, plugin_id, "downloading", download_progress(written, *length), message,
                    download_detail(written, *length), false);
    } else {
      emit_progress(app, plugin_id, "downloading", 18, message, std::nullopt, false);
    }
    // The check also follows the last chunk, so a flag set by then discards a download whose bytes
    // have all arrived.
    if (cancel_flag.load()) cancel_download(file, destination);
  }

  // Only an announced length can reveal a short body; without one, the end of the stream is taken
  // as complete.
  if (length && written < *length) {
    throw AppError(NetworkError{fmt::format(
        "the connection closed before the download finished ({} of {} announced bytes received)", written, *length)});
  }
  // Closing here lets a late write error surface; the destructor would close the file silently.
  file.close();
}

std::string clean_filename(std::string_view name) {
  // The query is cut before decoding and the folders after it, so "a/b%20c.zip?x=1" becomes "a/b
  // c.zip" and then "b c.zip". Without a "?", find returns npos and min keeps the whole name.
  std::string text = decode_name_escapes(name.substr(0, std::min(name.find('?'), name.size())));
  if (const std::size_t slash = text.find_last_of("/\\"); slash != std::string::npos) text.erase(0, slash + 1);
  // These two would name a folder instead of a file once joined to a path.
  if (text == "." || text == "..") text.clear();
  return text;
}

std::string clean_filename(std::string_view name, std::string_view fallback) {
  std::string text = clean_filename(name);
  if (text.empty()) text = clean_filename(fallback);
  if (text.empty()) text = "download";
  return text;
}

}  // namespace kestrova::commands
