#pragma once

// A temporary home with OBS Studio's folders, a catalog handed to the
// commands in code, and short ways to write and read the state file.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/plugin_paths/plugin_paths.h"
#include "commands/state/state.h"
#include "commands/store/store.h"
#include "models/state.h"
#include "support/test_support.h"
#include "unit/state/library_fixture.h"
#include "utils/json_read.h"

namespace bootstrap_fixture {

namespace fs = std::filesystem;
namespace cmd = kestrova::commands;
namespace models = kestrova::models;
using library_fixture::entry;
using library_fixture::kNow;

inline constexpr const char* kEarlier = "2025-01-01T00:00:00+00:00";

// A record tracked in the plugin folder: installed, verified earlier.
inline models::InstalledPluginRecord tracked(std::string id, const fs::path& location,
                                             std::vector<std::string> files) {
  models::InstalledPluginRecord r;
  r.plugin_id = std::move(id);
  r.installed_version = "1.0.0";
  r.installed_at = kEarlier;
  r.managed = true;
  r.install_location = location.string();
  r.installed_files = std::move(files);
  r.status = models::InstalledPluginStatus::Installed;
  r.source_type = models::InstalledPluginSourceType::Archive;
  r.install_method = models::InstallMethod::Managed;
  r.verification_status = models::InstallVerificationStatus::Verified;
  r.last_verified_at = kEarlier;
  return r;
}

struct LibraryHome : library_fixture::ObsHome {
  std::vector<models::PluginCatalogEntry> catalog;

  kestrova::catalog::CatalogLoader loader() const {
    return [this] { return catalog; };
  }

  void save(const models::PersistedState& state) { cmd::save_state(app(), state); }

  models::PersistedState stored() {
    return kestrova::json::read_json<models::PersistedState>(state_text());
  }

  std::string state_text() { return kestrova::testing::read_file(cmd::state_file_path(app())); }

  // A state whose obsPath is the support folder (or `obs_path`) and which
  // tracks `records`.
  models::PersistedState state_with(std::vector<models::InstalledPluginRecord> records,
                                    std::optional<std::string> obs_path = std::nullopt) {
    models::PersistedState state;
    state.settings.obs_path = obs_path ? *obs_path : support().string();
    state.settings.setup_completed = true;
    for (auto& r : records) state.installed_plugins[r.plugin_id] = std::move(r);
    return state;
  }
};

}  // namespace bootstrap_fixture
