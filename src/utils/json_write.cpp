/*
 * Produces JSON text, either straight into a caller's string through Writer or by way of
 * nlohmann-json trees. Writer keeps a stack of open objects and arrays; a value looks at the
 * innermost level to place its comma and line break, except inside an object, where key() has
 * already done so. The string is grown ahead of the text and used_ marks where the text really
 * ends, so finish() must come last to cut off the surplus. Both record functions walk the spec's
 * fields in declared order.
 */
#include "utils/json_write.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace kestrova::json {

namespace {

// Invalid UTF-8 becomes U+FFFD; the library's default handler would throw instead.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Bytes written as they are inside a string: printable ASCII but the
// quotation mark and the reverse solidus. Bytes of multi-byte UTF-8
// sequences are copied too once the text is known to be valid UTF-8.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of eight bytes is not plain: below 0x20, a quotation mark, a
// reverse solidus or 0x80 and above.
bool needs_care(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t solidus = w ^ (kOnes * '\\');
  // A byte below 0x20 borrows and gets its top bit set: 0x1F - 0x20 gives 0xFF, while 0x20 gives
  // 0. A borrow can also flag the byte above it wrongly, but only when a lower byte is a true hit,
  // so the answer for the whole word stays exact.
  const std::uint64_t low = (w - kOnes * 0x20) & ~w;
  // The exclusive or turned a matching byte into 0, and 0 - 1 borrows in the same way.
  const std::uint64_t q = (quote - kOnes) & ~quote;
  const std::uint64_t s = (solidus - kOnes) & ~solidus;
  return ((low | q | s | w) & kHighs) != 0;
}

const char* skip_plain(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // The word only tells that some byte in it needs care; the loop below finds which one, and
    // also covers a tail shorter than 8 bytes.
    if (needs_care(w)) break;
    p += 8;
  }
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

// Text is appended after what `out` already holds. `expected_size` only saves regrowth: a wrong
// guess costs time or memory, not correctness.
Writer::Writer(std::string& out, int indent, std::size_t expected_size)
    : out_(out), used_(out.size()), indent_(indent) {
  levels_.reserve(16);
  if (expected_size > 0) out_.resize(used_ + expected_size);
}

void Writer::finish() { out_.resize(used_); }

void Writer::grow(std::size_t n) {
  // Doubling keeps repeated small writes cheap. With 90 of 100 bytes used and 20 more needed, the
  // new size is 256, the largest of 110, 200 and 256.
  out_.resize(std::max(used_ + n, std::max<std::size_t>(2 * out_.size(), 256)));
}

void Writer::put(const char* s, std::size_t n) {
  std::memcpy(room(n), s, n);
  used_ += n;
}

void Writer::new_line(std::size_t depth) {
  const std::size_t n = depth * static_cast<std::size_t>(indent_);
  char* p = room(n + 1);
  *p = '\n';
  std::memset(p + 1, ' ', n);
  used_ += n + 1;
}

void Writer::before_value() {
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.is_array) return;  // after the key, which placed the member
  if (!level.empty) put(',');
  level.empty = false;
  if (indent_ >= 0) new_line(levels_.size());
}

void Writer::open(char bracket, bool is_object) {
  // The comma and line break belong to the enclosing level, so they are placed before the new
  // level is pushed.
  before_value();
  put(bracket);
  levels_.push_back(Level{!is_object, true});
}

void Writer::close(char bracket) {
  // Read before the pop discards it. An empty container closes on the same line, as [] or {};
  // otherwise the bracket is indented to the outer depth, which is the stack's size after the pop.
  const bool was_empty = levels_.back().empty;
  levels_.pop_back();
  if (!was_empty && indent_ >= 0) new_line(levels_.size());
  put(bracket);
}

void Writer::begin_object() { open('{', true); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('[', false); }
void Writer::end_array() { close(']'); }

// Needs an open object, and exactly one value must follow, since before_value() adds no comma
// there.
void Writer::key(std::string_view k) {
  Level& level = levels_.back();
  if (!level.empty) put(',');
  level.empty = false;
  if (indent_ >= 0) new_line(levels_.size());
  quoted(k);
  if (indent_ >= 0) {
    put(": ", 2);
  } else {
    put(':');
  }
}

void Writer::null() {
  before_value();
  put("null", 4);
}

void Writer::boolean(bool v) {
  before_value();
  if (v) {
    put("true", 4);
  } else {
    put("false", 5);
  }
}

