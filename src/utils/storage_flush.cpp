/*
 * Flushes a descriptor through a replaceable set of calls, which starts as the platform's own and
 * is shared by the whole process.
 */
#include "utils/storage_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "utils/replaceable.h"

namespace kestrova::storage {

namespace {

Replaceable<FlushCalls>& calls_slot() {
  static Replaceable<FlushCalls> calls(platform_flush_calls());
  return calls;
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

FlushCalls set_flush_calls(FlushCalls calls) { return calls_slot().replace(std::move(calls)); }

int flush_to_storage(int fd) {
  // Working on a copy keeps both attempts on the same set, even if set_flush_calls runs in
  // between.
  const FlushCalls calls = calls_slot().get();
  if (calls.full_sync && calls.full_sync(fd) == 0) return 0;
  return calls.sync(fd);
}

}  // namespace kestrova::storage
