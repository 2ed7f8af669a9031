#pragma once

// The stored OBS location turned into a validated one, or into the failure
// reply that ends the install.
//
//   auto where = resolved_obs_location(app, plugin_id);
//   if (auto* reply = std::get_if<models::InstallResponse>(&where)) return *reply;
//   const auto& location = std::get<ResolvedObsLocation>(where);

#include <string_view>
#include <variant>

#include "commands/validate_obs/validate_obs.h"
#include "lib/app_handle.h"
#include "models/state.h"

namespace kestrova::commands {

// The stored obsPath validated as an install location, or a failure reply
// (already announced by its terminal "error" event) that the caller returns
// unchanged: "OBS_PATH_INVALID" when the state cannot be loaded, obsPath is
// not set or does not validate; "OBS_PATH_UNSUPPORTED" with the location's
// message when it is not supported.
std::variant<ResolvedObsLocation, models::InstallResponse> resolved_obs_location(
    const AppHandle& app, std::string_view plugin_id);

}  // namespace kestrova::commands
