#pragma once

// A small disk for tests of full-disk faults: a tmpfs of a given size mounted
// at a folder for as long as the object lives. Mounting needs privileges; a
// test skips itself when mounted() is false.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::testing {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string command =
        "mount -t tmpfs -o size=" + size + " tmpfs '" + folder_.string() + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount -l '" + folder_.string() + "' 2>/dev/null").c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // Mounts the disk again read-only (or writable again), as a locked volume
  // refuses every change whoever asks, root included. False when it could
  // not.
  bool set_read_only(bool read_only) {
    if (!mounted_) return false;
    const std::string command = std::string("mount -o remount,") + (read_only ? "ro" : "rw") + " '" +
                                folder_.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }
  const std::filesystem::path& path() const { return folder_; }

  // Writes `file` until the disk has no byte left (as another writer that
  // keeps the disk full would), then gives back `leave` bytes.
  static void fill(const std::filesystem::path& file, off_t leave = 0) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::vector<char> block(4096, 'f');
    for (std::size_t size = block.size(); size > 0;) {
      if (::write(fd, block.data(), size) < 0) size /= 2;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (leave > 0 && end > leave) (void)::ftruncate(fd, end - leave);
    ::close(fd);
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace kestrova::testing
