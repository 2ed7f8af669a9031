/*
 * Works out service addresses and the bundle type by falling through a chain of sources.
 * runtime_or_build_var does the shared step, environment first and build value second, and the
 * three public getters add their own last resort. The support address falls back on the whole
 * update chain, so changing how update_base_url chooses also changes support_base_url.
 */
#include "utils/service_endpoints.h"

#include <cstdlib>

#include "utils/errors.h"
#include "utils/text.h"

namespace kestrova::commands {

namespace {

// The null check is needed because a std::string must not be built from a null pointer.
std::optional<std::string> compiled_value(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#ifdef KESTROVA_BUILD_UPDATE_BASE_URL
// Each constant exists in both branches, null when the definition is missing, so
// compiled_build_settings needs no conditionals of its own.
constexpr const char* kBuildUpdateBaseUrl = KESTROVA_BUILD_UPDATE_BASE_URL;
#else
constexpr const char* kBuildUpdateBaseUrl = nullptr;
#endif
#ifdef KESTROVA_BUILD_UPDATE_BUNDLE_TYPE
constexpr const char* kBuildUpdateBundleType = KESTROVA_BUILD_UPDATE_BUNDLE_TYPE;
#else
constexpr const char* kBuildUpdateBundleType = nullptr;
#endif
#ifdef KESTROVA_BUILD_SUPPORT_API_BASE_URL
constexpr const char* kBuildSupportBaseUrl = KESTROVA_BUILD_SUPPORT_API_BASE_URL;
#else
constexpr const char* kBuildSupportBaseUrl = nullptr;
#endif
#ifdef KESTROVA_DEFAULT_UPDATE_ORIGIN
constexpr const char* kDefaultUpdateOrigin = KESTROVA_DEFAULT_UPDATE_ORIGIN;
#else
constexpr const char* kDefaultUpdateOrigin = nullptr;
#endif

}  // namespace

const BuildSettings& compiled_build_settings() {
  static const BuildSettings settings{
      compiled_value(kBuildUpdateBaseUrl),
      compiled_value(kBuildUpdateBundleType),
      compiled_value(kBuildSupportBaseUrl),
      compiled_value(kDefaultUpdateOrigin),
  };
  return settings;
}

std::optional<std::string> runtime_or_build_var(const char* name,
                                                const std::optional<std::string>& build_value) {
  if (const char* raw = std::getenv(name)) {
    const std::string_view value(raw);
    // The lossy conversion alters a text that is not UTF-8, so equality means the value can be
    // used; otherwise the build value gets its turn.
    if (to_lossy_utf8(value) == value) {
      std::string trimmed = trim_white_space(value);
      if (!trimmed.empty()) return trimmed;
    }
  }
  if (build_value) {
    std::string trimmed = trim_white_space(*build_value);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::optional<std::string> update_base_url(const BuildSettings& build) {
  std::optional<std::string> chosen = runtime_or_build_var(kUpdateBaseUrlVar, build.update_base_url);
  // The default origin skips runtime_or_build_var, so no environment variable is tied to it and it
  // is not trimmed of white space.
  if (!chosen) chosen = build.default_update_origin;
  if (!chosen) return std::nullopt;
  return strip_trailing_slashes(std::move(*chosen));
}

std::string update_bundle_type(const BuildSettings& build) {
  return runtime_or_build_var(kUpdateBundleTypeVar, build.update_bundle_type)
      .value_or(std::string(kDefaultBundleType));
}

std::string support_base_url(const BuildSettings& build) {
  if (auto own = runtime_or_build_var(kSupportBaseUrlVar, build.support_base_url))
    return strip_trailing_slashes(std::move(*own));
  return update_base_url(build).value_or(std::string());
}

}  // namespace kestrova::commands
