// Installing a downloaded update: reading bundle metadata, replacing the
// application bundle from the verified archive, and the relaunch.

#include "commands/update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "commands/update/elevation.h"
#include "commands/update/update.h"
#include "lib/log_facility.h"
#include "utils/archive_bound.h"
#include "utils/archive_paths.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/replaceable.h"
#include "utils/semver.h"

// Puts a downloaded gzip tar update in place of the running macOS application bundle and starts
// the new copy. install_app_update takes the pending update and its bytes from the registry,
// checks the archived Info.plist against the release and the running version, lets
// install_update_bundle unpack, check and swap, then reads the installed plist again before
// relaunching. The archive is walked twice from the same memory, first for metadata and then for
// unpacking. Process start and the folder-writable test go through one shared, replaceable set of
// hooks. Helpers report failure by throwing AppError, which the install command logs and passes
// on.
extern char** environ;

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

// Largest Info.plist read into memory.
constexpr std::size_t kPlistLimit = std::size_t{8} << 20;

// Status and message for fallback_snapshot, used when the registry holds an update but no cached
// snapshot.
constexpr const char* kFallbackStatus = "ready-to-restart";
constexpr const char* kFallbackMessage = "Restart to finish updating.";

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

// Frees a whole plist tree, so only a root node may be put in a PlistPtr. Nodes got from
// plist_dict_get_item belong to their dictionary and must stay raw pointers.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

using ReadArchive = archive_paths::ReadHandle;
using WriteArchive = archive_paths::WriteHandle;

// libarchive can return null or an empty text when it recorded no message, so both cases use the
// fallback.
std::string archive_text(archive* a, const char* fallback) {
  const char* s = archive_error_string(a);
  return s && *s ? std::string(s) : std::string(fallback);
}

// libarchive also uses codes that are not errno values, such as -1 for miscellaneous errors. Only
// positive codes become a std::error_code; for the rest the text alone carries the reason.
AppError archive_io_error(archive* a, const char* fallback) {
  const int e = archive_errno(a);
  return AppError(IoError{archive_text(a, fallback), e > 0 ? errno_code(e) : std::error_code{}});
}

// The writer's failure, naming the file of the update being written.
AppError write_error_at(archive* a, const char* fallback, const fs::path& target) {
  const int e = archive_errno(a);
  return AppError(IoError{fmt::format("Could not write to {}: {}", to_lossy_utf8(target.native()), archive_text(a, fallback)),
                          e > 0 ? errno_code(e) : std::error_code{}});
}

// A reader of the gzip-compressed tar archive held in `bytes`.
ReadArchive open_update_archive(std::span<const std::uint8_t> bytes) {
  // The size test must come first so that the two index reads stay in range. The gzip mark is
  // tested by hand because libarchive also accepts uncompressed input, so a plain tar would
  // otherwise be read without complaint.
  if (bytes.size() < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b)
    throw AppError(IoError{"invalid gzip header", errno_code(EILSEQ)});
  ReadArchive a(archive_read_new());
  if (!a) throw AppError(IoError{"could not create the archive reader", errno_code(ENOMEM)});
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // libarchive reads straight from this memory without copying it, so the caller's bytes must
  // outlive the returned reader.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    throw archive_io_error(a.get(), "could not open the archive");
  return a;
}

// The next entry, or null at the end of the archive.
archive_entry* next_entry(archive* a) {
  // The entry belongs to the reader and is reused by the next header call, so callers must finish
  // with it, and with strings taken from it, before asking for another one.
  archive_entry* entry = nullptr;
  const int r = archive_read_next_header(a, &entry);
  if (r == ARCHIVE_EOF) return nullptr;
  // libarchive's codes fall with severity, so this lets ARCHIVE_WARN and ARCHIVE_RETRY through and
  // throws for ARCHIVE_FAILED and ARCHIVE_FATAL. The writer calls below use the same comparison.
  if (r < ARCHIVE_WARN) throw archive_io_error(a, "could not read the next archive entry");
  return entry;
}

