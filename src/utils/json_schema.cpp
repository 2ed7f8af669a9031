/*
 * Turns a record's declared keys into an open-addressed hash table and an enumeration's words into
 * a list searched in order. The RecordSpec constructor sizes the table, then indexes the fields
 * and after them the read-only keys, calling find on the half-built table to detect clashes. Keys,
 * words and names are kept as views, so their characters must outlive the spec.
 */
#include "utils/json_schema.h"

#include <stdexcept>

namespace kestrova::json {

RecordSpec::RecordSpec(std::string_view name, std::vector<FieldSpec> fields,
                       std::vector<std::pair<std::string_view, std::string_view>> read_only_keys)
    : name_(name), expectation_("struct " + std::string(name)), fields_(std::move(fields)) {
  // FieldSet has one bit per field, so a higher index would write past its words.
  if (fields_.size() > kMaxFields) throw std::logic_error("record has too many fields");
  // At least four slots per key, rounded up to a power of two: 3 keys need 12, so 16. The masks
  // rely on the power of two, and the free slots are what ends each probe.
  std::size_t size = 8;
  while (size < 4 * (fields_.size() + read_only_keys.size())) size *= 2;
  slots_.resize(size);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (find(fields_[i].key) >= 0) throw std::logic_error("record declares a key twice");
    index_key(fields_[i].key, static_cast<int>(i));
    if (fields_[i].presence == Presence::Required) required_.set(i);
  }
  for (const auto& [key, primary] : read_only_keys) {
    int field = find(primary);
    if (field < 0) throw std::logic_error("read-only key names no field");
    // A key that is already indexed keeps its first field.
    if (find(key) < 0) index_key(key, field);
  }
}

// The length and three of the bytes are enough to spread the keys of one
// record; equal keys are still told apart by comparing them whole.
std::size_t RecordSpec::slot_of(std::string_view key, std::size_t mask) {
  std::uint64_t h = key.size();
  if (!key.empty()) {
    h = h * 0x100 + static_cast<unsigned char>(key.front());
    h = h * 0x100 + static_cast<unsigned char>(key.back());
    h = h * 0x100 + static_cast<unsigned char>(key[key.size() / 2]);
  }
  h *= 0x9E3779B97F4A7C15ull;
  // Multiplication carries bits upward only, so the slot is taken from the high part.
  return static_cast<std::size_t>(h >> 40) & mask;
}

void RecordSpec::index_key(std::string_view key, int field) {
  for (char c : key) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) plain_keys_ = false;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(key, mask);
  while (slots_[i].field >= 0) i = (i + 1) & mask;
  slots_[i] = KeySlot{key, field};
}

int RecordSpec::find(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    const KeySlot& s = slots_[i];
    // Keys are never removed, so a free slot proves that this one was not indexed.
    if (s.field < 0) return -1;
    if (s.key == key) return s.field;
  }
}

EnumSpec::EnumSpec(std::string_view name, std::initializer_list<std::string_view> words)
    : name_(name), words_(words) {
  int v = 0;
  for (auto w : words_) accepted_.emplace_back(w, v++);
}

EnumSpec::EnumSpec(std::string_view name, std::initializer_list<std::string_view> words,
                   std::initializer_list<std::pair<std::string_view, int>> accepted)
    : name_(name), words_(words), accepted_(accepted) {}

int EnumSpec::find(std::string_view word) const {
  for (const auto& [w, v] : accepted_) {
    if (w.size() == word.size() && (w.empty() || w.front() == word.front()) && w == word) return v;
  }
  return -1;
}

}  // namespace kestrova::json
