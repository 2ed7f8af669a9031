/*
 * Ties the JSON keys of five support records to their C++ members, with one describe() overload
 * per record, picked by the json::Tag argument. Each overload builds its table on the first call
 * and from then on returns a reference to that same static object, so callers can hold on to the
 * reference. Required and optional here mirror the plain and std::optional members in support.h,
 * and the two have to change together.
 */
#include "models/support.h"

#include "utils/json_record.h"

namespace kestrova::models {

using json::Fields;

const json::RecordSpec& describe(json::Tag<SupportSubmissionRequest>) {
  using R = SupportSubmissionRequest;
  // Initialized once, even when several threads make the first call together. The string is the
  // JSON spelling and the member pointer the C++ one: plugin_url travels as "pluginUrl", so
  // renaming the member leaves the format alone.
  static const json::RecordSpec spec = Fields<R>("SupportSubmissionRequest")
                                           .required<&R::kind>("kind")
                                           .required<&R::email>("email")
                                           .optional<&R::subject>("subject")
                                           .required<&R::message>("message")
                                           .optional<&R::plugin_url>("pluginUrl")
                                           .optional<&R::obs_version>("obsVersion")
                                           .required<&R::app_version>("appVersion")
                                           .required<&R::install_id>("installId")
                                           .required<&R::platform>("platform")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<SupportSubmissionErrorPayload>) {
  using R = SupportSubmissionErrorPayload;
  // No key is required, so an error object such as {"message":"x"} fits and leaves the other three
  // members empty.
  static const json::RecordSpec spec = Fields<R>("SupportSubmissionErrorPayload")
                                           .optional<&R::message>("message")
                                           .optional<&R::field>("field")
                                           .optional<&R::fallback_email>("fallbackEmail")
                                           .optional<&R::fallback_mailto>("fallbackMailto")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<SupportSubmissionResponse>) {
  using R = SupportSubmissionResponse;
  // `error` is a record of its own, laid out by the overload above.
  static const json::RecordSpec spec = Fields<R>("SupportSubmissionResponse")
                                           .required<&R::ok>("ok")
                                           .optional<&R::message>("message")
                                           .optional<&R::error>("error")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<SupportSubmissionReceipt>) {
  using R = SupportSubmissionReceipt;
  static const json::RecordSpec spec = Fields<R>("SupportSubmissionReceipt")
                                           .required<&R::ok>("ok")
                                           .optional<&R::message>("message")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<DesktopSupportSubmissionError>) {
  using R = DesktopSupportSubmissionError;
  // `message` is required here but optional in the service's payload, so code that fills this
  // record from that one needs a text for when the service sent none.
  static const json::RecordSpec spec = Fields<R>("DesktopSupportSubmissionError")
                                           .required<&R::message>("message")
                                           .optional<&R::field>("field")
                                           .optional<&R::fallback_email>("fallbackEmail")
                                           .optional<&R::fallback_mailto>("fallbackMailto")
                                           .build();
  return spec;
}

}  // namespace kestrova::models
