/*
 * Copies the build-time constants and the embedded icon into one AppConfiguration, and refuses a
 * build that lacks an identifier or a version.
 */
#include "shell/app_config.h"

#include <stdexcept>

namespace kestrova::shell {

namespace {
// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

AppConfiguration assemble_configuration() {
  AppConfiguration c;
  c.product_name = q(build::kProductName);
  c.identifier = q(build::kIdentifier);
  c.version = q(build::kVersion);
  c.main_window = build::kMainWindow;
  QImage icon(QStringLiteral(":/kestrova/icons/32x32.png"));
  // A missing icon is no failure: the field stays null and run() then sets no window icon.
  if (!icon.isNull()) c.default_window_icon = icon.convertToFormat(QImage::Format_RGBA8888);
  c.update_endpoint_template = q(build::kUpdateEndpointTemplate);
  c.updater_public_key = q(build::kUpdaterPublicKey).trimmed();
  c.updater_windows_install_mode = QStringLiteral("passive");
  if (c.identifier.isEmpty() || c.version.isEmpty())
    throw std::runtime_error("the build carries no application identity");
  return c;
}

}  // namespace kestrova::shell
