#include "commands/extract_archive/extract_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <iconv.h>
#include <locale.h>
#include <lzma.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "utils/archive_bound.h"
#include "utils/archive_paths.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/zip_names.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

using archive_paths::ExpansionBudget;

constexpr const char* kEscapeText = "Archive entry tried to escape the extraction directory.";
constexpr const char* kEmptyPathText = "Archive entry path was empty.";
constexpr const char* kUnsafeZipPathText = "Archive entry contained an unsafe path.";
constexpr const char* kCanceledText = "Installation was canceled during extraction.";
constexpr const char* kUnsupportedTypeText =
    "Only ZIP and tar.xz archives support one-click extraction in this MVP.";

// The XZ input is read in pieces of 8 KiB, and the decoded tar stream is
// handed to the tar reader in pieces of 128 KiB; a ZIP is read in blocks of
// 64 KiB. Nothing else of an archive is held in memory (but the ZIP central
// directory).
constexpr std::size_t kXzReadPiece = 8 * 1024;
constexpr std::size_t kDecodedPiece = 128 * 1024;
constexpr std::size_t kZipBlock = 64 * 1024;

// --- modes -----------------------------------------------------------------------------

// What is unpacked is never group- or world-writable, whatever the archive
// says: the stored permission bits less these (and less the process's
// file-creation mask, which the writer applies), without set-user-id,
// set-group-id and sticky bits. Execute bits stay.
constexpr mode_t kNeverWritableByOthers = 022;
constexpr mode_t kFolderMode = 0777 & ~kNeverWritableByOthers;

mode_t unpacked_perm(mode_t stored) { return stored & 0777 & ~kNeverWritableByOthers; }

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

[[noreturn]] void throw_errno(int e) { throw AppError::io(errno_code(e)); }

// An I/O error naming the file or folder it concerns.
[[noreturn]] void throw_errno_at(int e, std::string_view what, const fs::path& path) {
  throw AppError::io_at(errno_code(e), what, path);
}


[[noreturn]] void throw_canceled() { throw AppError::canceled(kCanceledText); }

