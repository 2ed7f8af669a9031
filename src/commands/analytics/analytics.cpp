/*
 * Checks one usage event from the page, turns it into a JSON body and posts it to the capture path
 * under the event's host. The command handler passes the decoded request to
 * capture_analytics_event, which drops incomplete events first and then builds the body, the
 * client and the response in that order. Failures to build the client, to send or to be accepted
 * go through report_failure, which prints and throws, so the code after each try block can rely on
 * a value being there.
 */
#include "commands/analytics/analytics.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/http.h"
#include "utils/json_record.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

namespace kestrova::commands {

namespace {

// Writes the line in one call so that concurrent failures do not interleave,
// then fails with the message.
[[noreturn]] void report_failure(const std::string& message) {
  const std::string line = "[analytics] " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  throw AppError::message(message);
}

// Blank text counts as absent: "  " gives false just like no value.
bool has_text(const std::optional<std::string>& value) {
  return value && !trim_white_space(*value).empty();
}

}  // namespace

const json::RecordSpec& describe(json::Tag<AnalyticsEventRequest>) {
  using R = AnalyticsEventRequest;
  // Built on the first call and shared by reference afterwards.
  static const json::RecordSpec spec =
      json::Fields<R>("AnalyticsEventRequest")
          .required<&R::api_key>("apiKey")
          .required<&R::api_host>("apiHost")
          .required<&R::event_name>("eventName")
          .required<&R::distinct_id>("distinctId")
          .optional<&R::timestamp>("timestamp")
          .optional<&R::person_profiles>("personProfiles")
          .defaulted<&R::properties>("properties", json::Positional::Needed)
          .build();
  return spec;
}

std::optional<std::string> sanitize_api_host(std::string_view host) {
  // Trimming goes first because a trailing blank would hide the slashes: "host/ " becomes "host/"
  // and then "host", while "/" leaves nothing and gives no host.
  std::string cleaned = strip_trailing_slashes(trim_white_space(host));
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

nlohmann::json analytics_capture_body(const AnalyticsEventRequest& request) {
  const std::string distinct_id = trim_white_space(request.distinct_id);

  nlohmann::json properties = nlohmann::json::object();
  // A null, an array or another non-object is replaced by an empty object. A distinct_id the page
  // put into the properties is kept; otherwise the trimmed one is added.
  if (request.properties.is_object()) properties = json::sorted(request.properties);
  if (!properties.contains("distinct_id")) properties["distinct_id"] = distinct_id;

  nlohmann::json body = nlohmann::json::object();
  body["api_key"] = trim_white_space(request.api_key);
  body["distinct_id"] = distinct_id;
  body["event"] = trim_white_space(request.event_name);
  if (has_text(request.person_profiles)) body["person_profiles"] = *request.person_profiles;
  body["properties"] = std::move(properties);
  if (has_text(request.timestamp)) body["timestamp"] = *request.timestamp;
  return body;
}

http::ClientOptions intake_client_options(std::chrono::milliseconds time_limit) {
  // With fail_on_status off, an error status comes back as a response, so capture_analytics_event
  // can report it with the reply's text.
  return http::ClientOptions{.user_agent = std::nullopt,
                             .response_timeout = std::chrono::milliseconds{0},
                             .read_timeout = std::chrono::milliseconds{0},
                             .total_timeout = time_limit,
                             .fail_on_status = false};
}

void capture_analytics_event(const AnalyticsEventRequest& request, std::chrono::milliseconds time_limit) {
  const std::string api_key = trim_white_space(request.api_key);
  if (api_key.empty() || api_key == kPlaceholderProjectKey) return;
  const auto host = sanitize_api_host(request.api_host);
  if (!host) return;
  if (trim_white_space(request.event_name).empty() || trim_white_space(request.distinct_id).empty())
    return;

  const std::string body = json::dump_sorted(analytics_capture_body(request));

  std::optional<http::Client> client;
  try {
    client.emplace(intake_client_options(time_limit));
  } catch (const AppError& e) {
    report_failure(fmt::format("Could not build PostHog client: {}", e.inner_text()));
  }

  std::optional<http::Response> response;
  try {
    // sanitize_api_host left no slash at the end, so the joined address has exactly one here.
    response.emplace(client->post_json(*host + "/capture/", body));
  } catch (const AppError& e) {
    report_failure(fmt::format("Could not send analytics event: {}", e.inner_text()));
  }

  const int status = response->status();
  // A 204 returns here; a 302 or 503 goes on to the report.
  if (status >= 200 && status <= 299) return;
  std::string text;
  try {
    text = to_lossy_utf8(response->text());
  } catch (const AppError&) {
    // An unreadable reply must not hide the status, so the message then ends with empty text.
    text.clear();
  }
  report_failure(fmt::format("PostHog rejected event with status {}: {}", http::status_text(status), text));
}

std::vector<CommandSpec> analytics_commands() {
  return {
      {"capture_analytics_event", {record_arg<AnalyticsEventRequest>("request")}, Placement::Task,
       [](AppHandle&, CommandArgs& args) {
         capture_analytics_event(command_arg<AnalyticsEventRequest>(args, 0));
         return std::string("null");
       }},
  };
}

}  // namespace kestrova::commands