// The components of a stored entry path; empty and "." components dropped.
std::vector<std::string> path_components(std::string_view stored) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // With <= the text after the last slash gets its own pass, and the loop ends because start
  // becomes size + 1. "./A.app//Contents/" gives "A.app" and "Contents"; an empty path makes one
  // pass and gives nothing. ".." is kept, so callers that write to disk must go through
  // safe_components.
  while (start <= stored.size()) {
    auto slash = stored.find('/', start);
    if (slash == std::string_view::npos) slash = stored.size();
    std::string_view part = stored.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  return parts;
}

// Number of leading components up to and including the first one whose text
// ends with ".app"; 0 when there is none.
std::size_t bundle_root_length(const std::vector<std::string>& parts) {
  // The outermost bundle wins: "out/A.app/Contents/B.app" gives 2, not 4. A helper application
  // nested inside the bundle therefore never becomes the root.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (to_lossy_utf8(parts[i]).ends_with(".app")) return i + 1;
  }
  return 0;
}

// The exact length keeps out plists deeper in the bundle. "A.app/Contents/Info.plist" has root 1
// and 3 parts and matches; "A.app/Contents/Helpers/B.app/Contents/Info.plist" also has root 1 but
// 6 parts, so it does not.
bool is_bundle_plist(const std::vector<std::string>& parts, std::size_t root) {
  return root > 0 && parts.size() == root + 2 && parts[root] == "Contents" &&
         parts[root + 1] == "Info.plist";
}

// Components come from path_components and hold no "/", so none is absolute and /= cannot discard
// what was joined before. A count of 0 gives an empty path; count must not exceed parts.size().
fs::path join_components(const std::vector<std::string>& parts, std::size_t count) {
  fs::path out;
  for (std::size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}

// Reads the data of the entry whose header was read last, so it must run before the next
// next_entry call.
std::string read_entry_data(archive* a) {
  std::string data;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) return data;
    if (n < 0) throw archive_io_error(a, "could not read the archive entry");
    // Tested before the append, so data never grows past the limit. Exactly 8 MiB is accepted and
    // one byte more is refused, whatever size the archive header states.
    if (data.size() + static_cast<std::size_t>(n) > kPlistLimit)
      throw AppError(IoError{"the archived Info.plist is larger than 8 MiB", errno_code(EFBIG)});
    data.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The top-level dictionary of a property list, or the reason it is none.
PlistPtr parse_dictionary(const std::string& data, std::string& why) {
  // plist_from_memory takes a 32-bit length; without this test the cast below could cut the size
  // short and parse only part of the data.
  if (data.size() > UINT32_MAX) {
    why = "the property list is too large";
    return nullptr;
  }
  // Starts as null so that a parse which yields no tree shows up as an empty root below; the
  // call's own result is not looked at.
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &raw);
  PlistPtr root(raw);
  if (!root) {
    why = "the data is not an XML or binary property list";
    return nullptr;
  }
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    why = "the top level of the property list is not a dictionary";
    return nullptr;
  }
  return root;
}

