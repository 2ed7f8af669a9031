#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/all_commands.h"
#include "lib/app_handle.h"

namespace kestrova::testing {

// A folder removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
  std::chrono::system_clock::time_point now() const override { return t_; }
  void set(std::chrono::system_clock::time_point t) { t_ = t; }

 private:
  std::chrono::system_clock::time_point t_;
};

// 2026-03-04T05:06:07Z
std::chrono::system_clock::time_point sample_time();

// A desktop that records what the core asked of it.
class RecordingDesktop final : public Desktop {
 public:
  void emit_event(std::string_view event, std::string payload_json) override;
  std::optional<std::filesystem::path> choose_folder() override;
  void open_with_system(const std::string& target) override;
  void exit(int code) override;

  std::vector<std::pair<std::string, std::string>> events() const;
  std::vector<std::string> opened() const;

  std::optional<std::filesystem::path> next_chosen_folder;
  std::optional<std::string> open_error;  // when set, open_with_system throws it
  std::optional<int> exit_code;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> opened_;
};

// An application handle over a temporary HOME with a fixed clock.
struct TestApp {
  TempDir home;
  RecordingDesktop desktop;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(sample_time());
  SharedRegistries registries;
  AppHandle app{registries.install(), registries.update()};
  TestApp();
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);

}  // namespace kestrova::testing
