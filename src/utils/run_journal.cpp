/*
 * Keeps a record of a run as an append-only file of tab-separated lines, and finds the files of
 * runs that ended without finishing. begin creates and locks the file and writes a head line; add
 * collects records in memory, flush writes them and pushes them to storage, and finish deletes the
 * file. A file still present and no longer locked is taken for an interrupted run, and
 * unfinished_journals hands it over with the lock held.
 */
#include "utils/run_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/storage_flush.h"

namespace kestrova::journal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "kestrova-journal";
constexpr std::string_view kVersion = "1";
constexpr std::string_view kSuffix = ".journal";

std::error_code last_error() { return {errno, std::generic_category()}; }

// Tab and newline separate fields and records, so a field must not contain them raw; '%' is
// escaped too, or a literal %09 would come back as a tab. That text is written as %2509 and read
// back unchanged.
void escape_into(std::string& out, std::string_view field) {
  if (field.find_first_of("%\t\n\r") == std::string_view::npos) {
    out += field;
    return;
  }
  for (char c : field) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out += c;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Both digits must lie inside the field and be hex; otherwise the '%' is kept as it is. For
    // %25, hi is 2 and lo is 5, giving 37, the '%' itself.
    if (field[i] == '%' && i + 2 < field.size()) {
      const int hi = hex_value(field[i + 1]);
      const int lo = hex_value(field[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // Splitting comes before unescaping, so a %09 inside a field does not cut it in two. An empty
    // line still yields one empty field, which parse_records needs when it takes the front one as
    // the tag.
    fields.push_back(unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// A folder's new or removed entry reaches the storage device.
void flush_folder(const fs::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  storage::flush_to_storage(fd);
  ::close(fd);
}

bool is_journal_name(const std::string& name) {
  return name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
         name.front() != '.';
}

// A subject in a file name: letters, digits, '-', '_' and '.' kept, the rest
// '_' (the head line holds the subject as it is).
std::string name_part(std::string_view subject) {
  std::string out;
  // Counted in bytes: a two-byte UTF-8 letter becomes two underscores. Different subjects can give
  // the same part; the random part of the file name tells them apart.
  for (char c : subject.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    out += plain ? c : '_';
  }
  return out;
}

}  // namespace

fs::path journals_folder(const fs::path& data_folder) { return data_folder / "journals"; }

std::unique_ptr<Writer> Writer::begin(const fs::path& data_folder, std::string_view kind, std::string_view subject) {
  const fs::path folder = journals_folder(data_folder);
  std::error_code ec;
  const bool made = fs::create_directories(folder, ec);
  if (ec) throw AppError::io(ec, "Could not create the journal folder " + to_lossy_utf8(folder.native()));
  if (made) flush_folder(folder.parent_path());

  std::unique_ptr<Writer> writer(new Writer());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = folder / (std::string(kind) + "-" + name_part(subject) + "-" + fs_safety::random_name(6) +
                                   std::string(kSuffix));
    // O_EXCL refuses a name that exists, so another run's journal is never opened here; a clash
    // only leads to a new random name, for up to 100 tries.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw AppError::io(last_error(), "Could not create the journal " + to_lossy_utf8(candidate.native()));
    }
    // Taken at once, so a start-up never reads it while this run goes on.
    ::flock(fd, LOCK_EX);
    writer->fd_ = fd;
    writer->path_ = std::move(candidate);
    break;
  }
  if (writer->fd_ < 0) {
    throw AppError::io(std::make_error_code(std::errc::file_exists),
                       "Could not create a journal in " + to_lossy_utf8(folder.native()));
  }
  // These are the four fields parse_records expects in the head line. They are flushed before the
  // caller gets the writer; if that fails, finish takes the file away again.
  writer->add(kMagic, {kVersion, kind, subject});
  try {
    writer->flush();
  } catch (...) {
    writer->finish();
    throw;
  }
  flush_folder(folder);
  return writer;
}

Writer::~Writer() {
  // Closes without deleting or flushing: the journal stays to be found, and records added since
  // the last flush are lost.
  if (fd_ >= 0) ::close(fd_);
}

void Writer::add(std::string_view tag, std::initializer_list<std::string_view> fields) {
  escape_into(buffer_, tag);
  for (std::string_view field : fields) {
    buffer_ += '\t';
    escape_into(buffer_, field);
  }
  buffer_ += '\n';
}

void Writer::flush() {
  if (fd_ < 0) return;
  std::size_t written = 0;
  while (written < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io(last_error(), "Could not write the journal " + to_lossy_utf8(path_.native()));
    }
    written += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  if (storage::flush_to_storage(fd_) != 0) {
    throw AppError::io(last_error(), "Could not write the journal " + to_lossy_utf8(path_.native()));
  }
}

void Writer::finish() noexcept {
  // The name goes while the descriptor, and with it the lock, is still open. The -1 then makes a
  // second finish, a later flush and the destructor do nothing.
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  flush_folder(path_.parent_path());
}

// --- reading -----------------------------------------------------------------------------

std::vector<Record> parse_records(std::string_view text, std::string* kind, std::string* subject) {
  std::vector<Record> records;
  bool head = true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a torn last line is not a record
    std::vector<std::string> fields = split_fields(text.substr(start, end - start));
    start = end + 1;
    if (head) {
      // An unknown head or version gives no records at all and leaves kind and subject untouched,
      // so a format that is not understood is not read half-way.
      if (fields.size() != 4 || fields[0] != kMagic || fields[1] != kVersion) return {};
      if (kind) *kind = fields[2];
      if (subject) *subject = fields[3];
      head = false;
      continue;
    }
    Record record;
    record.tag = std::move(fields.front());
    record.fields.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    records.push_back(std::move(record));
  }
  return records;
}

Unfinished::~Unfinished() {
  if (fd_ >= 0) ::close(fd_);
}

Unfinished::Unfinished(Unfinished&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      kind_(std::move(other.kind_)),
      subject_(std::move(other.subject_)),
      records_(std::move(other.records_)) {
  // Only one object may own the descriptor, or the first destructor would close it, and end the
  // lock, under the other.
  other.fd_ = -1;
}

Unfinished& Unfinished::operator=(Unfinished&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    kind_ = std::move(other.kind_);
    subject_ = std::move(other.subject_);
    records_ = std::move(other.records_);
    other.fd_ = -1;
  }
  return *this;
}

void Unfinished::remove() noexcept {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  flush_folder(path_.parent_path());
}

std::vector<Unfinished> unfinished_journals(const fs::path& data_folder) {
  std::vector<Unfinished> out;
  if (data_folder.empty()) return out;
  const fs::path folder = journals_folder(data_folder);
  struct Found {
    fs::path path;
    struct timespec modified;
  };
  std::vector<Found> found;
  std::error_code ec;
  // A missing folder sets ec, so the loop is not entered and the result is empty; a later error
  // ends the listing with what was found by then.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_journal_name(name)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so symbolic links are skipped; O_NOFOLLOW below refuses one
    // put in its place since.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
#ifdef __APPLE__
    found.push_back({it->path(), st.st_mtimespec});
#else
    found.push_back({it->path(), st.st_mtim});
#endif
  }
  // Oldest last write first; equal times fall back to the path, so the order is fixed.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.path < b.path;
  });
  for (const Found& f : found) {
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its run still goes on
      ::close(fd);
      continue;
    }
    std::string text;
    char buffer[64 * 1024];
    bool failed = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (failed) {
      ::close(fd);
      continue;
    }
    // The object owns the descriptor from here, so a throw while parsing still closes it. The lock
    // stays with it, and a second call skips this journal meanwhile. A file with a bad head is
    // returned too, without records, and can be removed like the others.
    Unfinished journal(f.path, fd);
    journal.records_ = parse_records(text, &journal.kind_, &journal.subject_);
    out.push_back(std::move(journal));
  }
  return out;
}

}  // namespace kestrova::journal
