#include "commands/store/store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/json_read.h"
#include "utils/json_write.h"
#include "utils/storage_flush.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHistoryCap = 200;

std::error_code last_os_error() { return {errno, std::generic_category()}; }

// An I/O error that names the path it concerns, by default the last
// system call's: "{what} {path}: {system text}".
AppError io_error_at(std::string_view what, const fs::path& path, std::error_code ec = last_os_error()) {
  return AppError::io_at(ec, what, path);
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (close can report a failed write).
  int close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

// The whole file as bytes. Throws AppError::Io naming the file.
std::string read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw io_error_at("Could not read", path);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error_at("Could not read", path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// `target` names the file in an error.
void write_all(int fd, std::string_view bytes, const fs::path& target) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error_at("Could not write to", target);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Creates a new, empty file beside `target` whose name no other writer uses.
std::pair<int, fs::path> create_temporary_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    fs::path tmp = target.parent_path() /
                   fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(),
                               counter.fetch_add(1, std::memory_order_relaxed));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {fd, tmp};
    if (errno != EEXIST || attempt >= 100) throw io_error_at("Could not write to", target.parent_path());
  }
}

// Writes the bytes to a temporary file in the target's folder, flushes it to
// disk and renames it over the target: readers see either the old file or
// the new one, never a half-written one.
void replace_file_contents(const fs::path& target, std::string_view bytes) {
  auto [raw_fd, tmp] = create_temporary_beside(target);
  Fd fd(raw_fd);
  try {
    // Keep the permissions that the file had (a new one gets the usual
    // 0666 less the umask from open).
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
      ::fchmod(fd.get(), existing.st_mode & 07777);
    write_all(fd.get(), bytes, target);
    if (storage::flush_to_storage(fd.get()) != 0) throw io_error_at("Could not write to", target);
    if (fd.close() != 0) throw io_error_at("Could not write to", target);
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw io_error_at("Could not replace", target);
  } catch (...) {
    fd.close();
    std::error_code ignore;
    fs::remove(tmp, ignore);
    throw;
  }
  // Make the rename itself durable; a folder that cannot be synced is no
  // reason to report the save as failed.
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) storage::flush_to_storage(dir.get());
}

// Refuses a state file that a save must not replace: one that is locked
// against changes (immutable) or lies on a read-only disk, which refuse
// being opened for writing, and one the user made read-only. A missing file,
// and a link (a save replaces the link itself), are not refused. Opening
// changes nothing in the file.
void refuse_locked_state_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw io_error_at("Could not write to", path);
  if (fs_safety::is_read_only(path)) {
    throw io_error_at("Could not write to", path, std::make_error_code(std::errc::permission_denied));
  }
}

// Creates the state file's folder with its missing parents.
void create_state_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error_at("Could not create the folder", folder, ec);
}

// "state.json" -> "state.invalid.json"
fs::path set_aside_path(fs::path path) {
  path.replace_extension("invalid.json");
  return path;
}

// What a state file holds, read without changing anything: a state, no
// file, or a file that does not parse (with the reader's message). Throws
// AppError::Io when the file exists but cannot be read.
struct StateFileRead {
  std::optional<models::PersistedState> state;
  bool present = false;
  std::string reader_error;
};

StateFileRead read_state_file(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return {};  // absent, or a folder on the way is closed to us

  const std::string bytes = read_whole_file(path);
  try {
    return {json::read_json<models::PersistedState>(bytes), true, {}};
  } catch (const AppError& e) {
    return {std::nullopt, true, e.inner_text()};
  }
}

// A state, no state (nullopt), or a thrown AppError::Io.
std::optional<models::PersistedState> parse_state_file(const fs::path& path) {
  StateFileRead read = read_state_file(path);
  if (read.state || !read.present) return std::move(read.state);
  // Unparsable, or not UTF-8 at all: move it out of the way so it does
  // not fail every start, and go on as if it were not there.
  std::fprintf(stderr, "Ignoring unreadable desktop state at %s: %s\n", path.c_str(),
               read.reader_error.c_str());
  std::error_code ignore;
  fs::rename(path, set_aside_path(path), ignore);
  return std::nullopt;
}

