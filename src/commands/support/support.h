#pragma once

// The support form's submission: one POST of the user's request to the
// support service, its reply turned into a receipt or into the error record
// that the page shows.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.h"
#include "models/support.h"
#include "utils/json_write.h"

namespace kestrova::commands {

// From sending the request until the reply body has been read.
inline constexpr std::chrono::milliseconds kSupportTimeLimit{15'000};

// <support base URL>/api/support (see support_base_url()).
std::string support_api_url();

// The text trimmed, or none when there is none or it is blank.
std::optional<std::string> trim_optional(const std::optional<std::string>& value);

// The request as posted: every value trimmed, the three optional texts left
// out when blank; keys in ascending order when written.
nlohmann::json support_request_body(const models::SupportSubmissionRequest& request);

// Compact JSON text of a DesktopSupportSubmissionError.
std::string serialize_submission_error(std::string message, std::optional<std::string> field,
                                       std::optional<std::string> fallback_email,
                                       std::optional<std::string> fallback_mailto);

// Posts the request to support_api_url() and returns the receipt: only a 2xx
// reply that is the service's success record ({"ok":true,...}) counts as
// sent. A redirect is followed with the same POST and body. Throws
// AppError::message carrying the JSON text of a DesktopSupportSubmissionError,
// or, when the HTTP client cannot be built, the plain text
// "Could not build support client: {}".
models::SupportSubmissionReceipt submit_support_request(
    const models::SupportSubmissionRequest& request,
    std::chrono::milliseconds time_limit = kSupportTimeLimit);

// The family's command: "submit_support_request" (its `request` read as
// SupportSubmissionRequest).
std::vector<CommandSpec> support_commands();

}  // namespace kestrova::commands
