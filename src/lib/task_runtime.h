#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

// Runs the asynchronous commands: a fixed set of worker threads for the
// short, non-blocking parts of a task, and a pool for blocking work that
// grows whenever no idle thread is free (idle threads are reused and retire
// after a while). Tasks never wait on each other, so a long install never
// holds a worker.
class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers = 0);
  ~TaskRuntime();

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a short job on a worker thread.
  void spawn(std::function<void()> job);

  // Runs `work` on a blocking-pool thread, then `done` on a worker thread.
  // `work` hands its outcome over as plain values it has stored; `done` is
  // told whether `work` returned (true) or let an exception escape (false).
  // An escaping exception is caught and destroyed on the blocking thread: no
  // exception object ever reaches another thread.
  void spawn_blocking(std::function<void()> work, std::function<void(bool completed)> done);

  // Waits until every queued and running job has finished (used by tests and
  // by orderly shutdown).
  void wait_idle();

  std::size_t blocking_threads() const;

 private:
  void worker_loop();
  void blocking_loop();

  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable blocking_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> work_queue_;
  std::deque<std::function<void()>> blocking_queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_blocking_ = 0;
  std::size_t live_blocking_ = 0;
  std::size_t active_ = 0;  // queued + running jobs of both kinds
  bool stopping_ = false;
};

}  // namespace kestrova