std::vector<fs::path> legacy_state_candidates(const AppHandle& app) {
  std::vector<fs::path> out;
  const fs::path& home = app.folders.home;
  if (!home.empty()) {
    out.push_back(home / "Library" / "Application Support" / "velmora" / "kestrova.json");
    out.push_back(home / ".config" / "velmora" / "kestrova.json");
  }
  // An empty APPDATA would make these relative to the working folder.
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
    fs::path base(appdata);
    out.push_back(base / "velmora" / "config.json");
    out.push_back(base / "velmora" / "kestrova.json");
  }
  return out;
}

// --- the state lock ------------------------------------------------------------------------

constexpr std::chrono::milliseconds kDefaultLockWait{10'000};
std::atomic<std::int64_t> g_lock_wait_ms{kDefaultLockWait.count()};

// How many state locks this thread holds: a load (or an update) made while
// the thread already holds the lock does not take it again.
thread_local int t_locks_held = 0;

fs::path lock_file_beside(const fs::path& state_path) {
  return state_path.parent_path() / (state_path.filename().string() + ".lock");
}

std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) {
    const auto seconds = wait.count() / 1000;
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
  }
  return fmt::format("{} ms", wait.count());
}

[[noreturn]] void throw_lock_busy(const fs::path& lock_path, std::chrono::milliseconds wait) {
  throw AppError(IoError{fmt::format("The state file is busy: {} stayed locked for more than {}",
                                     lock_path.string(), wait_text(wait)),
                         std::make_error_code(std::errc::resource_unavailable_try_again)});
}

// Takes `mutex` unless `deadline` passes first. Polled (the lock is held
// only for one load-change-save): the timed lock of std::timed_mutex is a
// call that ThreadSanitizer does not see, so it would report every unlock.
bool lock_before(std::mutex& mutex, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (!mutex.try_lock()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

// The state lock for one load-change-save: state_lock() for the threads of
// this process, then an exclusive flock on the lock file beside the state
// file, which every other copy of the program takes as well. flock belongs
// to the open file, so the lock goes away with the descriptor, also when the
// process ends in any way.
class StateLock {
 public:
  // `required`: a lock file that cannot be opened fails (AppError::Io);
  // otherwise the sequence goes on with the process's own lock only (a
  // folder that cannot hold the lock file cannot hold the state file either,
  // so its save reports the failure). Running out of time always fails.
  StateLock(const fs::path& state_path, bool required) {
    if (t_locks_held > 0) {
      ++t_locks_held;
      nested_ = true;
      return;
    }
    const std::chrono::milliseconds wait{g_lock_wait_ms.load(std::memory_order_relaxed)};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const fs::path lock_path = lock_file_beside(state_path);
    if (!lock_before(state_lock(), deadline)) throw_lock_busy(lock_path, wait);
    std::unique_lock<std::mutex> process_lock(state_lock(), std::adopt_lock);

    fd_ = open_lock_file(lock_path);
    if (fd_ < 0) {
      const std::error_code why = last_os_error();
      if (required)
        throw AppError::io(why, fmt::format("Could not open the state lock file {}", lock_path.string()));
    } else {
      take_file_lock(lock_path, wait, deadline);
    }
    process_lock.release();
    ++t_locks_held;
  }

  ~StateLock() {
    --t_locks_held;
    if (nested_) return;
    if (fd_ >= 0) ::close(fd_);  // lets go of the flock
    state_lock().unlock();
  }

  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  // Opens (or creates) the lock file without following a link at its name.
  // A lock file that may not be written is opened for reading: flock needs
  // no more.
  static int open_lock_file(const fs::path& lock_path) {
    std::error_code ec;
    fs::create_directories(lock_path.parent_path(), ec);
    if (ec) {
      errno = ec.value();
      return -1;
    }
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
      fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
  }

  void take_file_lock(const fs::path& lock_path, std::chrono::milliseconds wait,
                      std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) {
        // A file system that cannot lock at all: the process's own lock is
        // all there is.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
          std::fprintf(stderr, "Could not lock %s: %s; the state file is guarded within this process only\n",
                       lock_path.c_str(), std::strerror(err));
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        ::close(fd_);
        fd_ = -1;
        throw_lock_busy(lock_path, wait);  // the caller's guard lets go of state_lock()
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  bool nested_ = false;
  int fd_ = -1;
};

bool any_exists(const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    (void)fs::status(p, ec);
    if (!ec) return true;
  }
  return false;
}

// load_state with the state lock held (or when it could not be had).
models::PersistedState load_state_under_lock(const AppHandle& app, const fs::path& path) {
  if (auto state = parse_state_file(path)) return std::move(*state);

  for (const auto& candidate : legacy_state_candidates(app)) {
    auto state = parse_state_file(candidate);
    if (!state) continue;
    try {
      save_state(app, *state);
      std::fprintf(stderr, "Migrated legacy desktop state from %s.\n", candidate.c_str());
    } catch (const AppError& e) {
      std::fprintf(stderr,
                   "Loaded legacy desktop state from %s but could not persist it to the new "
                   "location: %s\n",
                   candidate.c_str(), e.display().c_str());
    }
    return std::move(*state);
  }
  return models::PersistedState{};
}

}  // namespace

fs::path state_file_path(const AppHandle& app) {
  if (app.folders.config.empty())
    throw AppError(ShellError{"the application configuration folder is unknown"});
  return app.folders.config / "state.json";
}

fs::path state_lock_file_path(const AppHandle& app) { return lock_file_beside(state_file_path(app)); }

models::PersistedState load_state(const AppHandle& app) {
  const fs::path path = state_file_path(app);
  if (t_locks_held > 0) return load_state_under_lock(app, path);

  // A state file that parses needs no lock: saves replace it whole by a
  // rename, so it is never seen half-written.
  StateFileRead first = read_state_file(path);
  if (first.state) return std::move(*first.state);
  // Nothing to set aside and nothing to migrate: the defaults, untouched.
  if (!first.present && !any_exists(legacy_state_candidates(app))) return models::PersistedState{};
  // Setting the file aside and migrating write: under the lock, and from
  // the start, since another copy may have saved in the meantime.
  StateLock lock(path, /*required=*/false);
  return load_state_under_lock(app, path);
}

void save_state(const AppHandle& app, const models::PersistedState& state) {
  const fs::path path = state_file_path(app);
  create_state_folder(path.parent_path());
  refuse_locked_state_file(path);
  replace_file_contents(path, json::to_pretty(state));
}

void check_state_file_replaceable(const AppHandle& app) {
  const fs::path path = state_file_path(app);
  create_state_folder(path.parent_path());
  auto [fd, tmp] = create_temporary_beside(path);
  ::close(fd);
  ::unlink(tmp.c_str());
  refuse_locked_state_file(path);
}

void push_install_history(models::PersistedState& state, models::InstallHistoryEntry entry) {
  auto& history = state.install_history;
  history.push_back(std::move(entry));
  if (history.size() > kHistoryCap)
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(history.size() - kHistoryCap));
}

