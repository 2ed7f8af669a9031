/*
 * Keeps the self-update slots behind three mutexes and changes them by swapping, so that replaced
 * values end up in parameters or locals that are destroyed once the guards are gone. Calls that
 * touch the whole state go through AllLocks; the others take just the mutexes of their slots.
 * Download cancellation works apart from these locks, by comparing an atomic count.
 */
#include "commands/update/registry.h"

#include <utility>

namespace kestrova {

// Members are made in the order they are declared and destroyed in reverse.
struct AppUpdateRegistry::AllLocks {
  explicit AllLocks(const AppUpdateRegistry& r) : pending(r.pending_mu_), bytes(r.bytes_mu_), snapshot(r.snapshot_mu_) {}
  // Reordering these members would change the lock order and could deadlock against
  // clear_download(), which takes pending before bytes.
  std::lock_guard<std::mutex> pending;
  std::lock_guard<std::mutex> bytes;
  std::lock_guard<std::mutex> snapshot;
};

void AppUpdateRegistry::store(Contents contents) {
  {
    const AllLocks locks(*this);
    std::swap(pending_, contents.pending);
    std::swap(downloaded_, contents.downloaded);
    std::swap(snapshot_, contents.snapshot);
  }
  // The replaced values leave with `contents`, after the locks are released.
}

AppUpdateRegistry::Contents AppUpdateRegistry::read() const {
  const AllLocks locks(*this);
  return Contents{pending_, downloaded_, snapshot_};
}

void AppUpdateRegistry::store_snapshot(models::AppUpdateSnapshot snapshot) {
  std::optional<models::AppUpdateSnapshot> slot(std::move(snapshot));
  {
    std::lock_guard lock(snapshot_mu_);
    std::swap(snapshot_, slot);
  }
}

std::optional<models::AppUpdateSnapshot> AppUpdateRegistry::snapshot() const {
  std::lock_guard lock(snapshot_mu_);
  return snapshot_;
}

void AppUpdateRegistry::clear_download() {
  // Declared outside the block, so that a buffer whose last owner is this pointer is freed with
  // both mutexes released.
  std::shared_ptr<const PendingAppUpdate> old_update;
  std::shared_ptr<const std::vector<std::uint8_t>> old_bytes;
  {
    std::lock_guard pending_lock(pending_mu_);
    std::lock_guard bytes_lock(bytes_mu_);
    std::swap(pending_, old_update);
    std::swap(downloaded_, old_bytes);
  }
}

void AppUpdateRegistry::clear() { store(Contents{}); }

AppUpdateRegistry::RunningDownload::RunningDownload(AppUpdateRegistry& registry)
    : registry_(registry) {
  registry_.downloads_running_.fetch_add(1);
  // If the count is 3 here, the run is canceled once it reads 4; cancels made before this point do
  // not touch it.
  cancels_at_start_ = registry_.download_cancels_.load();
}

AppUpdateRegistry::RunningDownload::~RunningDownload() { registry_.downloads_running_.fetch_sub(1); }

bool AppUpdateRegistry::RunningDownload::canceled() const {
  return registry_.download_cancels_.load() != cancels_at_start_;
}

bool AppUpdateRegistry::cancel_downloads() {
  download_cancels_.fetch_add(1);
  return downloads_running_.load() > 0;
}

}  // namespace kestrova
