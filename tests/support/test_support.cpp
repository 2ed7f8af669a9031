/*
 * Supplies tests with temporary folders, a fixed time, whole-file reading and writing, and a
 * desktop that records events and opened targets instead of acting on them. TestApp wires an app
 * to its own home folder, clock and recording desktop. The recorded lists are guarded by a mutex
 * and handed out as copies, so a test can inspect them while more calls arrive.
 */
#include "support/test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "lib/build_config.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"

namespace kestrova::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("kestrova-test-" + std::to_string(rd()));
    std::error_code ec;
    // False also when the folder already exists, so a taken name leads to another try and is not
    // shared.
    if (fs::create_directory(candidate, ec)) {
      // Resolves symbolic links, so path_ is the real location even when the system's temporary
      // folder is reached through a link.
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() { fs_safety::remove_tree(path_); }

std::chrono::system_clock::time_point sample_time() {
  using namespace std::chrono;
  return sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
}

void RecordingDesktop::emit_event(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  events_.emplace_back(std::string(event), std::move(payload_json));
}

std::optional<fs::path> RecordingDesktop::choose_folder() { return next_chosen_folder; }

void RecordingDesktop::open_with_system(const std::string& target) {
  // Throws before recording, so opened() lists no target that was refused.
  if (open_error) throw AppError::message(*open_error);
  std::lock_guard lock(mu_);
  opened_.push_back(target);
}

void RecordingDesktop::exit(int code) { exit_code = code; }

std::vector<std::pair<std::string, std::string>> RecordingDesktop::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingDesktop::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

TestApp::TestApp() {
  app.identifier = std::string(build::kIdentifier);
  app.product_name = std::string(build::kProductName);
  app.version = std::string(build::kVersion);
  app.folders = UserFolders::for_home(home.path(), app.identifier, home.path() / "Applications");
  app.executable = home.path() / "Applications" / "Kestrova.app" / "Contents" / "MacOS" / "Kestrova";
  app.clock = clock;
  // The app keeps a pointer, not a copy, so it must not use the desktop after this object is gone.
  app.desktop = &desktop;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view content) {
  // Creates missing parents, so tests can write straight to a nested path.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace kestrova::testing
