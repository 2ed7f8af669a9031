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
// its own lock. An operation that holds more than one lock takes them in the
// order pending -> bytes -> snapshot and never takes an earlier lock while
// holding a later one. Each lock is held only to move or copy its slot.
class AppUpdateRegistry {
 public:
  std::mutex pending_mu;
  std::shared_ptr<const PendingAppUpdate> pending;

  std::mutex bytes_mu;
  // Shared so that a reader takes its copy without copying the archive under
  // the lock; the buffer itself is never changed once stored.
  std::shared_ptr<const std::vector<std::uint8_t>> downloaded;

  std::mutex snapshot_mu;
  std::optional<models::AppUpdateSnapshot> snapshot;

  // A cancel of the update download counts up `download_cancels`; a download
  // stops once the count differs from the one it started with. No lock.
  std::atomic<std::uint64_t> download_cancels{0};
  std::atomic<int> downloads_running{0};
};

}  // namespace kestrova
