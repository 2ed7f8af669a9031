#pragma once

#include <filesystem>
#include <string>

namespace kestrova {

// Starting the program when the user logs in.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual void enable() = 0;   // throws AppError
  virtual void disable() = 0;  // throws AppError
  virtual bool is_enabled() const = 0;
};

// A per-user launch agent: ~/Library/LaunchAgents/<name>.plist labelled
// <name>, starting the program's executable with no arguments.
class LaunchAgentService final : public LaunchAtLogin {
 public:
  LaunchAgentService(std::filesystem::path launch_agents_dir, std::string name,
                     std::filesystem::path executable);

  void enable() override;
  void disable() override;
  bool is_enabled() const override;

  const std::filesystem::path& plist_path() const { return plist_; }

 private:
  std::filesystem::path dir_;
  std::string name_;
  std::filesystem::path executable_;
  std::filesystem::path plist_;
};

}  // namespace kestrova
