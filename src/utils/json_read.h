#pragma once

// Strict JSON reading of typed values, over simdjson's On Demand parser.
//
//   auto settings = json::read_json<models::AppSettings>(text);
//
// Every failure throws AppError(JsonError{message}); the message ends with
// " at line L column C" (1-based line; C is the 1-based position, counted in
// characters, of the character where the fault was noticed: a value's first
// character, a key's opening quote, or an object's or array's closing
// bracket for a missing field or too short a positional form).
//
// Rules: keys match exactly; a key of a record given twice fails
// ("duplicate field `k`"); after the object ends the first missing required
// key in declared order fails ("missing field `k`"); null only where the
// field is optional; unknown keys are skipped (their value is still checked
// for well-formed JSON); a record may be given as an array of its values in
// declared order; an enumeration value may be given as {"word": null};
// maps keyed by id keep the later of two equal keys; text after the
// document, malformed JSON and text that is not UTF-8 fail.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/json_schema.h"

namespace kestrova::json {

// A non-owning reference to a callable, for the reader's callbacks.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// A cursor on one JSON value that has not been read yet. Each value is read
// exactly once, by one of the calls below; each throws on a fault.
class ValueReader {
 public:
  struct Impl;
  explicit ValueReader(Impl& impl) : impl_(&impl) {}

  // True (and the value consumed) when the value is null; false otherwise,
  // leaving the value to be read.
  bool null();
  std::string string();
  // The same, into `out` (its storage reused).
  void string(std::string& out);
  // A string into `out`, or null (false, `out` untouched).
  bool string_or_null(std::string& out);
  bool boolean();
  // An integer without fraction or exponent in [0, max]; `expected` names
  // the type in messages ("u64", "u8").
  std::uint64_t unsigned_integer(std::uint64_t max, std::string_view expected);
  std::int64_t signed_integer(std::int64_t min, std::int64_t max, std::string_view expected);
  double number();
  void sequence(FunctionRef<void(ValueReader&)> each_element);
  // A JSON object read as a map: each member in document order.
  void map(FunctionRef<void(std::string key, ValueReader&)> each_member);
  void record(const RecordSpec& spec, void* out);
  int enumeration(const EnumSpec& spec);
  // Any JSON value, kept as it is (key order included).
  void any(nlohmann::ordered_json& out);

 private:
  Impl* impl_;
};

// Reads the whole text as one JSON value through `root`, then checks that
// nothing but white space follows.
void read_document(std::string_view text, FunctionRef<void(ValueReader&)> root);

// The name of an integer type in messages: "u8", "u64", "i32".
template <std::integral I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// --- value readers, chosen by the target type --------------------------------

inline void read_value(ValueReader& in, std::string& out) { in.string(out); }
inline void read_value(ValueReader& in, bool& out) { out = in.boolean(); }
inline void read_value(ValueReader& in, double& out) { out = in.number(); }
inline void read_value(ValueReader& in, nlohmann::ordered_json& out) { in.any(out); }

template <std::integral I>
  requires(!std::same_as<I, bool>)
void read_value(ValueReader& in, I& out) {
  if constexpr (std::is_signed_v<I>) {
    out = static_cast<I>(in.signed_integer(std::numeric_limits<I>::min(),
                                           std::numeric_limits<I>::max(), integer_name<I>()));
  } else {
    out = static_cast<I>(in.unsigned_integer(std::numeric_limits<I>::max(), integer_name<I>()));
  }
}

template <DescribedEnum E>
void read_value(ValueReader& in, E& out) {
  out = static_cast<E>(in.enumeration(describe(Tag<E>{})));
}

template <DescribedRecord R>
void read_value(ValueReader& in, R& out) {
  in.record(describe(Tag<R>{}), &out);
}

// An optional text, read in one step: most of them are null.
inline void read_value(ValueReader& in, std::optional<std::string>& out) {
  std::string s;
  if (in.string_or_null(s)) {
    out = std::move(s);
  } else {
    out.reset();
  }
}

template <class T>
void read_value(ValueReader& in, std::optional<T>& out) {
  if (in.null()) {
    out.reset();
    return;
  }
  read_value(in, out.emplace());
}

template <class T>
void read_value(ValueReader& in, std::vector<T>& out) {
  out.clear();
  if constexpr (std::is_same_v<T, bool>) {
    // std::vector<bool> hands out no bool&.
    in.sequence([&](ValueReader& element) { out.push_back(element.boolean()); });
  } else {
    in.sequence([&](ValueReader& element) { read_value(element, out.emplace_back()); });
  }
}

// Objects keyed by id: the later of two equal keys wins.
template <class T, class Cmp>
void read_value(ValueReader& in, std::map<std::string, T, Cmp>& out) {
  out.clear();
  in.map([&](std::string key, ValueReader& member) {
    auto [it, fresh] = out.try_emplace(std::move(key));
    if (!fresh) it->second = T{};
    read_value(member, it->second);
  });
}

// Reads a whole JSON text as a T. Throws AppError(JsonError{...}).
template <class T>
T read_json(std::string_view text) {
  T out{};
  read_document(text, [&](ValueReader& root) { read_value(root, out); });
  return out;
}

}  // namespace kestrova::json
