/*
 * Trims Unicode white space and turns server error bodies into short plain lines. Trimming works
 * on bytes: leading_space and trailing_space find one character at an end, decode_at checks and
 * decodes it, and trim_white_space repeats until neither finds any. short_server_text makes the
 * body UTF-8 first, then relies on a fixed order of replacements before it trims and cuts.
 */
#include "utils/text.h"

#include <re2/re2.h>

#include <optional>

#include "utils/errors.h"

namespace kestrova {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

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
  if (want != len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte_at(s, at + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

// Length of the leading white-space character of `s`, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char lead = byte_at(s, 0);
  // The length is only a guess from the lead byte; a stray continuation byte lands on 4 and is
  // then refused by decode_at.
  const std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  const auto c = decode_at(s, 0, len);
  return c && is_white_space(*c) ? len : 0;
}

// Length of the trailing white-space character of `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  // Steps back over continuation bytes to the lead byte, at most four bytes in all. For U+3000 (E3
  // 80 80) it takes three steps and decodes three bytes.
  std::size_t start = s.size();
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

std::string short_server_text(std::string_view body, std::size_t max_chars) {
  // Must run before the tag pattern, which would remove only the script and style tags and leave
  // their content in the message.
  static const RE2 hidden(R"((?is)<(script|style)\b.*?</(script|style)\s*>|<!--.*?-->)");
  // The closing ">" is optional so that a tag broken off at the end of the body goes too. In "a <
  // b" the "<" stays, as a space follows it.
  static const RE2 tag(R"((?s)<[!/?a-zA-Z][^>]*>?)");
  static const RE2 space(R"((?:\s|\x{A0})+)");
  std::string text = to_lossy_utf8(body);
  RE2::GlobalReplace(&text, hidden, " ");
  RE2::GlobalReplace(&text, tag, " ");
  // Decoding comes after tag removal, so an escaped "&lt;b&gt;" survives as the text "<b>".
  // "&amp;" comes last so that "&amp;lt;" becomes "&lt;" and is not decoded twice.
  for (const auto& [from, to] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
                                 std::pair{"&#39;", "'"}, std::pair{"&nbsp;", " "}, std::pair{"&amp;", "&"}}) {
    RE2::GlobalReplace(&text, RE2::QuoteMeta(from), to);
  }
  RE2::GlobalReplace(&text, space, " ");
  text = trim_white_space(text);

  // Cut at a code point boundary.
  std::size_t count = 0;
  // Counts lead bytes only. With max_chars 3, "abécd" is cut at byte 4, where "c" starts, giving
  // "abé…"; a text of exactly three characters is left whole.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == max_chars) {
      text.resize(i);
      text = trim_white_space(text) + "…";
      break;
    }
    ++count;
  }
  return text;
}

}  // namespace kestrova
