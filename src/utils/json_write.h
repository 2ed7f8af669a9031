#pragma once

// JSON writing of typed values with nlohmann-json.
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

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_schema.h"

namespace kestrova::json {

using Ordered = nlohmann::ordered_json;

// Writes a described record: its fields in declared order.
Ordered write_record(const RecordSpec& spec, const void* record);

// --- value writers, chosen by the source type ---------------------------------

inline Ordered write_value(const std::string& v) { return Ordered(v); }
inline Ordered write_value(std::string_view v) { return Ordered(std::string(v)); }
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

// The value as a JSON tree, keys in declared order.
template <class T>
Ordered to_value(const T& v) {
  return write_value(v);
}

// Compact text (no spaces, no line breaks).
std::string dump_compact(const Ordered& v);
// Two-space indented text, as the program's files are written.
std::string dump_pretty(const Ordered& v);

template <class T>
std::string to_compact(const T& v) {
  return dump_compact(write_value(v));
}

template <class T>
std::string to_pretty(const T& v) {
  return dump_pretty(write_value(v));
}

// Free-form objects assembled field by field: a copy in which every object,
// at every depth, has its keys in ascending byte order.
nlohmann::json sorted(const Ordered& v);
// The sorted copy as text: compact for indent < 0, else indented by `indent`.
std::string dump_sorted(const Ordered& v, int indent = -1);
std::string dump_sorted(const nlohmann::json& v, int indent = -1);

}  // namespace kestrova::json
