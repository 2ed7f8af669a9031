#pragma once

// Helpers shared by the catalog tests: entry texts built from a minimal
// entry, and fault positions marked in a text with '|'.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::catalog_test {

// The 24 required keys of an entry, in declared order, compact.
inline const std::vector<std::pair<std::string, std::string>>& required_members() {
  static const std::vector<std::pair<std::string, std::string>> members = {
      {"id", R"("example-one")"},
      {"moduleName", R"("example-one")"},
      {"name", R"("Example One")"},
      {"tagline", R"("Tag")"},
      {"description", R"("Desc")"},
      {"longDescription", R"("Long")"},
      {"author", R"("Someone")"},
      {"version", R"("1.0.0")"},
      {"supportedPlatforms", R"([])"},
      {"supportedOBSVersions", R"("See official resource page")"},
      {"minOBSVersion", R"("0.0.0")"},
      {"category", R"("Plugins")"},
      {"homepageUrl", R"("https://example.org/one")"},
      {"iconKey", R"("motion")"},
      {"screenshots", R"([])"},
      {"installNotes", R"([])"},
      {"verified", R"(false)"},
      {"featured", R"(false)"},
      {"guideOnly", R"(false)"},
      {"lastUpdated", R"("2026-01-02")"},
      {"downloadCount", R"("12")"},
      {"accentFrom", R"("#000000")"},
      {"accentTo", R"("#ffffff")"},
      {"packages", R"([])"},
  };
  return members;
}

// An entry object: `first` (members written before the others, may be
// empty), then the required members except those named in `drop`.
inline std::string entry_text(std::string_view first, const std::vector<std::string>& drop = {}) {
  std::string out = "{";
  out += first;
  bool any = !first.empty();
  for (const auto& [key, value] : required_members()) {
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || d == key;
    if (dropped) continue;
    if (any) out += ',';
    out += '"' + key + "\":" + value;
    any = true;
  }
  return out + "}";
}

// A text with one '|' marking where a fault lies: the text without the
// mark, and " at line L column C" for the marked character.
struct Marked {
  std::string text;
  std::string position;
};

inline std::string position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

inline Marked marked(std::string text) {
  auto at = text.find('|');
  if (at == std::string::npos) return {std::move(text), ""};
  text.erase(at, 1);
  std::string pos = position_of(text, at);
  return {std::move(text), std::move(pos)};
}

}  // namespace kestrova::catalog_test