// A missing key and a value of another type both give nullopt, while an empty string is returned
// as a present, empty value. The text is copied by its length because the pointer belongs to the
// dictionary.
std::optional<std::string> dictionary_string(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

std::string bundle_log_fields(const MacosBundleInfo& info) {
  return fmt::format("path={} short_version={} build_version={}", info.bundle_path.string(),
                     debug_text(info.short_version), debug_text(info.build_version));
}

// --- unpacking into the staging folder -------------------------------------------------------

AppError escape_error(std::string_view stored) {
  return AppError::message(fmt::format(
      "The update archive entry {} tried to escape its folder.", to_lossy_utf8(stored)));
}

// lstat looks at the link itself, so a dangling link counts as one too. A path that does not
// exist, or cannot be examined, gives false.
bool is_symlink_at(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Components of a stored path that must stay below the destination; throws
// the escape error for an empty name and for one that leaves by its text
// (absolute, a drive, or "..", with "\" read as a separator too). The
// components are split at "/" only: a "\" inside a name is kept as written.
std::vector<std::string> safe_components(std::string_view stored) {
  if (stored.empty() || archive_paths::escapes_by_name(stored)) throw escape_error(stored);
  return path_components(stored);
}

// Unpacks every entry below `dest` and returns the bundle root (relative) of
// the first entry <root>/Contents/Info.plist.
std::optional<fs::path> unpack_update_archive(std::span<const std::uint8_t> bytes, const fs::path& dest,
                                              const ExpansionLimit& limit) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw AppError::io_at(ec, "Could not create the staging folder", dest);
  archive_paths::ExpansionBudget budget(dest, limit);

  ReadArchive reader = open_update_archive(bytes);
  WriteArchive writer(archive_write_disk_new());
  if (!writer) throw AppError(IoError{"could not create the archive writer", errno_code(ENOMEM)});
  // Entries are written to absolute paths below `dest` that were checked
  // here (no "..", no absolute stored path, no link on the way), so the
  // writer's own absolute-path and link checks, which would look at the
  // folders above `dest` as well, are not asked for.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  std::optional<fs::path> root_found;
  bool has_links = false;
  while (archive_entry* entry = next_entry(reader.get())) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw) throw AppError(IoError{"an archive entry has no readable path", errno_code(EILSEQ)});
    const std::string stored(raw);
    const auto parts = safe_components(stored);
    // A name made only of "." and empty parts, such as "./", stands for the destination itself,
    // which already exists, so there is nothing to create.
    if (parts.empty()) {
      archive_read_data_skip(reader.get());
      continue;
    }

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    // Hard links are handled before the type test, because what matters for them is the target's
    // path. That target is named from the archive root, not from the link's folder, so it gets the
    // same text check as an entry path.
    if (hardlink) {
      std::vector<std::string> target_parts;
      try {
        target_parts = safe_components(hardlink);
      } catch (const AppError&) {
        // Replaces the error about the link target with one that names the entry holding the link,
        // as the other refusals in this loop do.
        throw escape_error(stored);
      }
      if (target_parts.empty() || is_symlink_at(dest / join_components(target_parts, target_parts.size())))
        throw escape_error(stored);
      // The writer would look up a relative target from the process's working directory, so the
      // entry is given the absolute path below dest.
      archive_entry_set_hardlink(entry, (dest / join_components(target_parts, target_parts.size())).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The second argument is the number of folders between dest and the link. For
      // "A.app/Contents/x" it is 2, the number of ".." steps that lead from the link's folder back
      // to dest.
      if (!target || !*target || !archive_paths::link_target_stays_inside(target, parts.size() - 1))
        throw escape_error(stored);
      has_links = true;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      // Devices, pipes and sockets end here; an application bundle needs none of them.
      throw AppError::message(fmt::format(
          "The update archive entry {} is not a file, a folder or a link.", to_lossy_utf8(stored)));
    }

    // Never write through a link: no folder on the way may be one, and a
    // link standing where the entry goes is removed first.
    const fs::path target = dest / join_components(parts, parts.size());
    // This has to run for each entry just before it is written, since an earlier entry may have
    // made the link: "a" stored as a link followed by "a/b" would otherwise write b wherever a
    // points.
    if (fs_safety::first_link_below(target.parent_path(), dest)) throw escape_error(stored);
    if (is_symlink_at(target) && ::unlink(target.c_str()) != 0)
      throw AppError::io_at(errno_code(errno), "Could not replace a link in the staging folder at", target);

    // From here on the entry carries its absolute path, so the result does not depend on the
    // working directory. The bundle root below is worked out from parts, which stay relative.
    archive_entry_set_pathname(entry, target.c_str());
    // Keeps only the read, write and execute bits. A stored mode of 04755 becomes 0755, so the
    // setuid, setgid and sticky bits never reach the disk.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      throw write_error_at(writer.get(), "could not create a file of the update", target);
    // A hard link shares the data of its target and an empty file has none, so only the header
    // step is needed for them. The error lambdas run when a copy fails, so they pick up the
    // message libarchive holds at that moment.
    if (archive_entry_size(entry) > 0 && !hardlink) {
      archive_paths::copy_entry_blocks(
          reader.get(), writer.get(), entry, budget,
          [&] { return archive_io_error(reader.get(), "could not read the archive entry"); },
          [&] { return write_error_at(writer.get(), "could not write a file of the update", target); });
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      throw write_error_at(writer.get(), "could not finish a file of the update", target);

    const std::size_t root = bundle_root_length(parts);
    // Only the first match is kept, the same choice read_macos_bundle_info_from_archive makes, so
    // the version checked earlier and the bundle installed come from the same entry. The loop
    // still goes on to unpack the rest.
    if (!root_found && is_bundle_plist(parts, root)) root_found = join_components(parts, root);
  }
  // Closing is when libarchive applies folder permissions and times it had put off. Doing it
  // explicitly lets a failure be reported, which the handle's destructor could not do.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN)
    throw write_error_at(writer.get(), "could not finish unpacking the update", dest);

  // Links checked one by one can still lead out together; every link must
  // resolve, with the links that now exist, inside the destination.
  if (has_links) {
    // dest may itself lie below a link, as /tmp does on macOS. Resolved link targets can only be
    // compared with a destination that is resolved as well.
    const fs::path real_dest = fs::canonical(dest);
    // The iterator does not follow folder links by default, so the walk stays below dest and
    // cannot loop while the links are still being checked.
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) continue;
      if (!archive_paths::resolves_inside(it->path(), real_dest))
        throw escape_error(it->path().lexically_relative(dest).string());
    }
  }
  return root_found;
}

