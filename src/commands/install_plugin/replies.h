#pragma once

// The "install-progress" event, the outcome codes and cancellation texts of
// an install, the cancel check, and the three builders of unsuccessful
// install replies (failure, review, cancellation). Each builder emits the
// run's terminal event first, then returns the reply:
//
//   emit_progress(app, entry.id, "downloading", 18, "Downloading " + entry.name, {}, false);
//   check_canceled(*flag);                       // throws AppError::canceled
//   return failure_response(entry.id, codes::kManualOnly, text, app);
//
// A run emits any number of non-terminal events and at most one terminal one
// (progress 100, `terminal` true).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "models/state.h"

namespace kestrova::commands {

// `code` of an InstallResponse.
namespace codes {
inline constexpr std::string_view kPluginNotFound = "PLUGIN_NOT_FOUND";
inline constexpr std::string_view kGithubReleaseFetchFailed = "GITHUB_RELEASE_FETCH_FAILED";
inline constexpr std::string_view kAssetNotFound = "ASSET_NOT_FOUND";
inline constexpr std::string_view kUnsupportedOs = "UNSUPPORTED_OS";
inline constexpr std::string_view kManualOnly = "MANUAL_ONLY";
inline constexpr std::string_view kUnsupportedFormat = "UNSUPPORTED_FORMAT";
inline constexpr std::string_view kObsPathInvalid = "OBS_PATH_INVALID";
inline constexpr std::string_view kObsPathUnsupported = "OBS_PATH_UNSUPPORTED";
inline constexpr std::string_view kReviewRequired = "REVIEW_REQUIRED";
inline constexpr std::string_view kEmptyPackage = "EMPTY_PACKAGE";
inline constexpr std::string_view kFileConflict = "FILE_CONFLICT";
inline constexpr std::string_view kBackupFailed = "BACKUP_FAILED";
inline constexpr std::string_view kInstallFailed = "INSTALL_FAILED";
inline constexpr std::string_view kInstallVerifyFailed = "INSTALL_VERIFY_FAILED";
inline constexpr std::string_view kCanceled = "CANCELED";
}  // namespace codes

// The texts that a cancellation carries, by the point where the run noticed
// it, in pipeline order.
namespace cancel_texts {
inline constexpr std::string_view kWhileResolving =
    "The install was canceled while resolving the official download source.";
inline constexpr std::string_view kBeforeDownload = "The install was canceled before download started.";
inline constexpr std::string_view kPartialFileRemoved =
    "The download was canceled and the partial file was removed.";
inline constexpr std::string_view kDownloadedFileRemoved =
    "The download was canceled and the downloaded file was removed.";
inline constexpr std::string_view kBeforeExtraction = "The install was canceled before extraction started.";
inline constexpr std::string_view kDuringExtraction = "Installation was canceled during extraction.";
inline constexpr std::string_view kAfterExtraction = "The install was canceled after extraction completed.";
inline constexpr std::string_view kWhileInspecting = "The install was canceled while inspecting the package.";
// The last three are followed by the rollback sentence.
inline constexpr std::string_view kBeforeAllFilesCopied = "The install was canceled before all files were copied.";
inline constexpr std::string_view kBeforeVerification = "The install was canceled before verification completed.";
inline constexpr std::string_view kBeforeFinalized = "The install was canceled before it was finalized.";
}  // namespace cancel_texts

// Emits one "install-progress" event; a failure to send is ignored.
void emit_progress(const AppHandle& app, std::string_view plugin_id, std::string_view stage,
                   std::uint8_t progress, std::string_view message,
                   std::optional<std::string> detail, bool terminal);

// The terminal form: progress 100, `terminal` true.
void emit_progress(const AppHandle& app, std::string_view plugin_id, std::string_view stage,
                   std::string_view message, std::optional<std::string> detail);

// Nothing while the flag is clear; throws AppError::canceled "The install was
// canceled while inspecting the package." once it is set.
void check_canceled(const std::atomic<bool>& cancel_flag);

// Emits "error" ("Installation failed", detail = the message) and returns a
// reply with `success` false, the code and the message, every flag false and
// every optional field null.
models::InstallResponse failure_response(std::string_view plugin_id, std::string_view code,
                                         std::string message, const AppHandle& app);

// Emits "review" ("Review required", detail = the message); code
// "REVIEW_REQUIRED" with the plan.
models::InstallResponse review_response(std::string_view plugin_id, std::string message,
                                        models::InstallReviewPlan plan, const AppHandle& app);

// Emits "canceled" ("Download canceled", detail = the message); code
// "CANCELED".
models::InstallResponse canceled_response(std::string_view plugin_id, std::string message,
                                          const AppHandle& app);

}  // namespace kestrova::commands
