/*
 * Carries a downloaded installer from the check that it exists, through the choice of what to hand
 * to the system opener, to a stored record and a reply. The file type settles the Windows case,
 * type and name together settle the AppImage case, and otherwise the file's own name decides. The
 * handoff text chosen in each branch is also what the install history keeps. Opening comes before
 * recording, so a throw from the opener leaves no record, while a failed state write can come
 * after an installer is already open.
 */
#include "commands/install_plugin/external.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "commands/install_plugin/copy.h"
#include "commands/install_plugin/finalize.h"
#include "commands/install_plugin/replies.h"
#include "commands/store/store.h"
#include "commands/validate_obs/validate_obs.h"
#include "utils/ascii.h"
#include "utils/errors.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;
using models::PluginPackageFileType;

namespace {

// An empty optional compares unequal to both values, so a download of unknown type is not treated
// as a Windows installer.
bool is_windows_installer(const std::optional<PluginPackageFileType>& type) {
  return type == PluginPackageFileType::Exe || type == PluginPackageFileType::Msi;
}

// Tests the last path component alone, so a folder called "x.pkg" does not count. The name is
// lower-cased and the endings are not, so callers must pass lower-case endings: "Setup.PKG"
// matches ".pkg".
bool name_ends_with_any(const fs::path& path, const std::vector<std::string_view>& endings) {
  const std::string name = ascii::lower(path_text(path.filename()));
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

// The separator goes in front of each item but the first, which gives ".pkg, .mpkg, .dmg" on
// macOS.
std::string joined_endings() {
  std::string out;
  for (std::string_view e : opened_installer_endings()) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

}  // namespace

const std::vector<std::string_view>& opened_installer_endings() {
  // The package types the system opens in its own installer. Anything else
  // (a script, an application, a terminal or desktop file) could run code
  // without any installer or Gatekeeper prompt, so it is never opened.
#ifdef __APPLE__
  static const std::vector<std::string_view> endings = {".pkg", ".mpkg", ".dmg"};
#else
  static const std::vector<std::string_view> endings = {".pkg", ".mpkg", ".dmg", ".deb", ".rpm"};
#endif
  // The list is a function-local static, so the returned reference stays valid after the call. The
  // refusal text and the opening test both read it and cannot drift apart.
  return endings;
}

bool opens_as_installer(const fs::path& installer_path) {
  return name_ends_with_any(installer_path, opened_installer_endings());
}

// The text follows the file type, while the decision to open follows the file name. A file that is
// opened by its name but has no known type therefore gets the general vendor sentence at the end.
std::string external_installer_guidance(const std::optional<PluginPackageFileType>& file_type) {
  if (file_type) {
    switch (*file_type) {
      case PluginPackageFileType::Exe:
      case PluginPackageFileType::Msi:
        return "The Windows installer is running outside Kestrova. Complete any admin, UAC, or "
               "PowerShell prompts there, then return to the app.";
      case PluginPackageFileType::Pkg:
      case PluginPackageFileType::Dmg:
        return "macOS will open the package next. Approve any Gatekeeper prompts, finish the "
               "installer, then restart OBS if needed.";
      case PluginPackageFileType::Deb:
      case PluginPackageFileType::Rpm:
        return "Your Linux package is ready. Open it with your package manager to finish the guided "
               "install.";
      case PluginPackageFileType::AppImage:
        return "The AppImage was downloaded. Open the folder, mark it executable if needed, and launch "
               "it from there.";
      default:
        break;
    }
  }
  return "Finish the vendor flow to complete installation.";
}

void cancel_before_opening_download(const std::atomic<bool>& cancel_flag, const fs::path& installer_path) {
  if (!cancel_flag.load()) return;
  // The error_code overload keeps a failed removal from throwing a filesystem error in place of
  // the cancel.
  std::error_code ignored;
  fs::remove(installer_path, ignored);
  throw AppError::canceled(std::string(cancel_texts::kDownloadedFileRemoved));
}

void open_path(const AppHandle& app, const fs::path& path) {
  // Checked before the pointer is used. In finalize_external_download this throw ends the run
  // before a record is made.
  if (!app.desktop) throw AppError::message("The system opener is not available.");
  app.desktop->open_with_system(path_text(path));
}

models::InstallResponse finalize_external_download(const AppHandle& app,
                                                   const models::PluginCatalogEntry& entry,
                                                   std::string_view label, const fs::path& installer_path,
                                                   const std::optional<std::string>& package_id,
                                                   const std::optional<PluginPackageFileType>& file_type) {
  const std::string path = path_text(installer_path);
  emit_progress(app, entry.id, "verifying", 94, fmt::format("Verifying {}", label),
                fmt::format("Checking that the downloaded installer exists at {}.", path), false);

  // The status call does not throw, so a lookup error and a plain absence end in the same message.
  // It follows links, so a link to a regular file passes both checks.
  std::error_code ec;
  const fs::file_status st = fs::status(installer_path, ec);
  if (ec || !fs::exists(st)) {
    throw AppError::message(
        fmt::format("The installer download finished, but the file could not be found at {}.", path));
  }
  if (!fs::is_regular_file(st)) {
    throw AppError::message(fmt::format("The downloaded installer path is not a file: {}.", path));
  }

  // For "/home/u/Downloads/a.deb" this is "/home/u/Downloads". A bare file name has no parent, and
  // the path itself stands in for it.
  const fs::path folder = installer_path.has_parent_path() ? installer_path.parent_path() : installer_path;
  const bool windows = is_windows_installer(file_type);
  bool started = false;
  std::string handoff;
  // This test comes first and looks at the type, so a file typed as Exe or Msi is not opened
  // whatever its name ends in.
  if (windows) {
    // A Windows installer cannot run here; the user opens it by hand.
    const std::string reason = AppError::message(std::string(kWindowsLaunchReason)).display();
    handoff = fmt::format(
        "The installer was downloaded to {}, but it could not be started automatically: {}. Use "
        "\u201cOpen installer manually\u201d to continue.",
        path, reason);
  } else if (file_type == PluginPackageFileType::AppImage && name_ends_with_any(installer_path, {".appimage"})) {
    // An AppImage is marked executable and started by the user from its folder.
    handoff = external_installer_guidance(file_type);
    // The event goes out before the opener is called, so the instructions have been sent even if
    // open_path then throws.
    emit_progress(app, entry.id, "launching-installer", 98, fmt::format("Opening {}", label), handoff, false);
    open_path(app, folder);
  } else if (opens_as_installer(installer_path)) {
    handoff = external_installer_guidance(file_type);
    emit_progress(app, entry.id, "launching-installer", 98, fmt::format("Opening {}", label), handoff, false);
    open_path(app, installer_path);
    // Reached only when open_path has returned without throwing. The branches that open a folder
    // leave this false, because no installer was started.
    started = true;
  } else {
    // Whatever the server called it, only the file's own name decides what
    // the opener would do with it.
    handoff = fmt::format(
        "The file {} was not opened: its name does not end in an installer type that this system opens to "
        "install ({}). Its folder was opened instead; check the file before you open it yourself.",
        path, joined_endings());
    emit_progress(app, entry.id, "launching-installer", 98, fmt::format("Opening the folder of {}", label),
                  handoff, false);
    open_path(app, folder);
  }

  // Nothing was copied by this code, so the file list is empty and the status stays a manual step.
  // The location is the download folder, not the place where the installer puts the plugin.
  const models::InstalledPluginRecord record = models::make_installed_plugin_record(
      {.plugin_id = std::string(entry.id),
       .installed_version = std::string(entry.version),
       .install_location = path_text(folder),
       .installed_files = {},
       .install_method = models::InstallMethod::Installer,
       .status = models::InstalledPluginStatus::ManualStep,
       .source_type = models::InstalledPluginSourceType::ExternalInstaller,
       .install_kind = models::InstallKind::Guided,
       .verification_status = models::InstallVerificationStatus::Unverified,
       .package_id = package_id,
       .download_path = path,
       .backup = std::nullopt},
      app.clock->now());

  // This record keeps no backup, so the previous install's one goes.
  store_install_record(app, entry, record, handoff);

  // Sent after the record is stored, so a listener that reads the state on this event can find the
  // new record.
  emit_progress(app, entry.id, "manual", fmt::format("{} downloaded", label), handoff);

  models::InstallResponse reply;
  reply.success = true;
  reply.code = std::nullopt;
  reply.message =
      started ? fmt::format("{} downloaded and its installer was opened.", entry.name)
              : fmt::format("{} downloaded successfully, but the installer could not be started automatically.",
                            entry.name);
  reply.installed_plugin = record;
  // A Windows installer can be opened by hand though it was not started, and an opened package can
  // be opened again. An AppImage or a file with an unexpected ending gets false, and its path is
  // then given in download_path alone.
  const bool reopenable = windows || started;
  reply.manual_installer_path = reopenable ? std::optional<std::string>(path) : std::nullopt;
  reply.download_path = path;
  reply.installer_started = started;
  reply.can_open_installer_manually = reopenable;
  reply.requires_restart = false;
  return reply;
}

}  // namespace kestrova::commands
