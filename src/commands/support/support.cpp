/*
 * Turns one support form into a single JSON POST, and its reply into a receipt or an AppError
 * whose text is a JSON error record. The command handler passes the typed request to
 * submit_support_request, which builds the client, serialises the trimmed fields, posts them and
 * judges the reply by its status and its `ok` flag. A reply that is no success goes through
 * failure_record, while a request that got no reply is serialised directly, so both reach the page
 * in the same shape. Nothing is kept between calls.
 */
#include "commands/support/support.h"

#include <fmt/format.h>

#include <utility>

#include "commands/analytics/analytics.h"
#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/http.h"
#include "utils/json_read.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

namespace kestrova::commands {

namespace {

constexpr std::string_view kNoValidSuccess = "Support request did not return a valid success response.";

// The reply body as a SupportSubmissionResponse, or none when the body cannot
// be read in time or is not one.
std::optional<models::SupportSubmissionResponse> read_reply(http::Response& response) {
  // The status is already known when this runs, so an unreadable body becomes an empty optional
  // and the caller still reports by status instead of by a parse error.
  try {
    return json::read_json<models::SupportSubmissionResponse>(response.text());
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// The error record for a reply that is not a success, `fallback` being the
// message when the reply names none.
std::string failure_record(const std::optional<models::SupportSubmissionResponse>& reply,
                           std::string fallback) {
  if (!reply) return serialize_submission_error(std::move(fallback), std::nullopt, std::nullopt, std::nullopt);
  const auto& error = reply->error;
  // The most specific text wins: error.message, then the top-level message, then the fallback. A
  // 503 reply of {"message":"Busy"} is thus reported as "Busy", not as the status sentence.
  std::string message = std::move(fallback);
  if (error && error->message)
    message = *error->message;
  else if (reply->message)
    message = *reply->message;
  if (!error) return serialize_submission_error(std::move(message), std::nullopt, std::nullopt, std::nullopt);
  std::optional<std::string> field;
  // A blank field name is dropped, so the record names a field only when there is one to point at;
  // a kept name goes out untrimmed.
  if (error->field && !trim_white_space(*error->field).empty()) field = error->field;
  return serialize_submission_error(std::move(message), std::move(field), error->fallback_email,
                                    error->fallback_mailto);
}

}  // namespace

std::string support_api_url() { return support_base_url() + "/api/support"; }

std::optional<std::string> trim_optional(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

nlohmann::json support_request_body(const models::SupportSubmissionRequest& request) {
  // A required text stays in the body even when trimming empties it: a message of two spaces is
  // sent as "", while such a subject is left out.
  nlohmann::json body = nlohmann::json::object();
  body["appVersion"] = trim_white_space(request.app_version);
  body["email"] = trim_white_space(request.email);
  body["installId"] = trim_white_space(request.install_id);
  body["kind"] = trim_white_space(request.kind);
  body["message"] = trim_white_space(request.message);
  if (auto v = trim_optional(request.obs_version)) body["obsVersion"] = std::move(*v);
  body["platform"] = trim_white_space(request.platform);
  if (auto v = trim_optional(request.plugin_url)) body["pluginUrl"] = std::move(*v);
  if (auto v = trim_optional(request.subject)) body["subject"] = std::move(*v);
  return body;
}

std::string serialize_submission_error(std::string message, std::optional<std::string> field,
                                       std::optional<std::string> fallback_email,
                                       std::optional<std::string> fallback_mailto) {
  // `message` is copied here, not moved, because the catch below still returns it as plain text
  // when serialising throws.
  models::DesktopSupportSubmissionError record{message, std::move(field), std::move(fallback_email),
                                               std::move(fallback_mailto)};
  try {
    return json::to_compact(record);
  } catch (...) {
    return message;
  }
}

models::SupportSubmissionReceipt submit_support_request(const models::SupportSubmissionRequest& request,
                                                         std::chrono::milliseconds time_limit) {
  // The optional lets the client be built inside the try, so that its failure gets its own
  // wording, and still live for the rest of the function.
  std::optional<http::Client> client;
  try {
    client.emplace(intake_client_options(time_limit));
  } catch (const AppError& e) {
    throw AppError::message(fmt::format("Could not build support client: {}", e.inner_text()));
  }

  const std::string body = json::dump_sorted(support_request_body(request));
  const std::string url = support_api_url();

  std::optional<http::Response> response;
  try {
    response.emplace(client->post_json(url, body, {{"Accept", "application/json"}}));
  } catch (const AppError& e) {
    throw AppError::message(serialize_submission_error(
        fmt::format("Support submission could not reach {}. {}. This is usually a network or "
                    "support server configuration issue.",
                    url, e.inner_text()),
        std::nullopt, std::nullopt, std::nullopt));
  }

  const int status = response->status();
  // Read for failed statuses too, since an error reply can carry its own message, field and
  // fallback address.
  const auto reply = read_reply(*response);
  if (status >= 200 && status <= 299) {
    // Only the service's own success record means the request arrived: a
    // portal's page or an empty answer of something in between does not.
    if (reply && reply->ok) return {true, reply->message};
    // A 200 reply of {"ok":false,"message":"Closed"} ends here with "Closed"; the constant is used
    // when the reply names no message or could not be read.
    throw AppError::message(failure_record(reply, std::string(kNoValidSuccess)));
  }
  throw AppError::message(failure_record(
      reply, fmt::format("Support request failed with status {}.", http::status_text(status))));
}

std::vector<CommandSpec> support_commands() {
  return {
      {"submit_support_request", {record_arg<models::SupportSubmissionRequest>("request")}, Placement::Task,
       [](AppHandle&, CommandArgs& args) {
         // Index 0 is the `request` argument declared in this same entry, so the position and type
         // must change together with that declaration.
         const auto& request = command_arg<models::SupportSubmissionRequest>(args, 0);
         return json::to_compact(submit_support_request(request));
       }},
  };
}

}  // namespace kestrova::commands
