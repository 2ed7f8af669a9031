#include "utils/json_read.h"

#include <simdjson.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "utils/errors.h"

namespace kestrova::json {

namespace od = simdjson::ondemand;
using Ordered = nlohmann::ordered_json;

namespace detail {

// One document being read. The text is parsed as "[" text "\n]": the root is
// then always an array element, so scalars and containers are read alike,
// and whatever follows the root value shows up as a further element, as a
// malformed array or as tokens after the array's end.
struct ReadContext {
  std::string_view text;
  const char* base = nullptr;  // the parsed buffer; the caller's text starts at base + 1
  od::document* doc = nullptr;
  std::size_t depth = 0;  // objects and arrays entered and not yet left
  bool lasting = false;   // the parsed buffer lasts as long as the program

  // Whether `s` lies inside the parsed buffer.
  bool inside(std::string_view s) const {
    return s.data() >= base && s.data() + s.size() <= base + text.size() + 2;
  }

  const char* closing() const { return base + text.size() + 2; }
};

}  // namespace detail

// The value is the parser's own, in the loop that reached it: copying the
// parser's value and field objects costs more than reading most values.
struct ValueReader::Impl {
  od::value& value;
  detail::ReadContext* ctx;
};

namespace {

using detail::ReadContext;
using Impl = ValueReader::Impl;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// "{message} at line L column C" for a byte offset into the caller's text.
[[noreturn]] void fail_at_offset(std::string_view text, std::size_t offset, std::string message) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {  // count characters, not continuation bytes
      ++column;
    }
  }
  throw AppError(JsonError{fmt::format("{} at line {} column {}", message, line, column)});
}

[[noreturn]] void fail_at(const ReadContext& ctx, const char* where, std::string message) {
  std::ptrdiff_t off = where ? where - (ctx.base + 1) : 0;
  fail_at_offset(ctx.text, off < 0 ? 0 : static_cast<std::size_t>(off), std::move(message));
}

const char* start_of(ValueReader::Impl& v);

// The reader descends one call per level of nesting, so a deeply nested text
// would exhaust the stack: at most 127 levels of objects and arrays are read,
// one more fails with "recursion limit exceeded" at its opening bracket.
constexpr std::size_t kMaxDepth = 128;

class NestingLevel {
 public:
  explicit NestingLevel(ValueReader::Impl& v);
  ~NestingLevel() { --ctx_.depth; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

 private:
  ReadContext& ctx_;
};

// Finds the first syntax fault of the text with nlohmann-json's parser, for
// its precise message and position.
class SyntaxProbe final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    failed = true;
    position = at;
    message = ex.what();
    return false;
  }

  bool failed = false;
  std::size_t position = 0;
  std::string message;
};

// "[json.exception.parse_error.101] parse error at line 1, column 9: syntax
// error ..." without the library's prefix and position.
std::string strip_library_prefix(std::string m) {
  if (!m.empty() && m.front() == '[') {
    auto close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  if (m.rfind("parse error", 0) == 0) {
    auto colon = m.find(": ");
    if (colon != std::string::npos) m.erase(0, colon + 2);
  }
  return m;
}

[[noreturn]] void fail_syntax(const ReadContext& ctx, simdjson::error_code code) {
  SyntaxProbe probe;
  nlohmann::json::sax_parse(ctx.text.begin(), ctx.text.end(), &probe,
                            nlohmann::json::input_format_t::json, true, false);
  if (probe.failed) {
    fail_at_offset(ctx.text, probe.position > 0 ? probe.position - 1 : 0,
                   strip_library_prefix(probe.message));
  }
  // nlohmann-json skips a byte order mark; this reader does not.
  if (ctx.text.substr(0, 3) == "\xEF\xBB\xBF") {
    fail_at_offset(ctx.text, 0, "the text starts with a byte order mark");
  }
  // Both parsers should agree; when they do not, report simdjson's view.
  const char* where = nullptr;
  if (ctx.doc == nullptr || ctx.doc->current_location().get(where)) where = ctx.closing();
  fail_at(ctx, where, simdjson::error_message(code));
}

void check(const ReadContext& ctx, simdjson::error_code code) {
  if (code) fail_syntax(ctx, code);
}

[[noreturn]] void fail_utf8(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > n || (len > 1 && !simdjson::validate_utf8(p + i, len))) {
      fail_at_offset(text, i, fmt::format("the text is not valid UTF-8 (byte 0x{:02X})", c));
    }
    i += len;
  }
  fail_at_offset(text, n, "the text is not valid UTF-8");
}

