#pragma once

// An application handle for the benchmarks that run the core's commands, and
// a desktop whose events go nowhere.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/paths.h"

namespace kestrova::bench {

// Events go nowhere, but each one is still built and serialised.
class DiscardingDesktop final : public Desktop {
 public:
  void emit_event(std::string_view, std::string payload) override { bytes += payload.size(); }
  std::optional<std::filesystem::path> choose_folder() override { return std::nullopt; }
  void open_with_system(const std::string&) override {}
  void exit(int) override {}
  std::size_t bytes = 0;
};

// The program's identity over `home`.
inline AppHandle bench_app(const std::filesystem::path& home,
                           const std::filesystem::path& applications_root = "/Applications") {
  AppHandle app;
  app.identifier = "com.kestrova.desktop";
  app.product_name = "Kestrova";
  app.folders = UserFolders::for_home(home, app.identifier, applications_root);
  return app;
}

}  // namespace kestrova::bench
