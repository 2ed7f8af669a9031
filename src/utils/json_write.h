#pragma once

// JSON writing of typed values.
//
// Records are written as objects with their keys in declared order, every
// key always present (none as null, an empty list as []). Replies and event
// payloads use the compact form, files the pretty form with a 2-space
// indent. Writing never fails: text that is not UTF-8 is written with
// U+FFFD in place of each invalid sequence, a number that is not finite as
// null.
//
//   std::string reply = json::to_compact(response);
//   std::string file = json::to_pretty(state);
//   std::string sorted = json::dump_sorted(json::to_value(settings), 2);
//
// to_compact and to_pretty write the text straight from the values; the
// text is the one nlohmann-json dumps for the tree that to_value builds.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_schema.h"
#include "utils/shared_text.h"

namespace kestrova::json {

using Ordered = nlohmann::ordered_json;

// Writes one JSON value as text onto the end of a string, piece by piece:
// compact (indent < 0) or pretty, `indent` spaces a level. The string holds
// the whole text once the writer is gone (or after finish()).
class Writer {
 public:
  // `expected_size`: how long the text is likely to be; room for it is made
  // at once, so a long text is not copied on each doubling of its room.
  Writer(std::string& out, int indent, std::size_t expected_size = 0);
  ~Writer() { finish(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void integer(std::uint64_t v);
  // A number that is not finite is written as null.
  void number(double v);
  void string(std::string_view v);
  // A tree, as nlohmann-json dumps it at this place.
  void tree(const Ordered& v);

  void begin_object();
  // The key of the next member, whose value follows.
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // Cuts the string to the text written so far.
  void finish();

  // Whether the text is written without line breaks or indent.
  bool compact() const { return indent_ < 0; }
  // A value that is already JSON text as this writer would write it here
  // (compact writers only: pretty text depends on the depth).
  void written_value(std::string_view json);

 private:
  // Room for n more bytes at the end of the text.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(const char* s, std::size_t n);
  void before_value();
  void open(char bracket, bool is_object);
  void close(char bracket);
  void new_line(std::size_t depth);
  void quoted(std::string_view s);

  std::string& out_;
  std::size_t used_;  // bytes of text in out_; the rest is room
  int indent_;
  // One entry per open object or array: whether it is an array, and
  // whether it has had a member yet.
  struct Level {
    bool is_array;
    bool empty;
  };
  std::vector<Level> levels_;
};

// Writes a described record: its fields in declared order.
Ordered write_record(const RecordSpec& spec, const void* record);
void stream_record(Writer& out, const RecordSpec& spec, const void* record);

// --- value writers, chosen by the source type ---------------------------------

inline Ordered write_value(const std::string& v) { return Ordered(v); }
inline Ordered write_value(std::string_view v) { return Ordered(std::string(v)); }
inline Ordered write_value(const SharedText& v) { return Ordered(v.str()); }
inline Ordered write_value(const char* v) { return Ordered(std::string(v)); }
inline Ordered write_value(bool v) { return Ordered(v); }
inline Ordered write_value(double v) { return std::isfinite(v) ? Ordered(v) : Ordered(nullptr); }
inline Ordered write_value(const Ordered& v) { return v; }

template <std::integral I>
  requires(!std::same_as<I, bool>)
Ordered write_value(I v) {
  return Ordered(v);
}

template <DescribedEnum E>
Ordered write_value(E v) {
  return Ordered(std::string(enum_word(v)));
}

template <DescribedRecord R>
Ordered write_value(const R& v) {
  return write_record(describe(Tag<R>{}), &v);
}

template <class T>
Ordered write_value(const std::optional<T>& v) {
  return v ? write_value(*v) : Ordered(nullptr);
}

template <class T>
Ordered write_value(const std::vector<T>& v) {
  Ordered out = Ordered::array();
  auto& arr = out.get_ref<Ordered::array_t&>();
  arr.reserve(v.size());
  for (const auto& e : v) arr.push_back(write_value(e));
  return out;
}

// A map keyed by id, written in its own (ascending) key order.
template <class T, class Cmp>
Ordered write_value(const std::map<std::string, T, Cmp>& v) {
  Ordered out = Ordered::object();
  auto& obj = out.get_ref<Ordered::object_t&>();
  for (const auto& [k, e] : v) obj.emplace_back(k, write_value(e));
  return out;
}

// --- the same as text, chosen alike -------------------------------------------

inline void stream_value(Writer& out, const std::string& v) { out.string(v); }
inline void stream_value(Writer& out, std::string_view v) { out.string(v); }
inline void stream_value(Writer& out, const SharedText& v) { out.string(v); }
inline void stream_value(Writer& out, const char* v) { out.string(v); }
inline void stream_value(Writer& out, bool v) { out.boolean(v); }
inline void stream_value(Writer& out, double v) { out.number(v); }
inline void stream_value(Writer& out, const Ordered& v) { out.tree(v); }

template <std::integral I>
  requires(!std::same_as<I, bool>)
void stream_value(Writer& out, I v) {
  if constexpr (std::is_signed_v<I>) {
    out.integer(static_cast<std::int64_t>(v));
  } else {
    out.integer(static_cast<std::uint64_t>(v));
  }
}

template <DescribedEnum E>
void stream_value(Writer& out, E v) {
  out.string(enum_word(v));
}

template <DescribedRecord R>
void stream_value(Writer& out, const R& v) {
  stream_record(out, describe(Tag<R>{}), &v);
}

template <class T>
void stream_value(Writer& out, const std::optional<T>& v) {
  if (v) {
    stream_value(out, *v);
  } else {
    out.null();
  }
}

template <class T>
void stream_value(Writer& out, const std::vector<T>& v) {
  out.begin_array();
  for (const auto& e : v) stream_value(out, e);
  out.end_array();
}

template <class T, class Cmp>
void stream_value(Writer& out, const std::map<std::string, T, Cmp>& v) {
  out.begin_object();
  for (const auto& [k, e] : v) {
    out.key(k);
    stream_value(out, e);
  }
  out.end_object();
}

// The value as a JSON tree, keys in declared order.
template <class T>
Ordered to_value(const T& v) {
  return write_value(v);
}

// Compact text (no spaces, no line breaks).
std::string dump_compact(const Ordered& v);
// Two-space indented text, as the program's files are written.
std::string dump_pretty(const Ordered& v);

namespace detail {
// Texts of one type come out at much the same length each time (a command's
// reply, a state file), so each starts with room for the last one and a
// little more.
template <class T>
std::string write_text(const T& v, int indent, std::atomic<std::size_t>& last_size) {
  const std::size_t last = last_size.load(std::memory_order_relaxed);
  std::string text;
  {
    Writer out(text, indent, last + last / 8);
    stream_value(out, v);
  }
  last_size.store(text.size(), std::memory_order_relaxed);
  return text;
}
}  // namespace detail

template <class T>
std::string to_compact(const T& v) {
  static std::atomic<std::size_t> last_size{0};
  return detail::write_text(v, -1, last_size);
}

template <class T>
std::string to_pretty(const T& v) {
  static std::atomic<std::size_t> last_size{0};
  return detail::write_text(v, 2, last_size);
}

// Free-form objects assembled field by field: a copy in which every object,
// at every depth, has its keys in ascending byte order.
nlohmann::json sorted(const Ordered& v);
// The sorted copy as text: compact for indent < 0, else indented by `indent`.
std::string dump_sorted(const Ordered& v, int indent = -1);
std::string dump_sorted(const nlohmann::json& v, int indent = -1);

}  // namespace kestrova::json