const char* start_of(Impl& v) { return v.value.raw_json_token().data(); }

NestingLevel::NestingLevel(Impl& v) : ctx_(*v.ctx) {
  if (++ctx_.depth >= kMaxDepth) {
    --ctx_.depth;
    fail_at(ctx_, start_of(v), "recursion limit exceeded");
  }
}

// The key of a member. A key without escapes is viewed in place, in the
// parsed buffer (alive for the whole document); one with escapes is
// unescaped by the parser.
std::string_view key_of(const ReadContext& ctx, od::field& f) {
  const char* raw = f.key().raw();
  const char* q = raw;
  while (*q != '"' && *q != '\\') ++q;  // the parser has checked that the key is closed
  if (*q == '"') return {raw, static_cast<std::size_t>(q - raw)};
  std::string_view key;
  check(ctx, f.unescaped_key().get(key));
  return key;
}

// Whether the key that starts at `raw` (after its opening quotation mark)
// is `plain`, a key without characters that need escaping. Matching bytes
// followed by a quotation mark are the whole key: none of them is a
// quotation mark, and the last is not a reverse solidus. Reading a short
// way past a shorter key stays inside the text and its padding.
bool is_key(const char* raw, std::string_view plain) {
  const std::size_t n = plain.size();
  if (n >= simdjson::SIMDJSON_PADDING || raw[n] != '"') return false;
  // Keys are short: a few word compares cost less than a call to memcmp.
  // Words of 8 (or 4) bytes, the last one overlapping the one before, so
  // that no read goes past the end of `plain`.
  const char* p = plain.data();
  const auto same = [&](std::size_t at, auto word) {
    decltype(word) a, b;
    std::memcpy(&a, raw + at, sizeof a);
    std::memcpy(&b, p + at, sizeof b);
    return a == b;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (!same(i, std::uint64_t{})) return false;
    }
    return same(n - 8, std::uint64_t{});
  }
  if (n >= 4) return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
  for (std::size_t i = 0; i < n; ++i) {
    if (raw[i] != p[i]) return false;
  }
  return true;
}

// Whether `s` holds a reverse solidus. `s` lies in a parsed buffer, which
// the document's padding follows, so reading up to 7 bytes past its end
// stays inside it. Most texts are short, and for them a word at a time
// costs less than a call to memchr.
bool has_backslash(std::string_view s) {
  if (s.size() > 64) return std::memchr(s.data(), '\\', s.size()) != nullptr;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  constexpr std::uint64_t kBackslashes = kOnes * static_cast<unsigned char>('\\');
  const auto backslash_in = [&](std::uint64_t w) {
    w ^= kBackslashes;  // a zero byte where s has a reverse solidus
    return ((w - kOnes) & ~w & kHighs) != 0;
  };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (backslash_in(w)) return true;
  }
  if (i == s.size()) return false;
  // The last bytes, in one word whose bytes past the end are made zero
  // (which never reads as a reverse solidus).
  std::uint64_t w;
  std::memcpy(&w, s.data() + i, 8);
  const std::size_t kept = s.size() - i;  // 1 to 7
  if constexpr (std::endian::native == std::endian::little) {
    w &= (std::uint64_t{1} << (8 * kept)) - 1;
  } else {
    w &= ~((std::uint64_t{1} << (8 * (8 - kept))) - 1);
  }
  return backslash_in(w);
}

