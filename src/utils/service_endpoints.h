#pragma once

// Where the update and support services live, and which bundle type the
// update feed is asked about. Every value is worked out afresh on each call
// from the environment of the running process, then from the value fixed when
// the program was built; nothing is cached.
//
// Environment variables (trimmed; an empty, blank or non-UTF-8 value counts
// as unset):
//   KESTROVA_UPDATE_BASE_URL     base URL of the update service
//   KESTROVA_UPDATE_BUNDLE_TYPE  bundle type sent to the update feed
//   SUPPORT_API_BASE_URL         base URL of the support service
//
// Build-time values come from compile definitions of the same role, each a
// string literal, all optional:
//   KESTROVA_BUILD_UPDATE_BASE_URL, KESTROVA_BUILD_UPDATE_BUNDLE_TYPE,
//   KESTROVA_BUILD_SUPPORT_API_BASE_URL and KESTROVA_DEFAULT_UPDATE_ORIGIN
//   (the built-in default origin of the update service; without it the
//   build has none and in-app updates are not configured).

#include <optional>
#include <string>
#include <string_view>


namespace kestrova::commands {

inline constexpr const char* kUpdateBaseUrlVar = "KESTROVA_UPDATE_BASE_URL";
inline constexpr const char* kUpdateBundleTypeVar = "KESTROVA_UPDATE_BUNDLE_TYPE";
inline constexpr const char* kSupportBaseUrlVar = "SUPPORT_API_BASE_URL";
inline constexpr std::string_view kDefaultBundleType = "app";

// The values fixed at build time; absent where the build fixed none.
struct BuildSettings {
  std::optional<std::string> update_base_url;
  std::optional<std::string> update_bundle_type;
  std::optional<std::string> support_base_url;
  std::optional<std::string> default_update_origin;
};

// The settings compiled into this program.
const BuildSettings& compiled_build_settings();

// The environment variable `name` trimmed, when it is set, UTF-8 and not
// blank; else `build_value` trimmed, when present and not blank; else none.
std::optional<std::string> runtime_or_build_var(const char* name,
                                                const std::optional<std::string>& build_value);

// Base URL of the update service without trailing slashes: the variable, its
// build-time value, then the default origin. Absent only when the build has
// no default origin and nothing is set.
std::optional<std::string> update_base_url(const BuildSettings& build = compiled_build_settings());

// Bundle type for the update feed: the variable, its build-time value, else
// "app".
std::string update_bundle_type(const BuildSettings& build = compiled_build_settings());

// Base URL of the support service without trailing slashes:
// SUPPORT_API_BASE_URL, its build-time value, then the update base URL chain.
// Empty when none of them is set.
std::string support_base_url(const BuildSettings& build = compiled_build_settings());

}  // namespace kestrova::commands
