#pragma once

// Follows an official resource page to a downloadable package: through the
// page's links, the "x-raw-download" response header and code-host file
// views, depth first, never requesting a URL twice within one resolution and
// never deeper than nine pages.
//
//   http::Client client;                      // no user agent, 30 s limits
//   std::unordered_set<std::string> visited;
//   auto found = commands::resolve_resource_download_recursive(
//       client, start_url, entry.id + "-" + entry.version, 0, visited, app.hosts);
//   commands::write_download_response(app, entry.id, entry.name, found.response,
//                                     workspace / found.file_name, *flag);
//
// Every response the walk leaves behind is closed; only the package's stays
// open, unread, inside the result. The resolver writes no file and does not
// look at the install's cancel flag.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/app_handle.h"
#include "models/plugin.h"
#include "utils/http.h"

namespace kestrova::commands {

// The deepest page of a chain (the starting URL is depth 0).
inline constexpr std::size_t kMaxResourceDepth = 8;

inline constexpr const char* kTooManyPagesMessage =
    "The official resource page linked through too many intermediate pages to resolve safely.";
inline constexpr const char* kDownloadLoopMessage =
    "A download page redirected in a loop before exposing a package.";
inline constexpr const char* kNoDirectPackageMessage =
    "The official resource page did not expose a direct downloadable package for one-click install.";

// What the package is: an archive of one of the types zip, tar.gz and tar.xz,
// an installer or disk image (saved to the user's downloads folder), or a Lua
// or Python script.
struct ResourceDownloadKind {
  enum class Tag { Archive, Installer, Script };
  Tag tag = Tag::Archive;
  // Meaningful for Archive only.
  models::PluginPackageFileType archive_type = models::PluginPackageFileType::Zip;

  static ResourceDownloadKind archive(models::PluginPackageFileType type) { return {Tag::Archive, type}; }
  static ResourceDownloadKind installer() { return {Tag::Installer, models::PluginPackageFileType::Zip}; }
  static ResourceDownloadKind script() { return {Tag::Script, models::PluginPackageFileType::Zip}; }

  bool operator==(const ResourceDownloadKind& other) const {
    return tag == other.tag && (tag != Tag::Archive || archive_type == other.archive_type);
  }
};

struct ResolvedResourceDownload {
  // The package's response: final status below 400, body not read yet.
  http::Response response;
  // The cleaned name to save the body under, letter case as received; never
  // empty, ".", ".." or a path.
  std::string file_name;
  ResourceDownloadKind kind;
};

using VisitedUrls = std::unordered_set<std::string>;

// True when every byte is a tab or in 0x20..0x7E.
bool is_visible_header_text(std::string_view value);

// The package kind by the file name's ending (ASCII letter case ignored):
// .tar.gz/.tgz, .tar.xz, .zip, the installer endings, .lua/.py; else by the
// whole Content-Type value compared exactly. Nothing when neither decides.
std::optional<ResourceDownloadKind> resource_download_kind(std::string_view file_name,
                                                           const std::optional<std::string>& content_type);

// The raw-content URL of a code-host file view
// (https://github.com/{owner}/{repo}/.../blob/{ref}/{path...}), or nothing when
// the URL is not one. Segments keep their percent-encoding.
std::optional<std::string> github_raw_url(std::string_view final_url, const NetworkHosts& hosts);

// The text of the first "filename=" parameter of a Content-Disposition value,
// double quotes around it removed; nothing when there is none.
std::optional<std::string> content_disposition_filename(std::string_view value);

// Resolves `url` at `depth` (see the file comment). `visited` is shared by
// every call of one resolution and grows; `fallback_name` names a package
// whose response and URL give no usable name. `hosts` names the code host's
// web domain and raw-content host. Throws AppError: Message for the depth
// limit, a loop, an unsupported format or a page without a package; Network
// for a failed request, a status of 400-599 or an unreadable (or oversized)
// HTML page; or the last failure among a page's candidates.
ResolvedResourceDownload resolve_resource_download_recursive(const http::Client& client, const std::string& url,
                                                             const std::string& fallback_name, std::size_t depth,
                                                             VisitedUrls& visited, const NetworkHosts& hosts);

}  // namespace kestrova::commands
