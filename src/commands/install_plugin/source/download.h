#pragma once

// Downloads of an install's package into a file, with "downloading" progress
// events and cancellation after every chunk.
//
//   commands::download_url(app, entry, url, workspace / name, *flag);
//
//   // a response that the resource-page resolver already opened:
//   commands::write_download_response(app, entry.id, entry.name, resolved.response,
//                                     workspace / resolved.file_name, *flag);
//
// The body is streamed through one 64 KiB buffer and never held whole. A
// cancellation removes the partial file; a read or write failure leaves it for
// the caller's clean-up of its workspace.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "models/plugin.h"
#include "utils/http.h"

namespace kestrova::commands {

inline constexpr std::size_t kDownloadChunkSize = 64 * 1024;
inline constexpr std::string_view kDownloadUserAgent = "kestrova/0.1";

// The text of a refused final status, as the HTTP client words it:
// "HTTP status client error (404 Not Found) for url (https://...)".
std::string http_status_error_text(int status, std::string_view url);

// The "downloading" progress after `written` of `total` announced bytes:
// round(42 x written / total) (halves away from zero), kept within 8..48.
std::uint8_t download_progress(std::uint64_t written, std::uint64_t total);

// "3.0 MB of 10.0 MB downloaded" (MB of 1,048,576 bytes, one decimal).
std::string download_detail(std::uint64_t written, std::uint64_t total);

// Fetches `url` (user agent "kestrova/0.1", 30 s for the response and for
// each read) and writes its body to `destination`. The flag is watched while
// the request waits, so a cancel ends it within a second. Throws
//   AppError::canceled  "The install was canceled before download started."
//                       when the flag is already set (nothing is requested)
//                       or is set before the response has arrived;
//   AppError(NetworkError) when the request fails or the final status is
//                       400-599 (no file is created);
// and whatever write_download_response throws.
void download_url(const AppHandle& app, const models::PluginCatalogEntry& entry,
                  const std::string& url, const std::filesystem::path& destination,
                  const std::atomic<bool>& cancel_flag);

// Writes the rest of an accepted response's body to `destination` (created or
// emptied), sending one "downloading" event per read that returned data, and
// checking the flag after creating the file and after every chunk (and while
// a read waits, when the response's client watches the same flag). Throws
//   AppError::canceled  "The download was canceled and the partial file was
//                       removed." (the file is deleted);
//   AppError(IoError)   when the file cannot be created or written;
//   AppError(NetworkError) when the body cannot be read (a time-out, a broken
//                       connection) or ends before its announced length.
// A partial file stays on a failure.
void write_download_response(const AppHandle& app, std::string_view plugin_id,
                             std::string_view plugin_name, http::Response& response,
                             const std::filesystem::path& destination,
                             const std::atomic<bool>& cancel_flag);

// A file name from a URL or a Content-Disposition header made safe to save
// under: the text before the first "?"; "%20", "%5B", "%5D", "%28" and "%29"
// (upper case only) decoded to " ", "[", "]", "(" and ")"; then only the part
// after the last "/" or "\". A result of "." or ".." becomes "". Pure.
std::string clean_filename(std::string_view name);

// The same, with `fallback` (cleaned the same way) for a name that comes out
// empty; "download" when the fallback is empty too. Never "", "." or "..".
std::string clean_filename(std::string_view name, std::string_view fallback);

}  // namespace kestrova::commands
