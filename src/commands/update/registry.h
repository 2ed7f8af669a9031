#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/state.h"

namespace kestrova {

// The release that the last successful update download fetched: what the
// updater's check read from the release manifest, with the key that its
// bytes were verified against.
struct PendingAppUpdate {
  std::string version;          // release version named by the manifest
  std::string current_version;  // the running version the check compared with
  std::string target;           // platform key the download was chosen by ("macos-aarch64")
  std::string download_url;
  std::string signature;   // wrapped minisign signature of the archive
  std::string public_key;  // wrapped minisign public key it was checked with
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Self-update state shared by the update commands: the pending update, the
// downloaded (signature-verified) bytes and the cached snapshot, each under
// its own lock. The locks are this class's own: an operation that needs more
// than one takes them in the order pending -> bytes -> snapshot and releases
// them in reverse. Each lock is held only to move or copy its slot; what an
// operation replaces is freed after the locks are released.
class AppUpdateRegistry {
 public:
  // The three slots as one value. The bytes are shared, so that a reader
  // takes its copy without copying the archive under the lock; the buffer
  // itself is never changed once stored.
  struct Contents {
    std::shared_ptr<const PendingAppUpdate> pending;
    std::shared_ptr<const std::vector<std::uint8_t>> downloaded;
    std::optional<models::AppUpdateSnapshot> snapshot;
  };

  // Puts all three slots in place at once (a finished download).
  void store(Contents contents);
  // Copies of all three slots, read at once.
  Contents read() const;

  // Puts the snapshot in place; the pending update and its bytes stay.
  void store_snapshot(models::AppUpdateSnapshot snapshot);
  // A copy of the cached snapshot, if any.
  std::optional<models::AppUpdateSnapshot> snapshot() const;

  // Forgets the pending update and its bytes; the snapshot stays.
  void clear_download();
  // Forgets all three slots.
  void clear();

  // One run of the update download, counted while it lives. It is canceled
  // once cancel_downloads() is called after it began.
  class RunningDownload {
   public:
    explicit RunningDownload(AppUpdateRegistry& registry);
    ~RunningDownload();
    RunningDownload(const RunningDownload&) = delete;
    RunningDownload& operator=(const RunningDownload&) = delete;
    bool canceled() const;

   private:
    AppUpdateRegistry& registry_;
    std::uint64_t cancels_at_start_;
  };

  // Cancels every download running now; true when one was running.
  bool cancel_downloads();

 private:
  // The three locks, taken in their order and released in reverse.
  struct AllLocks;

  mutable std::mutex pending_mu_;
  std::shared_ptr<const PendingAppUpdate> pending_;

  mutable std::mutex bytes_mu_;
  std::shared_ptr<const std::vector<std::uint8_t>> downloaded_;

  mutable std::mutex snapshot_mu_;
  std::optional<models::AppUpdateSnapshot> snapshot_;

  // A cancel counts up `download_cancels_`; a download stops once the count
  // differs from the one it started with. No lock.
  std::atomic<std::uint64_t> download_cancels_{0};
  std::atomic<int> downloads_running_{0};
};

}  // namespace kestrova
