#pragma once

// A path that a command receives from the page. The operating system takes
// paths as C strings, so a NUL character would silently cut the path short
// and the command would act on another path than the one it was given.

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/errors.h"

namespace kestrova {

inline constexpr std::string_view kPathHasNulMessage = "The path contains a NUL character.";

// The path, or AppError::Message kPathHasNulMessage when it holds a NUL.
inline std::filesystem::path path_argument(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw AppError::message(std::string(kPathHasNulMessage));
  return std::filesystem::path(std::string(text));
}

}  // namespace kestrova
