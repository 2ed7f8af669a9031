/*
 * Finds the GitHub release behind a plugin catalog entry and picks the asset that suits macOS on
 * arm64 best. An entry becomes a repository and an optional tag, these become one REST request,
 * and the reply is read into GitHubApiRelease through the two describe() specs.
 * build_github_release_info then passes each asset to rank_release_asset, which either refuses it
 * with a reason or gives it a score, and sorts the accepted ones so that the first is the
 * selection. The steps hand their results on as values; the only lasting objects are the constant
 * tables and the two specs.
 */
#include "commands/install_plugin/source/github_release.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <array>
#include <limits>
#include <utility>

#include "lib/commands_table.h"
#include "lib/log_facility.h"
#include "utils/ascii.h"
#include "models/catalog.h"
#include "utils/errors.h"
#include "utils/http.h"
#include "utils/json_record.h"
#include "utils/json_write.h"
#include "utils/text.h"
#include "utils/url.h"

namespace kestrova::commands {

using models::GitHubRejectedAsset;
using models::GitHubReleaseAssetOption;
using models::GitHubReleaseInfo;
using models::PluginCatalogEntry;
using models::PluginPackageFileType;
using models::PluginPackageInstallType;

// The spec is built on the first call and then lives until the program ends, so the returned
// reference stays valid. The quoted texts are the keys looked up in the reply and must match
// GitHub's spelling. content_type is optional because the name's ending alone can settle the kind.
const json::RecordSpec& describe(json::Tag<GitHubApiAsset>) {
  using R = GitHubApiAsset;
  static const json::RecordSpec spec = json::Fields<R>("GitHubApiAsset")
                                           .required<&R::name>("name")
                                           .required<&R::browser_download_url>("browser_download_url")
                                           .optional<&R::content_type>("content_type")
                                           .required<&R::size>("size")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<GitHubApiRelease>) {
  using R = GitHubApiRelease;
  // An untitled or undated release is still readable, since name and published_at are optional;
  // build_github_release_info puts the tag in place of a missing name. The assets are read through
  // the other describe().
  static const json::RecordSpec spec = json::Fields<R>("GitHubApiRelease")
                                           .required<&R::tag_name>("tag_name")
                                           .optional<&R::name>("name")
                                           .required<&R::html_url>("html_url")
                                           .optional<&R::published_at>("published_at")
                                           .required<&R::assets>("assets")
                                           .build();
  return spec;
}

namespace {

constexpr std::string_view kLogTarget = "app_lib::commands::install_plugin";
// GitHub's API turns away requests that carry no user agent, so the client must be given one.
constexpr std::string_view kUserAgent = "kestrova/0.1";
// These two only fill in reason texts. Which names match is decided by the word lists below, so
// changing the target means changing both.
constexpr std::string_view kTargetOs = "macos";
constexpr std::string_view kTargetArch = "arm64";
// An asset strictly below this size loses 25 points; one of exactly 20,000 bytes loses nothing.
constexpr std::uint64_t kSmallAssetBytes = 20'000;

// Substring test against a word table of any length. The words are in lower case, and callers pass
// a name that is already lower-cased.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return ascii::contains(text, w); });
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

constexpr std::array<std::string_view, 5> kMacWords = {"mac", "macos", "osx", "darwin", "universal"};
// Matched anywhere in a name, and they only cost points. kOtherPlatformWords below is matched
// against whole words and refuses the asset outright, so a word added to one list has a different
// effect from the same word in the other.
constexpr std::array<std::string_view, 7> kOtherPlatformTokens = {
    "windows", "win", "linux", "ubuntu", "deb", "rpm", "appimage"};
constexpr std::array<std::string_view, 3> kArmWords = {"arm64", "aarch64", "arm"};
constexpr std::array<std::string_view, 4> kIntelWords = {"x64", "x86_64", "amd64", "x86"};

// Whole words of a name that say it is built for another system.
constexpr std::array<std::string_view, 8> kOtherPlatformWords = {
    "windows", "win", "linux", "ubuntu", "debian", "fedora", "appimage", "flatpak"};
constexpr std::array<std::string_view, 2> kSourceWords = {"source", "src"};

// Name endings in the order they are tested.
constexpr std::array<std::pair<std::string_view, PluginPackageFileType>, 11> kNameEndings = {{
    {".tar.gz", PluginPackageFileType::TarGz},
    {".tgz", PluginPackageFileType::TarGz},
    {".tar.xz", PluginPackageFileType::TarXz},
    {".zip", PluginPackageFileType::Zip},
    {".exe", PluginPackageFileType::Exe},
    {".msi", PluginPackageFileType::Msi},
    {".pkg", PluginPackageFileType::Pkg},
    {".dmg", PluginPackageFileType::Dmg},
    {".deb", PluginPackageFileType::Deb},
    {".rpm", PluginPackageFileType::Rpm},
    {".appimage", PluginPackageFileType::AppImage},
}};

// Consulted only when the name's ending tells nothing. The comparison is exact, so a value with
// parameters after the type does not match.
constexpr std::array<std::pair<std::string_view, PluginPackageFileType>, 11> kContentTypes = {{
    {"application/zip", PluginPackageFileType::Zip},
    {"application/x-zip-compressed", PluginPackageFileType::Zip},
    {"application/gzip", PluginPackageFileType::TarGz},
    {"application/x-gzip", PluginPackageFileType::TarGz},
    {"application/x-xz", PluginPackageFileType::TarXz},
    {"application/x-tar", PluginPackageFileType::TarXz},
    {"application/x-msdownload", PluginPackageFileType::Exe},
    {"application/vnd.microsoft.portable-executable", PluginPackageFileType::Exe},
    {"application/vnd.apple.installer+xml", PluginPackageFileType::Pkg},
    {"application/x-apple-diskimage", PluginPackageFileType::Dmg},
    {"application/vnd.debian.binary-package", PluginPackageFileType::Deb},
}};

// Splits the kinds in two: archives get the install type Archive, everything else External. The
// label and the install preference bonus in rank_release_asset follow the same split.
bool is_archive_kind(PluginPackageFileType kind) {
  return kind == PluginPackageFileType::Zip || kind == PluginPackageFileType::TarGz ||
         kind == PluginPackageFileType::TarXz;
}

std::int32_t base_score(PluginPackageFileType kind) {
  switch (kind) {
    case PluginPackageFileType::Zip: return 78;
    case PluginPackageFileType::TarGz:
    case PluginPackageFileType::TarXz: return 70;
    case PluginPackageFileType::Pkg: return 95;
    case PluginPackageFileType::Dmg: return 92;
    default: return -40;  // exe, msi, deb, rpm, appimage
  }
}

// The segment after the first segment equal to "tag"; nothing for an empty one.
std::optional<std::string> tag_from_url(std::string_view text) {
  const auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  const auto& segments = parsed->path_segments();
  const auto it = std::find(segments.begin(), segments.end(), "tag");
  // A path ending in "/releases/tag/v1.2" gives "v1.2"; one ending in "/releases/latest" has no
  // "tag" segment and gives nothing, which the caller turns into a request for the latest release.
  if (it == segments.end() || it + 1 == segments.end() || (it + 1)->empty()) return std::nullopt;
  return *(it + 1);
}

std::string status_error_text(int status, const std::string& url) {
  // The two-way split is enough because the caller only comes here with a status from 400 to 599.
  const char* kind = status < 500 ? "client" : "server";
  return fmt::format("HTTP status {} error ({}) for url ({})", kind, http::status_text(status), url);
}

// A whole number of seconds from a header value; nothing for anything else.
std::optional<std::int64_t> header_seconds(const std::optional<std::string>& value) {
  // Twelve digits at most keep the sum below 10^12, far inside 64 bits, so the loop needs no
  // overflow check. Signs, blanks and the date form of Retry-After are refused by the digit test.
  if (!value || value->empty() || value->size() > 12) return std::nullopt;
  std::int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "19:05" on the same day, else "2026-12-31 19:05", in the machine's time zone.
std::string local_time_text(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  ::tzset();
  // Both start zeroed, so a failed conversion still leaves defined fields for the comparison and
  // for strftime.
  std::tm at{};
  std::tm today{};
  ::localtime_r(&t, &at);
  ::localtime_r(&now, &today);
  char text[32];
  // The day of the year repeats annually, so the year has to match as well.
  const bool same_day = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
  std::strftime(text, sizeof text, same_day ? "%H:%M" : "%Y-%m-%d %H:%M", &at);
  return text;
}

// The code host's refusal told plainly: its limit for requests without
// signing in (403 with no requests left, or 429), or a release that does not
// exist; nothing for any other status.
std::optional<std::string> release_refusal_text(const http::Response& response, std::string_view repo,
                                                const std::optional<std::string>& tag) {
  const int status = response.status();
  // GitHub also answers 403 for reasons other than the limit. Only a remaining count of exactly
  // "0" marks the limit; a missing header becomes "" and leaves the refusal to the general status
  // text.
  const bool limited =
      status == 429 || (status == 403 && response.header("X-RateLimit-Remaining").value_or("") == "0");
  if (limited) {
    // The two headers count differently: X-RateLimit-Reset is a moment in seconds since 1970,
    // Retry-After a delay from now. The moment is preferred, and when neither is a plain number
    // the text says to try again later.
    std::optional<std::chrono::system_clock::time_point> reset;
    if (const auto at = header_seconds(response.header("X-RateLimit-Reset")))
      reset = std::chrono::system_clock::time_point(std::chrono::seconds(*at));
    else if (const auto after = header_seconds(response.header("Retry-After")))
      reset = std::chrono::system_clock::now() + std::chrono::seconds(*after);
    return fmt::format("GitHub's limit for requests without signing in was reached ({}); {}", http::status_text(status),
                       reset ? "it resets at " + local_time_text(*reset) + " (local time)." : std::string("try again later."));
  }
  if (status == 404) {
    return fmt::format("{} has no published release{} on GitHub ({} for {})", repo,
                       tag ? " tagged " + *tag : std::string(), http::status_text(status), response.final_url());
  }
  return std::nullopt;
}

// The name's words: runs of ASCII letters, so that "win64" and "ubuntu24"
// give "win" and "ubuntu" while "darwin" and "debug" stay whole.
std::vector<std::string_view> name_words(std::string_view lowered_name) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  auto is_word_char = [](char c) { return c >= 'a' && c <= 'z'; };
  // The loop runs one step past the end so that a word touching the end is also stored; the size
  // test comes first and keeps that step from reading outside the text. "obs-win64.zip" gives
  // "obs", "win", "zip". The views point into the caller's text and must not outlive it.
  for (std::size_t i = 0; i <= lowered_name.size(); ++i) {
    if (i < lowered_name.size() && is_word_char(lowered_name[i])) continue;
    if (i > start) words.push_back(lowered_name.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

// The name ending of an installer kind that only another system runs.
std::optional<std::string_view> other_platform_kind(PluginPackageFileType kind) {
  switch (kind) {
    case PluginPackageFileType::Exe: return ".exe";
    case PluginPackageFileType::Msi: return ".msi";
    case PluginPackageFileType::Deb: return ".deb";
    case PluginPackageFileType::Rpm: return ".rpm";
    case PluginPackageFileType::AppImage: return ".appimage";
    default: return std::nullopt;
  }
}

}  // namespace

// The kind is judged before the name, so "tool-macos.exe" is refused in spite of its macOS word.
std::optional<std::string> other_platform_build(std::string_view lowered_name, PluginPackageFileType kind) {
  if (const auto ending = other_platform_kind(kind)) {
    return fmt::format("{}{} file)", kOtherPlatformReasonPrefix, *ending);
  }
  // A macOS word lifts the refusal for a name that lists several systems. "tool-linux-macos.zip"
  // passes here, and rank_release_asset then scores it 78 + 45 - 60 = 63.
  if (contains_any(lowered_name, kMacWords)) return std::nullopt;
  std::vector<std::string> said;
  for (std::string_view word : name_words(lowered_name)) {
    const bool other = std::find(kOtherPlatformWords.begin(), kOtherPlatformWords.end(), word) !=
                       kOtherPlatformWords.end();
    // Each word is told once, in the order of the name, however often it occurs.
    if (other && std::find(said.begin(), said.end(), word) == said.end()) said.emplace_back(word);
  }
  if (said.empty()) return std::nullopt;
  return fmt::format("{}{})", kOtherPlatformReasonPrefix, join(said, ", "));
}

// When the configured origin cannot be parsed or has no host, its text is returned unchanged, so
// the result may then be something other than a bare host name.
std::string github_web_domain(const NetworkHosts& hosts) {
  if (const auto parsed = url::parse(hosts.github_web)) {
    std::string host = parsed->hostname();
    if (!host.empty()) return host;
  }
  return hosts.github_web;
}

std::optional<std::string> github_repository(const PluginCatalogEntry& entry, std::string_view web_domain) {
  return catalog::code_host_repository(entry, web_domain);
}

std::optional<std::string> github_release_tag(const PluginCatalogEntry& entry, std::string_view web_domain) {
  // An empty tag would ask for ".../releases/tags/"; it counts as none.
  if (entry.github_release_tag && !entry.github_release_tag->empty()) return entry.github_release_tag->str();
  const SharedText* source = nullptr;
  // A release URL settles the source even when it holds no tag: the other fields are then not
  // searched, and the latest release is asked for.
  if (entry.github_release_url) {
    source = &*entry.github_release_url;
  } else {
    // Pointers stand for the fields so that an absent one can be null and nothing is copied. They
    // point into the entry, which outlives this call.
    const std::array<const SharedText*, 3> fields = {
        entry.source_url ? &*entry.source_url : nullptr,
        &entry.homepage_url,
        entry.manual_install_url ? &*entry.manual_install_url : nullptr,
    };
    // The first field that mentions both texts ends the search, whether or not a tag can be read
    // from it. A source URL ending in "/releases" therefore means the latest release even if a
    // later field names a tag.
    for (const SharedText* field : fields) {
      if (field && ascii::contains(*field, web_domain) && ascii::contains(*field, "/releases")) {
        source = field;
        break;
      }
    }
  }
  if (!source) return std::nullopt;
  return tag_from_url(*source);
}

std::string github_release_api_url(std::string_view api_base, std::string_view repo,
                                   const std::optional<std::string>& tag) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  // GitHub's "latest" leaves out drafts and prereleases, so an entry that needs a prerelease has
  // to name its tag.
  if (tag) return fmt::format("{}/repos/{}/releases/tags/{}", api_base, repo, *tag);
  return fmt::format("{}/repos/{}/releases/latest", api_base, repo);
}

// Tokens may overlap: a name with "windows" yields both "windows" and "win". The caller takes its
// penalty once, however many are found.
std::vector<std::string> other_platform_tokens(std::string_view lowered_name) {
  std::vector<std::string> found;
  for (std::string_view token : kOtherPlatformTokens) {
    if (ascii::contains(lowered_name, token)) found.emplace_back(token);
  }
  return found;
}

std::optional<PluginPackageFileType> release_asset_file_type(std::string_view lowered_name,
                                                             const std::optional<std::string>& content_type) {
  // The name outranks the content type: "tool.zip" sent as "application/gzip" is a Zip.
  for (const auto& [ending, kind] : kNameEndings) {
    if (lowered_name.ends_with(ending)) return kind;
  }
  if (content_type) {
    for (const auto& [type, kind] : kContentTypes) {
      if (*content_type == type) return kind;
    }
  }
  return std::nullopt;
}

// Three refusals come first, for the file type, source archives and other systems; only then are
// points counted. For a 5 MB "plugin-macos-arm64.pkg" without entry preferences the sum is 95 + 45
// + 24 = 164, with the reason "best match for macos arm64: matched macos, matched arm64".
std::variant<GitHubReleaseAssetOption, GitHubRejectedAsset> rank_release_asset(const PluginCatalogEntry& entry,
                                                                               const GitHubApiAsset& asset) {
  const std::string n = ascii::lower(asset.name);
  const auto kind = release_asset_file_type(n, asset.content_type);
  if (!kind) return GitHubRejectedAsset{asset.name, "unsupported file type"};

  const bool archive_name = n.ends_with(".zip") || n.ends_with(".tar.gz") || n.ends_with(".tgz") ||
                            n.ends_with(".tar.xz");
  // Only names with an archive ending are tested, so an installer called "my-source.pkg" goes on
  // to scoring.
  if (archive_name && contains_any(n, kSourceWords))
    return GitHubRejectedAsset{asset.name, "looks like a source-code archive"};
  if (auto other = other_platform_build(n, *kind)) return GitHubRejectedAsset{asset.name, std::move(*other)};

  // Wide enough for any number of preferred patterns; clamped on the way out.
  std::int64_t score = base_score(*kind);
  std::vector<std::string> reasons;

  if (contains_any(n, kMacWords)) {
    score += 45;
    reasons.push_back(fmt::format("matched {}", kTargetOs));
  }
  if (const auto tokens = other_platform_tokens(n); !tokens.empty()) {
    score -= 60;
    reasons.push_back("mentions " + join(tokens, ", "));
  }
  // Arm is asked first, so a name with both "arm64" and "x86_64" gains 24 and does not lose 18. An
  // Intel name on its own only loses points: "plugin-x64.zip" still scores 78 - 18 = 60. That loss
  // adds no reason text.
  if (contains_any(n, kArmWords)) {
    score += 24;
    reasons.push_back(fmt::format("matched {}", kTargetArch));
  } else if (contains_any(n, kIntelWords)) {
    score -= 18;
  }
  // "universal" is also one of the macOS words, so it brings 45 + 18 = 63 points in all.
  if (ascii::contains(n, "universal")) {
    score += 18;
    reasons.emplace_back("matched universal macOS build");
  }
  for (const auto& pattern : entry.preferred_asset_patterns) {
    // An empty pattern would be found in every name, so it is skipped. The pattern is lower-cased
    // to match the lower-cased name, and each listed pattern that matches adds its own 16 points.
    if (!pattern.empty() && ascii::contains(n, ascii::lower(pattern))) {
      score += 16;
      reasons.push_back("matched preferred pattern " + pattern);
    }
  }
  const bool archive = is_archive_kind(*kind);
  // The bonus needs the entry's preference and the asset's kind to agree; a missing or different
  // preference takes nothing away.
  if (entry.fallback_install_type &&
      ((*entry.fallback_install_type == PluginPackageInstallType::Archive && archive) ||
       (*entry.fallback_install_type == PluginPackageInstallType::External && !archive))) {
    score += 14;
    reasons.emplace_back("matched plugin install preference");
  }
  if (asset.size < kSmallAssetBytes) {
    score -= 25;
    reasons.emplace_back("very small asset");
  }

  // Zero is already a refusal. "plugin-debug-x64.zip" comes to 78 - 60 - 18 = 0 and is refused
  // with "mentions deb".
  if (score < 1) {
    return GitHubRejectedAsset{asset.name,
                               reasons.empty() ? std::string("did not match this OS safely") : join(reasons, "; ")};
  }

  GitHubReleaseAssetOption option;
  option.name = asset.name;
  option.download_url = asset.browser_download_url;
  option.label = archive ? "GitHub release archive" : "GitHub release installer";
  option.file_type = *kind;
  option.install_type = archive ? PluginPackageInstallType::Archive : PluginPackageInstallType::External;
  // Only the upper end needs a clamp, because a score below 1 has been refused above.
  option.score = static_cast<std::int32_t>(std::min<std::int64_t>(score, std::numeric_limits<std::int32_t>::max()));
  option.reason = reasons.empty() ? fmt::format("best match for {} {}", kTargetOs, kTargetArch)
                                  : fmt::format("best match for {} {}: {}", kTargetOs, kTargetArch,
                                                join(reasons, ", "));
  return option;
}

std::string release_version_text(std::string_view tag) {
  while (tag.starts_with('v')) tag.remove_prefix(1);
  // Trimming comes after the "v" is removed, so " v1.9" keeps its "v" and gives "v1.9".
  return trim_white_space(tag);
}

// A strict order, as the sort requires: two options with equal score and name are neither before
// the other, and the stable sort leaves them as the release lists them.
bool github_asset_order(const GitHubReleaseAssetOption& a, const GitHubReleaseAssetOption& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.name < b.name;
}

GitHubReleaseInfo build_github_release_info(const PluginCatalogEntry& entry, std::string repo,
                                            GitHubApiRelease release) {
  std::vector<GitHubReleaseAssetOption> options;
  GitHubReleaseInfo info;
  for (const auto& asset : release.assets) {
    auto ranked = rank_release_asset(entry, asset);
    if (auto* option = std::get_if<GitHubReleaseAssetOption>(&ranked)) {
      options.push_back(std::move(*option));
    } else {
      auto& rejected = std::get<GitHubRejectedAsset>(ranked);
      // The log line has to come before the move below, which empties the name and reason.
      logging::info(kLogTarget, fmt::format("github asset rejected: plugin={} asset={} reason={}", entry.id,
                                            rejected.name, rejected.reason));
      info.rejected_assets.push_back(std::move(rejected));
    }
  }
  std::stable_sort(options.begin(), options.end(), github_asset_order);

  if (!options.empty()) {
    logging::info(kLogTarget, fmt::format("github selected asset: plugin={} asset={} reason={}", entry.id,
                                          options.front().name, options.front().reason));
    // The front option is logged first and then moved out, so the alternatives start at the second
    // one. With no accepted option, the selection and the alternatives keep their default values.
    info.selected_asset = std::move(options.front());
    info.alternative_assets.assign(std::make_move_iterator(options.begin() + 1),
                                   std::make_move_iterator(options.end()));
  }
  info.repo = std::move(repo);
  // This must run before the next line, which moves tag_name away while it may still be needed as
  // the name. Only a missing name is replaced; an empty one is kept.
  info.release_name = release.name ? std::move(*release.name) : release.tag_name;
  info.tag_name = std::move(release.tag_name);
  info.release_url = std::move(release.html_url);
  info.published_at = std::move(release.published_at);
  return info;
}

std::optional<GitHubReleaseInfo> fetch_github_release_info(const NetworkHosts& hosts,
                                                           const PluginCatalogEntry& entry,
                                                           std::function<bool()> stop_requested) {
  const std::string domain = github_web_domain(hosts);
  auto repo = github_repository(entry, domain);
  // Leaves before the client is created, so an entry without a repository costs no network
  // traffic.
  if (!repo) return std::nullopt;
  const auto tag = github_release_tag(entry, domain);
  const std::string request_url = github_release_api_url(hosts.github_api, *repo, tag);

  logging::info(kLogTarget,
                fmt::format("github release fetched: plugin={} repo={} url={}", entry.id, *repo, request_url));

  http::Client client({.user_agent = std::string(kUserAgent), .stop_requested = std::move(stop_requested)});
  http::Response response = client.get(request_url);
  const int status = response.status();
  if (status >= 400 && status <= 599) {
    // The plain refusal text is preferred; other statuses, such as 500, fall back to the general
    // one with the final URL.
    auto text = release_refusal_text(response, *repo, tag);
    throw AppError(NetworkError{text ? std::move(*text) : status_error_text(status, response.final_url())});
  }
  GitHubApiRelease release = response.json<GitHubApiRelease>();

  // The count and repository are logged before both are moved into the record below.
  logging::info(kLogTarget, fmt::format("github assets found: plugin={} repo={} count={}", entry.id, *repo,
                                        release.assets.size()));
  return build_github_release_info(entry, std::move(*repo), std::move(release));
}

std::optional<GitHubReleaseInfo> get_github_release_info(const AppHandle& app, std::string_view plugin_id) {
  const auto entries = catalog::load_plugin_catalog();
  // The pointer leads into entries, so the loaded catalog must stay alive until the lookup has
  // returned.
  const PluginCatalogEntry* entry = catalog::find_entry(entries, plugin_id);
  if (!entry) throw AppError::message("The requested plugin is not part of the current catalog.");
  // No stop callback is passed, so a lookup started by this command cannot be cancelled through
  // one.
  return fetch_github_release_info(app.hosts, *entry);
}

std::vector<CommandSpec> release_commands() {
  return {
      // The lookup moves on to the blocking pool.
      {"get_github_release_info", {string_arg("pluginId")}, Placement::Task,
       [](AppHandle& app, CommandArgs& args) {
         // Index 0 refers to "pluginId", the only argument declared above; the index and that list
         // have to change together.
         return json::to_compact(get_github_release_info(app, command_arg<std::string>(args, 0)));
       }},
  };
}

}  // namespace kestrova::commands
