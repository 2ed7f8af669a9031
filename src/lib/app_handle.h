#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/paths.h"

namespace kestrova {

class InstallCancellationRegistry;
class AppUpdateRegistry;
class LaunchAtLogin;

// The one source of "now". Tests hand in a fixed clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

// What the desktop shell provides to the core. The Qt shell implements it;
// tests implement fakes.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Sends a named event with a JSON payload to every listener of the page.
  // May be called from any thread; never fails.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;
  // Modal folder chooser; nothing when the user cancels.
  virtual std::optional<std::filesystem::path> choose_folder() = 0;
  // Hands a URL, file or folder to the system's default handler. Throws
  // AppError::Message with the opener's own text when it cannot start.
  virtual void open_with_system(const std::string& target) = 0;
  // Ends the process with the given code.
  virtual void exit(int code) = 0;
};

// Hosts of outside services, so tests can point them at 127.0.0.1.
struct NetworkHosts {
  std::string github_api = "https://api.github.com";
  std::string github_web = "https://github.com";
  std::string github_download = "https://github.com";
  std::string github_raw = "https://raw.githubusercontent.com";
};

// The application handle that commands receive. It hands the shared
// registries (lib/all_commands.h) to every command; they must outlive it.
struct AppHandle {
  AppHandle(InstallCancellationRegistry& install, AppUpdateRegistry& update)
      : install_registry(install), update_registry(update) {}

  UserFolders folders;
  std::string identifier;
  std::string product_name;
  std::string version;
  std::filesystem::path executable;
  // The arguments the program was started with, as main received them
  // (program path first); an update relaunch passes on all but the first.
  std::vector<std::string> arguments;
  NetworkHosts hosts;
  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  Desktop* desktop = nullptr;
  LaunchAtLogin* launch_at_login = nullptr;
  InstallCancellationRegistry& install_registry;
  AppUpdateRegistry& update_registry;

  void emit_event(std::string_view event, std::string payload_json) const {
    if (desktop) desktop->emit_event(event, std::move(payload_json));
  }
};

}  // namespace kestrova
