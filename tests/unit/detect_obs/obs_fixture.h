#pragma once

// OBS installations built inside a temporary home: application bundles with
// their executable and Info.plist, and the OBS support folder.

#include <plist/plist.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/validate_obs/validate_obs.h"
#include "support/test_support.h"

namespace obs_fixture {

namespace fs = std::filesystem;

// An Info.plist as OBS ships it, with `entries` (key/value XML) in its dict.
inline std::string xml_info_plist(std::string_view entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleExecutable</key>\n\t<string>OBS</string>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.obsproject.obs-studio</string>\n";
  text += entries;
  text += "</dict>\n</plist>\n";
  return text;
}

inline std::string short_version_entry(std::string_view version) {
  return "\t<key>CFBundleShortVersionString</key>\n\t<string>" + std::string(version) +
         "</string>\n";
}

// A binary property list whose dict holds CFBundleShortVersionString.
inline std::string binary_info_plist(const std::string& short_version) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleExecutable", plist_new_string("OBS"));
  plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string(short_version.c_str()));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  plist_free(root);
  std::string out(data, length);
  plist_to_bin_free(data);
  return out;
}

// <bundle>/Contents/MacOS/OBS, and Contents/Info.plist when given.
inline void make_bundle(const fs::path& bundle, std::optional<std::string> info_plist = {}) {
  kestrova::testing::write_file(bundle / "Contents" / "MacOS" / "OBS", "#!/bin/sh\n");
  if (info_plist) kestrova::testing::write_file(bundle / "Contents" / "Info.plist", *info_plist);
}

// A temporary home whose system applications root is a separate temporary
// folder, so "/Applications/OBS.app" and "~/Applications/OBS.app" differ.
struct ObsHome {
  kestrova::testing::TestApp t;
  kestrova::testing::TempDir system_root;

  ObsHome() { t.app.folders.applications_root = system_root.path(); }

  kestrova::AppHandle& app() { return t.app; }
  fs::path home() const { return t.app.folders.home; }
  fs::path system_bundle() const { return system_root.path() / "OBS.app"; }
  fs::path user_bundle() const { return home() / "Applications" / "OBS.app"; }
  fs::path support() const { return home() / "Library" / "Application Support" / "obs-studio"; }
  fs::path plugins() const { return support() / "plugins"; }
};

}  // namespace obs_fixture
