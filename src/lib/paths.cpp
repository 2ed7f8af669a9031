/*
 * Derives the per-user folders from a single home path by joining names; nothing is created or
 * checked on disk. The environment variant first settles the home folder and the applications
 * root, then uses the same derivation.
 */
#include "lib/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "utils/errors.h"

namespace kestrova {

namespace fs = std::filesystem;

UserFolders UserFolders::for_home(const fs::path& home, const std::string& identifier,
                                  const fs::path& applications_root) {
  UserFolders f;
  f.home = home;
  f.applications_root = applications_root;
  f.application_support = home / "Library" / "Application Support";
  f.config = f.application_support / identifier;
  f.data = f.config;
  f.cache = home / "Library" / "Caches" / identifier;
  f.logs = home / "Library" / "Logs" / identifier;
  f.downloads = home / "Downloads";
  f.desktop = home / "Desktop";
  f.documents = home / "Documents";
  f.launch_agents = home / "Library" / "LaunchAgents";
  return f;
}

namespace {
// Unset and blank variables both come back empty, so callers test one case. Only the ends are
// trimmed; spaces inside a path stay.
std::string trimmed_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return {};
  std::string s(v);
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

std::string home_folder_of_user() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // The system may answer -1 for no fixed size, hence the starting size of 4096.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It doubles, 4096 to 8192 and so on, until it reaches
    // 1 MiB; after that the error gives an empty result.
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    // The entry points into the buffer, so the path is copied into the returned string before the
    // buffer goes.
    return found->pw_dir;
  }
}

UserFolders UserFolders::from_environment(const std::string& identifier) {
  std::string home = trimmed_env("HOME");
  if (home.empty()) home = home_folder_of_user();
  if (home.empty()) throw AppError(ShellError{"the home folder is unknown"});
  std::string apps = trimmed_env("KESTROVA_APPLICATIONS_ROOT");
  return for_home(home, identifier, apps.empty() ? fs::path("/Applications") : fs::path(apps));
}

}  // namespace kestrova