std::string archive_text(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

std::error_code archive_code(archive* a) {
  int e = archive_errno(a);
  return e > 0 ? errno_code(e) : errno_code(EIO);
}

// The writer's failure, naming the file being written.
AppError write_failure(archive* writer, const char* fallback, const std::string& target) {
  return AppError(IoError{fmt::format("Could not write to {}: {}", to_lossy_utf8(target), archive_text(writer, fallback)),
                          archive_code(writer)});
}

[[noreturn]] void throw_write_failure(archive* writer, const char* fallback, const std::string& target) {
  throw write_failure(writer, fallback, target);
}

// --- small owners -------------------------------------------------------------

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const fs::path& path) {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw_errno_at(errno, "Could not read", path);
  }
  ~ReadOnlyFile() { ::close(fd_); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct ArchiveReader {
  archive_paths::ReadHandle handle{archive_read_new()};
  archive* a = handle.get();
  ArchiveReader() {
    if (!a) throw_errno(ENOMEM);
  }
};

// Writes entries to disk. Entries always arrive with absolute paths below the
// (canonical) destination whose every folder was already checked with lstat
// (FolderMaker below), and with no link standing at the target itself; the
// writer's own walk over every component of every path is not repeated, its
// ".." guard stays on.
struct DiskWriter {
  archive_paths::WriteHandle handle{archive_write_disk_new()};
  archive* a = handle.get();
  explicit DiskWriter(int flags) {
    if (!a) throw_errno(ENOMEM);
    archive_write_disk_set_options(a, flags | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  }

  // Applies the deferred folder modes and times.
  void close() {
    if (archive_write_close(a) < ARCHIVE_WARN) {
      throw AppError(IoError{archive_text(a, "could not finish writing the archive"), archive_code(a)});
    }
  }
};

struct EntryOwner {
  archive_entry* e = archive_entry_new();
  EntryOwner() {
    if (!e) throw_errno(ENOMEM);
  }
  ~EntryOwner() { archive_entry_free(e); }
  EntryOwner(const EntryOwner&) = delete;
  EntryOwner& operator=(const EntryOwner&) = delete;
};

// --- the XZ layer ---------------------------------------------------------------

// Decodes the XZ streams of a file for the tar reader, as it is read. A file
// may hold several streams one after the other, each optionally followed by
// stream padding (null bytes, a multiple of four in all); every stream is
// decoded, and anything else after the last one makes the file a corrupt
// archive.
class XzSource {
 public:
  explicit XzSource(int fd) : fd_(fd), out_(kDecodedPiece) { start_stream(); }
  ~XzSource() { lzma_end(&strm_); }
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  // The decoder's (or the file's) own failure, when the last read failed
  // because of it.
  const std::optional<AppError>& failure() const { return failure_; }

  static la_ssize_t read(archive* a, void* self, const void** buffer) {
    auto* source = static_cast<XzSource*>(self);
    *buffer = source->out_.data();
    const la_ssize_t n = source->decode();
    if (n < 0) {
      archive_set_error(a, EIO, "%s", source->failure_->inner_text().c_str());
      return ARCHIVE_FATAL;
    }
    return n;
  }

  // Decodes what the tar reader left unread (the end of the tar stream, and
  // whatever follows it) to the end of the file, so that damage or foreign
  // data there is found; the decoded bytes count against `budget`.
  void drain(ExpansionBudget& budget) {
    for (;;) {
      const la_ssize_t n = decode();
      if (n < 0) throw *failure_;
      if (n == 0) return;
      budget.add(static_cast<std::uint64_t>(n));
    }
  }

 private:
  // A fresh decoder for the next stream, fed from where the last one ended.
  void start_stream() {
    const lzma_stream buffers = strm_;
    lzma_end(&strm_);
    strm_ = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_stream_decoder(&strm_, UINT64_MAX, 0);
    if (ret != LZMA_OK) {
      throw AppError(IoError{describe(ret), errno_code(ret == LZMA_MEM_ERROR ? ENOMEM : EINVAL)});
    }
    strm_.next_in = buffers.next_in;
    strm_.avail_in = buffers.avail_in;
    strm_.next_out = buffers.next_out;
    strm_.avail_out = buffers.avail_out;
  }

  la_ssize_t fail(AppError error) {
    failure_ = std::move(error);
    return -1;
  }
  la_ssize_t fail_io(std::string text) { return fail(AppError(IoError{std::move(text), errno_code(EIO)})); }
  la_ssize_t fail_trailing() { return fail(AppError(ArchiveError{"unexpected data after the end of the xz stream"})); }

  // Reads the next piece of the file when the decoder has used up the last.
  bool refill() {
    if (strm_.avail_in > 0 || input_done_) return true;
    ssize_t n;
    do {
      n = ::read(fd_, in_.data(), in_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int e = errno;
      fail(AppError::io(errno_code(e)));
      return false;
    }
    if (n == 0) {
      input_done_ = true;
    } else {
      strm_.next_in = in_.data();
      strm_.avail_in = static_cast<std::size_t>(n);
    }
    return true;
  }

  // Fills the output piece; its length, 0 after the last stream, or -1 with
  // failure() set.
  la_ssize_t decode() {
    if (failure_) return -1;
    strm_.next_out = out_.data();
    strm_.avail_out = out_.size();
    while (strm_.avail_out > 0 && !finished_) {
      if (!refill()) return -1;
      if (between_streams_) {
        while (strm_.avail_in > 0 && *strm_.next_in == 0) {
          ++strm_.next_in;
          --strm_.avail_in;
          ++padding_;
        }
        if (strm_.avail_in == 0 && !input_done_) continue;
        if (padding_ % 4 != 0) return fail_trailing();
        if (strm_.avail_in == 0) {
          finished_ = true;
          break;
        }
        start_stream();  // something follows: it must be a further stream
        between_streams_ = false;
        continue;
      }
      const std::size_t in_before = strm_.avail_in;
      const std::size_t out_before = strm_.avail_out;
      lzma_ret ret = lzma_code(&strm_, input_done_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        ++streams_done_;
        between_streams_ = true;
        padding_ = 0;
        continue;
      }
      // After a complete stream, bytes that do not even make a stream
      // header are foreign data, not a damaged stream.
      const bool in_header = streams_done_ > 0 && strm_.total_in < LZMA_STREAM_HEADER_SIZE;
      if (ret == LZMA_FORMAT_ERROR && streams_done_ > 0) return fail_trailing();
      const bool no_progress = in_before == strm_.avail_in && out_before == strm_.avail_out;
      if (ret == LZMA_BUF_ERROR || (ret == LZMA_OK && no_progress)) {
        if (input_done_) return in_header ? fail_trailing() : fail_io("premature eof");
        if (in_before > 0) return fail_io("corrupt xz stream");
        continue;  // needs more input
      }
      if (ret != LZMA_OK) return fail_io(describe(ret));
    }
    return static_cast<la_ssize_t>(out_.size() - strm_.avail_out);
  }

  static std::string describe(lzma_ret ret) {
    switch (ret) {
      case LZMA_MEM_ERROR:
        return "xz decoder could not allocate memory";
      case LZMA_FORMAT_ERROR:
        return "not an xz stream";
      case LZMA_OPTIONS_ERROR:
        return "unsupported xz stream options";
      case LZMA_DATA_ERROR:
        return "corrupt xz stream";
      case LZMA_UNSUPPORTED_CHECK:
        return "unsupported xz integrity check";
      default:
        return "xz decoder failed (code " + std::to_string(static_cast<int>(ret)) + ")";
    }
  }

  int fd_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::array<std::uint8_t, kXzReadPiece> in_{};
  std::vector<std::uint8_t> out_;
  bool input_done_ = false;
  bool between_streams_ = false;
  bool finished_ = false;
  std::uint64_t padding_ = 0;
  unsigned streams_done_ = 0;
  std::optional<AppError> failure_;
};

// --- path rules -----------------------------------------------------------------------

using archive_paths::is_separator;
using archive_paths::resolves_inside;
using archive_paths::split_stored;
using archive_paths::StoredPath;

// The tar rule: every component must be an ordinary name.
std::vector<std::string> tar_relative_parts(std::string_view stored) {
  StoredPath p = split_stored(stored);
  if (archive_paths::escapes_by_name(p)) throw AppError::message(kEscapeText);
  std::vector<std::string> parts(p.parts.begin(), p.parts.end());
  if (parts.empty()) throw AppError::message(kEmptyPathText);
  return parts;
}

// The ZIP rule: relative, and no ".." may climb above the starting level; a
// ".." inside the name is resolved ("a/../b" is "b").
std::vector<std::string> zip_relative_parts(std::string_view stored) {
  StoredPath p = split_stored(stored);
  if (p.rooted || p.drive) throw AppError::message(kUnsafeZipPathText);
  std::vector<std::string> parts;
  for (std::string_view part : p.parts) {
    if (part == "..") {
      if (parts.empty()) throw AppError::message(kUnsafeZipPathText);
      parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
  }
  return parts;
}

std::string join(const std::string& base, const std::vector<std::string>& parts, std::size_t count) {
  std::string out = base;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  return out;
}

// Creates folders below the destination without ever passing through a
// symbolic link: each component is examined with lstat, a link stops the
// extraction with the escape message. Folders known to be real folders are
// remembered until an entry could have replaced one with a link.
class FolderMaker {
 public:
  FolderMaker(std::string root, const char* escape_text)
      : root_(std::move(root)), escape_text_(escape_text) {}

  // The folder named by the first `count` parts, created when missing.
  std::string ensure(const std::vector<std::string>& parts, std::size_t count) {
    std::string path = root_;
    bool creating = false;
    for (std::size_t i = 0; i < count; ++i) {
      path += '/';
      path += parts[i];
      if (!creating && known_.count(path)) continue;
      if (!creating) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
          if (S_ISLNK(st.st_mode)) throw AppError::message(escape_text_);
          if (!S_ISDIR(st.st_mode)) throw_errno_at(ENOTDIR, "Could not create the folder", path);
          known_.insert(path);
          continue;
        }
        if (errno != ENOENT) throw_errno_at(errno, "Could not create the folder", path);
        creating = true;
      }
      if (::mkdir(path.c_str(), kFolderMode) != 0) {
        int e = errno;
        struct stat st;
        if (e != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          throw_errno_at(e, "Could not create the folder", path);
        }
      }
      known_.insert(path);
    }
    return path;
  }

  // Checks that every folder named by the first `count` parts exists and is
  // a real folder, creating nothing.
  void require(const std::vector<std::string>& parts, std::size_t count) {
    std::string path = root_;
    for (std::size_t i = 0; i < count; ++i) {
      path += '/';
      path += parts[i];
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;  // the writer reports the missing target
        throw_errno_at(errno, "Could not read", path);
      }
      if (S_ISLNK(st.st_mode)) throw AppError::message(escape_text_);
    }
  }

  void forget(const std::string& path) { known_.erase(path); }
  void forget_all() { known_.clear(); }

 private:
  std::string root_;
  const char* escape_text_;
  std::unordered_set<std::string> known_;
};

// Whatever stands at `target` is replaced by the entry; a symbolic link is
// removed first so that nothing is ever written through it.
void unlink_if_symlink(const std::string& target) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) throw_errno_at(errno, "Could not remove", target);
  }
}

