#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova {

// The reply of a command run ahead for a new page document, kept for that
// document's first call of it.
//
// The window's page asks for `bootstrap` as its document is created, and the
// command runs on the UI thread: at that moment the UI thread also relays the
// delivery of the page's script, which then waits behind the command. So the
// shell runs the command as soon as the window has asked for the document,
// while the engine is still making it, and the first call that comes after
// that request takes this reply instead of running the command again. The
// first call ends the wait either way: should it come before the run, the run
// is no longer wanted, and a reply is never kept for a later call. A newer
// document drops what was kept for the one before.
class EarlyReply {
 public:
  struct Reply {
    bool ok = false;
    std::string text;
  };

  // A new document was asked for. Returns the ticket its run goes by.
  std::uint64_t document_requested();

  // Whether the run of `ticket` is still wanted: not once a call has come
  // or a newer document was asked for.
  bool wanted(std::uint64_t ticket) const;

  // The run of `ticket` is done; kept only while it is still wanted.
  void keep(std::uint64_t ticket, bool ok, std::string text);

  // A call of the command: the kept reply when this is the first call since
  // the document was asked for and the run is done; nothing otherwise, and
  // the caller runs the command as usual.
  std::optional<Reply> take();

 private:
  mutable std::mutex mutex_;
  std::uint64_t ticket_ = 0;   // of the latest document
  bool waiting_ = false;       // for the first call since that document
  std::optional<Reply> kept_;  // for ticket_
};

}  // namespace kestrova
