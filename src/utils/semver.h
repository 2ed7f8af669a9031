#pragma once

// Semantic Versioning 2.0.0 version texts: reading, precedence, and the
// loose form release names and settings use (leading "v", white space).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
  bool operator==(const SemanticVersion&) const = default;
};

// A Semantic Versioning 2.0.0 text, nothing missing and nothing after it.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Precedence order (build metadata ignored): negative, 0 or positive.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);
// Every leading "v" removed, then surrounding white space, then parsed.
std::optional<SemanticVersion> normalized_version(std::string_view text);
// Both normalise to the same version (all five parts), or neither parses.
bool versions_match(std::string_view a, std::string_view b);
// Both normalise to versions and `candidate` comes after `running` in
// precedence order; false when either does not parse.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace kestrova