// --- entry names -----------------------------------------------------------------------

// The reader converts entry names to the character set of the calling
// thread's locale, and gives up on a name it cannot convert (under the C
// locale, any name beyond ASCII). While an archive is read, the thread uses
// a UTF-8 locale, so that names arrive as UTF-8 whatever the process locale
// is and an archive gives the same files under any locale.
class Utf8NameLocale {
 public:
  Utf8NameLocale() {
    static const locale_t utf8 = make();
    if (utf8 != locale_t{}) previous_ = ::uselocale(utf8);
  }
  ~Utf8NameLocale() {
    if (previous_ != locale_t{}) ::uselocale(previous_);
  }
  Utf8NameLocale(const Utf8NameLocale&) = delete;
  Utf8NameLocale& operator=(const Utf8NameLocale&) = delete;

 private:
  static locale_t make() {
    for (const char* name : {"C.UTF-8", "C.utf8", "UTF-8", "en_US.UTF-8"}) {
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t{}); l != locale_t{}) return l;
    }
    return locale_t{};
  }
  locale_t previous_{};
};

bool is_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

// CP437 (the ZIP format's default character set) as UTF-8.
std::optional<std::string> cp437_to_utf8(std::string_view raw) {
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(raw.size() * 3, '\0');
  char* in = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  char* to = out.data();
  std::size_t out_left = out.size();
  const std::size_t r = ::iconv(cd, &in, &in_left, &to, &out_left);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// A ZIP entry's name as UTF-8. A name flagged as UTF-8 arrives converted
// (the reader gives nothing for one that is not valid UTF-8); an unflagged
// name arrives as stored: valid UTF-8 is kept (what macOS writes, without
// the flag), anything else is read as CP437.
std::string zip_entry_name(archive_entry* entry) {
  const char* stored = archive_entry_pathname(entry);
  if (!stored) throw AppError::message(kUnsafeZipPathText);
  if (is_utf8(stored)) return stored;
  auto decoded = cp437_to_utf8(stored);
  if (!decoded) throw AppError::message(kUnsafeZipPathText);
  return std::move(*decoded);
}

// A tar entry's name, which must be valid UTF-8 (a name the tracked record
// of an install could not hold exactly is refused).
std::string tar_entry_name(archive_entry* entry) {
  const char* stored = archive_entry_pathname(entry);
  if (!stored || !is_utf8(stored)) throw AppError::message(kUnsafeZipPathText);
  return stored;
}

// --- copying entry data ----------------------------------------------------------

// Copies the entry's data to the file, counted against `budget`.
void copy_entry_data(archive* reader, archive* writer, archive_entry* entry, ExpansionBudget& budget,
                     const std::function<AppError()>& read_failure, const std::string& target) {
  archive_paths::copy_entry_blocks(reader, writer, entry, budget, read_failure, [writer, &target] {
    return write_failure(writer, "could not write the file", target);
  });
}

void write_header(archive* writer, archive_entry* entry) {
  if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
    const char* target = archive_entry_pathname(entry);
    throw_write_failure(writer, "could not create the file", target ? target : "");
  }
}

