#pragma once

// A one-shot gate that a fake service's handler waits on instead of sleeping
// for a fixed time, so that the test decides when the service goes on. Each
// wait has a limit only so that a failing test never hangs; `ran_out` tells
// whether any wait reached it (the gate was still shut when it did).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::testing {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

  // True when the gate opened within the limit.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, limit, [this] { return open_; })) return true;
    ran_out_ = true;
    return false;
  }

  bool ran_out() const {
    std::lock_guard lock(mu_);
    return ran_out_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool ran_out_ = false;
};

}  // namespace kestrova::testing
