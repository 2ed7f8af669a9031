#pragma once

// MIME types as the web reads them from a Content-Type value: the WHATWG
// "parse a MIME type" algorithm and its serialisation.
//
// A header value is a sequence of bytes, each one code point (U+0000 to
// U+00FF). Every text of a parsed MIME type is held the same way: type,
// subtype and parameter names are ASCII, parameter values may hold bytes
// 0x80 to 0xFF.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::mime {

struct MimeType {
  std::string type;     // lower case: "text"
  std::string subtype;  // lower case: "html"
  // Names in lower case, values as written (quotes and escapes removed), in
  // the order of the input; for a name given twice the first value counts.
  std::vector<std::pair<std::string, std::string>> parameters;

  // "text/html"
  std::string essence() const;
  // The value of a parameter; name is matched without regard to ASCII case.
  std::optional<std::string_view> parameter(std::string_view name) const;
  // "text/html;charset=utf-8"; values that are not plain tokens are quoted.
  std::string serialize() const;
};

// Parses a header value (one byte per code point). Nothing when the value is
// not a valid MIME type; invalid parameters are dropped, not refused.
std::optional<MimeType> parse_mime_type(std::string_view header_value);
// The same over code points, for text that is not a header value (code
// points above U+00FF are then refused where the algorithm refuses them).
std::optional<MimeType> parse_mime_type(std::u32string_view code_points);

// The essence ("application/zip") of a Content-Type value, or nothing when
// the value is not a valid MIME type.
std::optional<std::string> media_type(std::string_view content_type);

}  // namespace kestrova::mime
