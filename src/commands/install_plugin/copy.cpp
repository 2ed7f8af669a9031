#include "commands/install_plugin/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "commands/install_plugin/replies.h"
#include "utils/errors.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return to_lossy_utf8(p.native()); }

// The path's components without empty parts (a trailing separator) and "."
// parts, so that "a/./b/" and "a/b" compare equal.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& part : p) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// The components of `p` after `base`, or nothing when `base` is not a
// component-wise prefix of `p`.
std::optional<std::vector<fs::path>> strip_prefix(const fs::path& p, const fs::path& base) {
  std::vector<fs::path> pc = components(p);
  std::vector<fs::path> bc = components(base);
  if (bc.size() > pc.size() || !std::equal(bc.begin(), bc.end(), pc.begin())) return std::nullopt;
  return std::vector<fs::path>(pc.begin() + static_cast<std::ptrdiff_t>(bc.size()), pc.end());
}

// The text of `p` after `base` and one separator, when `base` is a plain
// text prefix of it (the usual case: `p` was built by joining onto `base`).
std::optional<std::string_view> text_after(const fs::path& p, const fs::path& base) {
  std::string_view pt = p.native();
  std::string_view bt = base.native();
  while (bt.size() > 1 && bt.back() == '/') bt.remove_suffix(1);
  if (bt.empty() || pt.size() <= bt.size() + 1 || pt.compare(0, bt.size(), bt) != 0 || pt[bt.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = pt.substr(bt.size() + 1);
  if (rest.front() == '/' || rest.find("/./") != std::string_view::npos || rest.find("//") != std::string_view::npos ||
      rest.rfind("./", 0) == 0 || rest == "." || rest.back() == '/') {
    return std::nullopt;  // leave unusual spellings to the component-wise road
  }
  return rest;
}

// The destination's text relative to the root ("" for the root itself), or
// nothing when it does not lie under the root.
std::optional<std::string> relative_below(const fs::path& destination, const fs::path& root) {
  if (auto fast = text_after(destination, root)) return to_lossy_utf8(*fast);
  auto rest = strip_prefix(destination, root);
  if (!rest) return std::nullopt;
  std::string out;
  for (const fs::path& part : *rest) {
    if (!out.empty()) out += '/';
    out += text_of(part);
  }
  return out;
}

std::string relative_text(const fs::path& destination, const fs::path& root) {
  if (auto below = relative_below(destination, root)) return std::move(*below);
  return text_of(destination);
}

// `base` joined with a relative path as path's operator/ joins them.
void join_into(std::string& out, std::string_view base, std::string_view below) {
  out.assign(base);
  if (below.empty()) return;
  if (!out.empty() && out.back() != '/') out += '/';
  out += below;
}

// Where an overwritten file is saved: its relative text below the backup
// folder. A destination outside the install root keeps its full path below
// the folder (never the destination itself); a ".." that would climb out of
// the folder is refused.
fs::path saved_copy_path(const fs::path& folder, const std::string& relative) {
  fs::path rel = fs::path(relative).lexically_normal().relative_path();
  for (const fs::path& part : rel) {
    if (part == "..") {
      throw AppError::message("the file's path leaves the backup folder");
    }
  }
  if (rel.empty()) throw AppError::message("the file has no name to save it under");
  return folder / rel;
}

std::uint8_t installing_progress(std::size_t n, std::size_t total) {
  // 72 + round(26 n / N), halves away from zero, at most 98.
  std::size_t value = 72 + (52 * n + total) / (2 * total);
  return static_cast<std::uint8_t>(std::min<std::size_t>(value, 98));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports a failure (close can report a failed write).
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

std::atomic<FileCopyMethod> file_copy_method{FileCopyMethod::System};

// Reads and writes until `size` bytes are copied, or to the end when the
// size is not known (0) or the file turns out shorter.
std::error_code copy_by_reading(int in, int out, std::uintmax_t size) {
  thread_local std::vector<char> buffer(128 * 1024);
  std::uintmax_t copied = 0;
  while (size == 0 || copied < size) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      written += w;
    }
    copied += static_cast<std::uintmax_t>(n);
  }
  return {};
}

// The bytes of `in` (a regular file of `size` bytes) into `out`, both at
// their start.
std::error_code copy_bytes(int in, int out, std::uintmax_t size) {
#ifdef __linux__
  if (size > 0 && file_copy_method.load(std::memory_order_relaxed) == FileCopyMethod::System) {
    std::uintmax_t left = size;
    while (left > 0) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, left, 0);
      if (n > 0) {
        left -= static_cast<std::uintmax_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL &&
          errno != EPERM && errno != ETXTBSY) {
        return last_error();
      }
      // Refused by these file systems (or nothing more to read): go on by
      // reading and writing from where the copy stands.
      return copy_by_reading(in, out, 0);
    }
    return {};
  }
