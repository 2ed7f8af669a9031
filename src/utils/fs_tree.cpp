#include "utils/fs_tree.h"

#include <system_error>

namespace kestrova::fs_tree {

namespace fs = std::filesystem;

void remove_tree(const fs::path& folder) noexcept {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return;
  std::error_code walk_ec;
  if (fs::is_directory(fs::symlink_status(folder, walk_ec))) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, walk_ec);
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, walk_ec), end;
         !walk_ec && it != end; it.increment(walk_ec)) {
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
      }
    }
  }
  fs::remove_all(folder, ec);
}

}  // namespace kestrova::fs_tree
