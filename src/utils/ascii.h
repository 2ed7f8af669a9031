#pragma once

// Byte-wise text tests for names, URLs and header values, where only ASCII
// letters fold and every other byte stays as it is.

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrova::ascii {

// A-Z as a-z; every other byte as it is.
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Turns A-Z into a-z in place.
inline void lower_in_place(std::string& text) {
  for (char& c : text) c = lower(c);
}

// The text with A-Z turned into a-z (a string passed as a temporary is
// reused, not copied).
inline std::string lower(std::string text) {
  lower_in_place(text);
  return text;
}
inline std::string lower(std::string_view text) { return lower(std::string(text)); }
inline std::string lower(const char* text) { return lower(std::string(text)); }

// Equal when A-Z and a-z are taken as the same.
constexpr bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

// Whether `text` begins with `prefix`, A-Z and a-z taken as the same.
constexpr bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace kestrova::ascii