#endif
  return copy_by_reading(in, out, size);
}

// An open source file: a regular file (anything else is refused, as the
// platform's file copy refuses it) with its metadata.
std::error_code open_source(const char* path, Fd& fd, struct stat& st) {
  fd.reset(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  return {};
}

// Fills an open destination: the source's permission bits, then its bytes.
std::error_code fill(Fd& out, int in, const struct stat& source) {
  if (::fchmod(out.get(), source.st_mode & 07777) != 0) return last_error();
  if (auto ec = copy_bytes(in, out.get(), static_cast<std::uintmax_t>(source.st_size))) return ec;
  return out.close();
}

// The destination opened for replacing its content (made when missing,
// through a link standing there, as the platform's file copy does).
// Refuses the source itself.
std::error_code open_replacing(const char* path, const struct stat& source, Fd& out) {
  struct stat existing {};
  if (::stat(path, &existing) == 0) {
    if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
      return std::make_error_code(std::errc::file_exists);
    }
    if (!S_ISREG(existing.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  }
  out.reset(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IWUSR));
  if (out.get() < 0) return last_error();
  return {};
}

// Creates the folder and its missing parents, remembering each folder that
// it created. An existing folder is fine; anything else standing there is an
// error.
void create_folder_recording(const fs::path& folder, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  fs::path p = folder;
  std::error_code ec;
  while (!p.empty()) {
    fs::file_status st = fs::status(p, ec);
    if (fs::exists(st)) {
      if (!fs::is_directory(st)) throw AppError::io(std::error_code(EEXIST, std::generic_category()));
      break;
    }
    missing.push_back(p);
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it, ec)) {
      created.push_back(*it);
    } else if (ec) {
      throw AppError::io(ec);
    } else if (!fs::is_directory(*it, ec)) {
      throw AppError::io(std::error_code(EEXIST, std::generic_category()));
    }
  }
}

// The folder part of a path's text, as parent_path() gives it for the paths
// built here ("" when there is none).
std::string_view parent_text(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? path.substr(0, 1) : parent;
}

// Folders known to be there (made or found by this step), so that each is
// looked at once however many files go into it.
class ReadyFolders {
 public:
  bool contains(std::string_view folder) const {
    return folder == last_ || (!folder.empty() && known_.count(std::string(folder)) > 0);
  }
  void add(std::string_view folder) {
    last_.assign(folder);
    known_.insert(last_);
  }

 private:
  std::string last_;
  std::unordered_set<std::string> known_;
};

// Whether destinations exist, for the conflict check: a file in a folder
// that is not there cannot exist, so each missing folder is looked at once
// instead of every file in it.
class Existence {
 public:
  bool file_exists(const std::string& path) {
    const std::string_view folder = parent_text(path);
    if (!folder.empty() && !folder_exists(folder)) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // links followed
  }

