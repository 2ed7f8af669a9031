#pragma once

// Forwarding of the page's usage events to the analytics capture API. The
// page supplies the project key and the host; an event without a usable key,
// host, name or distinct id is dropped without a word.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"
#include "utils/http.h"
#include "utils/json_schema.h"
#include "utils/json_write.h"

namespace kestrova::commands {

// One usage event of the page.
struct AnalyticsEventRequest {
  std::string api_key;
  std::string api_host;
  std::string event_name;
  std::string distinct_id;
  std::optional<std::string> timestamp;
  std::optional<std::string> person_profiles;
  nlohmann::ordered_json properties;  // any JSON value; null when absent
};

const json::RecordSpec& describe(json::Tag<AnalyticsEventRequest>);

// From sending the event until the reply has been read.
inline constexpr std::chrono::milliseconds kAnalyticsTimeLimit{10'000};

// Stands for a missing project key in page builds without one.
inline constexpr std::string_view kPlaceholderProjectKey = "POSTHOG_PROJECT_KEY";

// The host trimmed and without trailing slashes; none when nothing is left.
std::optional<std::string> sanitize_api_host(std::string_view host);

// The capture body (keys in ascending order when written, at every depth).
nlohmann::json analytics_capture_body(const AnalyticsEventRequest& request);

// The client of a post to an intake service (the analytics capture API, the
// support form's service): no User-Agent, one limit over the whole exchange
// and none on the head or on single reads, every status handed back.
http::ClientOptions intake_client_options(std::chrono::milliseconds time_limit);

// Sends the event to <host>/capture/, or drops it (see above). A failure to
// deliver is written to standard error as "[analytics] " and the message,
// then thrown as AppError::message with the same message.
void capture_analytics_event(const AnalyticsEventRequest& request,
                             std::chrono::milliseconds time_limit = kAnalyticsTimeLimit);

// The family's command: "capture_analytics_event" (its `request` read as
// AnalyticsEventRequest).
std::vector<CommandSpec> analytics_commands();

}  // namespace kestrova::commands
