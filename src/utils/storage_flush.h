#pragma once

// Putting a written file (or a folder's entries) on the storage device.
//
// fsync is the portable call, but on macOS it only hands the data to the
// drive, which may keep it in its own cache; fcntl(F_FULLFSYNC) asks the
// drive to write that cache too. Some file systems refuse F_FULLFSYNC, so
// fsync follows when it fails.

#include <functional>

namespace kestrova::storage {

// The calls flush_to_storage makes; each returns 0 or -1 with errno set.
struct FlushCalls {
  // fcntl(F_FULLFSYNC) on macOS; empty where the platform has no such call.
  std::function<int(int fd)> full_sync;
  // fsync.
  std::function<int(int fd)> sync;
};

// The calls of the platform the program was built for.
FlushCalls platform_flush_calls();

// Replaces the calls flush_to_storage uses; returns the previous ones. For
// tests, which play another platform's calls through it.
FlushCalls set_flush_calls(FlushCalls calls);

// full_sync when there is one, else (or when it fails) sync. Returns 0, or
// -1 with errno set by the last call made.
int flush_to_storage(int fd);

}  // namespace kestrova::storage
