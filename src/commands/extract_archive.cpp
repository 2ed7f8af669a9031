#include "commands/extract_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "utils/errors.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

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

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

[[noreturn]] void throw_errno(int e) { throw AppError::io(errno_code(e)); }

[[noreturn]] void throw_canceled() { throw AppError::canceled(kCanceledText); }

std::string archive_text(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

std::error_code archive_code(archive* a) {
  int e = archive_errno(a);
  return e > 0 ? errno_code(e) : errno_code(EIO);
}

// --- small owners -------------------------------------------------------------

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const fs::path& path) {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw_errno(errno);
  }
  ~ReadOnlyFile() { ::close(fd_); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct ArchiveReader {
  archive* a = archive_read_new();
  ArchiveReader() {
    if (!a) throw_errno(ENOMEM);
  }
  ~ArchiveReader() { archive_read_free(a); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// Writes entries to disk. Entries always arrive with absolute paths below the
// (canonical) destination whose every folder was already checked with lstat
// (FolderMaker below), and with no link standing at the target itself; the
// writer's own walk over every component of every path is not repeated, its
// ".." guard stays on.
struct DiskWriter {
  archive* a = archive_write_disk_new();
  explicit DiskWriter(int flags) {
    if (!a) throw_errno(ENOMEM);
    archive_write_disk_set_options(a, flags | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  }
  ~DiskWriter() { archive_write_free(a); }
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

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

// Decodes the first XZ stream of a file for the tar reader, as it is read.
class XzSource {
 public:
  explicit XzSource(int fd) : fd_(fd), out_(kDecodedPiece) {
    lzma_ret ret = lzma_stream_decoder(&strm_, UINT64_MAX, 0);
    if (ret != LZMA_OK) {
      throw AppError(IoError{describe(ret), errno_code(ret == LZMA_MEM_ERROR ? ENOMEM : EINVAL)});
    }
  }
  ~XzSource() { lzma_end(&strm_); }
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  // The decoder's (or the file's) own failure, when the last read failed
  // because of it.
  const std::optional<std::string>& failure() const { return failure_; }

  static la_ssize_t read(archive* a, void* self, const void** buffer) {
    return static_cast<XzSource*>(self)->next(a, buffer);
  }

 private:
  la_ssize_t fail(archive* a, int code, std::string text) {
    archive_set_error(a, code, "%s", text.c_str());
    failure_ = std::move(text);
    return ARCHIVE_FATAL;
  }

  la_ssize_t next(archive* a, const void** buffer) {
    *buffer = out_.data();
    if (stream_end_) return 0;
    strm_.next_out = out_.data();
    strm_.avail_out = out_.size();
    while (strm_.avail_out > 0) {
      if (strm_.avail_in == 0 && !input_done_) {
        ssize_t n;
        do {
          n = ::read(fd_, in_.data(), in_.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          int e = errno;
          return fail(a, e, AppError::io(errno_code(e)).inner_text());
        }
        if (n == 0) {
          input_done_ = true;
        } else {
          strm_.next_in = in_.data();
          strm_.avail_in = static_cast<std::size_t>(n);
        }
      }
      const std::size_t in_before = strm_.avail_in;
      const std::size_t out_before = strm_.avail_out;
      lzma_ret ret = lzma_code(&strm_, input_done_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        stream_end_ = true;
        break;
      }
      const bool no_progress = in_before == strm_.avail_in && out_before == strm_.avail_out;
      if (ret == LZMA_BUF_ERROR || (ret == LZMA_OK && no_progress)) {
        if (input_done_) return fail(a, EIO, "premature eof");
        if (in_before > 0) return fail(a, EIO, "corrupt xz stream");
        continue;  // needs more input
      }
      if (ret != LZMA_OK) return fail(a, EIO, describe(ret));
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
  bool stream_end_ = false;
  std::optional<std::string> failure_;
};

// --- path rules -----------------------------------------------------------------------

bool is_separator(char c) { return c == '/' || c == '\\'; }

struct StoredPath {
  bool rooted = false;    // begins with a separator
  bool prefixed = false;  // begins with a drive such as "C:"
  std::vector<std::string_view> parts;  // without empty and "." parts
};

// Both "/" and "\" separate components, so that a name made on Windows
// cannot hide a ".." from the rules below.
StoredPath split_stored(std::string_view s) {
  StoredPath out;
  out.rooted = !s.empty() && is_separator(s.front());
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_separator(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_separator(s[j])) ++j;
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    i = j;
  }
  if (!out.parts.empty()) {
    std::string_view first = out.parts.front();
    if (first.size() >= 2 && first[1] == ':' &&
        ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'))) {
      out.prefixed = true;
    }
  }
  return out;
}

// The tar rule: every component must be an ordinary name.
std::vector<std::string> tar_relative_parts(std::string_view stored) {
  StoredPath p = split_stored(stored);
  if (p.rooted || p.prefixed) throw AppError::message(kEscapeText);
  std::vector<std::string> parts;
  parts.reserve(p.parts.size());
  for (std::string_view part : p.parts) {
    if (part == "..") throw AppError::message(kEscapeText);
    parts.emplace_back(part);
  }
  if (parts.empty()) throw AppError::message(kEmptyPathText);
  return parts;
}

// The ZIP rule: relative, and no ".." may climb above the starting level; a
// ".." inside the name is resolved ("a/../b" is "b").
std::vector<std::string> zip_relative_parts(std::string_view stored) {
  StoredPath p = split_stored(stored);
  if (p.rooted || p.prefixed) throw AppError::message(kUnsafeZipPathText);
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

// A symbolic link's target, read from the folder that holds the link
// (`depth` levels below the destination), must stay below the destination.
bool link_target_stays_inside(std::string_view target, std::size_t depth) {
  StoredPath p = split_stored(target);
  if (p.rooted || p.prefixed) return false;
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

bool has_prefix(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // trailing separator of the root
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// Resolves `p` with the links that exist now (missing components taken as
// written) and tells whether the result lies at or below `root`.
bool resolves_inside(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(p, ec);
  return !ec && has_prefix(real, root);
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
          if (!S_ISDIR(st.st_mode)) throw_errno(ENOTDIR);
          known_.insert(path);
          continue;
        }
        if (errno != ENOENT) throw_errno(errno);
        creating = true;
      }
      if (::mkdir(path.c_str(), 0777) != 0) {
        int e = errno;
        struct stat st;
        if (e != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw_errno(e);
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
        throw_errno(errno);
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
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) throw_errno(errno);
  }
}

// --- copying entry data ----------------------------------------------------------

template <class ReadFailure>
void copy_entry_data(archive* reader, archive* writer, ReadFailure&& read_failure) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return;
    // A checksum mismatch at the end of an entry is only a warning for the
    // reader; a damaged file must not pass as unpacked.
    if (r != ARCHIVE_OK) read_failure();
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK) {
      throw AppError(IoError{archive_text(writer, "could not write the file"), archive_code(writer)});
    }
  }
}

void write_header(archive* writer, archive_entry* entry) {
  if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
    throw AppError(IoError{archive_text(writer, "could not create the file"), archive_code(writer)});
  }
}

void finish_entry(archive* writer) {
  if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
    throw AppError(IoError{archive_text(writer, "could not finish the file"), archive_code(writer)});
  }
}

// --- tar.xz -------------------------------------------------------------------------

void extract_tar_xz(const fs::path& archive_path, const fs::path& root,
                    const ExtractCancelCheck& canceled) {
  ReadOnlyFile file(archive_path);
  XzSource source(file.fd());
  ArchiveReader reader;
  auto read_failure = [&]() -> AppError {
    if (source.failure()) return AppError(IoError{*source.failure(), errno_code(EIO)});
    return AppError(IoError{archive_text(reader.a, "could not read the tar stream"),
                            archive_code(reader.a)});
  };
  archive_read_support_format_tar(reader.a);
  archive_read_support_format_empty(reader.a);
  if (archive_read_open(reader.a, &source, nullptr, &XzSource::read, nullptr) != ARCHIVE_OK) {
    throw read_failure();
  }

  DiskWriter writer(ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
  const std::string root_text = root.native();
  FolderMaker folders(root_text, kEscapeText);
  std::vector<fs::path> links;

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (canceled()) throw_canceled();
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw read_failure();

    const char* stored = archive_entry_pathname(entry);
    if (!stored) throw AppError(IoError{"the archive entry's path could not be read", errno_code(EILSEQ)});
    const std::vector<std::string> parts = tar_relative_parts(stored);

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
      if (!link_target_stays_inside(text, parts.size() - 1) ||
          !resolves_inside(fs::path(parent) / std::string(text), root)) {
        throw AppError::message(kEscapeText);
      }
      links.emplace_back(target);
      folders.forget_all();
    }

    unlink_if_symlink(target);
    archive_entry_copy_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    write_header(writer.a, entry);
    if (!is_dir && !is_symlink) {
      copy_entry_data(reader.a, writer.a, [&] { throw read_failure(); });
    }
    finish_entry(writer.a);
    if (canceled()) throw_canceled();
  }

  // A later entry may have turned a link that pointed inside into one that
  // leads out (a chain through another link); none may remain.
  for (const fs::path& link : links) {
    std::error_code ec;
    fs::path text = fs::read_symlink(link, ec);
    if (ec) continue;  // replaced by a later entry
    if (!resolves_inside(link.parent_path() / text, root)) throw AppError::message(kEscapeText);
  }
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

void extract_zip(const fs::path& archive_path, const fs::path& root,
                 const ExtractCancelCheck& canceled) {
  ReadOnlyFile file(archive_path);
  ArchiveReader reader;
  archive_read_support_format_zip_seekable(reader.a);
  if (archive_read_open_fd(reader.a, file.fd(), kZipBlock) != ARCHIVE_OK) {
    AppError error(ArchiveError{archive_text(reader.a, "not a ZIP archive")});
    if (is_empty_zip(archive_path)) return;
    throw error;
  }

  DiskWriter writer(0);
  FolderMaker folders(root.native(), kUnsafeZipPathText);
  EntryOwner out;

  for (;;) {
    if (canceled()) throw_canceled();
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      throw AppError(ArchiveError{archive_text(reader.a, "damaged ZIP archive")});
    }

    const char* stored = archive_entry_pathname(entry);
    if (!stored) throw AppError(ArchiveError{"an entry name could not be read"});
    if (archive_entry_is_encrypted(entry)) {
      throw AppError(ArchiveError{std::string("encrypted entries are not supported: ") + stored});
    }
    const std::vector<std::string> parts = zip_relative_parts(stored);
    std::string_view name = stored;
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

    // Every entry becomes a regular file; a link entry holds its stored text.
    const bool is_link = type == AE_IFLNK;
    mode_t perm = is_link ? 0666 : (archive_entry_perm(entry) & 0777);
    if (perm == 0) perm = 0666;
    archive_entry_clear(out.e);
    archive_entry_copy_pathname(out.e, target.c_str());
    archive_entry_set_filetype(out.e, AE_IFREG);
    archive_entry_set_perm(out.e, perm);
    write_header(writer.a, out.e);
    auto read_failure = [&] {
      throw AppError(IoError{archive_text(reader.a, "could not read the entry's data"),
                             archive_code(reader.a)});
    };
    if (is_link) {
      const char* text = archive_entry_symlink(entry);
      std::size_t len = text ? std::strlen(text) : 0;
      if (len > 0 && archive_write_data(writer.a, text, len) < 0) {
        throw AppError(IoError{archive_text(writer.a, "could not write the file"), archive_code(writer.a)});
      }
    } else {
      copy_entry_data(reader.a, writer.a, read_failure);
    }
    finish_entry(writer.a);
    if (canceled()) throw_canceled();
  }
  writer.close();
}

// --- destination ----------------------------------------------------------------------

void prepare_destination(const fs::path& destination) {
  struct stat st;
  if (::lstat(destination.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      if (::unlink(destination.c_str()) != 0) throw_errno(errno);
    } else if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      fs::remove_all(destination, ec);
      if (ec) throw AppError::io(ec);
    } else {
      throw_errno(ENOTDIR);
    }
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) throw AppError::io(ec);
}

}  // namespace

void extract_archive(const fs::path& archive_path, const fs::path& destination,
                     models::PluginPackageFileType file_type,
                     const ExtractCancelCheck& cancel_requested) {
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
  if (ec) throw AppError::io(ec);
  const ExtractCancelCheck never = [] { return false; };
  const ExtractCancelCheck& canceled = cancel_requested ? cancel_requested : never;
  if (file_type == PluginPackageFileType::Zip) {
    extract_zip(archive_path, root, canceled);
  } else {
    extract_tar_xz(archive_path, root, canceled);
  }
}

}  // namespace kestrova::commands
