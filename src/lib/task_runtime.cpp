/*
 * Runs short jobs on a fixed set of workers, and blocking work on extra threads that are started
 * on demand and retire after ten idle seconds. When blocking work ends, its completion is queued
 * for the workers. One mutex guards both queues and the counters.
 */
#include "lib/task_runtime.h"

#include <chrono>

namespace kestrova {

namespace {
constexpr auto kBlockingIdleTimeout = std::chrono::seconds(10);
}

TaskRuntime::TaskRuntime(std::size_t workers) {
  // The hardware count may be reported as 0, so at least two workers are started.
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a thread about to sleep cannot miss the change.
    stopping_ = true;
  }
  work_cv_.notify_all();
  blocking_cv_.notify_all();
  for (auto& t : workers_) t.join();
  // Blocking threads are detached; wait until each has retired.
  std::unique_lock lock(mu_);
  // Detached threads still use the mutex and counters, so the members must outlive them.
  idle_cv_.wait(lock, [this] { return live_blocking_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // Counted when queued, not when started, so waiting for idle also covers jobs still in the
    // queue.
    ++active_;
    work_queue_.push_back(std::move(job));
  }
  work_cv_.notify_one();
}

void TaskRuntime::spawn_blocking(std::function<void()> work,
                                 std::function<void(bool completed)> done) {
  auto job = [this, work = std::move(work), done = std::move(done)]() mutable {
    bool completed = true;
    try {
      work();
    } catch (...) {
      completed = false;
    }
    // This raises the active count before the blocking thread lowers its own, so the count cannot
    // touch zero between the work and its completion.
    spawn([done = std::move(done), completed] { done(completed); });
  };
  std::lock_guard lock(mu_);
  ++active_;
  blocking_queue_.push_back(std::move(job));
  // Compares with the whole queue because a notified thread counts as idle until it wakes. With
  // one idle thread and two queued jobs, the second job gets a new thread.
  if (idle_blocking_ >= blocking_queue_.size()) {
    blocking_cv_.notify_one();
  } else {
    // Counted before the thread starts, so the destructor cannot overlook it.
    ++live_blocking_;
    std::thread([this] { blocking_loop(); }).detach();
  }
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return active_ == 0; });
}

std::size_t TaskRuntime::blocking_threads() const {
  std::lock_guard lock(mu_);
  return live_blocking_;
}

void TaskRuntime::worker_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      work_cv_.wait(lock, [this] { return stopping_ || !work_queue_.empty(); });
      // An empty queue here means stopping; jobs already queued are run first.
      if (work_queue_.empty()) return;
      job = std::move(work_queue_.front());
      work_queue_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job reports its own failures; nothing may escape into the pool.
    }
    std::lock_guard lock(mu_);
    if (--active_ == 0) idle_cv_.notify_all();
  }
}

void TaskRuntime::blocking_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      ++idle_blocking_;
      bool got = blocking_cv_.wait_for(lock, kBlockingIdleTimeout,
                                       [this] { return stopping_ || !blocking_queue_.empty(); });
      --idle_blocking_;
      if (!got || blocking_queue_.empty()) {
        // Retire: either idle for too long or shutting down.
        --live_blocking_;
        idle_cv_.notify_all();
        return;
      }
      job = std::move(blocking_queue_.front());
      blocking_queue_.pop_front();
    }
    // The wrapper already catches what the work throws, so there is no handler here.
    job();
    std::lock_guard lock(mu_);
    if (--active_ == 0) idle_cv_.notify_all();
  }
}

}  // namespace kestrova
