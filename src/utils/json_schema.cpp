#include "utils/json_schema.h"

#include <stdexcept>

namespace kestrova::json {

RecordSpec::RecordSpec(std::string_view name, std::vector<FieldSpec> fields,
                       std::vector<std::pair<std::string_view, std::string_view>> read_only_keys)
    : name_(name), expectation_("struct " + std::string(name)), fields_(std::move(fields)) {
  if (fields_.size() > kMaxFields) throw std::logic_error("record has too many fields");
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!index_.emplace(fields_[i].key, static_cast<int>(i)).second) {
      throw std::logic_error("record declares a key twice");
    }
  }
  for (const auto& [key, primary] : read_only_keys) {
    auto it = index_.find(primary);
    if (it == index_.end()) throw std::logic_error("read-only key names no field");
    index_.emplace(key, it->second);
  }
}

int RecordSpec::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? -1 : it->second;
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
    if (w == word) return v;
  }
  return -1;
}

}  // namespace kestrova::json
