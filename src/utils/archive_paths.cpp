/*
 * Judges the paths and link targets stored in an archive, by their text and against the file
 * system. split_stored cuts a path into parts, from which escapes_by_name and
 * link_target_stays_inside decide, while resolves_inside follows links that exist on disk. The
 * parts are views, so the split string must outlive them.
 */
#include "utils/archive_paths.h"

#include <archive.h>

#include <system_error>

#include "utils/fs_safety.h"

namespace kestrova::archive_paths {

namespace fs = std::filesystem;

void ReadFree::operator()(archive* a) const { archive_read_free(a); }
void WriteFree::operator()(archive* a) const { archive_write_free(a); }

StoredPath split_stored(std::string_view s) {
  StoredPath out;
  out.rooted = !s.empty() && is_separator(s.front());
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_separator(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_separator(s[j])) ++j;
    std::string_view part = s.substr(i, j - i);
    // Doubled separators and "." vanish here, but ".." is kept for the callers to judge.
    if (!part.empty() && part != ".") out.parts.push_back(part);
    i = j;
  }
  if (!out.parts.empty()) {
    std::string_view first = out.parts.front();
    if (first.size() >= 2 && first[1] == ':' &&
        ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'))) {
      out.drive = true;
    }
  }
  return out;
}

bool escapes_by_name(const StoredPath& p) {
  if (p.rooted || p.drive) return true;
  for (std::string_view part : p.parts) {
    if (part == "..") return true;
  }
  return false;
}

bool link_target_stays_inside(std::string_view target, std::size_t depth) {
  const StoredPath p = split_stored(target);
  if (p.rooted || p.drive) return false;
  // Checked at each step, not just at the end: from depth 1, "../../a" fails at the second "..",
  // although it goes down again afterwards.
  std::size_t level = depth;
  for (std::string_view part : p.parts) {
    if (part == "..") {
      if (level == 0) return false;
      --level;
    } else {
      ++level;
    }
  }
  return true;
}

bool has_prefix(const fs::path& p, const fs::path& root) { return fs_safety::below(p, root).has_value(); }

bool resolves_inside(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  // Resolves links in the part of the path that exists, so `p` itself need not exist yet; an error
  // counts as outside.
  const fs::path real = fs::weakly_canonical(p, ec);
  return !ec && has_prefix(real, root);
}

}  // namespace kestrova::archive_paths