 private:
  bool folder_exists(std::string_view folder) {
    if (folder == last_folder_) return last_exists_;
    bool exists;
    if (auto it = folders_.find(std::string(folder)); it != folders_.end()) {
      exists = it->second;
    } else {
      const std::string_view parent = parent_text(folder);
      if (!parent.empty() && parent != folder && !folder_exists(parent)) {
        exists = false;
      } else {
        struct stat st {};
        exists = ::stat(std::string(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      folders_.emplace(std::string(folder), exists);
    }
    last_folder_.assign(folder);
    last_exists_ = exists;
    return exists;
  }

  std::unordered_map<std::string, bool> folders_;
  std::string last_folder_;
  bool last_exists_ = false;
};

// Calls file(below) for every regular file below `folder`, depth first in the
// order the folders list their entries; `below` is the path under `folder`.
// Links are never followed; a folder that may not be read is skipped, and
// any other failure ends the walk with what was found so far.
template <class File>
void walk_regular_files(const fs::path& folder, File&& file) {
  struct Level {
    DIR* dir;
    std::size_t prefix;  // length of its path in `below`
  };
  std::vector<Level> open;
  auto close_all = [&] {
    for (Level& level : open) ::closedir(level.dir);
    open.clear();
  };
  auto enter = [&](int fd, std::size_t prefix) {
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    open.push_back({dir, prefix});
    return true;
  };
  if (!enter(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0)) return;

  std::string below;
  while (!open.empty()) {
    Level& level = open.back();
    errno = 0;
    const dirent* e = ::readdir(level.dir);
    if (!e) {
      const bool failed = errno != 0;
      ::closedir(level.dir);
      open.pop_back();
      if (failed) close_all();
      continue;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    below.resize(level.prefix);
    if (!below.empty()) below += '/';
    below += name;

    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(level.dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      file(std::string_view(below));
    } else if (type == DT_DIR) {
      const int fd = ::openat(::dirfd(level.dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const std::size_t prefix = below.size();
      if (!enter(fd, prefix) && errno != EACCES && errno != ELOOP && errno != ENOTDIR) close_all();
    }
  }
}

bool is_single_name(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// Deletes a folder of install-backups with everything in it, never following
// a link: the folder must lie strictly inside `backups_root`, and no folder on
// the way down to it may be a symbolic link (a link standing at the folder's
// own place is removed as a link).
void remove_backup_folder(const fs::path& folder, const fs::path& backups_root) {
  fs::path root = backups_root.lexically_normal();
  fs::path target = folder.lexically_normal();
  auto rest = strip_prefix(target, root);
  if (!target.is_absolute() || !rest || rest->empty()) return;
  for (const fs::path& part : *rest) {
    if (part == "..") return;
  }
  std::error_code ec;
  fs::path p = root;
  if (fs::is_symlink(fs::symlink_status(p, ec))) return;
  for (std::size_t i = 0; i + 1 < rest->size(); ++i) {
    p /= (*rest)[i];
    if (fs::is_symlink(fs::symlink_status(p, ec))) return;
  }
  fs::remove_all(target, ec);  // removes a link itself, never what it points to
  if (!ec) prune_empty_backup_parents(target, root);
}

}  // namespace

fs::path install_backups_root(const AppHandle& app) { return app.folders.data / "install-backups"; }

void prune_empty_backup_parents(const fs::path& removed, const fs::path& backups_root) noexcept {
  const fs::path root = backups_root.lexically_normal();
  fs::path folder = removed.lexically_normal().parent_path();
  // rmdir removes a folder only when it is empty, and never through a link.
  for (auto rest = strip_prefix(folder, root); rest && !rest->empty(); rest = strip_prefix(folder, root)) {
    if (std::find(rest->begin(), rest->end(), fs::path("..")) != rest->end()) return;
    if (::rmdir(folder.c_str()) != 0) return;
    folder = folder.parent_path();
  }
}

void prune_empty_backup_folders(const AppHandle& app) noexcept {
  if (app.folders.data.empty()) return;
  const fs::path root = install_backups_root(app);
  std::error_code ec;
  for (fs::directory_iterator plugins(root, ec), end; !ec && plugins != end; plugins.increment(ec)) {
    std::error_code entry_ec;
    if (!plugins->is_directory(entry_ec) || plugins->is_symlink(entry_ec)) continue;
    // A backup folder of an install goes only when nothing at all is in it.
    for (fs::directory_iterator backup(plugins->path(), entry_ec); !entry_ec && backup != end;
         backup.increment(entry_ec)) {
      std::error_code backup_ec;
      if (backup->is_directory(backup_ec) && !backup->is_symlink(backup_ec)) ::rmdir(backup->path().c_str());
    }
    ::rmdir(plugins->path().c_str());
  }
}

fs::path create_backup_folder(const AppHandle& app, std::string_view plugin_id) {
  if (app.folders.data.empty()) throw AppError(ShellError{"no application data folder"});
  if (!is_single_name(plugin_id)) {
    throw AppError::message(fmt::format("the plugin id \"{}\" cannot name a folder", plugin_id));
  }
  const fs::path plugin_folder = install_backups_root(app) / std::string(plugin_id);
  std::error_code ec;
  fs::create_directories(plugin_folder, ec);
  if (ec) throw AppError::io(ec);
  const std::string stamp = file_stamp_utc(app.clock->now());
  bool recreated = false;
  for (int n = 1; n <= 1000; ++n) {
    fs::path candidate = plugin_folder / (n == 1 ? stamp : fmt::format("{}-{}", stamp, n));
    if (fs::create_directory(candidate, ec)) return candidate;
    // The plugin's folder may have just been pruned as empty (a clean-up
    // running at the same time): make it once more.
    if (ec == std::errc::no_such_file_or_directory && !recreated) {
      recreated = true;
      fs::create_directories(plugin_folder, ec);
      if (!ec && fs::create_directory(candidate, ec)) return candidate;
    }
    if (ec) throw AppError::io(ec);
  }
  throw AppError::io(std::error_code(EEXIST, std::generic_category()));
}

// --- the compact list -------------------------------------------------------------------

const CopyList::Root& CopyList::root_of(std::size_t i) const {
  auto it = std::upper_bound(roots_.begin(), roots_.end(), i,
                             [](std::size_t index, const Root& root) { return index < root.first; });
  return *(it - 1);
}

std::string_view CopyList::below(std::size_t i) const {
  const std::size_t start = i == 0 ? 0 : below_end_[i - 1];
  return std::string_view(below_).substr(start, below_end_[i] - start);
}

void CopyList::paths_into(std::size_t i, std::string& source, std::string& destination) const {
  const Root& root = root_of(i);
  const std::string_view rest = below(i);
  join_into(source, root.source, rest);
  join_into(destination, root.destination, rest);
}

std::string CopyList::source(std::size_t i) const {
  std::string out;
  join_into(out, root_of(i).source, below(i));
  return out;
}

std::string CopyList::destination(std::size_t i) const {
  std::string out;
  join_into(out, root_of(i).destination, below(i));
  return out;
}

std::string CopyList::relative(std::size_t i) const {
  const Root& root = root_of(i);
  if (!root.folder) return root.relative;
  std::string rest = to_lossy_utf8(below(i));
  if (root.relative.empty()) return rest;
  return root.relative + "/" + rest;
}

CopyEntry CopyList::entry(std::size_t i) const { return {source(i), destination(i), relative(i)}; }

void CopyList::drop_empty_folder() {
  if (!roots_.empty() && roots_.back().folder && roots_.back().first == size()) roots_.pop_back();
}

void CopyList::add_file(std::string source, std::string destination, std::string relative) {
  drop_empty_folder();
  roots_.push_back({std::move(source), std::move(destination), std::move(relative), false, size()});
  below_end_.push_back(static_cast<std::uint32_t>(below_.size()));
}

void CopyList::add_folder(std::string source, std::string destination, std::string relative) {
  drop_empty_folder();
  roots_.push_back({std::move(source), std::move(destination), std::move(relative), true, size()});
}

void CopyList::add_below(std::string_view below) {
  if (below_.size() + below.size() > UINT32_MAX || size() >= UINT32_MAX) {
    throw AppError::message("the package holds too many files to copy");
  }
  below_ += below;
  below_end_.push_back(static_cast<std::uint32_t>(below_.size()));
}

void CopyList::find_repeats() {
  drop_empty_folder();
  repeats_.clear();
  // Two entries can share a destination only when one operation's
  // destination starts with the other's (or equals it); only the entries of
  // such operations are compared.
  std::vector<std::size_t> order(roots_.size());
  for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return roots_[a].destination < roots_[b].destination; });
  std::vector<bool> overlapping(roots_.size(), false);
  std::vector<std::size_t> open;  // roots whose destination starts the current one
  for (std::size_t r : order) {
    const std::string& text = roots_[r].destination;
    while (!open.empty() && text.compare(0, roots_[open.back()].destination.size(), roots_[open.back()].destination) != 0) {
      open.pop_back();
    }
    if (!open.empty()) {
      overlapping[r] = true;
      for (std::size_t o : open) overlapping[o] = true;
    }
    open.push_back(r);
  }
  if (std::find(overlapping.begin(), overlapping.end(), true) == overlapping.end()) return;

  std::unordered_set<std::string> seen;
  std::string source;
  std::string destination;
  for (std::size_t r = 0; r < roots_.size(); ++r) {
    if (!overlapping[r]) continue;
    const std::size_t last = r + 1 < roots_.size() ? roots_[r + 1].first : size();
    for (std::size_t i = roots_[r].first; i < last; ++i) {
      paths_into(i, source, destination);
      if (!seen.insert(destination).second) {
        repeats_.resize(size(), false);
        repeats_[i] = true;
      }
    }
  }
}

std::shared_ptr<const CopyList> CopyList::of(const std::vector<CopyEntry>& entries) {
  auto list = std::make_shared<CopyList>();
  for (const CopyEntry& e : entries) list->add_file(e.source.native(), e.destination.native(), e.relative);
  list->find_repeats();
  return list;
}

// --- collecting ----------------------------------------------------------------------------

std::shared_ptr<const CopyList> collect_copy_list(const std::vector<InstallCopyOperation>& operations,
                                                  const fs::path& install_root) {
  auto list = std::make_shared<CopyList>();
  std::string destination;
  for (const InstallCopyOperation& op : operations) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(op.source, ec);
    if (ec) continue;
    if (fs::is_regular_file(st)) {
      list->add_file(op.source.native(), op.destination.native(), relative_text(op.destination, install_root));
      continue;
    }
    if (!fs::is_directory(st)) continue;  // links, missing sources and special files

    if (auto relative = relative_below(op.destination, install_root)) {
      // Below the root: every file's relative text is the folder's and its path below it.
      list->add_folder(op.source.native(), op.destination.native(), std::move(*relative));
      walk_regular_files(op.source, [&](std::string_view below) { list->add_below(below); });
    } else {
      // Elsewhere: each file's own text decides (a file may still land under the root).
      std::string source;
      walk_regular_files(op.source, [&](std::string_view below) {
        join_into(source, op.source.native(), below);
        join_into(destination, op.destination.native(), below);
        list->add_file(source, destination, relative_text(fs::path(destination), install_root));
      });
    }
  }
  list->find_repeats();
  return list;
}

std::vector<CopyEntry> collect_copy_entries(const std::vector<InstallCopyOperation>& operations,
                                            const fs::path& install_root) {
  const auto list = collect_copy_list(operations, install_root);
  std::vector<CopyEntry> entries;
  entries.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) entries.push_back(list->entry(i));
  return entries;
}

// --- copying one file ----------------------------------------------------------------------

void set_file_copy_method(FileCopyMethod method) { file_copy_method.store(method); }

void copy_file_replacing(const fs::path& from, const fs::path& to) {
  Fd in;
  struct stat source {};
  if (auto ec = open_source(from.c_str(), in, source)) throw AppError::io(ec);
  Fd out;
  if (auto ec = open_replacing(to.c_str(), source, out)) throw AppError::io(ec);
  if (auto ec = fill(out, in.get(), source)) throw AppError::io(ec);
}

// --- rollback ----------------------------------------------------------------------------

std::string build_rollback_message(std::string_view base, const std::vector<std::string>& texts) {
  if (texts.empty()) return fmt::format("{} Changes from this run were rolled back.", base);
  return fmt::format(
      "{} Kestrova attempted to roll back the changes from this run, but some items still need "
      "manual attention: {}",
      base, fmt::join(texts, " | "));
}

std::vector<std::string> rollback_copy_session(const CopySessionOutcome& outcome) {
  std::vector<std::string> problems;
  std::error_code ec;
  for (std::size_t k = outcome.created_paths.size(); k-- > 0;) {
    fs::remove(outcome.created_paths[k], ec);
  }
  // Only folders this step made, deepest (latest) first, and only when empty.
  for (auto it = outcome.created_folders.rbegin(); it != outcome.created_folders.rend(); ++it) {
    ::rmdir(it->c_str());
  }
  for (std::size_t k = outcome.overwritten.size(); k-- > 0;) {
    const OverwrittenFile file = outcome.overwritten[k];
    const fs::path parent = file.destination.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
      problems.push_back(fmt::format("Could not recreate {} before restoring backup: {}",
                                     text_of(parent), AppError::io(ec).display()));
      continue;
    }
    try {
      copy_file_replacing(file.backup, file.destination);
    } catch (const AppError& e) {
      problems.push_back(fmt::format("Could not restore {} from backup: {}", file.relative, e.display()));
    }
  }
  if (outcome.backup_folder) {
    const fs::path& folder = *outcome.backup_folder;
    // The folder is install-backups/<plugin id>/<time>; never anything else.
    fs::path backups_root = folder.parent_path().parent_path();
    if (backups_root.filename() == "install-backups") remove_backup_folder(folder, backups_root);
  }
  return problems;
}

// --- the copy step -------------------------------------------------------------------------

CopyResult copy_entries(const AppHandle& app, std::string_view plugin_id,
                        std::string_view plugin_name, const std::vector<CopyEntry>& entries,
                        bool overwrite, std::string_view target_label,
                        const std::atomic<bool>& cancel_flag) {
  return copy_entries(app, plugin_id, plugin_name, CopyList::of(entries), overwrite, target_label, cancel_flag);
}

CopyResult copy_entries(const AppHandle& app, std::string_view plugin_id,
                        std::string_view plugin_name, std::shared_ptr<const CopyList> files,
                        bool overwrite, std::string_view target_label,
                        const std::atomic<bool>& cancel_flag) {
  const CopyList& list = *files;
  if (list.empty()) {
    return failure_response(plugin_id, "EMPTY_PACKAGE",
                            fmt::format("{} did not contain any installable files.", plugin_name), app);
  }

  std::string source;
  std::string destination;
  if (!overwrite) {
    std::vector<std::string> conflicts;
    Existence existence;
    for (std::size_t i = 0; i < list.size(); ++i) {
      list.paths_into(i, source, destination);
      if (existence.file_exists(destination)) conflicts.push_back(list.relative(i));
    }
    if (!conflicts.empty()) {
      models::InstallResponse reply;
      reply.success = false;
      reply.code = "FILE_CONFLICT";
      reply.message = fmt::format("Installing {} would overwrite files that already exist in {}.",
                                  plugin_name, target_label);
      reply.conflicts = std::move(conflicts);
      return reply;
    }
  }

  CopySessionOutcome outcome;
  outcome.copied = FileList<std::string>([files](std::size_t i) { return files->relative(i); });
  outcome.created = FileList<std::string>([files](std::size_t i) { return files->relative(i); });
  outcome.created_paths = FileList<fs::path>([files](std::size_t i) { return fs::path(files->destination(i)); });
  ReadyFolders ready;
  auto rolled_back = [&](std::string_view code, std::string base) {
    std::vector<std::string> problems = rollback_copy_session(outcome);
    return failure_response(plugin_id, code, build_rollback_message(base, problems), app);
  };
  auto copy_failed = [&](std::error_code ec) {
    return rolled_back("INSTALL_FAILED", fmt::format("Could not copy the downloaded files into {}: {}", target_label,
                                                     AppError::io(ec).display()));
  };
  const std::string message = fmt::format("Installing {}", plugin_name);

  const std::size_t total = list.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (cancel_flag.load()) {
      std::vector<std::string> problems = rollback_copy_session(outcome);
      return canceled_response(
          plugin_id,
          build_rollback_message("The install was canceled before all files were copied.", problems),
          app);
    }
    list.paths_into(i, source, destination);

    try {
      const std::string_view parent = parent_text(destination);
      if (!parent.empty() && !ready.contains(parent)) {
        create_folder_recording(fs::path(parent), outcome.created_folders);
        ready.add(parent);
      }
    } catch (const AppError& e) {
      return rolled_back("INSTALL_FAILED", fmt::format("Could not create the install directory: {}",
                                                       e.display()));
    }

    // A destination that an earlier entry of this step wrote is this step's
    // own copy: it is replaced, neither saved again (the first saved copy
    // holds the file as it was) nor counted as created.
    const bool ours = list.repeats_earlier(i);
    bool existed = false;
    Fd out;
    if (!ours) {
      out.reset(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IWUSR));
      if (out.get() < 0) {
        if (errno != EEXIST) return copy_failed(last_error());
        struct stat st {};
        existed = ::stat(destination.c_str(), &st) == 0;  // a dangling link is written through
      }
    }
    const bool made_here = out.get() >= 0;
    auto undo_made = [&] {
      if (made_here) ::unlink(destination.c_str());
    };

