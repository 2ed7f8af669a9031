#pragma once

// The three commands that hand something to the operating system: a web
// address, a local file or folder, or the folder that holds a file. Each
// waits for the system opener and fails with a text; none touches the
// application's state.
//
//   open_external(app, "https://obsproject.com/");      // http, https and mailto only
//   open_local_path(app, "/Users/me/Downloads/Kestrova/x.pkg");
//   reveal_path(app, "/Users/me/Downloads/Kestrova/x.pkg");  // opens .../Kestrova

#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"

namespace kestrova::commands {

inline constexpr std::string_view kOnlyWebLinksMessage =
    "Only web (http and https) and mailto links can be opened.";
inline constexpr std::string_view kNoParentFolderMessage = "Could not resolve the file\u2019s parent folder.";
inline constexpr std::string_view kRevealNeedsLocalPathMessage =
    "Only the absolute path of an existing file or folder on this computer can be shown.";

// Opens a URL with the default handler. The text must be a valid URL whose
// scheme is http, https or mailto (AppError::Message kOnlyWebLinksMessage
// otherwise); its serialised form is what the opener receives.
void open_external(const AppHandle& app, const std::string& url);

// Opens an existing file or folder; "The local file could not be found at
// {path}." when nothing is there (links followed). A path holding a NUL is
// refused with kPathHasNulMessage (here and in reveal_path).
void open_local_path(const AppHandle& app, const std::string& path);

// Opens the folder holding a regular file, or the folder itself. The path
// must be absolute and name an existing file or folder (links followed):
// kRevealNeedsLocalPathMessage for a relative path or anything else that is
// there, "The local file could not be found at {path}." when nothing is.
//
// No command hands the opener a text that begins with "-", which it would
// read as an option.
void reveal_path(const AppHandle& app, const std::string& path);

// "open_external", "open_local_path" and "reveal_path", for the family's list.
std::vector<CommandSpec> open_commands();

}  // namespace kestrova::commands