// The text of a string value, which is consumed; `token` is the value's
// raw token, which starts with a quotation mark. Text without escapes is
// viewed in place; text with escapes is unescaped by the parser.
std::string_view string_text(Impl& v, std::string_view token) {
  token = trim_end(token);
  if (token.size() >= 2) {
    std::string_view body = token.substr(1, token.size() - 2);
    if (!has_backslash(body)) {
      od::raw_json_string raw;
      check(*v.ctx, v.value.get_raw_json_string().get(raw));
      return body;
    }
  }
  std::string_view s;
  check(*v.ctx, v.value.get_string().get(s));
  return s;
}

std::string_view string_text(Impl& v) { return string_text(v, v.value.raw_json_token()); }

// `text` into `out`: in place when it fits, else as a string made at its
// size (a fresh one costs less than growing the old one).
void assign_text(const ReadContext&, std::string& out, std::string_view text) {
  if (text.size() <= out.capacity()) {
    out.assign(text);
  } else {
    out = std::string(text);
  }
}

// `text` into `out`: borrowed when it lies in a lasting document, else copied.
void assign_text(const ReadContext& ctx, SharedText& out, std::string_view text) {
  if (ctx.lasting && ctx.inside(text)) {
    out = SharedText::borrow(text);
  } else {
    out = SharedText(text);
  }
}

od::json_type type_of(Impl& v) {
  od::json_type t;
  check(*v.ctx, v.value.type().get(t));
  return t;
}

// The position of the closing bracket of the object or array just read:
// the parser now stands on the token after it.
const char* closing_bracket(const ReadContext& ctx) {
  const char* loc = nullptr;
  if (ctx.doc->current_location().get(loc)) loc = ctx.closing();
  while (loc > ctx.base && is_ws(loc[-1])) --loc;
  return loc - 1;
}

struct Number {
  enum Kind { Unsigned, Signed, Float, BigInteger } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string_view text;
};

bool has_fraction_or_exponent(std::string_view t) {
  return t.find_first_of(".eE") != std::string_view::npos;
}

Number read_number(Impl& v) {
  Number n{Number::Float, 0, 0, 0, trim_end(v.value.raw_json_token())};
  od::number num;
  if (!v.value.get_number().get(num)) {
    switch (num.get_number_type()) {
      case od::number_type::unsigned_integer:
        n.kind = Number::Unsigned;
        n.u = num.get_uint64();
        break;
      case od::number_type::signed_integer:
        n.kind = Number::Signed;
        n.i = num.get_int64();
        break;
      case od::number_type::floating_point_number:
        n.kind = Number::Float;
        n.d = num.get_double();
        break;
    }
    return n;
  }
  // Integers beyond 64 bits are well-formed JSON that get_number refuses.
  double d;
  if (!v.value.get_double().get(d)) {
    n.kind = has_fraction_or_exponent(n.text) ? Number::Float : Number::BigInteger;
    n.d = d;
    return n;
  }
  fail_syntax(*v.ctx, simdjson::NUMBER_ERROR);
}