std::mutex& state_lock() {
  static std::mutex lock;
  return lock;
}

std::chrono::milliseconds set_state_lock_wait(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(g_lock_wait_ms.exchange(wait.count(), std::memory_order_relaxed));
}

models::PersistedState update_state(const AppHandle& app,
                                    const std::function<bool(models::PersistedState&)>& change) {
  const fs::path path = state_file_path(app);
  StateLock lock(path, /*required=*/true);
  models::PersistedState state = load_state_under_lock(app, path);
  if (change(state)) save_state(app, state);
  return state;
}

namespace {

// The process id in the name of a temporary file that save_state wrote
// beside the state file: "<prefix><pid>-<n>.tmp". Nothing when the name is
// not of that form.
std::optional<pid_t> temporary_file_writer(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = name.substr(0, dash);
  const std::string_view count_text = name.substr(dash + 1);
  auto all_digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(pid_text) || !all_digits(count_text) || pid_text.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : pid_text) pid = pid * 10 + (c - '0');
  if (pid <= 0) return std::nullopt;
  return pid;
}

// Whether a process with this id exists (one of another user counts too).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void remove_stale_state_temporaries(const AppHandle& app) noexcept {
  fs::path path;
  try {
    path = state_file_path(app);
  } catch (const AppError&) {
    return;
  }
  const std::string prefix = "." + path.filename().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto writer = temporary_file_writer(it->path().filename().native(), prefix);
    if (!writer || process_exists(*writer)) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    fs::remove(it->path(), entry_ec);
  }
}

}  // namespace kestrova::commands
