#include "utils/storage_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace kestrova::storage {

namespace {

std::mutex g_calls_mu;

FlushCalls& calls_slot() {
  static FlushCalls calls = platform_flush_calls();
  return calls;
}

FlushCalls current_calls() {
  std::lock_guard lock(g_calls_mu);
  return calls_slot();
}

}  // namespace

FlushCalls platform_flush_calls() {
  FlushCalls calls;
#ifdef __APPLE__
  calls.full_sync = [](int fd) { return ::fcntl(fd, F_FULLFSYNC) == -1 ? -1 : 0; };
#endif
  calls.sync = [](int fd) { return ::fsync(fd); };
  return calls;
}

FlushCalls set_flush_calls(FlushCalls calls) {
  std::lock_guard lock(g_calls_mu);
  std::swap(calls_slot(), calls);
  return calls;
}

int flush_to_storage(int fd) {
  const FlushCalls calls = current_calls();
  if (calls.full_sync && calls.full_sync(fd) == 0) return 0;
  return calls.sync(fd);
}

}  // namespace kestrova::storage
