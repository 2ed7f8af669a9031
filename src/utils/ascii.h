#pragma once

// Byte-wise text tests for names, URLs and header values, where only ASCII
// letters fold and every other byte stays as it is.

#include <string>
#include <string_view>

namespace kestrova::ascii {

// A copy with A-Z turned into a-z.
inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace kestrova::ascii
