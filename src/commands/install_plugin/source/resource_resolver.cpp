/*
 * Walks from a start URL to the open response of a package. Each step fetches one URL and either
 * returns its response, when the file name or content type settles the kind, or moves on: to the
 * address in a response header, to the raw form of a code-host file view, or to the candidates
 * found in an HTML page, one after another. Each move is a recursive call that adds one to the
 * depth and shares a single visited set, and these two bounds are what end the walk. The helpers
 * before it derive the file name, classify it and decode page text.
 */
#include "commands/install_plugin/source/resource_resolver.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/install_plugin/source/download.h"
#include "commands/install_plugin/source/download_candidates.h"
#include "commands/install_plugin/source/github_release.h"
#include "utils/ascii.h"
#include "utils/errors.h"
#include "utils/mime.h"
#include "utils/url.h"

namespace kestrova::commands {

using models::PluginPackageFileType;

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  // All-blank or empty text must leave here, because substr throws when its start is npos. Past
  // this point find_last_not_of is sure to succeed: for "  a b " first is 2, the last match is 4,
  // and the length is 3.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool is_html(const std::optional<std::string>& content_type) {
  // A prefix match, so "text/html; charset=utf-8" counts too. A missing header is not HTML, so a
  // response without one must be recognized by its name or the resolver refuses it.
  return content_type && is_visible_header_text(*content_type) && content_type->starts_with("text/html");
}

std::optional<ResourceDownloadKind> kind_from_name(std::string_view file_name) {
  // The endings below are lower case, so the test runs on a lowered copy: "Plugin.ZIP" is a zip
  // archive. A bare ".gz" or ".xz" matches nothing and leaves the decision to the content type.
  const std::string name = ascii::lower(file_name);
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz"))
    return ResourceDownloadKind::archive(PluginPackageFileType::TarGz);
  if (name.ends_with(".tar.xz")) return ResourceDownloadKind::archive(PluginPackageFileType::TarXz);
  if (name.ends_with(".zip")) return ResourceDownloadKind::archive(PluginPackageFileType::Zip);
  for (std::string_view installer : {".exe", ".msi", ".pkg", ".dmg", ".deb", ".rpm", ".appimage"}) {
    if (name.ends_with(installer)) return ResourceDownloadKind::installer();
  }
  if (name.ends_with(".lua") || name.ends_with(".py")) return ResourceDownloadKind::script();
  return std::nullopt;
}

std::optional<ResourceDownloadKind> kind_from_content_type(std::string_view value) {
  struct Row {
    std::string_view type;
    ResourceDownloadKind kind;
  };
  static const std::array<Row, 14> kTable = {{
      {"application/zip", ResourceDownloadKind::archive(PluginPackageFileType::Zip)},
      {"application/x-zip-compressed", ResourceDownloadKind::archive(PluginPackageFileType::Zip)},
      {"application/gzip", ResourceDownloadKind::archive(PluginPackageFileType::TarGz)},
      {"application/x-gzip", ResourceDownloadKind::archive(PluginPackageFileType::TarGz)},
      {"application/x-xz", ResourceDownloadKind::archive(PluginPackageFileType::TarXz)},
      // Served tar archives are taken as XZ-compressed ones.
      {"application/x-tar", ResourceDownloadKind::archive(PluginPackageFileType::TarXz)},
      {"application/x-msdownload", ResourceDownloadKind::installer()},
      {"application/x-msi", ResourceDownloadKind::installer()},
      {"application/x-rpm", ResourceDownloadKind::installer()},
      {"application/vnd.rpm", ResourceDownloadKind::installer()},
      {"application/x-apple-diskimage", ResourceDownloadKind::installer()},
      {"application/vnd.apple.installer+xml", ResourceDownloadKind::installer()},
      {"application/vnd.debian.binary-package", ResourceDownloadKind::installer()},
      {"application/vnd.microsoft.portable-executable", ResourceDownloadKind::installer()},
  }};
  for (const Row& row : kTable) {
    if (row.type == value) return row.kind;
  }
  return std::nullopt;
}

