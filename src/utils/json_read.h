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
#include <cstddef>
#include <cstdint>
#include <iterator>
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
#include "utils/shared_text.h"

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
  // The same as a shared text: borrowed from the document when the document
  // lasts as long as the program and the string needs no unescaping, else
  // copied.
  void string(SharedText& out);
  bool string_or_null(SharedText& out);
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

// How many bytes a prepared document carries after its text: at least as
// many as the parser may read past the end of its input.
inline constexpr std::size_t kDocumentPadding = 64;

// A text laid out the way the reader reads it: "[" text "\n]" followed by
// kDocumentPadding spaces. A document compiled into the program is written
// in this form at build time and read where it lies; any other text is
// copied into it once and may then be read any number of times.
//
//   const json::PreparedDocument doc(text);
//   json::read_document(doc, [&](json::ValueReader& root) { ... });
//
// `size_hint`, when not zero, is the number of elements of the text's
// top-level array, known ahead (as the build knows it of a compiled-in
// document): a reader may make room for that many at once. It is never
// relied on.
class PreparedDocument {
 public:
  // A copy of `text` in this form.
  explicit PreparedDocument(std::string_view text, std::size_t size_hint = 0);
  // `size` bytes at `data` that are already in this form (padding
  // included) and stay unchanged for as long as the program runs, as a
  // document compiled into it does: texts read from it as SharedText borrow
  // them. Throws std::logic_error when they are not in this form.
  static PreparedDocument in_place(const char* data, std::size_t size, std::size_t size_hint = 0);

  PreparedDocument(PreparedDocument&&) noexcept = default;
  PreparedDocument& operator=(PreparedDocument&&) noexcept = default;

  // The text itself.
  std::string_view text() const { return wrapped_.substr(1, wrapped_.size() - 3); }
  // "[" text "\n]"; kDocumentPadding readable bytes follow it.
  std::string_view wrapped() const { return wrapped_; }
  std::size_t size_hint() const { return size_hint_; }
  // Whether the bytes last as long as the program (made by in_place).
  bool lasting() const { return !storage_; }

 private:
  PreparedDocument() = default;
  std::unique_ptr<char[]> storage_;
  std::string_view wrapped_;
  std::size_t size_hint_ = 0;
};

// read_document over a prepared text: the same reading, without a copy.
void read_document(const PreparedDocument& document, FunctionRef<void(ValueReader&)> root);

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
inline void read_value(ValueReader& in, SharedText& out) { in.string(out); }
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
template <class Text>
  requires(std::same_as<Text, std::string> || std::same_as<Text, SharedText>)
void read_value(ValueReader& in, std::optional<Text>& out) {
  Text s;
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

namespace detail {

// The elements of one sequence, gathered before they go into their vector so
// that the vector is allocated once, at its final size. There is one per
// element type and thread, kept from one sequence to the next (a long one is
// let go afterwards); a sequence of the same type inside an element is read
// straight into its vector.
template <class T>
struct SequenceScratch {
  static constexpr std::size_t kKeptCapacity = 64;
  std::vector<T> elements;
  bool busy = false;
};

template <class T>
SequenceScratch<T>& sequence_scratch() {
  thread_local SequenceScratch<T> scratch;
  return scratch;
}

}  // namespace detail

template <class T>
void read_value(ValueReader& in, std::vector<T>& out) {
  out.clear();
  if constexpr (std::is_same_v<T, bool>) {
    // std::vector<bool> hands out no bool&.
    in.sequence([&](ValueReader& element) { out.push_back(element.boolean()); });
  } else {
    auto& scratch = detail::sequence_scratch<T>();
    if (scratch.busy) {
      in.sequence([&](ValueReader& element) { read_value(element, out.emplace_back()); });
      return;
    }
    struct Release {
      detail::SequenceScratch<T>& s;
      ~Release() {
        if (s.elements.capacity() > s.kKeptCapacity) {
          std::vector<T>().swap(s.elements);
        } else {
          s.elements.clear();
        }
        s.busy = false;
      }
    } release{scratch};
    scratch.busy = true;
    in.sequence(
        [&](ValueReader& element) { read_value(element, scratch.elements.emplace_back()); });
    out.reserve(scratch.elements.size());
    out.insert(out.end(), std::make_move_iterator(scratch.elements.begin()),
               std::make_move_iterator(scratch.elements.end()));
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
