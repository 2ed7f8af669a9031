#pragma once

// Small text rules shared by the commands: trimming Unicode white space and
// trailing slashes, and a server's error body made one short line.

#include <string>
#include <string_view>

namespace kestrova {

// Removes leading and trailing Unicode White_Space (tab to carriage return,
// space, NEL, no-break space and the other separator characters). Text that
// is not UTF-8 is trimmed only of the white space it can be read as.
std::string trim_white_space(std::string_view text);

// A server's error body as one short line for a message: the content of
// script and style elements and every markup tag dropped, the five common
// character references decoded, runs of white space made one space, broken
// UTF-8 replaced, and the result cut to at most `max_chars` code points
// (ending in "…" when cut). Empty when nothing readable is left.
std::string short_server_text(std::string_view body, std::size_t max_chars = 200);

// Drops "/" from the end, one after another, until the last character is
// something else; a text made only of slashes becomes empty.
std::string strip_trailing_slashes(std::string text);

}  // namespace kestrova