// A folder beside the installed bundle (or in the temporary folder), removed
// with everything in it when the object goes away.
fs::path make_staging_folder(const fs::path& parent, const std::string& bundle_name) {
  // For A.app the name starts with ".A.app.update-", and the leading dot hides it in normal
  // listings. Placing it beside the bundle matters for the swap, because rename works only within
  // one file system.
  std::error_code ec;
  fs::path folder = fs_safety::make_private_folder(parent, "." + bundle_name + ".update-", ec);
  if (ec)
    throw AppError::message(fmt::format("Could not create a staging folder beside {}: {}",
                                        (parent / bundle_name).string(), std::strerror(ec.value())));
  return folder;
}

// Being a local static, the slot is built on first use, so it does not depend on the
// initialisation order of other globals, and C++ makes that first use thread-safe.
Replaceable<UpdateProcessHooks>& hooks_slot() {
  static Replaceable<UpdateProcessHooks> hooks(default_update_process_hooks());
  return hooks;
}
// Returns a copy, so a caller keeps one consistent set of hooks even if they are replaced while it
// is working.
UpdateProcessHooks current_hooks() { return hooks_slot().get(); }

// latest_version and selected_asset_name are not set here. When they are empty, install_app_update
// skips the match against the release and compares the installed version before and after instead.
models::AppUpdateSnapshot fallback_snapshot(const AppHandle& app) {
  models::AppUpdateSnapshot s;
  s.status = kFallbackStatus;
  s.message = kFallbackMessage;
  s.current_version = current_selection(app).current_version;
  s.update_channel = resolve_channel(app);
  return s;
}

}  // namespace

// --- bundle metadata -------------------------------------------------------------------------

MacosBundleInfo bundle_info_from_dictionary(fs::path bundle_path, plist_t dictionary) {
  // Each field is filled independently and may be missing; callers decide what they require.
  // Installing and relaunching need the executable, and the version checks use whichever version
  // bundle_version() finds.
  MacosBundleInfo info;
  info.bundle_path = std::move(bundle_path);
  info.executable = dictionary_string(dictionary, "CFBundleExecutable");
  info.short_version = dictionary_string(dictionary, "CFBundleShortVersionString");
  info.build_version = dictionary_string(dictionary, "CFBundleVersion");
  return info;
}

MacosBundleInfo read_macos_bundle_info_from_path(const fs::path& bundle) {
  const fs::path plist_path = bundle / "Contents" / "Info.plist";
  // Builds the error without throwing, so that each throw stays visible where it happens.
  auto fail = [&](std::string_view why) {
    return AppError::message(
        fmt::format("Could not read macOS bundle metadata from {}: {}", plist_path.string(), why));
  };
  std::ifstream in(plist_path, std::ios::binary);
  if (!in) throw fail(std::strerror(errno));
  std::string data;
  std::array<char, 64 * 1024> buffer;
  // The last, short read fails but still delivers bytes, which gcount() catches. For 100000 bytes
  // the first pass takes 65536 and the second 34464 with the stream at its end; the third gets 0
  // and stops.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    data.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (data.size() > kPlistLimit) throw fail("the file is larger than 8 MiB");
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real read error from a normal
  // finish.
  if (in.bad()) throw fail(std::strerror(errno));
  std::string why;
  PlistPtr dict = parse_dictionary(data, why);
  if (!dict) throw fail(why);
  return bundle_info_from_dictionary(bundle, dict.get());
}

