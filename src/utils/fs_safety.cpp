/*
 * Keeps changes to folders below a given root and puts replacements in place whole. The component
 * comparison in below() is the base: the lstat walks start from its result, and removal and
 * pruning rest on those checks. New files and links are made under a temporary name in the
 * destination's own folder, since rename() works only within one file system. Most failures come
 * back as error codes; remove_contents and one overload of make_private_folder throw AppError
 * instead.
 */
#include "utils/fs_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <random>

#include "utils/errors.h"

namespace kestrova::fs_safety {

namespace fs = std::filesystem;

namespace {

// Must be called before any other system call, which could overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// "a/b/" and "./a/b" both give a, b, since a trailing slash shows up as an empty component. A ".."
// is kept for the caller to judge.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& part : p) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }


// The temporary name of a file being written beside another: short, so that
// it fits wherever the name it replaces fits, and hidden.
std::string temporary_name() { return ".kestrova-" + random_name(8) + ".part"; }

}  // namespace

std::string random_name(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  // The upper bound is inclusive and sizeof counts the closing NUL: 63 - 2 = 61 is the index of
  // the last of 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += kAlphabet[pick(rng)];
  return out;
}

// --- inside a root -----------------------------------------------------------------------

std::optional<std::vector<fs::path>> below(const fs::path& p, const fs::path& root) {
  const std::vector<fs::path> pc = components(p);
  const std::vector<fs::path> rc = components(root);
  // An empty root would be a prefix of every path, so it is refused. The size check also keeps
  // std::equal from reading past the end of pc. With root "/a/b", "/a/b/c" passes and "/a/bc" does
  // not.
  if (rc.empty() || rc.size() > pc.size() || !std::equal(rc.begin(), rc.end(), pc.begin())) return std::nullopt;
  if (p.is_absolute() != root.is_absolute()) return std::nullopt;
  std::vector<fs::path> rest(pc.begin() + static_cast<std::ptrdiff_t>(rc.size()), pc.end());
  // "/a/b/../c" begins with "/a/b" but leads out of it, so a ".." after the root is refused
  // instead of resolved.
  if (std::find(rest.begin(), rest.end(), fs::path("..")) != rest.end()) return std::nullopt;
  return rest;
}

std::optional<std::string_view> text_below(std::string_view path, std::string_view root) {
  // `root` must come without a trailing "/": for "/a/b/" and "/a/b/c" the character tested is "c",
  // and nothing is returned. A `path` of "/a/b/" below "/a/b" gives an empty text, not nothing.
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(root.size() + 1);
}

bool is_plain_name(std::string_view name) {
  // The length is given because the NUL in the literal would otherwise end the view early.
  constexpr std::string_view kNever("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kNever) == std::string_view::npos;
}

bool strictly_inside(const fs::path& p, const fs::path& root) {
  auto rest = below(p, root);
  return rest && !rest->empty();
}

std::optional<fs::path> first_link_below(const fs::path& p, const fs::path& root) {
  auto rest = below(p, root);
  if (!rest) return std::nullopt;
  fs::path at = root;
  for (const fs::path& part : *rest) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return at;
  }
  return std::nullopt;
}

bool reached_without_links(const fs::path& p, const fs::path& root) {
  auto rest = below(p, root);
  if (!rest || rest->empty()) return false;
  fs::path at = root;
  // Stops before the last component: for a/b/c only a and b are examined. The walk goes downwards
  // because lstat follows links in the leading part of a path, so each step relies on the folders
  // above it having been checked.
  for (std::size_t i = 0; i + 1 < rest->size(); ++i) {
    at /= (*rest)[i];
    struct stat st {};
    // Below a missing folder there is no link to pass, so this counts as reached; another failure
    // leaves the question open and refuses.
    if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::string describe_link(const fs::path& link, std::string_view name) {
  std::error_code ec;
  const fs::path text = fs::read_symlink(link, ec);
  if (ec) return std::string(name);
  // Relative text is joined to the link's folder by text alone: "/r/a/x" with "../b" is shown as
  // "/r/b".
  fs::path points = text.is_absolute() ? text : (link.parent_path() / text).lexically_normal();
  return std::string(name) + " -> " + to_lossy_utf8(points.native());
}

// --- replace by rename ---------------------------------------------------------------------

ReplacingFile::~ReplacingFile() { discard(); }

std::error_code ReplacingFile::open(const fs::path& destination) {
  // An object opened a second time first drops its earlier temporary file.
  discard();
  destination_ = destination;
  const fs::path folder = destination.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = folder / temporary_name();
    // O_EXCL makes the call fail when the name is taken, even by a link, so an existing file is
    // never opened or truncated.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = std::move(candidate);
      return {};
    }
    // Only a taken name is worth another try; a missing folder, for example, would fail the same
    // way each time.
    if (errno != EEXIST) return last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code ReplacingFile::commit() {
  const int fd = fd_;
  // Cleared before close() so that discard() cannot close the same number again, which by then may
  // belong to another file.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) {
    const std::error_code ec = last_error();
    discard();
    return ec;
  }
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    // Saved before discard(), whose unlink may change errno.
    const std::error_code ec = last_error();
    discard();
    return ec;
  }
  // An empty name tells the destructor that there is nothing left to remove.
  temporary_.clear();
  return {};
}

void ReplacingFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool is_replacing_temporary(std::string_view name) {
  constexpr std::string_view kPrefix = ".kestrova-";
  constexpr std::string_view kSuffix = ".part";
  // Must match temporary_name(): 10 + 8 + 5 = 23 characters. Checking the length first also means
  // that prefix and suffix cannot overlap.
  if (name.size() != kPrefix.size() + 8 + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  for (char c : name.substr(kPrefix.size(), 8)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::uint64_t remove_replacing_temporaries(const fs::path& folder) noexcept {
  std::uint64_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_replacing_temporary(it->path().filename().native())) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is removed as a link while a real
    // folder is left alone.
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::error_code replace_with_link(const fs::path& destination, const fs::path& text) {
  const fs::path folder = destination.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // symlink() cannot overwrite an existing name, so the link is made beside the destination and
    // renamed over it.
    const fs::path candidate = folder / temporary_name();
    if (::symlink(text.c_str(), candidate.c_str()) == 0) {
      if (::rename(candidate.c_str(), destination.c_str()) == 0) return {};
      const std::error_code ec = last_error();
      ::unlink(candidate.c_str());
      return ec;
    }
    if (errno != EEXIST) return last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

bool is_read_only(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  // Other failures of access(), such as a file that has just vanished, do not count as read-only.
  return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

// --- removal inside a root -------------------------------------------------------------------

bool remove_inside(const fs::path& target, const fs::path& root, std::error_code& ec) {
  ec.clear();
  if (!reached_without_links(target, root)) return false;
  // Removed by its plain spelling: "x/" and "x/." name what x leads to,
  // which is not removed when x is a link.
  const bool names_what_it_leads_to = !target.has_filename() || target.filename() == ".";
  // Cannot be empty here, since reached_without_links has already required a path strictly below
  // the root.
  const auto rest = below(target, root);
  fs::path plain = root;
  for (const fs::path& part : *rest) plain /= part;
  struct stat st {};
  if (::lstat(plain.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode) && names_what_it_leads_to) return false;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(plain, ec);  // links below are removed as links
  } else if (::unlink(plain.c_str()) != 0) {
    ec = last_error();
  }
  // False with `ec` clear means refused or missing; false with `ec` set means the removal failed.
  return !ec;
}

std::uint64_t prune_empty_folders(const fs::path& start, const fs::path& root, std::error_code& ec,
                                  const std::vector<fs::path>& keep, fs::path* failed_at) {
  ec.clear();
  std::uint64_t removed = 0;
  fs::path folder = start;
  // From "/r/a/b" with root "/r" this tries b, then a, and ends when the folder is "/r" itself.
  while (strictly_inside(folder, root)) {
    // Ends the whole walk, as the folders above hold the kept one and cannot be empty.
    if (std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return same_components(k, folder); })) break;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        ec = last_error();
        if (failed_at) *failed_at = folder;
        break;
      }
    } else {
      if (!S_ISDIR(st.st_mode)) break;
      if (::rmdir(folder.c_str()) != 0) {
        // POSIX lets rmdir report a folder that still has entries with either code; this is the
        // normal end of the walk, not an error.
        if (errno != ENOTEMPTY && errno != EEXIST) {
          ec = last_error();
          if (failed_at) *failed_at = folder;
        }
        break;
      }
      ++removed;
    }
    fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return removed;
}

std::error_code remove_tree(const fs::path& folder) noexcept {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return ec;
  std::error_code walk_ec;
  // symlink_status does not follow a link, so the target of a link given as `folder` keeps its
  // permissions.
  if (fs::is_directory(fs::symlink_status(folder, walk_ec))) {
    // Has to come before the iterator is made, which could not list a closed folder.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, walk_ec);
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, walk_ec), end;
         !walk_ec && it != end; it.increment(walk_ec)) {
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
        // Applied before the iterator steps on, because that step is what enters the folder. A
        // failure goes to entry_ec and does not end the walk.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
      }
    }
  }
  fs::remove_all(folder, ec);
  return ec;
}

