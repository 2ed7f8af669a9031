#pragma once

// Declarations of JSON record layouts: which keys a record has, in which
// order, and how each key behaves on reading. One table per record drives
// both the strict reader (utils/json_read.h) and the writer
// (utils/json_write.h). Tables are built with json::Fields (utils/json_record.h)
// in the record's own .cpp file; headers only need this light file.
//
// A type takes part in the layer by declaring, in its own namespace, one of
//   const kestrova::json::RecordSpec& describe(kestrova::json::Tag<T>);
//   const kestrova::json::EnumSpec&   describe(kestrova::json::Tag<T>);
// which the reader and writer find by argument-dependent lookup.

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrova::json {

template <class T>
struct Tag {};

class ValueReader;
class Writer;

// How a key is treated when the object form lacks it.
enum class Presence : std::uint8_t {
  Required,   // absent: the record is unreadable; null: unreadable
  Defaulted,  // absent: the value of a default-constructed record; null: unreadable
  Optional,   // absent or null: none (the field is a std::optional)
};

// Whether the positional (array) form may stop before this field.
enum class Positional : std::uint8_t {
  Auto,    // defaulted fields may be left off at the end, the others must be given
  Needed,  // must be given
  MayEnd,  // may be left off; the field then keeps its default or none
};

struct FieldSpec {
  std::string_view key;
  Presence presence = Presence::Required;
  bool may_end = false;
  // The field's type can hold null: a std::optional or a free-form JSON value.
  bool holds_null = false;
  void (*read)(ValueReader& in, void* record) = nullptr;
  // The field as a tree (json::to_value) and written straight to text.
  nlohmann::ordered_json (*write)(const void* record) = nullptr;
  void (*stream)(Writer& out, const void* record) = nullptr;
};

// A set of field indexes of one record.
struct FieldSet {
  static constexpr std::size_t kWords = 2;
  std::uint64_t bits[kWords] = {};

  bool test(std::size_t i) const { return (bits[i / 64] >> (i % 64)) & 1u; }
  void set(std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
  bool contains(const FieldSet& other) const {
    for (std::size_t w = 0; w < kWords; ++w) {
      if ((bits[w] & other.bits[w]) != other.bits[w]) return false;
    }
    return true;
  }
};

class RecordSpec {
 public:
  static constexpr std::size_t kMaxFields = 64 * FieldSet::kWords;

  RecordSpec(std::string_view name, std::vector<FieldSpec> fields,
             std::vector<std::pair<std::string_view, std::string_view>> read_only_keys);

  std::string_view name() const { return name_; }
  // "struct {name}", the expectation named in type and length errors.
  const std::string& expectation() const { return expectation_; }
  const std::vector<FieldSpec>& fields() const { return fields_; }
  // Index of the field that a key fills (its own key or a key accepted only
  // on reading), or -1.
  int find(std::string_view key) const;
  // True when no key read needs escaping in JSON text (no quotation mark,
  // reverse solidus or control character), so that a key as it stands in
  // the text can be compared with the declared ones byte for byte.
  bool plain_keys() const { return plain_keys_; }
  // The fields with Presence::Required.
  const FieldSet& required() const { return required_; }

 private:
  // One slot of an open-addressed table of every key read; field < 0 when
  // the slot is free.
  struct KeySlot {
    std::string_view key;
    int field = -1;
  };
  static std::size_t slot_of(std::string_view key, std::size_t mask);
  void index_key(std::string_view key, int field);

  std::string_view name_;
  std::string expectation_;
  std::vector<FieldSpec> fields_;
  std::vector<KeySlot> slots_;  // a power of two long, at most a quarter full
  bool plain_keys_ = true;
  FieldSet required_;
};

// Words of an enumeration whose values are 0..n-1 in declared order.
class EnumSpec {
 public:
  // `words` are the canonical words, written and read.
  EnumSpec(std::string_view name, std::initializer_list<std::string_view> words);
  // `accepted` lists every word read, with its value, in the order the
  // unknown-value message names them (canonical words and further words
  // accepted only on reading).
  EnumSpec(std::string_view name, std::initializer_list<std::string_view> words,
           std::initializer_list<std::pair<std::string_view, int>> accepted);

  std::string_view name() const { return name_; }
  std::string_view word(int value) const { return words_.at(static_cast<std::size_t>(value)); }
  // The value of an accepted word, or -1.
  int find(std::string_view word) const;
  const std::vector<std::pair<std::string_view, int>>& accepted() const { return accepted_; }

 private:
  std::string_view name_;
  std::vector<std::string_view> words_;
  std::vector<std::pair<std::string_view, int>> accepted_;
};

template <class T>
concept DescribedRecord = requires {
  { describe(Tag<T>{}) } -> std::same_as<const RecordSpec&>;
};

template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires {
  { describe(Tag<T>{}) } -> std::same_as<const EnumSpec&>;
};

// The canonical word of an enumeration value.
template <DescribedEnum E>
std::string_view enum_word(E value) {
  return describe(Tag<E>{}).word(static_cast<int>(value));
}

// The value of an accepted word, or false when the word is unknown.
template <DescribedEnum E>
bool enum_from_word(std::string_view word, E& out) {
  int v = describe(Tag<E>{}).find(word);
  if (v < 0) return false;
  out = static_cast<E>(v);
  return true;
}

}  // namespace kestrova::json
