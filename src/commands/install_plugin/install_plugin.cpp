/*
 * Runs one plugin install from request to reply. install_plugin lets one install per plugin id run
 * at a time and turns a thrown cancel into a reply, while do_install_plugin looks up the catalog
 * entry and tries the sources in order: the code host, then either the resource pages or a curated
 * package. A source returns a reply, or nothing to pass control on. Archives and scripts are
 * downloaded into an InstallWorkspace that disappears with its scope, installers into the
 * Downloads folder. The cancel flag, shared through RunContext, is handed to every download and
 * finalizer that copies files.
 */
#include "commands/install_plugin/install_plugin.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <variant>

#include "commands/install_plugin/cancel.h"
#include "commands/install_plugin/external.h"
#include "commands/install_plugin/finalize.h"
#include "commands/install_plugin/open_commands.h"
#include "commands/install_plugin/replies.h"
#include "commands/install_plugin/script.h"
#include "commands/install_plugin/source/download.h"
#include "commands/install_plugin/source/download_candidates.h"
#include "commands/install_plugin/source/github_release.h"
#include "commands/install_plugin/source/resource_resolver.h"
#include "commands/store/store.h"
#include "lib/commands_table.h"
#include "lib/log_facility.h"
#include "models/catalog.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

namespace kestrova::commands {

namespace fs = std::filesystem;
using models::GitHubReleaseAssetOption;
using models::InstallRequest;
using models::InstallResponse;
using models::PluginCatalogEntry;
using models::PluginPackageFileType;

// --- small parts ----------------------------------------------------------------------

SourceChoice source_choice(const InstallRequest& request, const PluginCatalogEntry& entry) {
  SourceChoice choice;
  // Naming an asset by name or by URL is enough to make it the user's own choice, which switches
  // off every fallback to another source below.
  choice.asset_override = request.github_asset_name.has_value() || request.github_asset_url.has_value();
  // A request that names only a curated package skips the code host. With neither a package nor an
  // asset named, the code host is tried first; with both named, the asset wins.
  choice.code_host_attempt = choice.asset_override || !request.package_id.has_value();
  // A guide-only entry takes the resource pages even when it has packages; any other entry does so
  // only when it has no packages but does have a page to start from.
  choice.catalog_import = entry.guide_only || (entry.packages.empty() && (entry.manual_install_url.has_value() ||
                                                                          entry.official_obs_url.has_value()));
  // For example, an entry with one package that is not guide-only, requested without package or
  // asset, gives code_host_attempt true, catalog_import false and fallback_allowed true: the code
  // host first, then the curated package.
  choice.fallback_allowed = !entry.guide_only && !entry.packages.empty() && !choice.asset_override;
  return choice;
}

// Passing null for the asset clears both asset fields, so a reply about a release without a usable
// asset still carries the release page and nothing about a file.
InstallResponse attach_github_metadata(InstallResponse response, const GitHubReleaseAssetOption* asset,
                                       const std::optional<std::string>& release_url) {
  response.selected_asset_name = asset ? std::optional<std::string>(asset->name) : std::nullopt;
  response.selected_asset_reason = asset ? std::optional<std::string>(asset->reason) : std::nullopt;
  response.github_release_url = release_url;
  return response;
}

// An existing folder is no error for create_directories, so this can run before every installer
// download. An unknown Downloads folder throws before anything is created.
fs::path ensure_download_directory(const AppHandle& app) {
  if (app.folders.downloads.empty()) throw AppError(ShellError{"the Downloads folder is not known"});
  const fs::path folder = app.folders.downloads / "Kestrova";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw AppError::io_at(ec, "Could not create the folder", folder);
  return folder;
}

std::string download_file_name(std::string_view name, std::string_view fallback) {
  std::string_view last = name;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) last = name.substr(slash + 1);
  // Never a name that would leave the folder it is saved in.
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) {
    return std::string(fallback);
  }
  return std::string(last);
}