std::string quoted(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the value is, as type errors name it; consumes the value.
std::string describe_unexpected(Impl& v) {
  switch (type_of(v)) {
    case od::json_type::object:
      return "map";
    case od::json_type::array:
      return "sequence";
    case od::json_type::null: {
      bool is_null = false;
      check(*v.ctx, v.value.is_null().get(is_null));
      if (!is_null) fail_syntax(*v.ctx, simdjson::N_ATOM_ERROR);
      return "null";
    }
    case od::json_type::boolean: {
      bool b;
      check(*v.ctx, v.value.get_bool().get(b));
      return b ? "boolean `true`" : "boolean `false`";
    }
    case od::json_type::number: {
      Number n = read_number(v);
      bool fractional = n.kind == Number::Float;
      return fmt::format("{} `{}`", fractional ? "floating point" : "integer", n.text);
    }
    case od::json_type::string: {
      std::string_view s;
      check(*v.ctx, v.value.get_string().get(s));
      return "string " + quoted(s);
    }
  }
  return "value";
}

[[noreturn]] void fail_type(Impl& v, std::string_view expected) {
  const char* where = start_of(v);
  std::string what = describe_unexpected(v);
  fail_at(*v.ctx, where, fmt::format("invalid type: {}, expected {}", what, expected));
}

[[noreturn]] void fail_integer_value(Impl& v, const char* where, const Number& n,
                                     std::string_view expected) {
  if (n.kind == Number::Float) {
    fail_at(*v.ctx, where,
            fmt::format("invalid type: floating point `{}`, expected {}", n.text, expected));
  }
  fail_at(*v.ctx, where, fmt::format("invalid value: integer `{}`, expected {}", n.text, expected));
}

// Walks an object's members in document order, each checked by the parser;
// `each(member, child)` gets the member (for its key) and its value.
template <class Each>
void for_each_member(Impl& v, Each&& each) {
  ReadContext& ctx = *v.ctx;
  od::object obj;
  check(ctx, v.value.get_object().get(obj));
  for (auto it = obj.begin(), end = obj.end(); it != end; ++it) {
    auto res = *it;
    check(ctx, res.error());
    od::field& f = res.value_unsafe();
    Impl child{f.value(), &ctx};
    each(f, child);
  }
}

// Walks an array's elements in document order, each checked by the parser.
template <class Each>
void for_each_element(Impl& v, Each&& each) {
  ReadContext& ctx = *v.ctx;
  od::array arr;
  check(ctx, v.value.get_array().get(arr));
  for (auto it = arr.begin(), end = arr.end(); it != end; ++it) {
    auto res = *it;
    check(ctx, res.error());
    Impl child{res.value_unsafe(), &ctx};
    each(child);
  }
}

// Reads and checks a value that nobody needs.
void skip(Impl& v) {
  ReadContext& ctx = *v.ctx;
  switch (type_of(v)) {
    case od::json_type::object: {
      NestingLevel level(v);
      for_each_member(v, [&](od::field& f, Impl& child) {
        key_of(ctx, f);
        skip(child);
      });
      return;
    }
    case od::json_type::array: {
      NestingLevel level(v);
      for_each_element(v, [](Impl& child) { skip(child); });
      return;
    }
    default:
      describe_unexpected(v);
      return;
  }
}

void read_any(Impl& v, Ordered& out) {
  ReadContext& ctx = *v.ctx;
  switch (type_of(v)) {
    case od::json_type::object: {
      NestingLevel level(v);
      out = Ordered::object();
      for_each_member(v, [&](od::field& f, Impl& child) {
        std::string_view key = key_of(ctx, f);
        Ordered member;
        read_any(child, member);
        out[std::string(key)] = std::move(member);
      });
      return;
    }
    case od::json_type::array: {
      NestingLevel level(v);
      out = Ordered::array();
      for_each_element(v, [&](Impl& child) {
        Ordered element;
        read_any(child, element);
        out.push_back(std::move(element));
      });
      return;
    }
    case od::json_type::string: {
      std::string_view s;
      check(ctx, v.value.get_string().get(s));
      out = std::string(s);
      return;
    }
    case od::json_type::number: {
      Number n = read_number(v);
      switch (n.kind) {
        case Number::Unsigned: out = n.u; break;
        case Number::Signed:
          if (n.i >= 0) out = static_cast<std::uint64_t>(n.i);
          else out = n.i;
          break;
        default: out = n.d; break;
      }
      return;
    }
    case od::json_type::boolean: {
      bool b;
      check(ctx, v.value.get_bool().get(b));
      out = b;
      return;
    }
    case od::json_type::null: {
      describe_unexpected(v);
      out = nullptr;
      return;
    }
  }
}

std::string unknown_variant(std::string_view word, const EnumSpec& spec) {
  const auto& accepted = spec.accepted();
  std::string list;
  if (accepted.size() == 1) {
    list = fmt::format("`{}`", accepted[0].first);
  } else if (accepted.size() == 2) {
    list = fmt::format("`{}` or `{}`", accepted[0].first, accepted[1].first);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", accepted[i].first);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", word, list);
}

void read_object_form(Impl& v, const RecordSpec& spec, void* out) {
  NestingLevel level(v);
  ReadContext& ctx = *v.ctx;
  const auto& fields = spec.fields();
  FieldSet seen;
  std::size_t next = 0;  // keys mostly come in declared order: this one is tried first
  for_each_member(v, [&](od::field& f, Impl& child) {
    const char* raw = f.key().raw();
    const char* key_at = raw - 1;
    int index = -1;
    if (next < fields.size() && spec.plain_keys() && is_key(raw, fields[next].key)) {
      index = static_cast<int>(next);
    } else {
      index = spec.find(key_of(ctx, f));
    }
    if (index < 0) {
      skip(child);
      return;
    }
    auto i = static_cast<std::size_t>(index);
    if (seen.test(i)) {
      fail_at(ctx, key_at, fmt::format("duplicate field `{}`", fields[i].key));
    }
    seen.set(i);
    next = i + 1;
    ValueReader r(child);
    fields[i].read(r, out);
  });
  if (seen.contains(spec.required())) return;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].presence == Presence::Required && !seen.test(i)) {
      fail_at(ctx, closing_bracket(ctx), fmt::format("missing field `{}`", fields[i].key));
    }
  }
}

