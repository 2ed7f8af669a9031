#pragma once

// Small text rules shared by the commands: trimming Unicode white space and
// trailing slashes.

#include <string>
#include <string_view>

namespace kestrova {

// Removes leading and trailing Unicode White_Space (tab to carriage return,
// space, NEL, no-break space and the other separator characters). Text that
// is not UTF-8 is trimmed only of the white space it can be read as.
std::string trim_white_space(std::string_view text);

// Drops "/" from the end, one after another, until the last character is
// something else; a text made only of slashes becomes empty.
std::string strip_trailing_slashes(std::string text);

}  // namespace kestrova
