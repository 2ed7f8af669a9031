#pragma once

// Writing the generated archives of the benchmarks with libarchive.

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>

namespace kestrova::bench {

inline void check(archive* a, int r, const char* what) {
  if (r < ARCHIVE_WARN) {
    const char* text = archive_error_string(a);
    throw std::runtime_error(std::string(what) + ": " + (text ? text : "?"));
  }
}

// A tar.xz writer at compression level 1 (the archives are large; the level
// changes little of what is measured).
inline archive* open_tar_xz(const char* path) {
  archive* a = archive_write_new();
  check(a, archive_write_set_format_pax_restricted(a), "tar");
  check(a, archive_write_add_filter_xz(a), "xz");
  check(a, archive_write_set_filter_option(a, "xz", "compression-level", "1"), "xz level");
  check(a, archive_write_open_filename(a, path), "open tar.xz");
  return a;
}

// One regular file with a fixed time stamp; `e` is reused between calls.
inline void add_file(archive* a, archive_entry* e, const std::string& name, const std::string& data, int mode) {
  archive_entry_clear(e);
  archive_entry_copy_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, static_cast<mode_t>(mode));
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(e, 1700000000, 0);
  check(a, archive_write_header(a, e), "header");
  if (archive_write_data(a, data.data(), data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
}

inline void close_archive(archive* a, const char* what) {
  check(a, archive_write_close(a), what);
  archive_write_free(a);
}

}  // namespace kestrova::bench
