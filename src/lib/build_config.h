#pragma once

#include <string_view>

namespace kestrova::build {

// Values fixed at build time from config/kestrova.json and the update key file.
extern const std::string_view kProductName;
extern const std::string_view kIdentifier;
extern const std::string_view kVersion;
extern const std::string_view kUpdaterPublicKey;  // wrapped minisign text, 152 characters
extern const std::string_view kUpdateEndpointTemplate;

struct WindowDefinition {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};
extern const WindowDefinition kMainWindow;

}  // namespace kestrova::build
