#pragma once

// A temporary home with OBS Studio's per-user folders, catalog entries built
// in code, and a guard that takes away the superuser's file-system
// privileges so that permissions stop reads in tests run as root.

#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "models/plugin.h"
#include "models/state.h"
#include "support/test_support.h"

namespace library_fixture {

namespace fs = std::filesystem;
namespace models = kestrova::models;

// "2026-03-04T05:06:07+00:00": the test clock's time.
inline constexpr const char* kNow = "2026-03-04T05:06:07+00:00";

struct ObsHome {
  kestrova::testing::TestApp t;

  kestrova::AppHandle& app() { return t.app; }
  fs::path home() const { return t.app.folders.home; }
  fs::path support() const { return home() / "Library" / "Application Support" / "obs-studio"; }
  fs::path plugins() const { return support() / "plugins"; }
  fs::path scripts() const { return support() / "scripts"; }
  fs::path bundle() const { return home() / "Applications" / "OBS.app"; }

  // Settings whose obsPath is the OBS support folder.
  models::AppSettings settings() const {
    models::AppSettings s;
    s.obs_path = support().string();
    return s;
  }

  // An OBS.app in ~/Applications whose Info.plist names `version`.
  void make_bundle(const std::string& version) const {
    kestrova::testing::write_file(bundle() / "Contents" / "MacOS" / "OBS", "#!/bin/sh\n");
    kestrova::testing::write_file(
        bundle() / "Contents" / "Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
            version + "</string>\n</dict>\n</plist>\n");
  }

  void touch(const fs::path& file) const { kestrova::testing::write_file(file, "x"); }
};

// A catalog entry for macOS with the given id and module name; `adjust`
// changes anything else.
inline models::PluginCatalogEntry entry(
    std::string id, std::string module_name,
    const std::function<void(models::PluginCatalogEntry&)>& adjust = {}) {
  models::PluginCatalogEntry e;
  e.id = std::move(id);
  e.module_name = std::move(module_name);
  e.name = e.id + " name";
  e.tagline = "A tagline";
  e.description = "A description";
  e.long_description = "A longer description";
  e.version = "1.2.3";
  e.category = "Plugins";
  e.supported_platforms = {models::SupportedPlatform::Macos};
  if (adjust) adjust(e);
  return e;
}

// While alive, file-system checks of this thread are made as "nobody" when
// the process runs as root (and unchanged otherwise).
class WithoutFilePrivileges {
 public:
  WithoutFilePrivileges() : active_(::geteuid() == 0) {
    if (!active_) return;
    ::setfsgid(65534);
    ::setfsuid(65534);
  }
  ~WithoutFilePrivileges() {
    if (!active_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  WithoutFilePrivileges(const WithoutFilePrivileges&) = delete;
  WithoutFilePrivileges& operator=(const WithoutFilePrivileges&) = delete;

 private:
  bool active_;
};

}  // namespace library_fixture
