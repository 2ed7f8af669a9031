#pragma once

#include "utils/json_schema.h"

namespace kestrova::models {

// Kind of file behind a package's or release asset's download URL.
enum class PluginPackageFileType { Zip, TarGz, TarXz, Exe, Msi, Pkg, Dmg, Deb, Rpm, AppImage, Url };

// How an install handles a package or release asset.
enum class PluginPackageInstallType { Archive, External, Guide };

const json::EnumSpec& describe(json::Tag<PluginPackageFileType>);
const json::EnumSpec& describe(json::Tag<PluginPackageInstallType>);

}  // namespace kestrova::models
