#include "commands/install_plugin/open_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/path_argument.h"
#include "utils/url.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

void hand_to_opener(const AppHandle& app, const std::string& target) {
  if (!app.desktop) throw AppError::message("The system opener is not available.");
  // The opener takes a leading dash as one of its options, not as a target.
  if (target.empty() || target.front() == '-')
    throw AppError::message("The system opener is never given an empty text or one that begins with \"-\".");
  app.desktop->open_with_system(target);
}

}  // namespace

void open_external(const AppHandle& app, const std::string& url) {
  // Only links the user can be expected to follow: anything else (file:,
  // custom application schemes, javascript:) could start a local program.
  const auto parsed = url::parse(url);
  if (!parsed) throw AppError::message(std::string(kOnlyWebLinksMessage));
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    throw AppError::message(std::string(kOnlyWebLinksMessage));
  }
  // The serialised form is exactly what was checked: no stray white space
  // or control characters reach the opener.
  hand_to_opener(app, parsed->href());
}

void open_local_path(const AppHandle& app, const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path_argument(path), ec);  // follows links
  if (ec || !fs::exists(st)) throw AppError::message(fmt::format("The local file could not be found at {}.", path));
  hand_to_opener(app, path);
}

void reveal_path(const AppHandle& app, const std::string& path) {
  const fs::path target = path_argument(path);
  // Only a place on this computer: a URL, a share name or a relative text
  // (which the opener could read as one of its options) is never handed on.
  if (!target.is_absolute()) throw AppError::message(std::string(kRevealNeedsLocalPathMessage));
  std::error_code ec;
  const fs::file_status st = fs::status(target, ec);  // follows links
  if (ec || !fs::exists(st))
    throw AppError::message(fmt::format("The local file could not be found at {}.", path));
  if (fs::is_regular_file(st)) {
    const fs::path parent = target.parent_path();
    if (parent.empty()) throw AppError::message(std::string(kNoParentFolderMessage));
    hand_to_opener(app, parent.native());
    return;
  }
  if (!fs::is_directory(st)) throw AppError::message(std::string(kRevealNeedsLocalPathMessage));
  hand_to_opener(app, path);
}

std::vector<CommandSpec> open_commands() {
  return {
      {"open_external", {string_arg("url")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         open_external(app, command_arg<std::string>(args, 0));
         return std::string("null");
       }},
      {"open_local_path", {string_arg("path")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         open_local_path(app, command_arg<std::string>(args, 0));
         return std::string("null");
       }},
      {"reveal_path", {string_arg("path")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         reveal_path(app, command_arg<std::string>(args, 0));
         return std::string("null");
       }},
  };
}

}  // namespace kestrova::commands