    if (existed) {
      if (!outcome.backup_folder) {
        try {
          outcome.backup_folder = create_backup_folder(app, plugin_id);
        } catch (const AppError& e) {
          std::string base =
              fmt::format("Could not create a safe backup workspace before overwriting files in {}: {}",
                          target_label, e.display());
          // Files of earlier entries are put back too; the sentence is added
          // only when there was something to put back.
          if (outcome.copied.empty()) return failure_response(plugin_id, "BACKUP_FAILED", base, app);
          return rolled_back("BACKUP_FAILED", std::move(base));
        }
        outcome.overwritten = FileList<OverwrittenFile>([files, folder = *outcome.backup_folder](std::size_t i) {
          std::string relative = files->relative(i);
          fs::path saved = saved_copy_path(folder, relative);
          return OverwrittenFile{fs::path(files->destination(i)), std::move(saved), std::move(relative)};
        });
      }
      std::string relative = list.relative(i);
      try {
        fs::path saved = saved_copy_path(*outcome.backup_folder, relative);
        std::error_code ec;
        fs::create_directories(saved.parent_path(), ec);
        if (ec) throw AppError::io(ec);
        copy_file_replacing(fs::path(destination), saved);
        outcome.overwritten.push_entry(i);
      } catch (const AppError& e) {
        return rolled_back("BACKUP_FAILED", fmt::format("Could not back up {} before overwriting it: {}",
                                                        relative, e.display()));
      }
    }

