#pragma once

// The file-system rules that every command follows when it changes the
// user's folders:
// - a path counts as inside a root by its components alone, and is reached
//   from the root without passing a symbolic link (lstat on the way down);
// - a file that replaces another is written beside it under a temporary name
//   and renamed over it, so the old one stays whole until the new one is;
// - a removal happens only inside its root, never through a link, and the
//   folders it leaves empty are pruned up to the root, never the root itself;
// - temporary folders are private to the user;
// - a symbolic link in a package is kept only when it points inside the
//   package's top folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrova::fs_safety {

// --- inside a root -----------------------------------------------------------------------

// The components of `p` below `root`, compared component by component after
// dropping empty and "." components; nothing when `p` is not `root` or below
// it, or when a ".." follows the root. Neither path is looked at on disk.
std::optional<std::vector<std::filesystem::path>> below(const std::filesystem::path& p,
                                                        const std::filesystem::path& root);

// The text of `path` after `root` and one "/" when `path` begins with
// `root` as text: the quick form of below() for paths that this program
// spelled itself by joining names onto `root`. Nothing otherwise (also for
// `root` itself, and for an empty root).
std::optional<std::string_view> text_below(std::string_view path, std::string_view root);

// Whether `name` names one entry of a folder and nothing else: not empty,
// not "." or "..", and without "/", "\" or NUL.
bool is_plain_name(std::string_view name);

// Whether `p` lies strictly below `root` by its components (see below()).
bool strictly_inside(const std::filesystem::path& p, const std::filesystem::path& root);

// The first component on the way from `root` (exclusive) down to `p`
// (inclusive) that is a symbolic link, looked at with lstat; nothing when
// none is, when a component is missing (nothing below it can be a link) or
// when `p` is not below `root`.
std::optional<std::filesystem::path> first_link_below(const std::filesystem::path& p,
                                                      const std::filesystem::path& root);

// Whether `p` lies strictly below `root` and every folder between them is a
// real folder, not a link (`p` itself may be anything, a link included).
bool reached_without_links(const std::filesystem::path& p, const std::filesystem::path& root);

// "{path} -> {where it points}", as a link is named to the user.
std::string describe_link(const std::filesystem::path& link, std::string_view name);

// --- replace by rename ---------------------------------------------------------------------

// A file being written beside `destination` under a temporary name
// (".kestrova-<random>.part", permission bits 0600 until set), that commit() renames
// over the destination. Until then the destination is untouched; when the
// object goes away uncommitted, the temporary file is removed.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file in the destination's folder.
  std::error_code open(const std::filesystem::path& destination);
  int fd() const { return fd_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  // Closes the file (a failed close is a failed write) and renames it over
  // the destination.
  std::error_code commit();
  // Removes the temporary file now.
  void discard() noexcept;

 private:
  int fd_ = -1;
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
};

// Puts a symbolic link with `text` at `destination`, replacing what stands
// there (a file or a link, never a folder) by one rename.
std::error_code replace_with_link(const std::filesystem::path& destination, const std::filesystem::path& text);

// Whether `name` is one that ReplacingFile and replace_with_link give a file
// (or link) while it is written beside the one it replaces.
bool is_replacing_temporary(std::string_view name);

// Removes what writers that died in the middle left in `folder` under such a
// name (files and links, never a folder). Only for a folder whose writers are
// known to have ended. Returns how many were removed. Never throws.
std::uint64_t remove_replacing_temporaries(const std::filesystem::path& folder) noexcept;

// Whether the file at `path` may not be written: the system refuses writing
// to it, or it has no write permission bit at all (which a privileged user
// would otherwise pass by).
bool is_read_only(const std::filesystem::path& path);

// --- removal inside a root -------------------------------------------------------------------

// Removes `target` (a file, a link as the link itself, or a folder with
// everything below it, links removed as links) when it lies strictly below
// `root` and is reached without passing a link. Returns false, removing
// nothing, when the rule refuses it or it is missing; `ec` tells a failed
// removal.
bool remove_inside(const std::filesystem::path& target, const std::filesystem::path& root, std::error_code& ec);

// Removes empty folders, starting at `folder` and going upwards, while they
// lie strictly below `root`; the root itself and every folder in `keep`
// stay. A missing folder is passed over, a link or a folder that still holds
// something ends the walk. rmdir never follows a link. Returns how many were
// removed; `ec` tells a folder that could not be removed for another reason,
// and `failed_at` (when given) which folder that was.
std::uint64_t prune_empty_folders(const std::filesystem::path& folder, const std::filesystem::path& root,
                                  std::error_code& ec, const std::vector<std::filesystem::path>& keep = {},
                                  std::filesystem::path* failed_at = nullptr);

// Removes a folder and everything in it, also when parts of it were made
// read-only (as unpacked archives may be): when a first attempt fails, the
// folder and every folder below it are opened up for the owner (never
// through a link) and it is tried once more. Links are removed, never
// followed. Returns the failure of the last attempt (callers that only tidy
// up ignore it).
std::error_code remove_tree(const std::filesystem::path& folder) noexcept;

// Removes every entry of `folder` (links as links), leaving the folder.
// Returns how many entries were removed; a missing folder has none. Throws
// AppError::Io naming the folder that could not be listed or the entry that
// could not be removed.
std::uint64_t remove_contents(const std::filesystem::path& folder);

// --- private temporary folders ---------------------------------------------------------------

// `length` random ASCII letters and digits, for names that must not collide.
std::string random_name(std::size_t length);

// Creates a new folder `parent`/`prefix`<six random letters and digits>
// that only the user may enter (0700). Gives an empty path and sets `ec` on
// failure; the second form throws AppError::Io naming the parent instead.
std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix,
                                          std::error_code& ec);
std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// Owns an existing folder and removes it with remove_tree when it goes away,
// unless it was kept.
class OwnedFolder {
 public:
  explicit OwnedFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~OwnedFolder() {
    if (!kept_) remove_tree(path_);
  }
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder on disk: it holds something that must not be lost.
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// --- links in a package --------------------------------------------------------------------

// Whether a symbolic link at `link` (its path below the package's top folder,
// e.g. "Bar.framework/Bar") with the text `text` is kept: the text is
// relative, and read from the link's own folder it stays inside the top
// folder (never climbing above it on the way, never naming the top folder
// itself). Anything else is refused.
bool link_stays_inside(std::string_view link, std::string_view text);

// Files of a package that are never installed: the AppleDouble shadows
// ("._" names) and Finder's ".DS_Store" that archives made on a Mac carry.
bool is_mac_metadata(std::string_view name);

}  // namespace kestrova::fs_safety