void Writer::integer(std::int64_t v) {
  before_value();
  // 24 bytes are enough: the longest 64-bit value, -9223372036854775808, takes 20 characters.
  char* p = room(24);
  used_ += static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void Writer::integer(std::uint64_t v) {
  before_value();
  char* p = room(24);
  used_ += static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void Writer::number(double v) {
  // JSON has no NaN or infinity. null() calls before_value() itself, so this test comes first;
  // otherwise an array would get two commas.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  // nlohmann-json's own shortest round-trip form ("1.0", "2.5", "1e+100").
  char* p = room(64);
  used_ += static_cast<std::size_t>(nlohmann::detail::to_chars(p, p + 64, v) - p);
}

// The text is copied without parsing or re-indenting, so it must be one complete JSON value.
void Writer::written_value(std::string_view json) {
  before_value();
  put(json.data(), json.size());
}

void Writer::string(std::string_view v) {
  before_value();
  quoted(v);
}

void Writer::tree(const Ordered& v) {
  before_value();
  const bool pretty = indent_ >= 0;
  const std::string text = v.dump(pretty ? indent_ : -1, ' ', false, kReplace);
  const std::size_t shift = levels_.size() * static_cast<std::size_t>(pretty ? indent_ : 0);
  // The tree's own lines start at its depth here. Line breaks occur only
  // between tokens: those inside strings are written as \n.
  std::size_t from = 0;
  // With an indent of 2 and one open level, each line of the tree after its first gets 2 more
  // spaces in front. When `shift` is 0 the loop is skipped and the text is copied whole.
  for (std::size_t nl = text.find('\n'); shift > 0 && nl != std::string::npos;
       nl = text.find('\n', from)) {
    put(text.data() + from, nl - from);
    new_line(levels_.size());
    from = nl + 1;
  }
  put(text.data() + from, text.size() - from);
}

// The same text as nlohmann-json's escaping with invalid UTF-8 replaced.
void Writer::quoted(std::string_view s) {
  const std::size_t start = used_;
  put('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  bool valid_utf8 = false;  // known valid from here on
  while (p < end) {
    const char* run = p;
    p = skip_plain(p, end);
    put(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      if (!valid_utf8) {
        // Only ASCII came before p, so p is at a character boundary, and one check of the rest
        // settles the whole string.
        if (!simdjson::validate_utf8(p, static_cast<std::size_t>(end - p))) {
          // Rare: leave the replacement of each bad sequence to the library.
          used_ = start;
          const std::string text = Ordered(std::string(s)).dump(-1, ' ', false, kReplace);
          put(text.data(), text.size());
          return;
        }
        valid_utf8 = true;
      }
      run = p;
      while (p < end && static_cast<unsigned char>(*p) >= 0x80) ++p;
      put(run, static_cast<std::size_t>(p - run));
      continue;
    }
    char* e = room(6);
    e[0] = '\\';
    switch (c) {
      case '"': e[1] = '"'; break;
      case '\\': e[1] = '\\'; break;
      case '\b': e[1] = 'b'; break;
      case '\t': e[1] = 't'; break;
      case '\n': e[1] = 'n'; break;
      case '\f': e[1] = 'f'; break;
      case '\r': e[1] = 'r'; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        e[1] = 'u';
        e[2] = '0';
        e[3] = '0';
        e[4] = kHex[c >> 4];
        e[5] = kHex[c & 0xF];
        used_ += 4;
      }
    }
    used_ += 2;
    ++p;
  }
  put('"');
}

Ordered write_record(const RecordSpec& spec, const void* record) {
  Ordered out = Ordered::object();
  auto& obj = out.get_ref<Ordered::object_t&>();
  obj.reserve(spec.fields().size());
  // Appends to the object's underlying vector without searching for an equal key first; the
  // RecordSpec constructor has already refused a key declared twice.
  for (const auto& f : spec.fields()) obj.emplace_back(std::string(f.key), f.write(record));
  return out;
}

void stream_record(Writer& out, const RecordSpec& spec, const void* record) {
  out.begin_object();
  for (const auto& f : spec.fields()) {
    out.key(f.key);
    // A field without a stream function is built as a tree and written from that.
    if (f.stream) {
      f.stream(out, record);
    } else {
      out.tree(f.write(record));
    }
  }
  out.end_object();
}

std::string dump_compact(const Ordered& v) { return v.dump(-1, ' ', false, kReplace); }

std::string dump_pretty(const Ordered& v) { return v.dump(2, ' ', false, kReplace); }

// Rebuilds the tree as nlohmann::json, whose objects are std::map, so keys come out in byte order
// at every depth. Signed, unsigned and floating numbers have separate cases so that each keeps its
// kind: 18446744073709551615 would not fit a signed integer.
nlohmann::json sorted(const Ordered& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, e] : v.items()) out[k] = sorted(e);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v) out.push_back(sorted(e));
      return out;
    }
    case nlohmann::json::value_t::string:
      return v.get_ref<const Ordered::string_t&>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return v.get<double>();
    default:
      return nullptr;
  }
}

// A negative indent gives the text on one line.
std::string dump_sorted(const nlohmann::json& v, int indent) {
  return v.dump(indent, ' ', false, kReplace);
}

std::string dump_sorted(const Ordered& v, int indent) { return dump_sorted(sorted(v), indent); }

}  // namespace kestrova::json