void read_positional_form(Impl& v, const RecordSpec& spec, void* out) {
  NestingLevel level(v);
  ReadContext& ctx = *v.ctx;
  const auto& fields = spec.fields();
  std::size_t count = 0;
  const char* first_extra = nullptr;
  for_each_element(v, [&](Impl& child) {
    if (count < fields.size()) {
      ValueReader r(child);
      fields[count].read(r, out);
    } else {
      if (!first_extra) first_extra = start_of(child);
      skip(child);
    }
    ++count;
  });
  if (count > fields.size()) {
    fail_at(ctx, first_extra,
            fmt::format("invalid length {}, expected {} with {} elements", count,
                        spec.expectation(), fields.size()));
  }
  for (std::size_t i = count; i < fields.size(); ++i) {
    if (!fields[i].may_end) {
      fail_at(ctx, closing_bracket(ctx),
              fmt::format("invalid length {}, expected {} with {} elements", i,
                          spec.expectation(), fields.size()));
    }
  }
}

// A string value into `out` (a std::string or a SharedText) when the value
// is a string; false, and the value left unread, when it is not.
template <class Out>
bool read_string_if_string(Impl& v, Out& out) {
  std::string_view token = v.value.raw_json_token();
  if (token.empty() || token.front() != '"') return false;
  assign_text(*v.ctx, out, string_text(v, token));
  return true;
}

template <class Out>
void read_string(Impl& v, Out& out) {
  if (!read_string_if_string(v, out)) fail_type(v, "a string");
}

// A string value into `out`, or null (false, `out` untouched); `reader` is
// the reader of `v`.
template <class Out>
bool read_string_or_null(ValueReader& reader, Impl& v, Out& out) {
  if (read_string_if_string(v, out)) return true;
  if (reader.null()) return false;
  fail_type(v, "a string");
}

// Parsers are kept for later reads: a parser keeps the buffers it sized for
// the longest text it has read, so a read that takes a kept one allocates
// nothing. There is one parser for each read running at a time; one that
// grew past kKeptCapacity is let go rather than kept.
class ParserPool {
 public:
  static constexpr std::size_t kKeptCapacity = std::size_t{64} << 20;

  std::unique_ptr<od::parser> take() {
    const std::lock_guard lock(mutex_);
    if (kept_.empty()) return std::make_unique<od::parser>();
    auto parser = std::move(kept_.back());
    kept_.pop_back();
    return parser;
  }