void finish_entry(archive* writer, const std::string& target) {
  if (archive_write_finish_entry(writer) < ARCHIVE_WARN) throw_write_failure(writer, "could not finish the file", target);
}

// A later entry may have turned a link that pointed inside into one that
// leads out (a chain through another link); none may remain.
void check_links_stay_inside(const std::vector<fs::path>& links, const fs::path& root, const char* text_if_not) {
  for (const fs::path& link : links) {
    std::error_code ec;
    fs::path text = fs::read_symlink(link, ec);
    if (ec) continue;  // replaced by a later entry
    if (!resolves_inside(link.parent_path() / text, root)) throw AppError::message(text_if_not);
  }
}

// --- tar.xz -------------------------------------------------------------------------

void extract_tar_xz(const fs::path& archive_path, const fs::path& root, const ExtractCancelCheck& canceled,
                    ExpansionBudget& budget) {
  ReadOnlyFile file(archive_path);
  XzSource source(file.fd());
  ArchiveReader reader;
  auto read_failure = [&]() -> AppError {
    if (source.failure()) return *source.failure();
    return AppError(IoError{archive_text(reader.a, "could not read the tar stream"),
                            archive_code(reader.a)});
  };
  archive_read_support_format_tar(reader.a);
  archive_read_support_format_empty(reader.a);
  if (archive_read_open(reader.a, &source, nullptr, &XzSource::read, nullptr) != ARCHIVE_OK) {
    throw read_failure();
  }

  // Without ARCHIVE_EXTRACT_PERM the writer applies the process's
  // file-creation mask and drops the special bits, as an unprivileged tar
  // does.
  DiskWriter writer(ARCHIVE_EXTRACT_TIME);
  const std::string root_text = root.native();
  FolderMaker folders(root_text, kEscapeText);
  std::vector<fs::path> links;

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (canceled()) throw_canceled();
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw read_failure();

    const std::vector<std::string> parts = tar_relative_parts(tar_entry_name(entry));

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    const bool is_dir = !hardlink && type == AE_IFDIR;
    const bool is_symlink = !hardlink && type == AE_IFLNK;
    if (!hardlink && !is_dir && !is_symlink && type != AE_IFREG) {
      // Devices, pipes and sockets are never created.
      if (canceled()) throw_canceled();
      continue;
    }

    const std::string parent = folders.ensure(parts, parts.size() - 1);
    std::string target = parent + '/' + parts.back();
    folders.forget(target);

    if (hardlink) {
      std::vector<std::string> link_parts;
      try {
        link_parts = tar_relative_parts(hardlink);
      } catch (const AppError&) {
        throw AppError::message(kEscapeText);
      }
      // The linked file must be reached without passing a symbolic link, and
      // must not be one itself (a hard link to a link may follow it).
      folders.require(link_parts, link_parts.size());
      std::string link_target = join(root_text, link_parts, link_parts.size());
      archive_entry_copy_hardlink(entry, link_target.c_str());
      folders.forget_all();
    } else if (is_symlink) {
      const char* link_text = archive_entry_symlink(entry);
      std::string_view text = link_text ? link_text : "";
      if (!archive_paths::link_target_stays_inside(text, parts.size() - 1) ||
          !resolves_inside(fs::path(parent) / std::string(text), root)) {
        throw AppError::message(kEscapeText);
      }
      links.emplace_back(target);
      folders.forget_all();
    }

    unlink_if_symlink(target);
    archive_entry_copy_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, unpacked_perm(archive_entry_perm(entry)));
    write_header(writer.a, entry);
    if (!is_dir && !is_symlink) {
      copy_entry_data(reader.a, writer.a, entry, budget, read_failure, target);
    }
    finish_entry(writer.a, target);
    if (canceled()) throw_canceled();
  }

  source.drain(budget);

  check_links_stay_inside(links, root, kEscapeText);
  writer.close();
}

