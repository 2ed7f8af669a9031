#pragma once

// Records of the support request: what the page sends, what the support
// service answers, and what the page gets back. Layouts are declared in
// support.cpp.

#include <optional>
#include <string>

#include "utils/json_schema.h"

namespace kestrova::models {

// The support form's request, as the page sends it.
struct SupportSubmissionRequest {
  std::string kind;
  std::string email;
  std::optional<std::string> subject;
  std::string message;
  std::optional<std::string> plugin_url;
  std::optional<std::string> obs_version;
  std::string app_version;
  std::string install_id;
  std::string platform;
};

// The `error` member of the service's reply.
struct SupportSubmissionErrorPayload {
  std::optional<std::string> message;
  std::optional<std::string> field;
  std::optional<std::string> fallback_email;
  std::optional<std::string> fallback_mailto;
};

// The service's reply body.
struct SupportSubmissionResponse {
  bool ok = false;
  std::optional<std::string> message;
  std::optional<SupportSubmissionErrorPayload> error;
};

// The command's success result.
struct SupportSubmissionReceipt {
  bool ok = true;
  std::optional<std::string> message;
};

// The command's failure, sent to the page as compact JSON text.
struct DesktopSupportSubmissionError {
  std::string message;
  std::optional<std::string> field;
  std::optional<std::string> fallback_email;
  std::optional<std::string> fallback_mailto;
};

const json::RecordSpec& describe(json::Tag<SupportSubmissionRequest>);
const json::RecordSpec& describe(json::Tag<SupportSubmissionErrorPayload>);
const json::RecordSpec& describe(json::Tag<SupportSubmissionResponse>);
const json::RecordSpec& describe(json::Tag<SupportSubmissionReceipt>);
const json::RecordSpec& describe(json::Tag<DesktopSupportSubmissionError>);

}  // namespace kestrova::models
