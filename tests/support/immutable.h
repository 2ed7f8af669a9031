#pragma once

// The immutable attribute (what `chattr +i` sets) on a file or a folder for
// as long as the object lives: nobody, the superuser included, may then
// write, rename or remove it, nor change a folder's entries, as with a file
// the user locked in the Finder. Setting it needs privileges and a file
// system that has the attribute; a test skips itself when set() is false.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrova::testing {

class Immutable {
 public:
  explicit Immutable(std::filesystem::path path) : path_(std::move(path)) {}
  ~Immutable() { clear(); }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

  bool set() {
    set_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
    return set_;
  }
  void clear() {
    if (set_) (void)std::system(("chattr -i '" + path_.string() + "' 2>/dev/null").c_str());
    set_ = false;
  }

 private:
  std::filesystem::path path_;
  bool set_ = false;
};

}  // namespace kestrova::testing
