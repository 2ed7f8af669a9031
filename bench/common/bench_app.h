#pragma once

// An application handle for the benchmarks that run the core's commands, and
// a desktop whose events go nowhere.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/all_commands.h"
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

// Events handed over as the desktop shell does it: each payload is queued
// and delivered on another thread (the shell posts it to the UI thread),
// which keeps the count, the bytes and the last payload of what it was given.
class QueuedDesktop final : public Desktop {
 public:
  QueuedDesktop() : deliverer_([this] { deliver(); }) {}
  ~QueuedDesktop() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    deliverer_.join();
  }
  void emit_event(std::string_view, std::string payload) override {
    bool wake;
    {
      std::lock_guard lock(mu_);
      wake = queue_.empty();
      queue_.push_back(std::move(payload));
    }
    // Like the shell's event loop, woken once for a run of queued events.
    if (wake) cv_.notify_one();
  }
  std::optional<std::filesystem::path> choose_folder() override { return std::nullopt; }
  void open_with_system(const std::string&) override {}
  void exit(int) override {}

  // Waits until every event emitted so far was delivered.
  std::size_t delivered() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return count_;
  }

 private:
  void deliver() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::deque<std::string> batch;
      batch.swap(queue_);
      busy_ = true;
      lock.unlock();
      for (std::string& payload : batch) {
        bytes_ += payload.size();
        last_ = std::move(payload);
      }
      lock.lock();
      count_ += batch.size();
      busy_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  bool busy_ = false;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::string last_;
  std::thread deliverer_;
};

// The program's identity over `home`, with the benchmark process's registries.
inline AppHandle bench_app(const std::filesystem::path& home,
                           const std::filesystem::path& applications_root = "/Applications") {
  static const SharedRegistries registries;
  AppHandle app(registries.install(), registries.update());
  app.identifier = "com.kestrova.desktop";
  app.product_name = "Kestrova";
  app.folders = UserFolders::for_home(home, app.identifier, applications_root);
  return app;
}

}  // namespace kestrova::bench