    Fd in;
    struct stat source_st {};
    if (auto ec = open_source(source.c_str(), in, source_st)) {
      undo_made();
      return copy_failed(ec);
    }
    if (!made_here) {
      if (auto ec = open_replacing(destination.c_str(), source_st, out)) return copy_failed(ec);
    }
    if (auto ec = fill(out, in.get(), source_st)) {
      undo_made();
      return copy_failed(ec);
    }

    if (!existed && !ours) {
      outcome.created_paths.push_entry(i);
      outcome.created.push_entry(i);
    }
    outcome.copied.push_entry(i);

    const std::size_t n = i + 1;
    emit_progress(app, plugin_id, "installing", installing_progress(n, total), message,
                  fmt::format("Copied {} of {} files into {}.", n, total, target_label), false);
  }
  return outcome;
}

std::optional<models::InstallResponse> cancel_after_copy(const AppHandle& app,
                                                         std::string_view plugin_id,
                                                         const CopySessionOutcome& outcome,
                                                         const std::atomic<bool>& cancel_flag,
                                                         std::string_view message) {
  if (!cancel_flag.load()) return std::nullopt;
  std::vector<std::string> problems = rollback_copy_session(outcome);
  return canceled_response(plugin_id, build_rollback_message(message, problems), app);
}

void cleanup_previous_backup(const AppHandle& app,
                             const std::optional<models::InstalledPluginRecord>& previous,
                             const std::optional<std::string>& new_backup_root) {
  if (!previous || !previous->backup) return;
  const std::string& old_root = previous->backup->backup_root;
  if (new_backup_root && *new_backup_root == old_root) return;
  if (app.folders.data.empty()) return;
  remove_backup_folder(fs::path(old_root), install_backups_root(app));
}

}  // namespace kestrova::commands
