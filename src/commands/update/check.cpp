// The update check: the update feed query and the snapshot it becomes.

#include "commands/update/check.h"

#include <fmt/format.h>

#include <chrono>

#include "commands/update/update.h"
#include "lib/log_facility.h"
#include "models/update_asset_fields.h"
#include "utils/errors.h"
#include "utils/http.h"
#include "utils/json_record.h"
#include "utils/semver.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

namespace kestrova::commands {

namespace {

// Used for query values: a space becomes '+', so a real '+' has to be escaped. The version
// "1.0.0+5" is sent as "1.0.0%2B5" and does not arrive with a space in it.
std::string form_encode(std::string_view text) {
  return url::percent_encode(text, url::EncodeSet::FormUrlencoded, /*space_as_plus=*/true);
}

// Folds three service answers that leave nothing to install into "failed" and reads a missing
// status as "no-update". Other texts pass through unchanged, even ones this program does not know.
std::string normalized_status(const std::optional<std::string>& status) {
  if (!status) return "no-update";
  if (*status == "ambiguous" || *status == "source-only" || *status == "no-installable-asset")
    return "failed";
  return *status;
}

// Expects the status after normalized_status, so "ambiguous" has already become "failed" and gets
// the last text, as does any unknown status.
std::string default_message(std::string_view status) {
  if (status == "update-available") return "A newer build is available.";
  if (status == "update-required") return "Update required before you can keep using this build.";
  if (status == "no-update") return "You are already on the latest version.";
  return "Could not resolve a usable in-app update.";
}

}  // namespace

const json::RecordSpec& describe(json::Tag<UpdateMetadataResponse>) {
  using R = UpdateMetadataResponse;
  using json::Fields;
  // Built on the first call and then shared, so the returned reference stays valid. The asset
  // fields come from the shared part, and a key added for this reply alone belongs in this list.
  static const json::RecordSpec spec =
      Fields<R>("UpdateMetadataResponse")
          .required<&R::latest_version>("latestVersion")
          .required<&R::minimum_supported_version>("minimumSupportedVersion")
          .required<&R::release_notes>("releaseNotes")
          .optional<&R::published_at>("publishedAt")
          .required<&R::release_tag>("releaseTag")
          .required<&R::release_url>("releaseUrl")
          .required<&R::channel>("channel")
          .optional<&R::status>("status")
          .optional<&R::message>("message")
          .part(models::update_asset_fields<R>)
          .build();
  return spec;
}

std::string metadata_url(std::string_view base_url, const UpdateSelection& selection,
                         std::string_view channel) {
  const std::string text = std::string(base_url) + "/api/update";
  auto parsed = url::parse(text);
  if (!parsed) {
    const bool relative = url::parse(text, "http://relative.invalid/").has_value();
    throw AppError::message(fmt::format("Could not parse update metadata URL: {}",
                                        relative ? "relative URL without a base" : "invalid URL"));
  }
  // The fragment is left out here and put back after the parameters, because whatever follows a
  // '#' is not sent to the server.
  std::string out = parsed->href(/*exclude_fragment=*/true);
  const auto& query = parsed->query();
  // A URL without a query needs '?', one with parameters needs '&', and one ending in a bare '?'
  // needs neither.
  if (!query) {
    out += '?';
  } else if (!query->empty()) {
    out += '&';
  }
  out += fmt::format("currentVersion={}&target={}&arch={}&bundleType={}&channel={}",
                     form_encode(selection.current_version), form_encode(selection.target),
                     form_encode(selection.arch), form_encode(selection.bundle_type),
                     form_encode(channel));
  out += parsed->hash();
  return out;
}

UpdateMetadataResponse fetch_metadata(const std::string& base_url, UpdateSelection selection,
                                      const std::string& channel, std::chrono::milliseconds timeout) {
  // Built before the client, so a malformed base URL fails without any network work.
  const std::string url = metadata_url(base_url, selection, channel);
  logging::info(kUpdateLogTarget,
                fmt::format("updater metadata request: url={} current_version={} target={} arch={} "
                            "bundle_type={} channel={}",
                            url, selection.current_version, selection.target, selection.arch,
                            selection.bundle_type, channel));

  std::optional<http::Client> client;
  try {
    // The same limit applies to the wait for the response and to each read, not to their sum: a
    // body that keeps trickling in may take longer than `timeout` in total.
    client.emplace(http::ClientOptions{.user_agent = std::nullopt,
                                       .response_timeout = timeout,
                                       .read_timeout = timeout});
  } catch (const AppError& e) {
    throw AppError::message(fmt::format("Could not build update metadata client: {}", e.inner_text()));
  }

  http::Response res = client->get(url);
  const int status = res.status();
  if (status < 200 || status > 299) {
    // Of a proxy's or portal's error page only its first words are shown,
    // as one line without markup, however long the page.
    constexpr std::size_t kErrorBodyPrefix = 64 * 1024;
    std::string body(kErrorBodyPrefix, '\0');
    std::size_t got = 0;
    try {
      // One read may return less than was asked for, so the loop goes on until the buffer is full
      // or a read returns 0; anything past 64 KiB is not read.
      while (got < body.size()) {
        const std::size_t n = res.read(body.data() + got, body.size() - got);
        if (n == 0) break;
        got += n;
      }
    } catch (const AppError&) {
      // what arrived is shown; an unreadable body counts as empty
    }
    // Cuts off the unused part of the buffer, whose zero bytes would otherwise go into the
    // message.
    body.resize(got);
    throw AppError::message(fmt::format("Update metadata request failed with status {}. {}",
                                        http::status_text(status), short_server_text(body)));
  }
  return res.json<UpdateMetadataResponse>();
}

models::AppUpdateSnapshot snapshot_from_metadata(const AppHandle& app, UpdateMetadataResponse reply) {
  models::AppUpdateSnapshot s;
  // Normalised first, since both the default message and the check for an offer below depend on
  // the final status.
  s.status = normalized_status(reply.status);
  s.message = reply.message ? std::move(*reply.message) : default_message(s.status);
  // Taken from the running program, not from the reply, because the comparison below needs the
  // version that is really installed.
  s.current_version = current_selection(app).current_version;
  s.latest_version = std::move(reply.latest_version);
  s.minimum_supported_version = std::move(reply.minimum_supported_version);
  s.release_notes = std::move(reply.release_notes);
  s.published_at = std::move(reply.published_at);
  s.update_channel = std::move(reply.channel);
  s.release_tag = std::move(reply.release_tag);
  s.release_url = std::move(reply.release_url);
  // Moves just the UpdateAsset base that both types share, so a field added to that base is
  // carried over without a change here.
  static_cast<models::UpdateAsset&>(s) = std::move(static_cast<models::UpdateAsset&>(reply));
  // An offer is only an offer when it moves forward: a build that is not
  // newer than the running one (or whose version cannot be read) is never
  // downloaded or installed, whatever the service says of it.
  if ((s.status == "update-available" || s.status == "update-required") &&
      !is_newer_version(s.latest_version.value_or(""), s.current_version)) {
    // Replaces even a message the service sent, since that would still announce an update. With
    // 2.1.0 running and 2.1.0 offered, the page gets this text and "no-update".
    s.message = fmt::format(
        "The update service offers version {}, which is not newer than this build ({}). Nothing will be "
        "downloaded or installed.",
        s.latest_version.value_or(""), s.current_version);
    // This is what stops the download: download_app_update goes on only for the two offer
    // statuses. The asset and release fields stay filled in.
    s.status = "no-update";
  }
  return s;
}

models::AppUpdateSnapshot disabled_snapshot(const AppHandle& app, std::string channel,
                                            std::string_view reason) {
  // No feed was asked, so the release and asset fields keep their defaults; only the status,
  // reason, running version and channel are set.
  models::AppUpdateSnapshot s;
  s.status = "disabled";
  s.message = std::string(reason);
  s.current_version = current_selection(app).current_version;
  s.update_channel = std::move(channel);
  return s;
}

models::AppUpdateSnapshot metadata_snapshot(const AppHandle& app) {
  std::string channel = resolve_channel(app);
  models::AppUpdateSnapshot snapshot;
  const auto base_url = update_base_url();
  const auto key = updater_public_key();
  // With both the base URL and the key missing, the URL is the reason shown. `channel` is moved in
  // just one of the first two branches, so the last one can still use it.
  if (!base_url) {
    snapshot = disabled_snapshot(app, std::move(channel), kNotConfiguredReason);
  } else if (!key) {
    snapshot = disabled_snapshot(app, std::move(channel), kMissingKeyReason);
  } else {
    // The command already runs on the blocking pool, so the feed query runs
    // right here.
    snapshot = snapshot_from_metadata(app, fetch_metadata(*base_url, current_selection(app), channel));
  }
  // The stored snapshot is replaced before the earlier download is dropped, because that download
  // belongs to an earlier answer. This happens for "disabled" and "no-update" as well, so a new
  // check always means downloading again.
  store_snapshot(app, snapshot);
  clear_pending_download(app);
  return snapshot;
}

}  // namespace kestrova::commands