// --- ZIP --------------------------------------------------------------------------------

// The central-directory reader does not recognise a ZIP without entries
// (nothing but the end record); the streaming reader does.
bool is_empty_zip(const fs::path& archive_path) {
  ReadOnlyFile file(archive_path);
  ArchiveReader reader;
  archive_read_support_format_zip_streamable(reader.a);
  if (archive_read_open_fd(reader.a, file.fd(), kZipBlock) != ARCHIVE_OK) return false;
  archive_entry* entry = nullptr;
  return archive_read_next_header(reader.a, &entry) == ARCHIVE_EOF;
}

// The next entry of a ZIP, or null after the last one.
archive_entry* next_zip_entry(archive* a) {
  archive_entry* entry = nullptr;
  int r = archive_read_next_header(a, &entry);
  if (r == ARCHIVE_EOF) return nullptr;
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    throw AppError(ArchiveError{archive_text(a, "damaged ZIP archive")});
  }
  return entry;
}

// Opens the ZIP's central directory; false for a ZIP without entries.
bool open_zip(const fs::path& archive_path, const ReadOnlyFile& file, ArchiveReader& reader) {
  archive_read_support_format_zip_seekable(reader.a);
  if (archive_read_open_fd(reader.a, file.fd(), kZipBlock) != ARCHIVE_OK) {
    AppError error(ArchiveError{archive_text(reader.a, "not a ZIP archive")});
    if (is_empty_zip(archive_path)) return false;
    throw error;
  }
  return true;
}