MacosBundleInfo read_macos_bundle_info_from_archive(std::span<const std::uint8_t> bytes) {
  ReadArchive a = open_update_archive(bytes);
  while (archive_entry* entry = next_entry(a.get())) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw) throw AppError(IoError{"an archive entry has no readable path", errno_code(EILSEQ)});
    // Uses path_components rather than safe_components because nothing is written here; the stored
    // path is only compared and reported.
    const auto parts = path_components(raw);
    const std::size_t root = bundle_root_length(parts);
    // The data of a skipped entry need not be read, since libarchive moves past it when the next
    // header is requested.
    if (!is_bundle_plist(parts, root)) continue;
    const std::string data = read_entry_data(a.get());
    std::string why;
    PlistPtr dict = parse_dictionary(data, why);
    if (!dict)
      throw AppError::message(fmt::format("Could not parse macOS bundle metadata from archived {}: {}",
                                          to_lossy_utf8(raw), why));
    return bundle_info_from_dictionary(join_components(parts, root), dict.get());
  }
  throw AppError::message("The downloaded macOS updater bundle is missing Contents/Info.plist.");
}

// --- bundle replacement ----------------------------------------------------------------------

fs::path installed_bundle_path(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (folder.empty())
    throw AppError::message(fmt::format("{} is not inside any folder", executable.string()));
  fs::path bundle = folder;
  // For /Applications/A.app/Contents/MacOS/A, folder is .../Contents/MacOS, contents is
  // .../Contents and bundle is /Applications/A.app. Without that text in the path, the folder
  // holding the executable is itself the candidate.
  if (folder.string().find("Contents/MacOS") != std::string::npos) {
    const fs::path contents = folder.parent_path();
    bundle = contents.parent_path();
    // Catches paths with too few levels. The parent of "/" is "/" again, hence the equality tests,
    // and a relative path runs out as empty: "Contents/MacOS" leaves contents as "Contents" and
    // bundle as "".
    if (contents.empty() || contents == folder || bundle.empty() || bundle == contents)
      throw AppError::message(
          fmt::format("there is no folder two levels above {}", folder.string()));
  }
  // Only an application bundle is ever replaced, never an ordinary folder
  // that happens to hold the executable.
  if (!to_lossy_utf8(bundle.filename().string()).ends_with(".app"))
    throw AppError::message(fmt::format(
        "{} is not an application bundle (a folder whose name ends in .app)", bundle.string()));
  std::error_code ec;
  if (!fs::is_directory(bundle, ec))
    throw AppError::message(fmt::format("the bundle folder {} does not exist", bundle.string()));
  return bundle;
}