// The page's bytes as UTF-8: in the charset that the Content-Type names, else
// as UTF-8; bytes that do not decode become U+FFFD.
std::string decode_page(const std::string& body, const std::optional<std::string>& content_type) {
  std::string label;
  // A missing header, an unparsable type or an absent charset all leave the label empty, which
  // selects UTF-8 below.
  if (content_type) {
    if (const auto mime = mime::parse_mime_type(*content_type)) {
      if (const auto charset = mime->parameter("charset")) label = ascii::lower(trim(*charset));
    }
  }
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
    return to_lossy_utf8(body);
  // Browsers read the Latin-1 and ASCII labels as windows-1252.
  if (label == "iso-8859-1" || label == "latin1" || label == "l1" || label == "us-ascii" || label == "ascii" ||
      label == "cp1252")
    label = "windows-1252";

  iconv_t cd = iconv_open("UTF-8", label.c_str());
  // iconv does not know this label; the page is still worth scanning for links, so it is read as
  // UTF-8 instead of failing.
  if (cd == reinterpret_cast<iconv_t>(-1)) return to_lossy_utf8(body);

  std::string out;
  // Non-ASCII characters often take more bytes in UTF-8, so a quarter is added up front: 1000
  // input bytes reserve 1250. The string still grows if that is too little.
  out.reserve(body.size() + body.size() / 4);
  std::array<char, 16 * 1024> chunk;
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  // Each pass makes progress, so the loop ends: iconv advances in and in_left past what it
  // converted, and the error branch consumes one byte itself. E2BIG only means the chunk is full,
  // and the next pass continues with an empty one.
  while (in_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Append before looking at the error: iconv may have converted good characters before it
    // stopped, and they belong ahead of the replacement character.
    out.append(chunk.data(), chunk.size() - dst_left);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or incomplete sequence: replace one byte and go on.
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      // Returns the converter to its initial shift state, so that a broken sequence does not
      // affect how the following bytes are read.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // A call without input writes out whatever a stateful encoding still holds back; without it the
  // end of the page could be lost.
  char* dst = chunk.data();
  std::size_t dst_left = chunk.size();
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(chunk.data(), chunk.size() - dst_left);
  iconv_close(cd);
  return out;
}

// The name to save the package under: the Content-Disposition file name, else
// the final URL's last piece, else the fallback.
std::string package_file_name(const http::Response& response, const std::string& fallback_name) {
  std::optional<std::string> chosen;
  if (const auto disposition = response.header("Content-Disposition");
      disposition && is_visible_header_text(*disposition)) {
    chosen = content_disposition_filename(*disposition);
  }
  if (!chosen) {
    const std::string& final_url = response.final_url();
    const std::size_t slash = final_url.rfind('/');
    chosen = slash == std::string::npos ? final_url : final_url.substr(slash + 1);
  }
  // The chosen text may be unusable, for example empty when the URL ends in "/", so both sources
  // pass through the same cleaning with the fallback at hand.
  return clean_filename(*chosen, fallback_name);
}

}  // namespace

bool is_visible_header_text(std::string_view value) {
  // One byte outside the range rejects the whole value, 0x7F and UTF-8 bytes such as 0xC3
  // included. An empty value passes.
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<ResourceDownloadKind> resource_download_kind(std::string_view file_name,
                                                           const std::optional<std::string>& content_type) {
  // The name outranks the header: "tool.zip" served as "application/x-msdownload" is an archive.
  // The header decides only for names such as "download".
  if (auto kind = kind_from_name(file_name)) return kind;
  if (content_type && is_visible_header_text(*content_type)) return kind_from_content_type(*content_type);
  return std::nullopt;
}

std::optional<std::string> github_raw_url(std::string_view final_url, const NetworkHosts& hosts) {
  const auto parsed = url::parse(final_url);
  if (!parsed || parsed->has_opaque_path()) return std::nullopt;
  if (parsed->hostname() != github_web_domain(hosts)) return std::nullopt;

  const std::vector<std::string>& segments = parsed->path_segments();
  std::size_t blob = 0;
  while (blob < segments.size() && segments[blob] != "blob") ++blob;
  // Requires owner and repo before "blob", and a ref plus at least one path piece after it. The
  // search takes the first "blob", so a later folder of that name stays part of the path.
  if (blob == segments.size() || blob < 2 || segments.size() - blob < 3) return std::nullopt;

  // Trailing slashes are dropped because each piece below brings its own. The path
  // /o/r/blob/main/dir/a.zip has "blob" at index 2 and becomes the raw host followed by
  // /o/r/main/dir/a.zip; segments between repo and "blob" are left out.
  std::string raw = hosts.github_raw;
  while (!raw.empty() && raw.back() == '/') raw.pop_back();
  raw += "/" + segments[0] + "/" + segments[1] + "/" + segments[blob + 1];
  for (std::size_t i = blob + 2; i < segments.size(); ++i) raw += "/" + segments[i];
  return raw;
}

std::optional<std::string> content_disposition_filename(std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    // The last piece has no ";" and runs to the end of the value; start then becomes size + 1,
    // which stops the loop. In 'attachment; filename="a.zip"' the second piece, trimmed of its
    // leading space, yields a.zip.
    const std::size_t end = std::min(value.find(';', start), value.size());
    const std::string_view piece = trim(value.substr(start, end - start));
    if (piece.starts_with("filename=")) {
      std::string_view name = piece.substr(9);
      while (!name.empty() && name.front() == '"') name.remove_prefix(1);
      while (!name.empty() && name.back() == '"') name.remove_suffix(1);
      return std::string(name);
    }
    start = end + 1;
  }
  return std::nullopt;
}

