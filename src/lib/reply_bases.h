#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrova {

// Large replies cross to the page as the change from the last one it holds.
//
// `bootstrap` answers with the whole catalog on every call, about 2 KB an
// entry, and nearly all of it is the same text as the call before. Every
// large reply is kept, one per command, under an id the page is told; a call
// names the id of the reply to its command that the page holds, and when that
// is still the one kept here, the next reply goes as the text that differs in
// between a common start and a common end. The page puts the reply back
// together from its own copy and parses it as before. Any other reply goes
// whole. A call that names nothing, or a reply that was not kept, always
// gets the whole text, so the two sides need not agree on anything else.
//
// The page's texts are strings of UTF-16 code units: the common start and end
// are counted in those, and never split a character.
//
// Not thread-safe: the shell uses it on the UI thread only.
class ReplyBases {
 public:
  // Replies shorter than this go whole and are not kept.
  static constexpr std::size_t kSmallestKept = 64 * 1024;

  struct Outgoing {
    std::uint64_t id = 0;       // the page keeps the reply as this id; 0: not kept
    bool as_change = false;     // `middle` replaces what lies between the base's
                                // first `prefix` and last `suffix` code units
    std::size_t prefix = 0;     // UTF-16 code units of the base
    std::size_t suffix = 0;
    std::string_view middle;    // the whole reply unless `as_change`; valid until
                                // the next call of prepare()
  };

  // A successful reply of `command` to a call that holds `base` (0: none).
  Outgoing prepare(const std::string& command, std::uint64_t base, std::string text);

 private:
  struct Kept {
    std::uint64_t id = 0;
    std::string text;
  };
  std::map<std::string, Kept> kept_;
  std::string last_small_;  // what a reply that is not kept points into
  std::uint64_t next_id_ = 0;
};

// Bytes in common at the start and at the end of two UTF-8 texts, neither
// ending inside a character and the two not overlapping in either text.
struct CommonEnds {
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};
CommonEnds common_ends(std::string_view base, std::string_view text);

// UTF-16 code units of a valid UTF-8 text.
std::size_t utf16_units(std::string_view utf8);

}  // namespace kestrova
