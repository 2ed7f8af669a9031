/*
 * Runs the saved OBS path through loading, validation and scope adjustment, turning an AppError
 * from the first two into a reply.
 */
#include "commands/install_plugin/obs_location.h"

#include <filesystem>

#include "commands/install_plugin/replies.h"
#include "commands/plugin_paths/plugin_paths.h"
#include "commands/store/store.h"
#include "utils/errors.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

std::variant<ResolvedObsLocation, models::InstallResponse> resolved_obs_location(
    const AppHandle& app, std::string_view plugin_id) {
  models::PersistedState state;
  try {
    state = load_state(app);
  } catch (const AppError& e) {
    return failure_response(plugin_id, codes::kObsPathInvalid, e.display(), app);
  }
  // Must come before the dereference below, since an unset optional has no path to validate.
  if (!state.settings.obs_path) {
    return failure_response(plugin_id, codes::kObsPathInvalid, std::string(kObsNotConfigured), app);
  }
  ResolvedObsLocation location;
  try {
    location = validate_obs_path(app, fs::path(*state.settings.obs_path));
  } catch (const AppError& e) {
    return failure_response(plugin_id, codes::kObsPathInvalid, e.display(), app);
  }
  // Applied before the support check, so that is_supported and message are read from the adjusted
  // location. An AppError thrown here would reach the caller, as no try surrounds it.
  location = apply_saved_install_scope(std::move(location), state.settings);
  if (!location.is_supported) {
    return failure_response(plugin_id, codes::kObsPathUnsupported, location.message, app);
  }
  return location;
}

}  // namespace kestrova::commands
