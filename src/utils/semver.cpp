/*
 * Reads semantic version texts and puts them in order. parse_semantic_version cuts off the build
 * part, then the pre-release part, and requires exactly three numbers in what remains;
 * normalized_version feeds it loosely written texts. versions_match and is_newer_version both
 * start from normalized_version but judge differently: the first compares all five fields, build
 * included, while the second relies on compare_precedence, which leaves build out.
 */
#include "utils/semver.h"

#include <algorithm>
#include <charconv>

#include "utils/text.h"

namespace kestrova {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers' checks reject empty parts, which is how "1.0.0-" fails to parse.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A number too big for 64 bits gives nothing, as does a leading zero except in "0" itself.
std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Parsed identifiers have no leading zeros, so the longer number is the larger: "9" comes
    // before "10". Comparing the digits as text leaves no number to overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace


std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  // The build part must go first because it may hold "-" itself: "1.0.0+a-b" has no pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(plus + 1))) {
      if (!identifier_chars(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      if (!identifier_chars(id)) return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric_identifier(core[0]);
  const auto minor = numeric_identifier(core[1]);
  const auto patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before its release: 1.0.0-rc.1 is lower than 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i])) return c;
  }
  // The shared identifiers are all equal here, so the longer list is higher: 1.0.0-alpha.1 follows
  // 1.0.0-alpha.
  if (a.pre_release.size() != b.pre_release.size())
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

std::optional<SemanticVersion> normalized_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_semantic_version(trim_white_space(text));
}

bool versions_match(std::string_view a, std::string_view b) {
  const auto va = normalized_version(a);
  const auto vb = normalized_version(b);
  if (va.has_value() != vb.has_value()) return false;
  // Two texts that both fail to parse match, however different they are.
  return !va || *va == *vb;
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
  const auto c = normalized_version(candidate);
  const auto r = normalized_version(running);
  return c && r && compare_precedence(*c, *r) > 0;
}

}  // namespace kestrova
