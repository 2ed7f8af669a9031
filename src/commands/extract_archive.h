#pragma once

// Unpacks a downloaded add-on archive (ZIP or tar.xz) into a fresh folder so
// that it can be inspected before anything is copied into OBS Studio's
// folders.

#include <filesystem>
#include <functional>

#include "models/plugin.h"

namespace kestrova::commands {

// Returns true once the user has asked to cancel the install.
using ExtractCancelCheck = std::function<bool()>;

// Removes whatever stands at `destination` (a folder with everything in it,
// or a symbolic link itself; a plain file there is an I/O error), recreates
// it and unpacks every entry of the archive below it.
//
// Only `zip` and `tar.xz` are unpacked; any other file type fails with
// "Only ZIP and tar.xz archives support one-click extraction in this MVP."
// after the destination was recreated empty.
//
// Nothing is ever written outside the destination: an entry whose path (or
// link target) is absolute, carries a drive prefix or climbs out with "..",
// and an entry that would be written through a symbolic link, stops the
// extraction before anything of it is written ("Archive entry tried to
// escape the extraction directory." for tar, "Archive entry contained an
// unsafe path." for ZIP). Symbolic links in a tar archive are created as
// links only when they resolve inside the destination; ZIP link entries
// become regular files holding their stored text.
//
// Modes: a tar entry keeps its nine permission bits exactly (set-user-id,
// set-group-id and sticky dropped) and its modification time; a ZIP entry
// keeps its stored Unix permission bits less the process's file-creation
// mask (set-user-id and set-group-id dropped), so a tool from a ZIP still
// runs. Encrypted ZIP entries are refused.
//
// `cancel_requested` is asked before each entry and after each unpacked tar
// entry and each written ZIP file; true stops with AppError::Canceled
// "Installation was canceled during extraction.".
//
// Throws AppError (Message, Io, Archive or Canceled) at the first failure and
// leaves what was written so far in place.
void extract_archive(const std::filesystem::path& archive_path,
                     const std::filesystem::path& destination,
                     models::PluginPackageFileType file_type,
                     const ExtractCancelCheck& cancel_requested);

}  // namespace kestrova::commands