  void give(std::unique_ptr<od::parser> parser) {
    if (parser->capacity() > kKeptCapacity) return;
    const std::lock_guard lock(mutex_);
    kept_.push_back(std::move(parser));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<od::parser>> kept_;
};

ParserPool& parser_pool() {
  // Never destroyed: a read may still run on another thread at exit.
  static ParserPool* const pool = new ParserPool;
  return *pool;
}

// A parser of the pool for the length of one read.
class ParserLease {
 public:
  ParserLease() : parser_(parser_pool().take()) {}
  ~ParserLease() { parser_pool().give(std::move(parser_)); }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  od::parser* operator->() const { return parser_.get(); }

 private:
  std::unique_ptr<od::parser> parser_;
};

}  // namespace

bool ValueReader::null() {
  if (type_of(*impl_) != od::json_type::null) return false;
  bool is_null = false;
  check(*impl_->ctx, impl_->value.is_null().get(is_null));
  if (!is_null) fail_syntax(*impl_->ctx, simdjson::N_ATOM_ERROR);  // a literal such as "nul"
  return true;
}

std::string ValueReader::string() {
  std::string out;
  string(out);
  return out;
}

void ValueReader::string(std::string& out) { read_string(*impl_, out); }

bool ValueReader::string_or_null(std::string& out) { return read_string_or_null(*this, *impl_, out); }

void ValueReader::string(SharedText& out) { read_string(*impl_, out); }

bool ValueReader::string_or_null(SharedText& out) { return read_string_or_null(*this, *impl_, out); }

bool ValueReader::boolean() {
  if (type_of(*impl_) != od::json_type::boolean) fail_type(*impl_, "a boolean");
  bool b;
  check(*impl_->ctx, impl_->value.get_bool().get(b));
  return b;
}

std::uint64_t ValueReader::unsigned_integer(std::uint64_t max, std::string_view expected) {
  if (type_of(*impl_) != od::json_type::number) fail_type(*impl_, expected);
  const char* where = start_of(*impl_);
  Number n = read_number(*impl_);
  std::uint64_t u = 0;
  if (n.kind == Number::Unsigned) u = n.u;
  else if (n.kind == Number::Signed && n.i >= 0) u = static_cast<std::uint64_t>(n.i);
  else fail_integer_value(*impl_, where, n, expected);
  if (u > max) fail_integer_value(*impl_, where, n, expected);
  return u;
}

std::int64_t ValueReader::signed_integer(std::int64_t min, std::int64_t max,
                                         std::string_view expected) {
  if (type_of(*impl_) != od::json_type::number) fail_type(*impl_, expected);
  const char* where = start_of(*impl_);
  Number n = read_number(*impl_);
  if (n.kind != Number::Signed || n.i < min || n.i > max) {
    fail_integer_value(*impl_, where, n, expected);
  }
  return n.i;
}

double ValueReader::number() {
  if (type_of(*impl_) != od::json_type::number) fail_type(*impl_, "f64");
  Number n = read_number(*impl_);
  switch (n.kind) {
    case Number::Unsigned: return static_cast<double>(n.u);
    case Number::Signed: return static_cast<double>(n.i);
    default: return n.d;
  }
}

void ValueReader::sequence(FunctionRef<void(ValueReader&)> each_element) {
  if (type_of(*impl_) != od::json_type::array) fail_type(*impl_, "a sequence");
  NestingLevel level(*impl_);
  for_each_element(*impl_, [&](Impl& child) {
    ValueReader r(child);
    each_element(r);
  });
}

void ValueReader::map(FunctionRef<void(std::string key, ValueReader&)> each_member) {
  ReadContext& ctx = *impl_->ctx;
  if (type_of(*impl_) != od::json_type::object) fail_type(*impl_, "a map");
  NestingLevel level(*impl_);
  for_each_member(*impl_, [&](od::field& f, Impl& child) {
    std::string_view key = key_of(ctx, f);
    ValueReader r(child);
    each_member(std::string(key), r);
  });
}

void ValueReader::record(const RecordSpec& spec, void* out) {
  switch (type_of(*impl_)) {
    case od::json_type::object:
      read_object_form(*impl_, spec, out);
      return;
    case od::json_type::array:
      read_positional_form(*impl_, spec, out);
      return;
    default:
      fail_type(*impl_, spec.expectation());
  }
}