// The label goes into the texts of finalize_external_download. Types that are not installers, such
// as archives, get the plain word "installer".
std::string release_installer_label(PluginPackageFileType file_type) {
  switch (file_type) {
    case PluginPackageFileType::Exe:
    case PluginPackageFileType::Msi:
      return "Windows installer";
    case PluginPackageFileType::Pkg:
    case PluginPackageFileType::Dmg:
      return "macOS installer";
    case PluginPackageFileType::Deb:
    case PluginPackageFileType::Rpm:
      return "Linux package";
    case PluginPackageFileType::AppImage:
      return "AppImage package";
    default:
      return "installer";
  }
}

// The checks run from the most specific explanation to the least: no rejected files at all, files
// for other platforms, only sources or unsupported files, then a general text. The reasons are
// matched by their wording, so changing the rejection texts elsewhere changes which message is
// chosen here.
std::string release_unsupported_message(const PluginCatalogEntry& entry, const models::GitHubReleaseInfo& release) {
  if (release.rejected_assets.empty()) {
    return fmt::format("{}'s latest GitHub release does not include any installable binaries for {}.", entry.name,
                       kReleasePlatformText);
  }
  // One file for another platform is enough, even among source archives, because it shows that the
  // release does have builds.
  const bool other_platforms =
      std::any_of(release.rejected_assets.begin(), release.rejected_assets.end(), [](const auto& rejected) {
        return rejected.reason.starts_with(kOtherPlatformReasonPrefix);
      });
  if (other_platforms) {
    return fmt::format("{}'s release {} has no macOS build: its files are for other platforms. Release page: {}",
                       entry.name, release.release_name, release.release_url);
  }
  // Here every rejection has to fit: two source-code archives keep the flag true, while one more
  // file rejected for a different reason clears it and leads to the general text.
  bool only_sources = true;
  for (const auto& rejected : release.rejected_assets) {
    if (rejected.reason.find("source-code archive") == std::string::npos &&
        rejected.reason.find("unsupported") == std::string::npos) {
      only_sources = false;
      break;
    }
  }
  if (only_sources) {
    return fmt::format(
        "No {} installable asset was found in the latest GitHub release. Only source code or non-installable "
        "files were detected.",
        kReleasePlatformText);
  }
  return fmt::format("No {} installable asset was found in the latest GitHub release.", kReleasePlatformText);
}

// --- workspace -------------------------------------------------------------------------

namespace {

// Shared by the constructor that names a workspace and by has_workspace_name, which finds it again
// after a crash; the two have to agree.
constexpr std::string_view kWorkspacePrefix = "kestrova-";
// Has to equal the length of the random ending that make_private_folder puts on the name, or
// left-over workspaces would no longer be recognised.
constexpr std::size_t kWorkspaceRandomLength = 6;

// Locks an owner file inside the new workspace. The file is locked before it
// takes its name, so nobody ever finds the named file unlocked while its
// process runs. Where the file system cannot lock, the workspace simply has
// no owner file (and is never taken for a stale one).
int hold_workspace(const fs::path& workspace) {
  const fs::path partial = workspace / (std::string(kWorkspaceOwnerFile) + ".partial");
  // O_CLOEXEC keeps the descriptor out of programs started during the install. A child that
  // inherited it would hold the lock after this process ended, and the workspace would never look
  // stale.
  const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // The lock belongs to the open file and not to its name, so it survives the rename. The
  // descriptor is returned open because closing it would release the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::rename(partial.c_str(), (workspace / kWorkspaceOwnerFile).c_str()) == 0) {
    return fd;
  }
  ::unlink(partial.c_str());
  ::close(fd);
  return -1;
}

// "kestrova-" + a plugin id + "-" + six letters or digits.
bool has_workspace_name(std::string_view name) {
  // The shortest name that passes has 9 characters of prefix, one of plugin id, a dash and 6
  // random ones, 17 in all, as in "kestrova-a-Ab12Cd". This check also keeps the substr and index
  // arithmetic below within the text.
  if (name.size() < kWorkspacePrefix.size() + 2 + kWorkspaceRandomLength) return false;
  if (name.substr(0, kWorkspacePrefix.size()) != kWorkspacePrefix) return false;
  const std::string_view random = name.substr(name.size() - kWorkspaceRandomLength);
  // The id itself may contain dashes, so the separator is looked for at its fixed place before the
  // last six characters instead of being searched for.
  return name[name.size() - kWorkspaceRandomLength - 1] == '-' &&
         std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

// The folder is made first and then claimed. A failure to claim it leaves owner_lock_ at -1 and
// the install goes on; only a missing temporary folder or a failure to make the workspace stops
// it.
InstallWorkspace::InstallWorkspace(std::string_view plugin_id) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) throw AppError::io(ec, "Could not find the temporary folder");
  // Only the user may look into it: it holds what is about to be copied.
  path_ = fs_safety::make_private_folder(temp, fmt::format("{}{}-", kWorkspacePrefix, plugin_id));
  owner_lock_ = hold_workspace(path_);
}