// Nothing at installed_bundle is touched until the staged copy has passed every check. Until then
// all work happens in the staging folder, so a throw leaves the installation alone.
void install_update_bundle(std::span<const std::uint8_t> bytes, const fs::path& installed_bundle,
                           const FolderWritableCheck& folder_writable, const ExpansionLimit& limit) {
  const fs::path parent = installed_bundle.parent_path();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at that path still counts as
  // something that must be moved aside.
  const bool had_bundle = fs::exists(fs::symlink_status(installed_bundle, ec));
  // Renaming changes entries in the parent folder, and moving a folder to a new parent can also
  // need write permission on the folder itself, because its ".." entry changes. The second test is
  // skipped when no bundle exists.
  const bool needs_rights = !folder_writable(parent) || (had_bundle && !folder_writable(installed_bundle));
#ifndef __APPLE__
  if (needs_rights)
    throw AppError::message(fmt::format(
        "Replacing the app at {} needs administrator rights, which this build cannot ask for. "
        "Move the app to a folder you can write to, or install the update by hand.",
        installed_bundle.string()));
#endif

  // A bundle that only an administrator may replace is staged in the user's
  // temporary folder instead, and swapped in by a command run with those rights.
  fs::path staging_parent = parent;
  if (needs_rights) {
    staging_parent = fs::temp_directory_path(ec);
    if (ec) throw AppError::io(ec, "could not find the temporary folder to stage the update in");
  }
  // Must live until the swap is over: it holds the new bundle before the renames and the old one
  // after them.
  fs_safety::OwnedFolder staging(make_staging_folder(staging_parent, installed_bundle.filename().string()));
  const fs::path unpacked = staging.path() / "unpacked";
  std::optional<fs::path> root;
  try {
    root = unpack_update_archive(bytes, unpacked, limit);
  } catch (const AppError& e) {
    throw e.with_context("Could not unpack the update");
  }
  if (!root)
    throw AppError::message("The update archive holds no app bundle with Contents/Info.plist.");

  const fs::path staged = unpacked / *root;
  struct stat st;
  // lstat refuses a link in place of the bundle folder. The rename below would move just the link,
  // whose target goes away with the staging folder.
  if (::lstat(staged.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw AppError::message(fmt::format("The unpacked app bundle {} is not a folder.", root->string()));
  const MacosBundleInfo info = read_macos_bundle_info_from_path(staged);
  // The name is joined below Contents/MacOS, so it must be a single plain file name.
  // "../Resources/tool" is refused for its slash, and "." and ".." because they name folders.
  if (!info.executable || info.executable->empty() || info.executable->find('/') != std::string::npos ||
      *info.executable == "." || *info.executable == "..")
    throw AppError::message(fmt::format("The unpacked app bundle {} names no usable CFBundleExecutable.",
                                        root->string()));
  const fs::path staged_exe = staged / "Contents" / "MacOS" / *info.executable;
  if (::lstat(staged_exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw AppError::message(fmt::format("The unpacked app bundle {} has no executable at Contents/MacOS/{}.",
                                        root->string(), *info.executable));

  // Swap by rename: the old bundle moves into the staging folder (removed with
  // it afterwards), the new one takes its place; a failed second step puts
  // the old bundle back.
  const fs::path previous = staging.path() / "previous";
  // Returning destroys staging and the staged bundle in it, so the administrator command must be
  // finished with staged when this call returns. The previous path is not used on this route.
  if (needs_rights) {
    replace_bundle_with_administrator_rights(staged, installed_bundle, staging_parent);
    return;
  }
  // The old bundle has to leave first, because rename cannot replace a folder that is not empty.
  // With nothing installed this step is skipped and there is nothing to put back later.
  if (had_bundle && ::rename(installed_bundle.c_str(), previous.c_str()) != 0)
    throw AppError::message(fmt::format("Could not move the installed app bundle at {} aside: {}",
                                        installed_bundle.string(), std::strerror(errno)));
  if (::rename(staged.c_str(), installed_bundle.c_str()) != 0) {
    // Saved because the rename that puts the old bundle back may overwrite errno, and the message
    // must give the reason for the first failure.
    const int err = errno;
    // If the old bundle goes back, control falls through to the plain error below. If that fails
    // too, the staging folder now holds the only copy of the old bundle, so it must not be
    // removed.
    if (had_bundle && ::rename(previous.c_str(), installed_bundle.c_str()) != 0) {
      staging.keep();  // the previous bundle lives there now
      throw AppError::message(fmt::format(
          "Could not move the new app bundle into place at {}: {}; the previous bundle was left at {}",
          installed_bundle.string(), std::strerror(err), previous.string()));
    }
    throw AppError::message(fmt::format("Could not move the new app bundle into place at {}: {}",
                                        installed_bundle.string(), std::strerror(err)));
  }
}

// --- process hooks and relaunch --------------------------------------------------------------

UpdateProcessHooks default_update_process_hooks() {
  UpdateProcessHooks hooks;
  hooks.start_process = [](const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // posix_spawn wants mutable pointers ending in null. They are taken only after argv_text is
    // complete, since growing that vector could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Runs exactly the given path with no PATH search. The error comes back as the return value
    // rather than in errno, hence rc in the exception.
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw AppError(IoError{std::strerror(rc), errno_code(rc)});
  };
  hooks.folder_writable = [](const fs::path& folder) {
    // Write permission allows entries to be created, renamed and removed; execute permission is
    // needed to reach them at all, so a folder with only one of the two is not enough.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
  };
  return hooks;
}

UpdateProcessHooks set_update_process_hooks(UpdateProcessHooks hooks) {
  return hooks_slot().replace(std::move(hooks));
}

void relaunch_installed_macos_bundle(const AppHandle& app, const MacosBundleInfo& installed) {
  if (!installed.executable)
    throw AppError::message(fmt::format("The updated app bundle at {} is missing CFBundleExecutable.",
                                        installed.bundle_path.string()));
  const fs::path program = installed.bundle_path / "Contents" / "MacOS" / *installed.executable;
  logging::info(kUpdateLogTarget,
                fmt::format("updater install: relaunching installed macOS app executable={}",
                            program.string()));
  const UpdateProcessHooks hooks = current_hooks();
  std::vector<std::string> args;
  // The first argument is the program path, which start_process adds itself: {"A", "--x"} passes
  // on {"--x"}. The emptiness test keeps begin() + 1 valid.
  if (!app.arguments.empty()) args.assign(app.arguments.begin() + 1, app.arguments.end());
  try {
    hooks.start_process(program, args);
  } catch (const AppError& e) {
    throw AppError::message(fmt::format("Could not relaunch the updated app from {}: {}",
                                        program.string(), e.inner_text()));
  }
  // The desktop runs its clean-up and ends the process with code 0.
  if (app.desktop) app.desktop->exit(0);
}

// --- install command -------------------------------------------------------------------------

void install_app_update(const AppHandle& app) {
  // A local value for the whole call, so the references below do not depend on what
  // clear_pending_download does to the registry later.
  AppUpdateRegistry::Contents contents = app.update_registry.read();
  const auto& update = contents.pending;
  const auto& bytes = contents.downloaded;
  auto& cached = contents.snapshot;
  if (!update) throw AppError::message("No downloaded update is ready to install.");
  if (!bytes) throw AppError::message("No downloaded update payload is available.");
  // Moves the cached snapshot out, so cached must not be read after this line.
  const models::AppUpdateSnapshot snapshot = cached ? std::move(*cached) : fallback_snapshot(app);
  const std::optional<std::string>& expected = snapshot.latest_version;
  const std::optional<std::string>& asset = snapshot.selected_asset_name;

  logging::info(kUpdateLogTarget,
                fmt::format("updater install: begin current_version={} latest_version={} asset={}",
                            snapshot.current_version, debug_text(expected), debug_text(asset)));

  if (app.executable.empty())
    throw AppError::message(
        "Could not resolve the current app executable path: the path of the running executable is unknown");
  const fs::path executable = app.executable;
  logging::info(kUpdateLogTarget,
                fmt::format("updater install: current executable path={}", executable.string()));

  fs::path bundle;
  // A failure here, like the checks above it, does not clear the pending download; that starts
  // with the verification of the archive.
  try {
    bundle = installed_bundle_path(executable);
  } catch (const AppError& e) {
    throw e.with_context(
        fmt::format("Could not resolve the installed app bundle path from {}", executable.string()));
  }

  // Stays empty when the installed plist cannot be read. That is only logged, because a damaged
  // bundle may still be replaced; the comparison after the install is then skipped.
  std::optional<MacosBundleInfo> before;
  try {
    before = read_macos_bundle_info_from_path(bundle);
  } catch (const AppError& e) {
    logging::warn(kUpdateLogTarget,
                  fmt::format("updater install: could not read installed bundle metadata before install "
                              "from {}: {}",
                              bundle.string(), e.display()));
  }

  // Clears the pending download, logs, and returns the error for the caller to throw, so the
  // payload that failed is not offered for install again.
  auto verification_failure = [&](const AppError& e) {
    clear_pending_download(app);
    logging::error(kUpdateLogTarget,
                   fmt::format("updater install: downloaded bundle verification failed: {}", e.display()));
    return e;
  };
  auto post_install_failure = [&](const AppError& e) {
    clear_pending_download(app);
    logging::error(kUpdateLogTarget,
                   fmt::format("updater install: post-install verification failed: {}", e.display()));
    return e;
  };

  // Runs before anything is unpacked, so a wrong or old version is refused without touching the
  // disk.
  try {
    const MacosBundleInfo archived = read_macos_bundle_info_from_archive(*bytes);
    logging::info(kUpdateLogTarget,
                  fmt::format("updater install: downloaded macOS archive bundle_path={} short_version={} "
                              "build_version={}",
                              archived.bundle_path.string(), debug_text(archived.short_version),
                              debug_text(archived.build_version)));
    const auto archived_version = archived.bundle_version();
    // Compares only when both versions are known. An archive without a version falls through to
    // the next test, which refuses it.
    if (expected && archived_version && !versions_match(*archived_version, *expected))
      throw AppError::message(fmt::format(
          "The downloaded updater bundle {} contains app version {}, but the release requires {}. The "
          "published macOS updater asset is stale or misbuilt.",
          asset.value_or("macOS updater bundle"), *archived_version, *expected));
    // Never go back to an older (or the same) build, signed or not.
    if (!archived_version)
      throw AppError::message(fmt::format(
          "The downloaded updater bundle {} declares no app version, so it cannot be newer than the running "
          "version {}. Nothing was installed.",
          asset.value_or("macOS updater bundle"), app.version));
    // Compared with the version of the running program, not with the snapshot or the installed
    // plist, so it holds even when no release version is known.
    if (!is_newer_version(*archived_version, app.version))
      throw AppError::message(fmt::format(
          "The downloaded updater bundle {} contains app version {}, which is not newer than the running "
          "version {}. Nothing was installed.",
          asset.value_or("macOS updater bundle"), *archived_version, app.version));
  } catch (const AppError& e) {
    throw verification_failure(e);
  }

  try {
    // Uses the default expansion limit and only the folder check from the hooks; start_process is
    // fetched separately by the relaunch.
    install_update_bundle(*bytes, bundle, current_hooks().folder_writable);
  } catch (const AppError& e) {
    clear_pending_download(app);
    logging::error(kUpdateLogTarget, fmt::format("updater install: apply failed: {}", e.display()));
    throw;
  }
  logging::info(kUpdateLogTarget, "updater install: apply completed");

  MacosBundleInfo after;
  try {
    // Read again from disk, so the checks below judge what is really in place rather than what the
    // archive promised.
    after = read_macos_bundle_info_from_path(bundle);
    logging::info(kUpdateLogTarget, fmt::format("updater install: installed bundle after apply {}",
                                                bundle_log_fields(after)));
    const auto after_version = after.bundle_version();
    // With a known release version the installed bundle must declare it. Without one, the only
    // sign of success is a changed version: 2.1 before and 2.1 after is an error. If the old
    // version could not be read either, neither test applies.
    if (expected) {
      if (!after_version)
        throw AppError::message(fmt::format(
            "The updated app bundle at {} does not declare a bundle version after install.",
            bundle.string()));
      if (!versions_match(*after_version, *expected))
        throw AppError::message(fmt::format(
            "The updater applied {}, but the installed app at {} still reports version {} instead of {}.",
            asset.value_or("the downloaded updater bundle"), bundle.string(), *after_version, *expected));
    } else if (before && before->bundle_version() == after_version) {
      throw AppError::message(fmt::format(
          "The updater finished, but the installed app at {} still reports version {}. The app bundle "
          "did not change.",
          bundle.string(), after_version.value_or("unknown")));
    }
  } catch (const AppError& e) {
    throw post_install_failure(e);
  }

  // Must come before the relaunch, because the desktop's exit normally does not return. If the
  // relaunch fails, the update is already installed, so the download is no longer needed.
  clear_pending_download(app);
  try {
    // Passes the record read after the swap, so the executable name is the one the new bundle
    // declares, even if it differs from the old.
    relaunch_installed_macos_bundle(app, after);
  } catch (const AppError& e) {
    logging::error(kUpdateLogTarget, fmt::format("updater install: relaunch failed: {}", e.display()));
    throw;
  }
}

}  // namespace kestrova::commands
