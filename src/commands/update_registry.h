#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

struct PendingAppUpdate;  // the release that the last update check found

// Self-update state shared by the update commands: the pending update, the
// downloaded bytes and the cached snapshot (as its JSON text), each under its
// own lock. Locks are always taken in that order.
class AppUpdateRegistry {
 public:
  std::mutex pending_mu;
  std::shared_ptr<const PendingAppUpdate> pending;

  std::mutex bytes_mu;
  std::optional<std::vector<std::uint8_t>> downloaded;

  std::mutex snapshot_mu;
  std::optional<std::string> snapshot_json;
};

}  // namespace kestrova
