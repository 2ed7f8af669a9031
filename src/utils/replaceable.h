#pragma once

// A value that tests may replace while other threads read it: the calls a
// module makes to the system, swapped for recording or failing ones. Readers
// take a copy, so a replacement never changes calls already under way.

#include <mutex>
#include <utility>

namespace kestrova {

template <class T>
class Replaceable {
 public:
  explicit Replaceable(T initial) : value_(std::move(initial)) {}
  Replaceable(const Replaceable&) = delete;
  Replaceable& operator=(const Replaceable&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  // Puts `next` in place; returns what was there.
  T replace(T next) {
    std::lock_guard lock(mu_);
    std::swap(value_, next);
    return next;
  }

 private:
  mutable std::mutex mu_;
  T value_;
};

}  // namespace kestrova