ResolvedResourceDownload resolve_resource_download_recursive(const http::Client& client, const std::string& url,
                                                             const std::string& fallback_name, std::size_t depth,
                                                             VisitedUrls& visited, const NetworkHosts& hosts) {
  // The depth test comes before the insert, so a URL refused for being too deep is not marked
  // visited and can still be fetched when a shorter chain reaches it.
  if (depth > kMaxResourceDepth) throw AppError::message(kTooManyPagesMessage);
  if (!visited.insert(url).second) throw AppError::message(kDownloadLoopMessage);

  std::optional<http::Response> response(client.get(url));
  const int status = response->status();
  if (status >= 400 && status <= 599)
    throw AppError(NetworkError{http_status_error_text(status, response->final_url())});
  // A copy, since it is still needed to collect candidates after the response has been closed.
  const std::string final_url = response->final_url();

  // A page that names its package in a header.
  if (const auto raw = response->header("x-raw-download");
      raw && is_visible_header_text(*raw) && *raw != final_url) {
    response.reset();
    return resolve_resource_download_recursive(client, *raw, fallback_name, depth + 1, visited, hosts);
  }

  const std::optional<std::string> content_type = response->header("Content-Type");

  // A code-host file view shown as a web page: fetch the file itself.
  if (const auto raw = github_raw_url(final_url, hosts); raw && is_html(content_type)) {
    response.reset();
    return resolve_resource_download_recursive(client, *raw, fallback_name, depth + 1, visited, hosts);
  }

  std::string file_name = package_file_name(*response, fallback_name);
  if (auto kind = resource_download_kind(file_name, content_type)) {
    return ResolvedResourceDownload{std::move(*response), std::move(file_name), *kind};
  }
  if (!is_html(content_type)) {
    throw AppError::message(fmt::format("Kestrova does not support the downloaded format for {} yet.", file_name));
  }

  const std::string page = decode_page(response->text(http::kHtmlTextLimit), content_type);
  response.reset();

  std::optional<AppError> last_failure;
  // The first candidate that resolves wins, so the order of the collected list matters. URLs seen
  // anywhere in this resolution, including in branches that failed, are skipped, not reported as
  // loops.
  for (const std::string& candidate : collect_html_candidates(final_url, page)) {
    if (visited.count(candidate) != 0) continue;
    try {
      return resolve_resource_download_recursive(client, candidate, fallback_name, depth + 1, visited, hosts);
    } catch (const AppError& e) {
      if (e.kind() == AppError::Kind::Canceled) throw;  // the user stopped the whole walk
      // A dead link, a page too deep or an unsupported file must not hide a good candidate further
      // down, so the error is only kept. It is thrown if no later candidate succeeds; a page whose
      // candidates were all visited already gets the no-package message.
      last_failure = e;
    }
  }
  if (last_failure) throw *last_failure;
  throw AppError::message(kNoDirectPackageMessage);
}

}  // namespace kestrova::commands
