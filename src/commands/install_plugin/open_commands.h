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

#include "lib/app_handle.h"

namespace kestrova::commands {

inline constexpr std::string_view kOnlyWebLinksMessage =
    "Only web (http and https) and mailto links can be opened.";
inline constexpr std::string_view kNoParentFolderMessage = "Could not resolve the file\u2019s parent folder.";

// Opens a URL with the default handler. The text must be a valid URL whose
// scheme is http, https or mailto (AppError::Message kOnlyWebLinksMessage
// otherwise); its serialised form is what the opener receives.
void open_external(const AppHandle& app, const std::string& url);

// Opens an existing file or folder; "The local file could not be found at
// {path}." when nothing is there (links followed). A path holding a NUL is
// refused with kPathHasNulMessage (here and in reveal_path).
void open_local_path(const AppHandle& app, const std::string& path);

// Opens the folder holding a regular file, or the path itself for anything
// else (a folder, or nothing at that path).
void reveal_path(const AppHandle& app, const std::string& path);

}  // namespace kestrova::commands
