#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Cancel flags of the installs that are running, by plugin id.
class InstallCancellationRegistry {
 public:
  // A fresh flag for the plugin, replacing any flag already there (a run that
  // holds the replaced flag keeps its own reference).
  CancelFlag begin(const std::string& plugin_id);

  // Removes the plugin's entry, but only when it still holds `flag`: a run
  // that ends after a newer run of the same plugin began leaves the newer
  // run's flag in place.
  void finish(const std::string& plugin_id, const CancelFlag& flag);

  // Sets the plugin's flag; false when no install of that plugin is running.
  bool cancel(const std::string& plugin_id);

  bool is_running(const std::string& plugin_id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, CancelFlag> flags_;
};

}  // namespace kestrova
