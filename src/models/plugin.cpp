#include "models/plugin.h"

namespace kestrova::models {

const json::EnumSpec& describe(json::Tag<PluginPackageFileType>) {
  static const json::EnumSpec spec("PluginPackageFileType",
                                   {"zip", "tar.gz", "tar.xz", "exe", "msi", "pkg", "dmg", "deb",
                                    "rpm", "appimage", "url"});
  return spec;
}

const json::EnumSpec& describe(json::Tag<PluginPackageInstallType>) {
  static const json::EnumSpec spec("PluginPackageInstallType", {"archive", "external", "guide"});
  return spec;
}

}  // namespace kestrova::models