// Every entry name is checked before anything is written, so that a refused
// name leaves nothing behind.
void check_zip_names(const fs::path& archive_path) {
  ReadOnlyFile file(archive_path);
  ArchiveReader reader;
  if (!open_zip(archive_path, file, reader)) return;
  if (archive_paths::zip_names_hold_nul(file.fd())) throw AppError::message(kUnsafeZipPathText);
  while (archive_entry* entry = next_zip_entry(reader.a)) zip_relative_parts(zip_entry_name(entry));
}

void extract_zip(const fs::path& archive_path, const fs::path& root, const ExtractCancelCheck& canceled,
                 ExpansionBudget& budget) {
  check_zip_names(archive_path);
  ReadOnlyFile file(archive_path);
  ArchiveReader reader;
  if (!open_zip(archive_path, file, reader)) return;

  DiskWriter writer(0);
  FolderMaker folders(root.native(), kUnsafeZipPathText);
  EntryOwner out;
  std::vector<fs::path> links;

  for (;;) {
    if (canceled()) throw_canceled();
    archive_entry* entry = next_zip_entry(reader.a);
    if (!entry) break;

    const std::string name = zip_entry_name(entry);
    if (archive_entry_is_encrypted(entry)) {
      throw AppError(ArchiveError{"encrypted entries are not supported: " + name});
    }
    const std::vector<std::string> parts = zip_relative_parts(name);
    const auto type = archive_entry_filetype(entry);

    if ((!name.empty() && is_separator(name.back())) || type == AE_IFDIR) {
      folders.ensure(parts, parts.size());
      continue;
    }
    if (parts.empty()) throw_errno(EISDIR);

    const std::string parent = folders.ensure(parts, parts.size() - 1);
    const std::string target = parent + '/' + parts.back();
    folders.forget(target);
    unlink_if_symlink(target);

    // A link entry (stored by zip -y) is made as a link when its text stays
    // inside the destination, read from the link's own folder; any other is
    // refused. Every other entry becomes a regular file.
    const bool is_link = type == AE_IFLNK;
    archive_entry_clear(out.e);
    archive_entry_copy_pathname(out.e, target.c_str());
    if (is_link) {
      const char* text = archive_entry_symlink(entry);
      const std::string_view link_text = text ? text : "";
      if (link_text.empty() || !archive_paths::link_target_stays_inside(link_text, parts.size() - 1) ||
          !resolves_inside(fs::path(parent) / std::string(link_text), root)) {
        throw AppError::message(kUnsafeZipPathText);
      }
      budget.add(link_text.size());
      archive_entry_set_filetype(out.e, AE_IFLNK);
      archive_entry_copy_symlink(out.e, std::string(link_text).c_str());
      archive_entry_set_perm(out.e, 0755);
      write_header(writer.a, out.e);
      links.emplace_back(target);
      folders.forget_all();
      finish_entry(writer.a, target);
      if (canceled()) throw_canceled();
      continue;
    }
    mode_t perm = archive_entry_perm(entry) & 0777;
    if (perm == 0) perm = 0666;
    archive_entry_set_filetype(out.e, AE_IFREG);
    archive_entry_set_perm(out.e, unpacked_perm(perm));
    write_header(writer.a, out.e);
    auto read_failure = [&] {
      return AppError(IoError{archive_text(reader.a, "could not read the entry's data"),
                              archive_code(reader.a)});
    };
    copy_entry_data(reader.a, writer.a, nullptr, budget, read_failure, target);
    finish_entry(writer.a, target);
    if (canceled()) throw_canceled();
  }
  check_links_stay_inside(links, root, kUnsafeZipPathText);
  writer.close();
}

