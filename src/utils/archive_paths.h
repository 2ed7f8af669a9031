#pragma once

// The rules every unpacker of the program follows for the names stored in
// an archive and for the targets of its links, and owners of libarchive's
// read and write handles.
//
// A stored name is judged with both "/" and "\" as separators, so that a name
// made on Windows cannot hide a ".." or a root from the rules; how a name is
// then split into the folders it is written to is up to each unpacker.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

struct archive;

namespace kestrova::archive_paths {

struct ReadFree {
  void operator()(archive* a) const;
};
struct WriteFree {
  void operator()(archive* a) const;
};
// archive_read_new() and archive_write_disk_new() results, freed on scope exit.
using ReadHandle = std::unique_ptr<archive, ReadFree>;
using WriteHandle = std::unique_ptr<archive, WriteFree>;

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

struct StoredPath {
  bool rooted = false;    // begins with a separator
  bool drive = false;     // begins with a drive such as "C:"
  std::vector<std::string_view> parts;  // without empty and "." parts; views into the text
};

StoredPath split_stored(std::string_view stored);

// Whether `stored` leaves the folder it is unpacked into by its text alone:
// it is rooted, begins with a drive, or has a ".." component.
bool escapes_by_name(const StoredPath& stored);
inline bool escapes_by_name(std::string_view stored) { return escapes_by_name(split_stored(stored)); }

// Whether a symbolic link's text, read from the folder that holds the link
// (`depth` levels below the destination), stays below the destination. An
// empty text names nothing and stays.
bool link_target_stays_inside(std::string_view target, std::size_t depth);

// Whether `p` is `root` or lies below it, component by component (a trailing
// separator of `root` does not count).
bool has_prefix(const std::filesystem::path& p, const std::filesystem::path& root);

// Resolves `p` with the links that exist now (missing components taken as
// written) and tells whether the result lies at or below `root`, which must
// itself be resolved.
bool resolves_inside(const std::filesystem::path& p, const std::filesystem::path& root);

}  // namespace kestrova::archive_paths
