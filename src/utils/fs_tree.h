#pragma once

// Removing a folder with everything in it, also what was unpacked
// read-only, and a folder that is removed that way when its owner goes away.

#include <filesystem>

namespace kestrova::fs_tree {

// Removes a folder and everything in it, also when parts of it were made
// read-only (as unpacked archives may be): when a first attempt fails, the
// folder and every folder below it are opened up for the owner (never
// through a link) and it is tried once more. Links are removed, never
// followed. Failures are ignored.
void remove_tree(const std::filesystem::path& folder) noexcept;

// Owns an existing folder and removes it with remove_tree when it goes away,
// unless it was kept.
class OwnedFolder {
 public:
  explicit OwnedFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~OwnedFolder() {
    if (!kept_) remove_tree(path_);
  }
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder on disk: it holds something that must not be lost.
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace kestrova::fs_tree