// --- destination ----------------------------------------------------------------------

void prepare_destination(const fs::path& destination) {
  struct stat st;
  if (::lstat(destination.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      if (::unlink(destination.c_str()) != 0) throw_errno_at(errno, "Could not remove", destination);
    } else if (S_ISDIR(st.st_mode)) {
      if (std::error_code ec = fs_safety::remove_tree(destination)) {
        throw AppError::io_at(ec, "Could not remove", destination);
      }
    } else {
      throw_errno_at(ENOTDIR, "Could not replace", destination);
    }
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) throw AppError::io_at(ec, "Could not create the folder", destination);
}

}  // namespace

void extract_archive(const fs::path& archive_path, const fs::path& destination,
                     models::PluginPackageFileType file_type, const ExtractCancelCheck& cancel_requested,
                     const ExpansionLimit& limit) {
  prepare_destination(destination);
  using models::PluginPackageFileType;
  if (file_type != PluginPackageFileType::Zip && file_type != PluginPackageFileType::TarXz) {
    throw AppError::message(kUnsupportedTypeText);
  }
  // Entries are written by absolute path below the destination's real
  // location, so that links above the destination (a temporary folder that is
  // itself a link) never count against the entries.
  std::error_code ec;
  fs::path root = fs::canonical(destination, ec);
  if (ec) throw AppError::io_at(ec, "Could not read", destination);
  const ExtractCancelCheck never = [] { return false; };
  const ExtractCancelCheck& canceled = cancel_requested ? cancel_requested : never;
  ExpansionBudget budget(root, limit);
  const Utf8NameLocale utf8_names;
  if (file_type == PluginPackageFileType::Zip) {
    extract_zip(archive_path, root, canceled, budget);
  } else {
    extract_tar_xz(archive_path, root, canceled, budget);
  }
}

}  // namespace kestrova::commands