int ValueReader::enumeration(const EnumSpec& spec) {
  ReadContext& ctx = *impl_->ctx;
  const char* where = start_of(*impl_);
  switch (type_of(*impl_)) {
    case od::json_type::string: {
      std::string_view s = string_text(*impl_);
      int v = spec.find(s);
      if (v < 0) fail_at(ctx, where, unknown_variant(s, spec));
      return v;
    }
    case od::json_type::object: {
      // {"word": null}: exactly one member naming the value.
      int value = -1;
      for_each_member(*impl_, [&](od::field& f, Impl& child) {
        const char* key_at = f.key().raw() - 1;
        std::string_view key = key_of(ctx, f);
        if (value >= 0) fail_at(ctx, key_at, "expected value");
        value = spec.find(key);
        if (value < 0) fail_at(ctx, key_at, unknown_variant(key, spec));
        ValueReader r(child);
        if (!r.null()) fail_type(child, "null");
      });
      if (value < 0) fail_at(ctx, closing_bracket(ctx), "expected value");
      return value;
    }
    default:
      fail_at(ctx, where, "expected value");
  }
}

void ValueReader::any(nlohmann::ordered_json& out) { read_any(*impl_, out); }

static_assert(kDocumentPadding >= simdjson::SIMDJSON_PADDING);

PreparedDocument::PreparedDocument(std::string_view text, std::size_t size_hint)
    : storage_(new char[text.size() + 3 + kDocumentPadding]), size_hint_(size_hint) {
  char* b = storage_.get();
  b[0] = '[';
  if (!text.empty()) std::memcpy(b + 1, text.data(), text.size());
  b[text.size() + 1] = '\n';
  b[text.size() + 2] = ']';
  std::memset(b + text.size() + 3, ' ', kDocumentPadding);
  wrapped_ = std::string_view(b, text.size() + 3);
}

PreparedDocument PreparedDocument::in_place(const char* data, std::size_t size,
                                            std::size_t size_hint) {
  const std::string_view all(data, size);
  if (size < 3 + kDocumentPadding || all.front() != '[' ||
      all.substr(size - kDocumentPadding - 2, 2) != "\n]") {
    throw std::logic_error("a prepared document is \"[\" text \"\\n]\" and its padding");
  }
  PreparedDocument document;
  document.wrapped_ = all.substr(0, size - kDocumentPadding);
  document.size_hint_ = size_hint;
  return document;
}

void read_document(std::string_view text, FunctionRef<void(ValueReader&)> root) {
  read_document(PreparedDocument(text), root);
}

void read_document(const PreparedDocument& document, FunctionRef<void(ValueReader&)> root) {
  ReadContext ctx;
  ctx.text = document.text();
  ctx.base = document.wrapped().data();
  ctx.lasting = document.lasting();

  const ParserLease parser;
  od::document doc;
  simdjson::error_code err =
      parser->iterate(simdjson::padded_string_view(ctx.base, document.wrapped().size(),
                                                   document.wrapped().size() + kDocumentPadding))
          .get(doc);
  if (err == simdjson::UTF8_ERROR) fail_utf8(ctx.text);
  if (err) fail_syntax(ctx, err);
  ctx.doc = &doc;

  od::array outer;
  check(ctx, doc.get_array().get(outer));
  bool read = false;
  for (auto res : outer) {
    if (read) fail_syntax(ctx, simdjson::TRAILING_CONTENT);
    od::value v;
    check(ctx, std::move(res).get(v));
    Impl impl{v, &ctx};
    ValueReader r(impl);
    root(r);
    read = true;
  }
  if (!read) fail_syntax(ctx, simdjson::EMPTY);
  // The added bracket must be the one that closed the array.
  const char* rest = nullptr;
  if (!doc.current_location().get(rest)) fail_syntax(ctx, simdjson::TRAILING_CONTENT);
}

}  // namespace kestrova::json
