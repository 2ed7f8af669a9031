/*
 * Parses MIME types from Content-Type values and writes them back as text. One template parser
 * serves bytes and char32_t alike: it trims the input, walks it once with a cursor through type,
 * subtype and parameters, and checks code points before narrowing them to bytes. A bad type or
 * subtype gives no result, while a bad parameter is skipped. Names are lower-cased while parsing,
 * which the later lookup relies on.
 */
#include "utils/mime.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "utils/ascii.h"

namespace kestrova::mime {

namespace {

constexpr bool is_http_whitespace(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

constexpr std::array<bool, 128> make_token_table() {
  std::array<bool, 128> t{};
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] = true;
  for (char c = 'A'; c <= 'Z'; ++c) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 128> kToken = make_token_table();

// The range test has to come first: the table ends at 127, and a char32_t may be far above it.
constexpr bool is_token(char32_t c) { return c < 128 && kToken[c]; }
// Tab, space to "~", and U+0080 to U+00FF.
constexpr bool is_quoted_string_token(char32_t c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFF);
}

// The code point of one element: a byte stands for U+0000 to U+00FF.
template <class Char>
constexpr char32_t code_point(Char c) {
  if constexpr (sizeof(Char) == 1) {
    // Through unsigned char, as a plain char may be signed: byte 0xE9 must give 233, not a huge
    // value from sign extension.
    return static_cast<unsigned char>(c);
  } else {
    return static_cast<char32_t>(c);
  }
}

// True for an empty sequence as well, so callers that need at least one character test for
// emptiness themselves.
template <class S>
bool all_of(const S& s, bool (*pred)(char32_t)) {
  return std::all_of(s.begin(), s.end(), [pred](auto c) { return pred(code_point(c)); });
}

// Narrows code points that the checks above have limited to U+00FF.
template <class S>
std::string to_bytes(const S& s, bool lower) {
  std::string out;
  out.reserve(s.size());
  for (auto c : s) {
    auto b = static_cast<char>(static_cast<unsigned char>(c));
    if (lower) b = ascii::lower(b);
    out += b;
  }
  return out;
}

// Walks a sequence of code points: bytes (one code point each) or char32_t.
template <class Char>
class Cursor {
 public:
  using View = std::basic_string_view<Char>;
  explicit Cursor(View in) : in_(in) {}

  bool done() const { return pos_ >= in_.size(); }
  char32_t peek() const { return code_point(in_[pos_]); }
  void advance() { ++pos_; }

  // Collects code points while pred holds.
  template <class Pred>
  View collect(Pred pred) {
    const std::size_t start = pos_;
    while (!done() && pred(peek())) ++pos_;
    return in_.substr(start, pos_ - start);
  }

  // An HTTP quoted string starting at the current '"', its value extracted:
  // the quotes dropped and each backslash escape replaced by the code point
  // it escapes.
  std::basic_string<Char> quoted_string() {
    // For "a\"b" the value is a"b: the backslash is stepped over and the next code point taken
    // unchecked, so an escaped quote does not end the string. Without a closing quote the value
    // runs to the end of the input.
    std::basic_string<Char> value;
    advance();  // the opening quote
    while (!done()) {
      const char32_t c = peek();
      if (c == '"') {
        advance();  // the closing quote
        break;
      }
      if (c == '\\') {
        advance();
        if (done()) {
          value.push_back(static_cast<Char>('\\'));  // a backslash at the very end stays
          break;
        }
      }
      value.push_back(in_[pos_]);
      advance();
    }
    return value;
  }

 private:
  View in_;
  std::size_t pos_ = 0;
};

template <class Char>
std::basic_string_view<Char> trim_trailing_whitespace(std::basic_string_view<Char> s) {
  while (!s.empty() && is_http_whitespace(code_point(s.back()))) s.remove_suffix(1);
  return s;
}

template <class Char>
std::optional<MimeType> parse(std::basic_string_view<Char> input) {
  while (!input.empty() && is_http_whitespace(code_point(input.front()))) input.remove_prefix(1);
  input = trim_trailing_whitespace(input);

  Cursor<Char> cur(input);
  const auto type = cur.collect([](char32_t c) { return c != '/'; });
  if (type.empty() || !all_of(type, is_token) || cur.done()) return std::nullopt;
  cur.advance();  // "/"
  const auto subtype = trim_trailing_whitespace(cur.collect([](char32_t c) { return c != ';'; }));
  if (subtype.empty() || !all_of(subtype, is_token)) return std::nullopt;

  MimeType mime;
  mime.type = to_bytes(type, true);
  mime.subtype = to_bytes(subtype, true);

  // Each round starts with the cursor on a ';', since the paths that come back here stop at one or
  // at the end; that is why the first step can drop one code point unseen.
  while (!cur.done()) {
    cur.advance();  // ";"
    cur.collect(is_http_whitespace);
    const auto name = cur.collect([](char32_t c) { return c != ';' && c != '='; });
    if (!cur.done()) {
      if (cur.peek() == ';') continue;
      cur.advance();  // "="
    }
    if (cur.done()) break;

    std::basic_string<Char> value;
    if (cur.peek() == '"') {
      value = cur.quoted_string();
      // Text between the closing quote and the next ';' is ignored: a="b"c;d=e gives a as b and d
      // as e.
      cur.collect([](char32_t c) { return c != ';'; });
    } else {
      const auto raw = trim_trailing_whitespace(cur.collect([](char32_t c) { return c != ';'; }));
      if (raw.empty()) continue;
      value.assign(raw.begin(), raw.end());
    }

    if (name.empty() || !all_of(name, is_token) || !all_of(value, is_quoted_string_token)) continue;
    std::string lower_name = to_bytes(name, true);
    // For charset=a;Charset=b both names lower to charset, and only the value a is kept.
    const bool seen = std::any_of(mime.parameters.begin(), mime.parameters.end(),
                                  [&lower_name](const auto& p) { return p.first == lower_name; });
    if (!seen) mime.parameters.emplace_back(std::move(lower_name), to_bytes(value, false));
  }
  return mime;
}

}  // namespace

std::string MimeType::essence() const { return type + "/" + subtype; }

std::optional<std::string_view> MimeType::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      // Only the argument is lowered, so a stored key with capitals would never match.
      same = key[i] == ascii::lower(name[i]);
    }
    // The view points into this object's parameters and is good only while that string is
    // unchanged.
    if (same) return std::string_view(value);
  }
  return std::nullopt;
}

std::string MimeType::serialize() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    // An empty value must take the quoted form, since parse drops a bare one. In quotes, a
    // backslash goes before each quote or backslash, so that parsing gives the same value back.
    if (!value.empty() && all_of(value, is_token)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<MimeType> parse_mime_type(std::string_view header_value) { return parse(header_value); }

std::optional<MimeType> parse_mime_type(std::u32string_view code_points) { return parse(code_points); }

std::optional<std::string> media_type(std::string_view content_type) {
  auto mime = parse_mime_type(content_type);
  if (!mime) return std::nullopt;
  return mime->essence();
}

}  // namespace kestrova::mime