std::uint64_t remove_contents(const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return 0;

  // List first, then remove: the listing is not disturbed by the removals.
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, ec);
  if (ec) throw AppError::io_at(ec, "Could not list", folder);
  // A failed increment turns the iterator into the end iterator, so the loop stops and the check
  // after it reports the error.
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) throw AppError::io_at(ec, "Could not list", folder);

  std::uint64_t removed = 0;
  for (const auto& entry : entries) {
    // remove_all removes a symbolic link itself and never descends through one.
    fs::remove_all(entry, ec);
    if (ec) throw AppError::io_at(ec, "Could not remove", entry);
    // Counts direct entries only: a folder holding ten files adds one.
    ++removed;
  }
  return removed;
}

// --- private temporary folders ---------------------------------------------------------------

fs::path make_private_folder(const fs::path& parent, std::string_view prefix, std::error_code& ec) {
  ec.clear();
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
  // mkdtemp replaces the six X's inside the buffer, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ec = last_error();
    return {};
  }
  return fs::path(pattern);
}

fs::path make_private_folder(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  fs::path folder = make_private_folder(parent, prefix, ec);
  if (ec) throw AppError::io_at(ec, "Could not create a folder in", parent);
  return folder;
}

// --- links in a package --------------------------------------------------------------------

bool link_stays_inside(std::string_view link, std::string_view text) {
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string_view::npos) return false;
  // Depth of the link's own folder below the top folder.
  std::vector<std::string_view> at;
  {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // With <= an empty last part after a trailing "/" is still visited; start then becomes size +
    // 1 and the loop ends.
    while (start <= link.size()) {
      std::size_t end = link.find('/', start);
      if (end == std::string_view::npos) end = link.size();
      std::string_view part = link.substr(start, end - start);
      if (!part.empty() && part != ".") {
        // A ".." in the link's own path would make the depth counted here wrong.
        if (part == "..") return false;
        parts.push_back(part);
      }
      start = end + 1;
    }
    if (parts.empty()) return false;
    parts.pop_back();  // the link's own name
    at = std::move(parts);
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      // For the link "Bar.framework/Bar", `at` starts as {Bar.framework}. The text "../Baz"
      // empties it and then adds Baz, so it is kept; "../../Baz" finds it empty at the second ".."
      // and is refused.
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    start = end + 1;
  }
  // Empty here means that the text leads to the top folder itself, as ".." does in the same
  // example.
  return !at.empty();
}

// rfind with position 0 can match only at the start, which makes it a prefix test.
bool is_mac_metadata(std::string_view name) { return name == ".DS_Store" || name.rfind("._", 0) == 0; }

}  // namespace kestrova::fs_safety
