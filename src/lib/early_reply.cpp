/*
 * Passes one reply from the run ahead to the first call, with one mutex guarding ticket, waiting
 * flag and kept reply together.
 */
#include "lib/early_reply.h"

#include <utility>

namespace kestrova {

std::uint64_t EarlyReply::document_requested() {
  std::lock_guard lock(mutex_);
  kept_.reset();
  waiting_ = true;
  return ++ticket_;
}

bool EarlyReply::wanted(std::uint64_t ticket) const {
  std::lock_guard lock(mutex_);
  return waiting_ && ticket == ticket_ && !kept_;
}

void EarlyReply::keep(std::uint64_t ticket, bool ok, std::string text) {
  std::lock_guard lock(mutex_);
  // An earlier answer from wanted may be out of date by now, so ticket and flag are checked again
  // under this lock.
  if (!waiting_ || ticket != ticket_) return;
  kept_ = Reply{ok, std::move(text)};
}

std::optional<EarlyReply::Reply> EarlyReply::take() {
  std::lock_guard lock(mutex_);
  waiting_ = false;
  return std::exchange(kept_, std::nullopt);
}

}  // namespace kestrova
