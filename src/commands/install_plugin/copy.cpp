#include "commands/install_plugin/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "commands/install_plugin/replies.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return to_lossy_utf8(p.native()); }

// The text of `p` after `base` and one separator, when `base` is a plain
// text prefix of it (the usual case: `p` was built by joining onto `base`).
std::optional<std::string_view> text_after(const fs::path& p, const fs::path& base) {
  std::string_view bt = base.native();
  while (bt.size() > 1 && bt.back() == '/') bt.remove_suffix(1);
  const auto below = fs_safety::text_below(p.native(), bt);
  if (!below || below->empty()) return std::nullopt;
  std::string_view rest = *below;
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
  auto rest = fs_safety::below(destination, root);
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
std::error_code fill(int out, int in, const struct stat& source) {
  if (::fchmod(out, source.st_mode & 07777) != 0) return last_error();
  return copy_bytes(in, out, static_cast<std::uintmax_t>(source.st_size));
}

// Writes the source's bytes beside `path` and renames them over it, so that
// what stands at `path` stays whole until the new file is complete; a link
// standing there is replaced, never written through. Refuses the source
// itself and a folder.
std::error_code write_replacing(const char* path, int in, const struct stat& source) {
  struct stat existing {};
  if (::lstat(path, &existing) == 0) {
    if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
      return std::make_error_code(std::errc::file_exists);
    }
    if (S_ISDIR(existing.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  }
  fs_safety::ReplacingFile out;
  if (auto ec = out.open(path)) return ec;
  if (auto ec = fill(out.fd(), in, source)) return ec;
  return out.commit();
}

// Whether two files hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.get() < 0 || fb.get() < 0) return false;
  std::vector<char> ba(64 * 1024);
  std::vector<char> bb(64 * 1024);
  for (;;) {
    const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
    if (na < 0) return false;
    ssize_t got = 0;
    while (got < na) {
      const ssize_t nb = ::read(fb.get(), bb.data() + got, static_cast<std::size_t>(na - got));
      if (nb <= 0) return false;
      got += nb;
    }
    if (na == 0) {
      char extra;
      return ::read(fb.get(), &extra, 1) == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
  }
}

// The text of a symbolic link.
std::optional<std::string> link_text(const char* path) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path, text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Creates the folder and its missing parents, remembering each folder that
// it created. An existing folder is fine; anything else standing there is an
// error.
void create_folder_recording(const fs::path& folder, std::vector<fs::path>& created,
                             const std::function<void(const fs::path&)>& before_making = {}) {
  std::vector<fs::path> missing;
  fs::path p = folder;
  std::error_code ec;
  while (!p.empty()) {
    fs::file_status st = fs::status(p, ec);
    if (fs::exists(st)) {
      if (!fs::is_directory(st)) {
        throw AppError::io_at(std::error_code(EEXIST, std::generic_category()), "Could not create the folder", p);
      }
      break;
    }
    missing.push_back(p);
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (before_making) before_making(*it);
    if (fs::create_directory(*it, ec)) {
      created.push_back(*it);
    } else if (ec) {
      throw AppError::io_at(ec, "Could not create the folder", *it);
    } else if (!fs::is_directory(*it, ec)) {
      throw AppError::io_at(std::error_code(EEXIST, std::generic_category()), "Could not create the folder", *it);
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

// What stands at the destinations, for the conflict check. Below the
// install root every folder is looked at with lstat, so that a link the user
// put where the plan puts a folder is found instead of followed; a file in a
// folder that is not there cannot exist, so each missing folder is looked at
// once instead of every file in it.
class DestinationProbe {
 public:
  enum class Kind { Missing, Folder, Link, Other };
  struct State {
    Kind kind = Kind::Missing;
    std::string link;  // the link on the way (Kind::Link)
  };

  // The state of `folder`; below `base` (the install root, "" when the
  // destination does not lie under it) links are not followed.
  const State& folder(std::string_view folder, std::string_view base) {
    if (folder == last_folder_) return last_state_;
    State state;
    if (auto it = folders_.find(std::string(folder)); it != folders_.end()) {
      state = it->second;
    } else {
      const bool below_base = fs_safety::text_below(folder, base).has_value();
      const std::string_view parent = parent_text(folder);
      const State* above = nullptr;
      if (!parent.empty() && parent != folder) above = &this->folder(parent, below_base ? base : std::string_view{});
      if (above && above->kind != Kind::Folder) {
        state = *above;
      } else {
        struct stat st {};
        const std::string text(folder);
        const int r = below_base ? ::lstat(text.c_str(), &st) : ::stat(text.c_str(), &st);
        if (r != 0) {
          state.kind = errno == ENOENT ? Kind::Missing : Kind::Other;
        } else if (S_ISLNK(st.st_mode)) {
          state.kind = Kind::Link;
          state.link = text;
        } else {
          state.kind = S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
        }
      }
      folders_.emplace(std::string(folder), state);
    }
    last_folder_.assign(folder);
    last_state_ = std::move(state);
    return last_state_;
  }

 private:
  std::unordered_map<std::string, State> folders_;
  std::string last_folder_;
  State last_state_;
};

// Calls file(below, is_link) for every regular file below `folder`, and for
// every symbolic link whose text stays inside `folder`, depth first in the
// order the folders list their entries; `below` is the path under `folder`.
// Links are never followed; the Finder's metadata files are left out; a
// folder that may not be read is skipped, and any other failure ends the
// walk with what was found so far.
template <class File>
void walk_files(const fs::path& folder, File&& file) {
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
    if (name == "." || name == ".." || fs_safety::is_mac_metadata(name)) continue;
    below.resize(level.prefix);
    if (!below.empty()) below += '/';
    below += name;

    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(level.dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      file(std::string_view(below), false);
    } else if (type == DT_LNK) {
      char text[PATH_MAX];
      const ssize_t n = ::readlinkat(::dirfd(level.dir), e->d_name, text, sizeof text);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof text &&
          fs_safety::link_stays_inside(below, std::string_view(text, static_cast<std::size_t>(n)))) {
        file(std::string_view(below), true);
      }
    } else if (type == DT_DIR) {
      const int fd = ::openat(::dirfd(level.dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const std::size_t prefix = below.size();
      if (!enter(fd, prefix) && errno != EACCES && errno != ELOOP && errno != ENOTDIR) close_all();
    }
  }
}

// Deletes a folder of install-backups with everything in it, never following
// a link: the folder must lie strictly inside `backups_root`, and no folder on
// the way down to it may be a symbolic link (a link standing at the folder's
// own place is removed as a link).
void remove_backup_folder(const fs::path& folder, const fs::path& backups_root) {
  const fs::path root = backups_root.lexically_normal();
  const fs::path target = folder.lexically_normal();  // "x/." stays "x/": what x leads to
  if (!target.is_absolute()) return;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  if (fs_safety::remove_inside(target, root, ec)) prune_empty_backup_parents(target, root);
}

}  // namespace

fs::path install_backups_root(const AppHandle& app) { return app.folders.data / "install-backups"; }

void remove_install_backup(const AppHandle& app, const fs::path& folder) {
  if (app.folders.data.empty()) return;
  remove_backup_folder(folder, install_backups_root(app));
}

void prune_empty_backup_parents(const fs::path& removed, const fs::path& backups_root) noexcept {
  const fs::path root = backups_root.lexically_normal();
  std::error_code ec;
  fs_safety::prune_empty_folders(removed.lexically_normal().parent_path(), root, ec);
}

void prune_empty_backup_folders(const AppHandle& app) noexcept {
  if (app.folders.data.empty()) return;
  const fs::path root = install_backups_root(app);
  std::error_code ec;
  for (fs::directory_iterator plugins(root, ec), end; !ec && plugins != end; plugins.increment(ec)) {
    std::error_code entry_ec;
    if (!plugins->is_directory(entry_ec) || plugins->is_symlink(entry_ec)) continue;
    // A backup folder of an install goes only when nothing at all is in it,
    // and the plugin's folder only when no backup is left in it.
    std::vector<fs::path> backups;
    for (fs::directory_iterator backup(plugins->path(), entry_ec); !entry_ec && backup != end;
         backup.increment(entry_ec)) {
      backups.push_back(backup->path());
    }
    for (const fs::path& backup : backups) fs_safety::prune_empty_folders(backup, root, entry_ec);
    fs_safety::prune_empty_folders(plugins->path(), root, entry_ec);
  }
}

fs::path create_backup_folder(const AppHandle& app, std::string_view plugin_id) {
  if (app.folders.data.empty()) throw AppError(ShellError{"no application data folder"});
  if (!fs_safety::is_plain_name(plugin_id)) {
    throw AppError::message(fmt::format("the plugin id \"{}\" cannot name a folder", plugin_id));
  }
  const fs::path plugin_folder = install_backups_root(app) / std::string(plugin_id);
  std::error_code ec;
  fs::create_directories(plugin_folder, ec);
  if (ec) throw AppError::io_at(ec, "Could not create the folder", plugin_folder);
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
    if (ec) throw AppError::io_at(ec, "Could not create the folder", candidate);
  }
  throw AppError::io_at(std::error_code(EEXIST, std::generic_category()), "Could not create a backup folder in",
                        plugin_folder);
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

CopyEntry CopyList::entry(std::size_t i) const { return {source(i), destination(i), relative(i), is_link(i)}; }

void CopyList::drop_empty_folder() {
  if (!roots_.empty() && roots_.back().folder && roots_.back().first == size()) roots_.pop_back();
}

void CopyList::add_file(std::string source, std::string destination, std::string relative, bool link) {
  drop_empty_folder();
  std::string base = base_of(destination, relative, false);
  roots_.push_back({std::move(source), std::move(destination), std::move(relative), std::move(base), false, size()});
  below_end_.push_back(static_cast<std::uint32_t>(below_.size()));
  mark_link(link);
}

void CopyList::add_folder(std::string source, std::string destination, std::string relative) {
  drop_empty_folder();
  std::string base = base_of(destination, relative, true);
  roots_.push_back({std::move(source), std::move(destination), std::move(relative), std::move(base), true, size()});
}

void CopyList::add_below(std::string_view below, bool link) {
  if (below_.size() + below.size() > UINT32_MAX || size() >= UINT32_MAX) {
    throw AppError::message("the package holds too many files to copy");
  }
  below_ += below;
  below_end_.push_back(static_cast<std::uint32_t>(below_.size()));
  mark_link(link);
}

void CopyList::mark_link(bool link) {
  if (link && links_.size() < size()) links_.resize(size(), false);
  if (!links_.empty()) links_.resize(size(), false);
  if (link) links_[size() - 1] = true;
}

std::string CopyList::base_of(const std::string& destination, const std::string& relative, bool folder) {
  // The install root is the destination without its relative text; a
  // destination that does not lie under the root has none.
  if (folder && relative.empty()) return destination;
  if (relative.empty() || relative == destination || destination.size() <= relative.size() + 1) return {};
  const std::size_t cut = destination.size() - relative.size();
  if (destination.compare(cut, relative.size(), relative) != 0 || destination[cut - 1] != '/') return {};
  std::string base = destination.substr(0, cut - 1);
  return base.empty() ? std::string("/") : base;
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
  for (const CopyEntry& e : entries) list->add_file(e.source.native(), e.destination.native(), e.relative, e.link);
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
      walk_files(op.source, [&](std::string_view below, bool link) { list->add_below(below, link); });
    } else {
      // Elsewhere: each file's own text decides (a file may still land under the root).
      std::string source;
      walk_files(op.source, [&](std::string_view below, bool link) {
        join_into(source, op.source.native(), below);
        join_into(destination, op.destination.native(), below);
        list->add_file(source, destination, relative_text(fs::path(destination), install_root), link);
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
  if (auto ec = open_source(from.c_str(), in, source)) throw AppError::io_at(ec, "Could not read", from);
  if (auto ec = write_replacing(to.c_str(), in.get(), source)) throw AppError::io_at(ec, "Could not write to", to);
}

namespace {

// Puts a saved copy back over its destination: a saved link as a link; a
// saved file by renaming it back where both lie on one file system (which
// needs no space), else by writing it beside the destination and renaming it
// over, after which the bytes are compared. The destination is never
// truncated in place. Throws AppError.
void restore_saved(const fs::path& saved, const fs::path& destination) {
  struct stat st {};
  if (::lstat(saved.c_str(), &st) != 0) throw AppError::io_at(last_error(), "Could not read", saved);
  if (S_ISLNK(st.st_mode)) {
    auto text = link_text(saved.c_str());
    if (!text) throw AppError::io_at(last_error(), "Could not read", saved);
    if (auto ec = fs_safety::replace_with_link(destination, *text)) {
      throw AppError::io_at(ec, "Could not write to", destination);
    }
    return;
  }
  struct stat at {};
  if (::lstat(destination.c_str(), &at) == 0 && S_ISDIR(at.st_mode)) {
    throw AppError::io_at(std::make_error_code(std::errc::is_a_directory), "Could not write to", destination);
  }
  if (::rename(saved.c_str(), destination.c_str()) == 0) return;
  if (errno != EXDEV) throw AppError::io_at(last_error(), "Could not write to", destination);
  copy_file_replacing(saved, destination);
  if (!same_bytes(saved, destination)) {
    throw AppError::message("the restored file differs from its saved copy");
  }
}

}  // namespace

// --- rollback ----------------------------------------------------------------------------

std::string build_rollback_message(std::string_view base, const std::vector<std::string>& texts) {
  if (texts.empty()) return fmt::format("{} Changes from this run were rolled back.", base);
  return fmt::format(
      "{} Kestrova attempted to roll back the changes from this run, but some items still need "
      "manual attention: {}",
      base, fmt::join(texts, " | "));
}

namespace {

// The first batch of a copy step announced in its journal, and the largest:
// a batch is announced (and put on the storage device) as a whole before any
// of its files is changed, so that a small package waits for one flush and a
// large one for a few dozen.
constexpr std::size_t kFirstJournalBatch = 32;
constexpr std::size_t kLargestJournalBatch = 16384;

}  // namespace

std::vector<std::string> rollback_copy_session(const CopySessionOutcome& outcome) {
  std::vector<std::string> problems;
  std::error_code ec;
  for (std::size_t k = outcome.created_paths.size(); k-- > 0;) {
    ::unlink(outcome.created_paths[k].c_str());  // a link is removed as the link
  }
  // Only folders this step made, deepest (latest) first, and only when empty.
  for (auto it = outcome.created_folders.rbegin(); it != outcome.created_folders.rend(); ++it) {
    ::rmdir(it->c_str());
  }
  bool all_restored = true;
  for (std::size_t k = outcome.overwritten.size(); k-- > 0;) {
    const OverwrittenFile file = outcome.overwritten[k];
    const fs::path parent = file.destination.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
      all_restored = false;
      problems.push_back(fmt::format("Could not recreate {} before restoring backup: {}",
                                     text_of(parent), AppError::io(ec).display()));
      continue;
    }
    try {
      restore_saved(file.backup, file.destination);
    } catch (const AppError& e) {
      all_restored = false;
      problems.push_back(fmt::format("Could not restore {} from backup: {}", file.relative, e.display()));
    }
  }
  if (outcome.backup_folder) {
    const fs::path& folder = *outcome.backup_folder;
    if (!all_restored) {
      // What could not be put back is still in there: the folder stays.
      problems.push_back(fmt::format("The saved copies are kept in {}.", text_of(folder)));
    } else {
      // The folder is install-backups/<plugin id>/<time>; never anything else.
      fs::path backups_root = folder.parent_path().parent_path();
      if (backups_root.filename() == "install-backups") remove_backup_folder(folder, backups_root);
    }
  }
  if (problems.empty() && outcome.journal) outcome.journal->finish();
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
    return failure_response(plugin_id, codes::kEmptyPackage,
                            fmt::format("{} did not contain any installable files.", plugin_name), app);
  }

  std::string source;
  std::string destination;
  // The relative text of a path below entry i's install root.
  auto relative_at = [&](std::size_t i, const std::string& path) {
    const std::string& base = list.base(i);
    if (base.empty() || path.size() <= base.size() + 1) return to_lossy_utf8(path);
    return to_lossy_utf8(std::string_view(path).substr(base == "/" ? 1 : base.size() + 1));
  };
  if (!overwrite) {
    // A link where the plan puts a file or a folder is a conflict of its
    // own, named with where it points: nothing is ever written through it.
    std::vector<std::string> conflicts;
    std::unordered_set<std::string> named_links;
    DestinationProbe probe;
    for (std::size_t i = 0; i < list.size(); ++i) {
      list.paths_into(i, source, destination);
      const std::string_view folder = parent_text(destination);
      if (!folder.empty()) {
        const DestinationProbe::State& state = probe.folder(folder, list.base(i));
        if (state.kind == DestinationProbe::Kind::Link) {
          if (named_links.insert(state.link).second) {
            conflicts.push_back(fs_safety::describe_link(state.link, relative_at(i, state.link)));
          }
          continue;
        }
        if (state.kind != DestinationProbe::Kind::Folder) continue;
      }
      struct stat st {};
      if (::lstat(destination.c_str(), &st) != 0) continue;
      conflicts.push_back(S_ISLNK(st.st_mode) ? fs_safety::describe_link(destination, list.relative(i))
                                              : list.relative(i));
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
  // Before the first change: what follows is announced in the journal.
  try {
    outcome.journal = InstallJournal::begin(app, plugin_id);
  } catch (const AppError& e) {
    return failure_response(
        plugin_id, codes::kInstallFailed,
        fmt::format("{} was not installed because its journal could not be written: {}. Nothing was changed.",
                    plugin_name, e.display()),
        app);
  }
  InstallJournal* const journal = outcome.journal.get();
  outcome.copied = FileList<std::string>([files](std::size_t i) { return files->relative(i); });
  outcome.created = FileList<std::string>([files](std::size_t i) { return files->relative(i); });
  outcome.created_paths = FileList<fs::path>([files](std::size_t i) { return fs::path(files->destination(i)); });
  ReadyFolders ready;
  auto rolled_back = [&](std::string_view code, std::string base) {
    std::vector<std::string> problems = rollback_copy_session(outcome);
    return failure_response(plugin_id, code, build_rollback_message(base, problems), app);
  };
  // `what` and the path name the file the failure concerns.
  auto copy_failed = [&](std::error_code ec, std::string_view what, const std::string& path) {
    return rolled_back(codes::kInstallFailed, fmt::format("Could not copy the downloaded files into {}: {}", target_label,
                                                     AppError::io_at(ec, what, fs::path(path)).display()));
  };
  // This run's backup folder, made when the first existing destination is met.
  auto ensure_backup_folder = [&]() -> std::optional<models::InstallResponse> {
    if (outcome.backup_folder) return std::nullopt;
    try {
      outcome.backup_folder = create_backup_folder(app, plugin_id);
    } catch (const AppError& e) {
      std::string base = fmt::format("Could not create a safe backup workspace before overwriting files in {}: {}",
                                     target_label, e.display());
      // Files of earlier entries are put back too; the sentence is added
      // only when there was something to put back.
      if (outcome.copied.empty()) return failure_response(plugin_id, codes::kBackupFailed, base, app);
      return rolled_back(codes::kBackupFailed, std::move(base));
    }
    outcome.overwritten = FileList<OverwrittenFile>([files, folder = *outcome.backup_folder](std::size_t i) {
      std::string relative = files->relative(i);
      fs::path saved = saved_copy_path(folder, relative);
      return OverwrittenFile{fs::path(files->destination(i)), std::move(saved), std::move(relative)};
    });
    if (journal) journal->backup_folder(*outcome.backup_folder);
    return std::nullopt;
  };

  // --- the journal: each batch of files is announced before it is copied.
  std::unordered_set<std::string> announced_folders;  // folders announced as made by this step
  std::unordered_set<std::string> present_folders;    // folders found standing
  std::unordered_set<std::string> announced_roots;
  std::vector<char> announced_replace;  // per entry of the batch: announced as replaced
  std::size_t batch_start = 0;
  std::size_t batch_end = 0;
  std::size_t batch_size = kFirstJournalBatch;
  // Announces the folders missing on the way to `folder`; whether `folder`
  // itself is one this step makes.
  std::string last_announced_parent;
  bool last_parent_fresh = false;
  auto announce_folders = [&](std::string_view folder) {
    if (folder == last_announced_parent) return last_parent_fresh;
    std::vector<std::string> chain;
    bool fresh = false;
    for (std::string_view p = folder; !p.empty();) {
      std::string text(p);
      if (announced_folders.count(text) > 0) {
        if (p == folder) fresh = true;
        break;
      }
      if (ready.contains(p) || present_folders.count(text) > 0) break;
      struct stat st {};
      if (::lstat(text.c_str(), &st) == 0 || errno != ENOENT) {
        present_folders.insert(std::move(text));
        break;
      }
      if (p == folder) fresh = true;
      chain.push_back(std::move(text));
      const std::string_view up = parent_text(p);
      if (up == p) break;
      p = up;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      journal->folder(*it);
      announced_folders.insert(*it);
    }
    last_announced_parent.assign(folder);
    last_parent_fresh = fresh;
    return fresh;
  };
  // A folder made now that no batch announced (something changed under the
  // step): announced on its own first.
  auto announce_folder_now = [&](const std::string& folder) {
    if (!journal || announced_folders.count(folder) > 0) return;
    journal->folder(folder);
    announced_folders.insert(folder);
    journal->flush();
  };
  auto announce_batch = [&](std::size_t from, std::size_t to) -> std::optional<models::InstallResponse> {
    announced_replace.assign(to - from, 0);
    for (std::size_t j = from; j < to; ++j) {
      list.paths_into(j, source, destination);
      const std::string& base = list.base(j);
      if (!base.empty() && announced_roots.insert(base).second) journal->root(base);
      const std::string_view parent = parent_text(destination);
      const bool fresh_folder = !parent.empty() && announce_folders(parent);
      if (list.repeats_earlier(j)) continue;  // announced with its first entry
      struct stat st {};
      // Without overwrite nothing stood at any destination a moment ago (the
      // conflict check); nothing stands in a folder this step makes.
      const bool stands = overwrite && !fresh_folder && ::lstat(destination.c_str(), &st) == 0;
      if (!stands) {
        journal->create(destination);
        continue;
      }
      if (auto reply = ensure_backup_folder()) return reply;
      const std::string relative = list.relative(j);
      try {
        journal->replace(destination, saved_copy_path(*outcome.backup_folder, relative));
      } catch (const AppError& e) {
        return rolled_back(codes::kBackupFailed,
                           fmt::format("Could not back up {} before overwriting it: {}", relative, e.display()));
      }
      announced_replace[j - from] = 1;
    }
    try {
      journal->flush();
    } catch (const AppError& e) {
      return rolled_back(codes::kInstallFailed,
                         fmt::format("Could not copy the downloaded files into {}: {}", target_label, e.display()));
    }
    return std::nullopt;
  };
  // Saves what stands at `path` (a file, or a link as a link) as `relative`
  // in the backup folder.
  auto save = [&](const std::string& path, const std::string& relative, bool is_link) {
    fs::path saved = saved_copy_path(*outcome.backup_folder, relative);
    std::error_code ec;
    fs::create_directories(saved.parent_path(), ec);
    if (ec) throw AppError::io_at(ec, "Could not create the folder", saved.parent_path());
    if (is_link) {
      auto text = link_text(path.c_str());
      if (!text) throw AppError::io_at(last_error(), "Could not read", fs::path(path));
      if (::symlink(text->c_str(), saved.c_str()) != 0) throw AppError::io_at(last_error(), "Could not write to", saved);
    } else {
      copy_file_replacing(fs::path(path), saved);
    }
    return saved;
  };
  // Makes the folder of a destination below the install root: each folder on
  // the way is looked at with lstat. A link standing where a folder goes is
  // moved aside into the backup (as a link, with overwrite) and a real folder
  // made in its place; nothing is written through it.
  auto prepare_folder = [&](std::size_t i, std::string_view folder) -> std::optional<models::InstallResponse> {
    const std::string& base = list.base(i);
    const bool below_base = fs_safety::text_below(folder, base).has_value();
    try {
      auto announce = [&](const fs::path& p) { announce_folder_now(p.native()); };
      if (!below_base) {
        create_folder_recording(fs::path(folder), outcome.created_folders, announce);
        ready.add(folder);
        return std::nullopt;
      }
      if (!ready.contains(base)) {
        create_folder_recording(fs::path(base), outcome.created_folders, announce);
        ready.add(base);
      }
      std::vector<std::string> chain;
      for (std::string_view p = folder; p.size() > base.size() && !ready.contains(p); p = parent_text(p)) {
        chain.emplace_back(p);
      }
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string& p = *it;
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
          if (S_ISLNK(st.st_mode)) {
            const std::string named = fs_safety::describe_link(p, relative_at(i, p));
            if (!overwrite) {
              throw AppError::message(fmt::format("{} is a symbolic link; nothing was written through it", named));
            }
            if (auto reply = ensure_backup_folder()) return reply;
            const std::string relative = relative_at(i, p);
            fs::path saved;
            try {
              if (journal) {
                journal->replace(p, saved_copy_path(*outcome.backup_folder, relative));
                journal->flush();
              }
              saved = save(p, relative, true);
            } catch (const AppError& e) {
              return rolled_back(codes::kBackupFailed,
                                 fmt::format("Could not back up {} before overwriting it: {}", relative, e.display()));
            }
            if (::unlink(p.c_str()) != 0) throw AppError::io_at(last_error(), "Could not remove", fs::path(p));
            outcome.overwritten.push_back({fs::path(p), std::move(saved), relative});
          } else if (S_ISDIR(st.st_mode)) {
            ready.add(p);
            continue;
          } else {
            throw AppError::io_at(std::error_code(EEXIST, std::generic_category()), "Could not create the folder",
                                  fs::path(p));
          }
        } else if (errno != ENOENT) {
          throw AppError::io_at(last_error(), "Could not create the folder", fs::path(p));
        }
        announce_folder_now(p);
        if (::mkdir(p.c_str(), 0777) != 0) throw AppError::io_at(last_error(), "Could not create the folder", fs::path(p));
        outcome.created_folders.emplace_back(p);
        ready.add(p);
      }
    } catch (const AppError& e) {
      return rolled_back(codes::kInstallFailed, fmt::format("Could not create the install directory: {}", e.display()));
    }
    return std::nullopt;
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
    if (journal && i == batch_end) {
      batch_start = i;
      batch_end = std::min(total, i + batch_size);
      batch_size = std::min(batch_size * 2, kLargestJournalBatch);
      if (auto reply = announce_batch(batch_start, batch_end)) return *reply;
    }
    list.paths_into(i, source, destination);

    const std::string_view parent = parent_text(destination);
    if (!parent.empty() && !ready.contains(parent)) {
      if (auto reply = prepare_folder(i, parent)) return *reply;
    }

    const bool as_link = list.is_link(i);
    std::optional<std::string> text;
    if (as_link) {
      text = link_text(source.c_str());
      if (!text) return copy_failed(last_error(), "Could not read", source);
    }

    // A destination that an earlier entry of this step wrote is this step's
    // own copy: it is replaced, neither saved again (the first saved copy
    // holds the file as it was) nor counted as created.
    const bool ours = list.repeats_earlier(i);
    bool existed = false;
    bool made_here = false;
    Fd out;
    if (!ours) {
      // Made only where nothing stands yet (neither call follows a link
      // standing at the destination).
      if (as_link) {
        made_here = ::symlink(text->c_str(), destination.c_str()) == 0;
      } else {
        out.reset(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IWUSR));
        made_here = out.get() >= 0;
      }
      if (!made_here) {
        if (errno != EEXIST) return copy_failed(last_error(), "Could not write to", destination);
        existed = true;
      }
    }
    auto undo_made = [&] {
      if (made_here) ::unlink(destination.c_str());
    };
    // Announced as replaced, but what stood there went in the meantime: the
    // file made here is announced before anything is written into it.
    if (made_here && journal && announced_replace[i - batch_start]) {
      try {
        journal->create(destination);
        journal->flush();
      } catch (const AppError& e) {
        undo_made();
        return rolled_back(codes::kInstallFailed, fmt::format("Could not copy the downloaded files into {}: {}",
                                                         target_label, e.display()));
      }
    }

    if (existed) {
      struct stat st {};
      if (::lstat(destination.c_str(), &st) != 0) return copy_failed(last_error(), "Could not read", destination);
      const bool is_link = S_ISLNK(st.st_mode);
      std::string relative = list.relative(i);
      if (!is_link && fs_safety::is_read_only(fs::path(destination))) {
        // The file in the way is left as it is; nothing of it was touched.
        return rolled_back(codes::kInstallFailed, fmt::format("Could not copy the downloaded files into {}: {} is read-only.",
                                                         target_label, relative));
      }
      if (auto reply = ensure_backup_folder()) return *reply;
      try {
        // Announced as made, but something stands there now: it is saved,
        // and announced as such first.
        if (journal && !announced_replace[i - batch_start]) {
          journal->replace(destination, saved_copy_path(*outcome.backup_folder, relative));
          journal->flush();
        }
        save(destination, relative, is_link);
      } catch (const AppError& e) {
        return rolled_back(codes::kBackupFailed, fmt::format("Could not back up {} before overwriting it: {}",
                                                        relative, e.display()));
      }
    }

    if (as_link) {
      if (!made_here) {
        if (auto ec = fs_safety::replace_with_link(fs::path(destination), *text)) {
          return copy_failed(ec, "Could not write to", destination);
        }
      }
    } else {
      Fd in;
      struct stat source_st {};
      if (auto ec = open_source(source.c_str(), in, source_st)) {
        undo_made();
        return copy_failed(ec, "Could not read", source);
      }
      if (made_here) {
        std::error_code ec = fill(out.get(), in.get(), source_st);
        if (!ec) ec = out.close();
        if (ec) {
          undo_made();
          return copy_failed(ec, "Could not write to", destination);
        }
      } else if (auto ec = write_replacing(destination.c_str(), in.get(), source_st)) {
        // The file that stands there is still whole.
        return copy_failed(ec, "Could not write to", destination);
      }
    }
    // Only now has the destination been replaced: a rollback puts back what
    // was really changed.
    if (existed) outcome.overwritten.push_entry(i);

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
  remove_install_backup(app, fs::path(old_root));
}

}  // namespace kestrova::commands
