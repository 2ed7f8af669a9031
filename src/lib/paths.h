#pragma once

#include <filesystem>
#include <string>

namespace kestrova {

// Per-user folders by role. The program targets macOS; every location is
// computed from the home folder (and an applications root) so that tests can
// run against a temporary HOME.
struct UserFolders {
  std::filesystem::path home;
  std::filesystem::path applications_root;  // "/Applications" unless overridden
  std::filesystem::path config;             // ~/Library/Application Support/<identifier>
  std::filesystem::path data;               // same folder as config on macOS
  std::filesystem::path cache;              // ~/Library/Caches/<identifier>
  std::filesystem::path logs;               // ~/Library/Logs/<identifier>
  std::filesystem::path downloads;          // ~/Downloads
  std::filesystem::path desktop;            // ~/Desktop
  std::filesystem::path documents;          // ~/Documents
  std::filesystem::path application_support;  // ~/Library/Application Support
  std::filesystem::path launch_agents;        // ~/Library/LaunchAgents

  static UserFolders for_home(const std::filesystem::path& home, const std::string& identifier,
                              const std::filesystem::path& applications_root = "/Applications");

  // From $HOME, or when it is unset or blank the user's home folder in the
  // user database (as the system's own folder lookup does), and
  // $KESTROVA_APPLICATIONS_ROOT when set. Throws AppError::PathResolution when
  // no home folder can be named.
  static UserFolders from_environment(const std::string& identifier);
};

// The running user's home folder from the user database; empty when it
// names none.
std::string home_folder_of_user();

}  // namespace kestrova
