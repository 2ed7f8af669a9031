/*
 * Works out the update and support addresses and the bundle type from environment variables,
 * build-time values and defaults, in that order. Macros become optional settings once, and
 * runtime_or_build_var() then picks the first source that is not blank after trimming. Trimming
 * decodes UTF-8 by hand, so that Unicode white space is removed as whole characters. The support
 * address falls back to the update address when it has no value of its own.
 */
#include "commands/update_config.h"

#include <cstdlib>

#include "utils/errors.h"

namespace kestrova::commands {

namespace {

// A null pointer stands for a macro that was not defined at build time and becomes nullopt; an
// empty string remains a value.
std::optional<std::string> compiled_value(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#ifdef KESTROVA_BUILD_UPDATE_BASE_URL
constexpr const char* kBuildUpdateBaseUrl = KESTROVA_BUILD_UPDATE_BASE_URL;
#else
constexpr const char* kBuildUpdateBaseUrl = nullptr;
#endif
#ifdef KESTROVA_BUILD_UPDATE_BUNDLE_TYPE
constexpr const char* kBuildUpdateBundleType = KESTROVA_BUILD_UPDATE_BUNDLE_TYPE;
#else
constexpr const char* kBuildUpdateBundleType = nullptr;
#endif
#ifdef KESTROVA_BUILD_SUPPORT_API_BASE_URL
constexpr const char* kBuildSupportBaseUrl = KESTROVA_BUILD_SUPPORT_API_BASE_URL;
#else
constexpr const char* kBuildSupportBaseUrl = nullptr;
#endif
#ifdef KESTROVA_DEFAULT_UPDATE_ORIGIN
constexpr const char* kDefaultUpdateOrigin = KESTROVA_DEFAULT_UPDATE_ORIGIN;
#else
constexpr const char* kDefaultUpdateOrigin = nullptr;
#endif

// These are the code points with the Unicode White_Space property, so the zero-width space U+200B,
// just past the 0x200A bound, is not among them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Where char is signed, bytes from 0x80 up would be negative and pass a test such as lead < 0x80;
// the cast prevents that.
unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The code point of the well-formed sequence of `len` bytes at `at`, or
// nothing when the bytes there are not one.
std::optional<char32_t> decode_at(std::string_view s, std::size_t at, std::size_t len) {
  if (len == 0 || at + len > s.size()) return std::nullopt;
  const unsigned char lead = byte_at(s, at);
  char32_t c = 0;
  std::size_t want = 0;
  if (lead < 0x80) {
    c = lead;
    want = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    c = lead & 0x1F;
    want = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    c = lead & 0x0F;
    want = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    c = lead & 0x07;
    want = 4;
  } else {
    return std::nullopt;
  }
  // The length that the lead byte calls for must match the caller's, since trailing_space() may
  // pass a lead byte followed by too many continuation bytes.
  if (want != len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte_at(s, at + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0 and ends as
    // 0x3000, the ideographic space.
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

// Length of the leading white-space character of `s`, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char lead = byte_at(s, 0);
  // The length is a guess from the lead byte alone. A stray continuation byte is counted as 4
  // here, and decode_at() then refuses it.
  const std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  const auto c = decode_at(s, 0, len);
  return c && is_white_space(*c) ? len : 0;
}

// Length of the trailing white-space character of `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  std::size_t start = s.size();
  // Steps back over at most four bytes and stops at the first one that is not a continuation byte.
  // For text ending in E3 80 80 it stops at E3, which makes len 3.
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((byte_at(s, start) & 0xC0) != 0x80) break;
  }
  if (start >= s.size()) return 0;
  const std::size_t len = s.size() - start;
  const auto c = decode_at(s, start, len);
  return c && is_white_space(*c) ? len : 0;
}

}  // namespace

const BuildSettings& compiled_build_settings() {
  // Built on the first call, which C++ makes thread-safe for a local static, and the returned
  // reference stays valid while the program runs.
  static const BuildSettings settings{
      compiled_value(kBuildUpdateBaseUrl),
      compiled_value(kBuildUpdateBundleType),
      compiled_value(kBuildSupportBaseUrl),
      compiled_value(kDefaultUpdateOrigin),
  };
  return settings;
}

// Takes one character off per pass until the helper returns 0, which it also does for empty text,
// so a text of nothing but white space ends both loops.
std::string trim_white_space(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string strip_trailing_slashes(std::string text) {
  // "/" never occurs inside a multi-byte UTF-8 sequence, so dropping the last
  // byte while it is "/" drops whole characters.
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> runtime_or_build_var(const char* name,
                                                const std::optional<std::string>& build_value) {
  if (const char* raw = std::getenv(name)) {
    const std::string_view value(raw);
    // Bytes that are not valid UTF-8 are changed by the conversion, so such a value differs from
    // its copy and is passed over like a blank one, leaving the build value its turn.
    if (to_lossy_utf8(value) == value) {
      std::string trimmed = trim_white_space(value);
      if (!trimmed.empty()) return trimmed;
    }
  }
  if (build_value) {
    std::string trimmed = trim_white_space(*build_value);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::optional<std::string> update_base_url(const BuildSettings& build) {
  std::optional<std::string> chosen = runtime_or_build_var(kUpdateBaseUrlVar, build.update_base_url);
  // The default origin is the last resort and is taken without trimming; trailing slashes are
  // still removed below.
  if (!chosen) chosen = build.default_update_origin;
  if (!chosen) return std::nullopt;
  return strip_trailing_slashes(std::move(*chosen));
}

std::string update_bundle_type(const BuildSettings& build) {
  return runtime_or_build_var(kUpdateBundleTypeVar, build.update_bundle_type)
      .value_or(std::string(kDefaultBundleType));
}

std::string support_base_url(const BuildSettings& build) {
  // The fallback goes through the whole update address lookup, default origin included, and an
  // empty string means that no source had a value.
  if (auto own = runtime_or_build_var(kSupportBaseUrlVar, build.support_base_url))
    return strip_trailing_slashes(std::move(*own));
  return update_base_url(build).value_or(std::string());
}

}  // namespace kestrova::commands
