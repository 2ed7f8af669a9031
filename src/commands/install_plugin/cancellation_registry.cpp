/*
 * Keeps one shared flag per plugin id behind a mutex; begin hands it to a run, cancel sets it and
 * finish drops it.
 */
#include "commands/install_plugin/cancellation_registry.h"

namespace kestrova {

CancelFlag InstallCancellationRegistry::begin(const std::string& plugin_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  flags_[plugin_id] = flag;
  return flag;
}

void InstallCancellationRegistry::finish(const std::string& plugin_id, const CancelFlag& flag) {
  std::lock_guard lock(mu_);
  auto it = flags_.find(plugin_id);
  // Compares the shared pointers, not the values, so two unset flags still differ.
  if (it != flags_.end() && it->second == flag) flags_.erase(it);
}

bool InstallCancellationRegistry::cancel(const std::string& plugin_id) {
  std::lock_guard lock(mu_);
  auto it = flags_.find(plugin_id);
  if (it == flags_.end()) return false;
  // Repeating the request before finish stores true again and still succeeds.
  it->second->store(true);
  return true;
}

bool InstallCancellationRegistry::is_running(const std::string& plugin_id) const {
  std::lock_guard lock(mu_);
  return flags_.count(plugin_id) != 0;
}

}  // namespace kestrova
