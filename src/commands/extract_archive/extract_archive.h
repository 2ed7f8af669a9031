#pragma once

// Unpacks a downloaded add-on archive (ZIP or tar.xz) into a fresh folder so
// that it can be inspected before anything is copied into OBS Studio's
// folders.

#include <filesystem>
#include <functional>

#include "models/plugin.h"
#include "utils/archive_bound.h"

namespace kestrova::commands {

using archive_paths::ExpansionLimit;
using archive_paths::kExpansionCeiling;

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
// Names: every name is read as UTF-8 whatever the process locale is. A ZIP
// name flagged as UTF-8 must be valid UTF-8; an unflagged one is kept when
// it is valid UTF-8 and read as CP437 otherwise; a tar name must be valid
// UTF-8; a ZIP name that holds a NUL byte is refused. Refused names give
// "Archive entry contained an unsafe path."; ZIP names are all checked
// before anything is written.
//
// Modes: an entry keeps its stored permission bits (a ZIP entry its stored
// Unix mode, so a tool from a ZIP still runs) less the process's
// file-creation mask and never group- or world-writable (022 is always
// masked); set-user-id, set-group-id and sticky bits are dropped. A tar
// entry keeps its modification time. Encrypted ZIP entries are refused.
//
// XZ: every stream of a file of concatenated streams is decoded; data after
// the last stream that is not stream padding is an AppError::Archive.
//
// Size: the bytes written (file lengths, holes included) may not pass the
// smaller of `limit.ceiling` and the destination disk's free space less
// `limit.free_space_margin` (at most a tenth of that free space); past that
// the extraction stops with an AppError::Message (see ExpansionBudget).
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
                     const ExtractCancelCheck& cancel_requested, const ExpansionLimit& limit = {});

}  // namespace kestrova::commands
