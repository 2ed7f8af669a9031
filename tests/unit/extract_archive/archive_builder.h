/*
 * Turns plain lists of entry descriptions into archive files by passing them to libarchive in list
 * order, so a test decides which entry a reader meets first. Names, targets and modes are handed
 * over without checks of their own, and a libarchive result worse than a warning becomes a
 * std::runtime_error. Byte-level helpers cover what the writer does not offer: joining XZ streams
 * by hand and changing a flag in a finished ZIP. libarchive converts names by the process locale,
 * so the locale guard has to be alive around the call it is meant to affect.
 */
#pragma once

// Builds test archives with libarchive's writer: ZIP, tar.xz and tar.gz,
// with any entry names, links and modes (hostile ones included).

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::testing {

// An aggregate: the factories below fill it by position as name, kind, content, mode, so moving a
// field breaks them. Fields they leave out keep the defaults given here.
struct ArchiveItem {
  enum Kind { File, Dir, Symlink, Hardlink };
  std::string name;
  Kind kind = File;
  std::string content;  // file data, or the link target
  int mode = 0644;
  long mtime = 1700000000;
  // Tar only: a larger length makes a sparse file holding `content` first
  // and a hole up to that length.
  std::int64_t sparse_length = -1;

  static ArchiveItem file(std::string name, std::string content, int mode = 0644) {
    return {std::move(name), File, std::move(content), mode};
  }
  static ArchiveItem dir(std::string name, int mode = 0755) { return {std::move(name), Dir, "", mode}; }
  static ArchiveItem symlink(std::string name, std::string target) {
    return {std::move(name), Symlink, std::move(target), 0777};
  }
  static ArchiveItem hardlink(std::string name, std::string target) {
    return {std::move(name), Hardlink, std::move(target), 0644};
  }
  // The length must exceed the content size; otherwise write_archive ignores it and stores a plain
  // file.
  static ArchiveItem sparse(std::string name, std::string content, std::int64_t length) {
    ArchiveItem item = file(std::move(name), std::move(content));
    item.sparse_length = length;
    return item;
  }
};

enum class ArchiveFormat { Zip, TarXz, TarGz, Tar };

struct ArchiveOptions {
  std::string zip_passphrase;  // non-empty: entries are encrypted (traditional ZIP encryption)
};

inline void write_archive(const std::filesystem::path& out, ArchiveFormat format,
                          const std::vector<ArchiveItem>& items, const ArchiveOptions& options = {}) {
  archive* a = archive_write_new();
  // ARCHIVE_WARN is negative and real failures are lower still, so warnings pass. The error text
  // belongs to the writer, so it is copied before the writer is freed.
  auto check = [&](int r, const char* what) {
    if (r < ARCHIVE_WARN) {
      std::string text = std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?");
      archive_write_free(a);
      throw std::runtime_error(text);
    }
  };
  switch (format) {
    case ArchiveFormat::Zip:
      check(archive_write_set_format_zip(a), "zip");
      if (!options.zip_passphrase.empty()) {
        check(archive_write_set_options(a, "zip:encryption=zipcrypt"), "encryption");
        check(archive_write_set_passphrase(a, options.zip_passphrase.c_str()), "passphrase");
      }
      break;
    case ArchiveFormat::TarXz:
      // This variant adds pax headers only for entries that need them, so a small plain entry
      // stays one 512-byte header plus its padded data.
      check(archive_write_set_format_pax_restricted(a), "tar");
      check(archive_write_add_filter_xz(a), "xz");
      break;
    case ArchiveFormat::TarGz:
      check(archive_write_set_format_pax_restricted(a), "tar");
      check(archive_write_add_filter_gzip(a), "gzip");
      break;
    case ArchiveFormat::Tar:
      check(archive_write_set_format_pax_restricted(a), "tar");
      break;
  }
  check(archive_write_open_filename(a, out.c_str()), "open");
  archive_entry* e = archive_entry_new();
  for (const ArchiveItem& item : items) {
    // The entry object is reused; without the clear, a link target or sparse map would leak into
    // the next item.
    archive_entry_clear(e);
    archive_entry_copy_pathname(e, item.name.c_str());
    archive_entry_set_mtime(e, item.mtime, 0);
    archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
    switch (item.kind) {
      case ArchiveItem::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        if (item.sparse_length > static_cast<std::int64_t>(item.content.size())) {
          // The declared size is the full length and the map lists one data region. For "data"
          // with length 1 << 20 that is 4 stored bytes in a file of 1048576.
          archive_entry_set_size(e, item.sparse_length);
          archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(item.content.size()));
        }
        break;
      case ArchiveItem::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveItem::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_copy_symlink(e, item.content.c_str());
        break;
      case ArchiveItem::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_copy_hardlink(e, item.content.c_str());
        archive_entry_set_size(e, 0);
        break;
    }
    check(archive_write_header(a, e), "header");
    if (item.kind == ArchiveItem::File && !item.content.empty()) {
      if (archive_write_data(a, item.content.data(), item.content.size()) < 0) check(ARCHIVE_FATAL, "data");
    }
  }
  archive_entry_free(e);
  // Closing writes the end of the archive and flushes the compressor, so a late write error
  // surfaces here.
  check(archive_write_close(a), "close");
  archive_write_free(a);
}

// The process locale set to `name` for the life of the object.
class ScopedLocale {
 public:
  // setlocale may reuse the buffer it returns, so the old name is copied into a string before the
  // locale changes.
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, name); }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string saved_;
};

// One XZ stream holding `data` (for building files of several streams).
inline std::string xz_stream(std::string_view data) {
  // The bound is the worst case for this input, so one encode call is enough and the surplus is
  // cut afterwards.
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t written = 0;
  if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &written,
                              out.size()) != LZMA_OK) {
    throw std::runtime_error("xz encoding failed");
  }
  out.resize(written);
  return out;
}

// Sets or clears the "name is UTF-8" flag (general purpose bit 11) of every
// local and central header of a ZIP held in `bytes`.
inline void set_zip_utf8_flag(std::string& bytes, bool on) {
  auto patch = [&](std::string_view signature, std::size_t flags_at) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
      // The flags are a little-endian 16-bit field, so bit 11 is bit 3 (0x08) of its second byte.
      // The search covers all bytes, so stored data must not contain a header signature.
      auto& high = reinterpret_cast<unsigned char&>(bytes[at + flags_at + 1]);
      high = static_cast<unsigned char>(on ? (high | 0x08) : (high & ~0x08));
    }
  };
  patch(std::string_view("PK\x03\x04", 4), 6);
  patch(std::string_view("PK\x01\x02", 4), 8);
}

}  // namespace kestrova::testing