InstallWorkspace::~InstallWorkspace() {
  // The tree goes while the lock is still held, so a second process sweeping stale workspaces at
  // that moment does not start on the same folder. The owner file can be deleted while its
  // descriptor is open.
  fs_safety::remove_tree(path_);
  if (owner_lock_ >= 0) ::close(owner_lock_);  // only once nothing of it is left
}

// Clears up after processes that ended without running the InstallWorkspace destructor. Whatever
// cannot be examined, opened or locked is left alone, and an error while listing the temporary
// folder ends the sweep quietly.
void remove_stale_install_workspaces() noexcept {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& folder = it->path();
    if (!has_workspace_name(folder.filename().native())) continue;
    struct stat st {};
    // The temporary folder may be shared between users, so a matching name is not enough. lstat
    // does not follow links, which means a link to a folder is skipped, and so is a folder of
    // another user.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A workspace whose owner file has not yet taken its final name fails to open here and is
    // skipped, so one that is just being set up is not removed. Each open gets a lock of its own,
    // so a workspace held by this very process counts as taken too.
    const int fd = ::open((folder / kWorkspaceOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held by its owner while that process runs; free once it has ended.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs_safety::remove_tree(folder);
    ::close(fd);
  }
}

// --- the run ---------------------------------------------------------------------------

namespace {

void log_info(const std::string& message) { logging::info(kInstallLogTarget, message); }
void log_warn(const std::string& message) { logging::warn(kInstallLogTarget, message); }

// An installer is written under a temporary name beside its final place and
// renamed when complete, so a failed or canceled download never leaves a
// truncated installer for the user to run (nor damages an earlier one).
template <class Write>
void download_installer(const fs::path& destination, Write&& write) {
  // "tool.pkg" is written as "tool.pkg.download" in the same folder, which keeps the rename within
  // one file system, where it replaces an earlier file in one step.
  fs::path partial = destination;
  partial += ".download";
  try {
    write(partial);
  } catch (...) {
    // The catch takes cancellations as well as errors. Removing the partial file uses an error
    // code so that a failure there cannot hide the exception being rethrown.
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
  std::error_code ec;
  fs::rename(partial, destination, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw AppError::io_at(ec, "Could not replace", destination);
  }
}

// Entries imported from the official resource listing say how their
// resource installs; curated entries never do.
bool is_imported_resource(const PluginCatalogEntry& entry) { return entry.resource_install_type.has_value(); }

// Holds references only, so the request, the catalog entry and the cancel flag have to outlive it.
// do_install_plugin keeps all of them alive until the chosen path has returned.
struct RunContext {
  const AppHandle& app;
  const InstallRequest& request;
  const PluginCatalogEntry& entry;
  const std::atomic<bool>& cancel_requested;  // set when the user cancels this install
  SourceChoice choice;
  // Filled only when choice.catalog_import is set; otherwise it stays empty, which by itself rules
  // out resource_fallback.
  std::vector<std::string> import_candidates;
  bool overwrite() const { return request.overwrite.value_or(false); }
  // An entry of the official resource listing goes on to its resource pages
  // when the code host has nothing for it: its repository was only taken from
  // a source link. A curated entry names its repository itself, and what the
  // code host answers for it is the answer.
  bool resource_fallback() const {
    return !choice.asset_override && choice.catalog_import && is_imported_resource(entry) &&
           !import_candidates.empty();
  }
};

// A reply, or nothing to fall through to the next source.
std::optional<InstallResponse> code_host_path(const RunContext& run) {
  // Returning nullopt hands the run to the next source, so it is used only before any download has
  // begun. Once an asset is settled, each outcome is a reply or an exception.
  const auto& entry = run.entry;
  const auto& app = run.app;
  std::optional<models::GitHubReleaseInfo> release;
  try {
    release = fetch_github_release_info(app.hosts, entry, [&run] { return run.cancel_requested.load(); });
  } catch (const AppError& e) {
    // A cancel is sorted out before the fallbacks; otherwise it would look like a failed lookup
    // and the run would go on with the next source.
    if (e.kind() == AppError::Kind::Canceled) throw AppError::canceled(std::string(cancel_texts::kBeforeDownload));
    if (run.choice.fallback_allowed) {
      log_warn(fmt::format("github release fetch failed, falling back to curated package: plugin={} error={}",
                           entry.id, e.display()));
      return std::nullopt;
    }
    if (run.resource_fallback()) {
      log_warn(fmt::format(
          "github release fetch failed, falling back to official resource page: plugin={} error={}", entry.id,
          e.display()));
      return std::nullopt;
    }
    return failure_response(entry.id, codes::kGithubReleaseFetchFailed,
                            fmt::format("Could not load GitHub release data for {}: {}", entry.name, e.display()),
                            app);
  }
  if (!release) return std::nullopt;  // the entry names no repository

  std::optional<GitHubReleaseAssetOption> asset;
  std::string_view unavailable_code;
  std::string unavailable_message;
  if (run.choice.asset_override) {
    // Either the name or the URL is enough to match. When the request gives both and they point at
    // different assets, the selected asset is tried first and then the alternatives in release
    // order.
    auto matches = [&](const GitHubReleaseAssetOption& option) {
      return (run.request.github_asset_name && *run.request.github_asset_name == option.name) ||
             (run.request.github_asset_url && *run.request.github_asset_url == option.download_url);
    };
    if (release->selected_asset && matches(*release->selected_asset)) {
      asset = release->selected_asset;
    } else {
      for (const auto& option : release->alternative_assets) {
        if (matches(option)) {
          asset = option;
          break;
        }
      }
    }
    if (asset) {
      log_info(fmt::format("github selected asset override: plugin={} asset={} reason={}", entry.id, asset->name,
                           asset->reason));
    } else {
      // An asset the user picked is not replaced by a similar one. Both fallbacks are off for an
      // override, so this code reaches the reply below.
      unavailable_code = codes::kAssetNotFound;
      unavailable_message = std::string(kAssetNoLongerAvailable);
    }
  } else if (release->selected_asset) {
    asset = release->selected_asset;
  } else {
    unavailable_code = codes::kUnsupportedOs;
    unavailable_message = release_unsupported_message(entry, *release);
  }

  if (!asset) {
    if (run.choice.fallback_allowed) {
      log_info(fmt::format("github install unavailable, falling back to curated package: plugin={} reason={}",
                           entry.id, unavailable_code));
      return std::nullopt;
    }
    if (run.resource_fallback()) {
      log_info(fmt::format("github install unavailable, falling back to official resource page: plugin={} reason={}",
                           entry.id, unavailable_code));
      return std::nullopt;
    }
    return attach_github_metadata(failure_response(entry.id, unavailable_code, unavailable_message, app), nullptr,
                                  release->release_url);
  }

  // The release and a copy of the asset to download.
  const GitHubReleaseAssetOption selected = *asset;
  const std::string release_url = release->release_url;
  // What is installed is that release: its version is recorded, not the catalog's.
  PluginCatalogEntry released = run.entry;
  // Only the copy is changed, since the catalog entry is const. A tag that yields no version text
  // keeps the catalog's version.
  if (std::string version = release_version_text(release->tag_name); !version.empty()) released.version = version;
  const PluginCatalogEntry& entry_of_release = released;
  emit_progress(app, entry.id, "preparing", 5, fmt::format("Preparing {}", entry.name),
                fmt::format("Selected asset: {}. Reason: {}", selected.name, selected.reason), false);

  // Used only when the asset's name has no usable last part; an entry "foo" at "1.2" would be
  // saved as "foo-1.2".
  const std::string fallback_name = entry.id + "-" + entry.version;
  switch (selected.install_type) {
    case models::PluginPackageInstallType::Guide:
      return attach_github_metadata(
          failure_response(entry.id, codes::kManualOnly,
                           fmt::format("{} did not expose an installable binary in its selected GitHub release asset.",
                                       entry.name),
                           app),
          &selected, release_url);
    case models::PluginPackageInstallType::External: {
      const fs::path destination = ensure_download_directory(app) / download_file_name(selected.name, fallback_name);
      download_installer(destination, [&](const fs::path& partial) {
        download_url(app, entry_of_release, selected.download_url, partial, run.cancel_requested);
      });
      // The cancel flag is passed on once more between the finished download and the hand-over of
      // the installer, because a cancel may arrive after the last bytes were written.
      cancel_before_opening_download(run.cancel_requested, destination);
      auto reply = finalize_external_download(app, entry_of_release, release_installer_label(selected.file_type), destination,
                                              std::nullopt, selected.file_type);
      return attach_github_metadata(std::move(reply), &selected, release_url);
    }
    case models::PluginPackageInstallType::Archive:
      break;
  }
  // The workspace has to live until the finalizer has returned: the archive and the "extracted"
  // folder beside it are inside, and both are deleted when this scope ends.
  InstallWorkspace workspace(entry.id);
  const fs::path destination = workspace.path() / download_file_name(selected.name, fallback_name);
  download_url(app, entry_of_release, selected.download_url, destination, run.cancel_requested);
  auto reply = finalize_archive_download(app, entry_of_release, destination, selected.file_type, run.overwrite(), std::nullopt,
                                         run.cancel_requested);
  return attach_github_metadata(std::move(reply), &selected, release_url);
}

InstallResponse catalog_import_path(const RunContext& run) {
  const auto& entry = run.entry;
  const auto& app = run.app;
  if (run.import_candidates.empty()) {
    return failure_response(
        entry.id, codes::kManualOnly,
        fmt::format("{} does not have an official download URL in the local catalog yet.", entry.name), app);
  }
  emit_progress(app, entry.id, "preparing", 4, fmt::format("Preparing {}", entry.name),
                "Resolving the official download source for this catalog import.", false);

  // No user agent for resource pages. The client watches the cancel flag
  // while pages load and while the package found is read.
  const http::Client client({.stop_requested = [&run] { return run.cancel_requested.load(); }});
  const std::string fallback_name = entry.id + "-" + entry.version;
  std::optional<ResolvedResourceDownload> found;
  // Keeps the reason of the latest candidate that failed, so when none works the reply explains
  // the last attempt and not the first.
  std::optional<AppError> last_error;
  for (const auto& candidate : run.import_candidates) {
    if (run.cancel_requested.load()) throw AppError::canceled(std::string(cancel_texts::kWhileResolving));
    // A fresh set for each candidate, so pages seen on a failed attempt do not block the next one.
    VisitedUrls visited;
    try {
      found.emplace(resolve_resource_download_recursive(client, candidate, fallback_name, 0, visited, app.hosts));
      break;
    } catch (const AppError& e) {
      if (e.kind() == AppError::Kind::Canceled) throw AppError::canceled(std::string(cancel_texts::kWhileResolving));
      // An error without text would give the user an empty message, so a general one takes its
      // place.
      if (e.display().empty()) {
        last_error = AppError::message(std::string(kNoDirectPackageFallback));
      } else {
        last_error = e;
      }
    }
  }
  if (!found) {
    return failure_response(entry.id, codes::kUnsupportedFormat,
                            last_error ? last_error->display() : std::string(kNoDirectPackageFallback), app);
  }

  // The resolver hands back the response of the package it found, and the branches below write
  // that response to disk instead of requesting the address again.
  ResolvedResourceDownload& download = *found;
  switch (download.kind.tag) {
    case ResourceDownloadKind::Tag::Archive: {
      InstallWorkspace workspace(entry.id);
      const fs::path destination = workspace.path() / download.file_name;
      write_download_response(app, entry.id, entry.name, download.response, destination, run.cancel_requested);
      return finalize_archive_download(app, entry, destination, download.kind.archive_type, run.overwrite(),
                                       std::nullopt, run.cancel_requested);
    }
    case ResourceDownloadKind::Tag::Installer: {
      const fs::path destination = ensure_download_directory(app) / download.file_name;
      download_installer(destination, [&](const fs::path& partial) {
        write_download_response(app, entry.id, entry.name, download.response, partial, run.cancel_requested);
      });
      cancel_before_opening_download(run.cancel_requested, destination);
      return finalize_external_download(app, entry, "official installer", destination, std::nullopt, std::nullopt);
    }
    case ResourceDownloadKind::Tag::Script:
      break;
  }
  InstallWorkspace workspace(entry.id);
  const fs::path destination = workspace.path() / download.file_name;
  write_download_response(app, entry.id, entry.name, download.response, destination, run.cancel_requested);
  return install_script_file(app, entry, destination, download.file_name, run.overwrite(), run.cancel_requested);
}

InstallResponse curated_package_path(const RunContext& run) {
  const auto& entry = run.entry;
  const auto& app = run.app;
  const models::PluginPackage* package = nullptr;
  // An id that matches no package leaves the pointer null and ends in the UNSUPPORTED_OS reply; no
  // other package is put in its place.
  if (run.request.package_id) {
    for (const auto& p : entry.packages) {
      if (p.id == *run.request.package_id) {
        package = &p;
        break;
      }
    }
  } else {
    // Two passes make a recommended macOS package win whatever its position: with A plain and B
    // recommended, B is taken, and without B the first macOS package, A, is.
    for (const auto& p : entry.packages) {
      if (p.os == models::SupportedPlatform::Macos && p.recommended) {
        package = &p;
        break;
      }
    }
    if (!package) {
      for (const auto& p : entry.packages) {
        if (p.os == models::SupportedPlatform::Macos) {
          package = &p;
          break;
        }
      }
    }
  }
  if (!package) {
    InstallResponse reply;
    reply.success = false;
    reply.code = std::string(codes::kUnsupportedOs);
    reply.message = fmt::format("{} does not currently have a curated package for {}.", entry.name, "macos");
    return reply;
  }

  const std::string_view url = package->download_url;
  switch (package->install_type) {
    case models::PluginPackageInstallType::Archive: {
      emit_progress(app, entry.id, "preparing", 4, fmt::format("Preparing {}", entry.name),
                    "Creating a temporary workspace and validating your OBS folders.", false);
      InstallWorkspace workspace(entry.id);
      const fs::path destination = workspace.path() / download_file_name(url, entry.id + "-package");
      download_url(app, entry, package->download_url.str(), destination, run.cancel_requested);
      // Unlike the other sources, a curated package passes its id on, so that the install record
      // can name the package it came from.
      return finalize_archive_download(app, entry, destination, package->file_type, run.overwrite(), package->id.str(),
                                       run.cancel_requested);
    }
    case models::PluginPackageInstallType::External: {
      emit_progress(app, entry.id, "preparing", 5, fmt::format("Preparing {}", entry.name),
                    "Downloading the vendor installer to your Downloads folder.", false);
      const fs::path destination =
          ensure_download_directory(app) / download_file_name(url, entry.id + "-" + entry.version);
      download_installer(destination, [&](const fs::path& partial) {
        download_url(app, entry, package->download_url.str(), partial, run.cancel_requested);
      });
      cancel_before_opening_download(run.cancel_requested, destination);
      return finalize_external_download(app, entry, package->label, destination, package->id.str(), package->file_type);
    }
    case models::PluginPackageInstallType::Guide:
      break;
  }
  InstallResponse reply;
  reply.success = false;
  reply.code = std::string(codes::kManualOnly);
  reply.message = fmt::format("{} currently requires the official upstream guide instead of an automatable package.",
                              entry.name);
  return reply;
}

}  // namespace

InstallResponse do_install_plugin(const AppHandle& app, const InstallRequest& request, const CancelFlag& cancel_flag,
                                  const catalog::CatalogLoader& load_catalog) {
  // The entry pointer and RunContext refer into this vector, so it has to stay in scope for the
  // whole run.
  const std::vector<PluginCatalogEntry> catalog = load_catalog();
  const PluginCatalogEntry* entry = catalog::find_entry(catalog, request.plugin_id);
  if (!entry) {
    return failure_response(request.plugin_id, codes::kPluginNotFound, std::string(kPluginNotFoundMessage), app);
  }
  // Every install that gets as far as copying ends by recording itself:
  // one that could not is refused before anything is downloaded.
  try {
    check_state_file_replaceable(app);
  } catch (const AppError& e) {
    return failure_response(
        entry->id, codes::kInstallFailed,
        fmt::format("{} was not installed because the install could not be recorded in Kestrova's state file: {}. "
                    "Nothing was downloaded or changed.",
                    entry->name, e.display()),
        app);
  }
  RunContext run{app, request, *entry, *cancel_flag, source_choice(request, *entry), {}};
  if (run.choice.catalog_import) run.import_candidates = catalog_import_candidates(*entry);

  // A reply from the code host ends the run, even when it reports a failure. Only an empty result
  // goes on, to the resource pages if the entry is a catalog import and to the curated packages
  // otherwise.
  if (run.choice.code_host_attempt) {
    if (auto reply = code_host_path(run)) return std::move(*reply);
  }
  if (run.choice.catalog_import) return catalog_import_path(run);
  return curated_package_path(run);
}

InstallResponse do_install_plugin(const AppHandle& app, const InstallRequest& request, const CancelFlag& cancel_flag) {
  return do_install_plugin(app, request, cancel_flag, [] { return catalog::load_plugin_catalog(); });
}

InstallResponse install_plugin(const AppHandle& app, InstallCancellationRegistry& registry,
                               const InstallRequest& request) {
  return install_plugin(app, registry, request, [] { return catalog::load_plugin_catalog(); });
}

InstallResponse install_plugin(const AppHandle& app, InstallCancellationRegistry& registry,
                               const InstallRequest& request, const catalog::CatalogLoader& load_catalog) {
  // The id is copied because it is needed after the run, to release the registration and to build
  // the canceled reply.
  const std::string plugin_id = request.plugin_id;
  CancelFlag cancel_flag;
  {
    // The check and the registration are one step, so two requests that
    // arrive together cannot both start.
    static std::mutex starting;
    // The lock covers only the check and begin, not the install, so installs of different plugins
    // can run side by side.
    std::lock_guard lock(starting);
    if (registry.is_running(plugin_id)) {
      InstallResponse reply;
      reply.success = false;
      reply.code = std::string(kInstallAlreadyRunningCode);
      reply.message = std::string(kInstallAlreadyRunningMessage);
      return reply;
    }
    // From here on each way out has to call finish with this same flag, or the plugin would keep
    // being reported as already running.
    cancel_flag = registry.begin(plugin_id);
  }

  std::optional<InstallResponse> response;
  std::optional<AppError> error;
  try {
    response = do_install_plugin(app, request, cancel_flag, load_catalog);
  } catch (const AppError& e) {
    error = e;
  } catch (...) {
    // Covers exceptions other than AppError, which are passed on unchanged once the registration
    // is gone.
    registry.finish(plugin_id, cancel_flag);
    throw;
  }
  // Done before the reply is built or the error rethrown, so a caller that retries at once is not
  // turned away.
  registry.finish(plugin_id, cancel_flag);

  if (response) return std::move(*response);
  // Only cancellations become a reply here. Other AppErrors, such as a failed download, leave as
  // exceptions for the caller to report.
  if (error->kind() == AppError::Kind::Canceled) return canceled_response(plugin_id, error->display(), app);
  throw *error;
}

std::vector<CommandSpec> install_plugin_commands() {
  return join_commands({
      {
          // The install's work moves on to the blocking pool.
          {"install_plugin", {record_arg<InstallRequest>("request")}, Placement::Task,
           [](AppHandle& app, CommandArgs& args) {
             // Index 0 is the "request" argument declared in the spec above; the type and the
             // position have to match that declaration.
             const auto& request = command_arg<InstallRequest>(args, 0);
             return json::to_compact(install_plugin(app, app.install_registry, request));
           }},
      },
      cancel_commands(),
      release_commands(),
      open_commands(),
  });
}

}  // namespace kestrova::commands
