#pragma once

// Release lookup on the code host (GitHub) and ranking of release assets for
// macOS on 64-bit Arm.
//
//   if (auto info = commands::fetch_github_release_info(app.hosts, entry)) {
//     const auto& best = info->selected_asset;   // null when nothing fits
//   }
//
// The lookup finds the entry's repository and tag, asks the REST API for the
// release (user agent "kestrova/0.1", 30 s limits), reads the reply strictly
// and scores every asset: refused assets carry a reason, accepted ones a
// kind, install type, label, score and reason. Nothing is cached.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/plugin.h"
#include "models/state.h"
#include "utils/json_schema.h"

namespace kestrova::commands {

// One asset of the REST API's release reply (only the keys the ranking uses).
struct GitHubApiAsset {
  std::string name;
  std::string browser_download_url;
  std::optional<std::string> content_type;
  std::uint64_t size = 0;
};

// The REST API's release reply. Unknown keys are ignored; a missing required
// key, a key given twice, null for a required key or a wrong type make the
// reply unreadable.
struct GitHubApiRelease {
  std::string tag_name;
  std::optional<std::string> name;
  std::string html_url;
  std::optional<std::string> published_at;
  std::vector<GitHubApiAsset> assets;
};

const json::RecordSpec& describe(json::Tag<GitHubApiAsset>);
const json::RecordSpec& describe(json::Tag<GitHubApiRelease>);

// The host name of the code host's web site ("github.com"), taken from the
// configured web origin.
std::string github_web_domain(const NetworkHosts& hosts);

// The entry's repository as "owner/name": `githubRepo` when it holds a "/",
// else owner and name (every trailing ".git" removed) of the first of
// `githubReleaseUrl`, `sourceUrl`, `homepageUrl`, `manualInstallUrl` whose
// host is exactly `web_domain` and whose path has two non-empty segments.
std::optional<std::string> github_repository(const models::PluginCatalogEntry& entry,
                                             std::string_view web_domain);

// The release tag to ask for: `githubReleaseTag`, else the path segment after
// "tag" in `githubReleaseUrl` (or in the first of `sourceUrl`, `homepageUrl`,
// `manualInstallUrl` that mentions the web domain and "/releases"). Nothing
// (an empty tag included) means the latest release.
std::optional<std::string> github_release_tag(const models::PluginCatalogEntry& entry,
                                              std::string_view web_domain);

// api_base + "/repos/{repo}/releases/latest" or ".../releases/tags/{tag}";
// repository and tag are inserted as they are.
std::string github_release_api_url(std::string_view api_base, std::string_view repo,
                                   const std::optional<std::string>& tag);

// The names found in a lower-cased asset name of the other-platform tokens
// "windows", "win", "linux", "ubuntu", "deb", "rpm", "appimage", in that order
// (plain substring tests).
std::vector<std::string> other_platform_tokens(std::string_view lowered_name);

// Why an asset is a build for another system only, or nothing: its kind is
// an installer that only Windows or Linux runs (".exe", ".msi", ".deb",
// ".rpm", ".appimage"), or its lower-cased name has a whole word (a run of
// letters) naming another system ("windows", "win", "linux", "ubuntu",
// "debian", "fedora", "appimage", "flatpak") and no macOS word. Such an
// asset is never ranked for macOS.
inline constexpr std::string_view kOtherPlatformReasonPrefix = "built for another platform (";
std::optional<std::string> other_platform_build(std::string_view lowered_name, models::PluginPackageFileType kind);

// The package kind of an asset: by its lower-cased name's ending, else by its
// content type (whole and exact); nothing when neither tells.
std::optional<models::PluginPackageFileType> release_asset_file_type(
    std::string_view lowered_name, const std::optional<std::string>& content_type);

// The version a release tag names, as it is recorded for an install from
// that release: every leading "v" removed, then surrounding white space
// ("v1.9.11" gives "1.9.11", "4.9.1-compat" stays as it is).
std::string release_version_text(std::string_view tag);

// Scores one asset for macOS on arm64: an accepted option or a refusal.
std::variant<models::GitHubReleaseAssetOption, models::GitHubRejectedAsset> rank_release_asset(
    const models::PluginCatalogEntry& entry, const GitHubApiAsset& asset);

// The asset order: a before b when its score is higher, equal scores by name
// in ascending byte order.
bool github_asset_order(const models::GitHubReleaseAssetOption& a,
                        const models::GitHubReleaseAssetOption& b);

// Ranks every asset of a release and fills the record (writes the rejection
// and selection log lines).
models::GitHubReleaseInfo build_github_release_info(const models::PluginCatalogEntry& entry,
                                                    std::string repo, GitHubApiRelease release);

// The lookup: nothing when the entry names no repository (no request made);
// throws AppError(NetworkError) when the request fails, its final status is
// from 400 to 599 or the reply is not a readable release. Blocking. With
// `stop_requested` the request ends within a second of it answering true,
// with AppError::canceled.
std::optional<models::GitHubReleaseInfo> fetch_github_release_info(
    const NetworkHosts& hosts, const models::PluginCatalogEntry& entry,
    std::function<bool()> stop_requested = {});

// The work of `get_github_release_info`: loads the catalog, takes the first
// entry with that id ("The requested plugin is not part of the current
// catalog." when there is none) and looks its release up.
std::optional<models::GitHubReleaseInfo> get_github_release_info(const AppHandle& app,
                                                                 std::string_view plugin_id);

// "get_github_release_info", for the family's list.
std::vector<CommandSpec> release_commands();

}  // namespace kestrova::commands
