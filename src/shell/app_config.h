#pragma once

#include <QImage>
#include <QString>

#include "lib/build_config.h"

namespace kestrova::shell {

// The built-in application configuration that the shell is set up from.
struct AppConfiguration {
  QString product_name;
  QString identifier;
  QString version;
  build::WindowDefinition main_window;
  QImage default_window_icon;  // 32x32 RGBA; null when none is built in
  QString update_endpoint_template;
  QString updater_public_key;  // wrapped minisign text, white space trimmed
  QString updater_windows_install_mode;
};

// Assembles the configuration from build-time constants. Throws on failure.
AppConfiguration assemble_configuration();

}  // namespace kestrova::shell
