#pragma once

// The update check: the update feed query and the snapshot it becomes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/update/update.h"
#include "lib/app_handle.h"
#include "models/state.h"
#include "utils/json_schema.h"

namespace kestrova::commands {

// --- update check ----------------------------------------------------------------------------

// The update feed's reply.
struct UpdateMetadataResponse : models::UpdateAsset {
  std::string latest_version;
  std::string minimum_supported_version;
  std::string release_notes;
  std::optional<std::string> published_at;
  std::string release_tag;
  std::string release_url;
  std::string channel;
  std::optional<std::string> status;
  std::optional<std::string> message;
};
const json::RecordSpec& describe(json::Tag<UpdateMetadataResponse>);

inline constexpr std::string_view kNotConfiguredReason =
    "Private in-app updates are not configured for this build yet.";
inline constexpr std::string_view kMissingKeyReason =
    "This build is missing the updater public key, so in-app updates are disabled.";

// The update feed URL "{base}/api/update?currentVersion=..&target=..&arch=..&bundleType=..&channel=..".
// Throws AppError::Message "Could not parse update metadata URL: {}".
std::string metadata_url(std::string_view base_url, const UpdateSelection& selection,
                         std::string_view channel);

// Limit for the response of the update feed and for each read of its body.
inline constexpr std::chrono::milliseconds kUpdateFeedTimeout{20'000};

// GET of the update feed with no headers of the program's own.
UpdateMetadataResponse fetch_metadata(const std::string& base_url, UpdateSelection selection,
                                      const std::string& channel,
                                      std::chrono::milliseconds timeout = kUpdateFeedTimeout);

// The snapshot of a feed reply: status normalised, default message filled in.
models::AppUpdateSnapshot snapshot_from_metadata(const AppHandle& app, UpdateMetadataResponse reply);
models::AppUpdateSnapshot disabled_snapshot(const AppHandle& app, std::string channel,
                                            std::string_view reason);

// The work of check_app_update (and the first step of download_app_update):
// asks the feed, stores the snapshot and gives up any earlier download. A
// failure leaves the registry as it was.
models::AppUpdateSnapshot metadata_snapshot(const AppHandle& app);

}  // namespace kestrova::commands
