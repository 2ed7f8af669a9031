/*
 * Exercises extract_archive with archives built on the spot, comparing the error it throws and the
 * exact tree it leaves with what each case expects. The shared fixture owns a temporary folder, a
 * fixed file-creation mask and a destination two levels down, so an entry that climbs out of it
 * would still land where the fixture looks. The usual path is make, then optional damage to the
 * bytes, then run, then a comparison of tree(destination()). Tables of cases cover entry names,
 * links, modes, joined XZ streams, size limits and cancellation points. Several tests reuse one
 * destination and rely on each extraction replacing what the previous one left.
 */
#include "commands/extract_archive/extract_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "support/small_disk.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using commands::extract_archive;
using models::PluginPackageFileType;
using testing::ArchiveFormat;
using testing::ArchiveItem;
using testing::ScopedLocale;
using Items = std::vector<ArchiveItem>;

// Compared with the full display text. In the tables below a refused path or link reads kUnsafe
// for ZIP and kEscape for tar.xz, but a tar name that is not UTF-8 also reads kUnsafe.
constexpr const char* kEscape = "Archive entry tried to escape the extraction directory.";
constexpr const char* kUnsafe = "Archive entry contained an unsafe path.";
constexpr const char* kEmptyPath = "Archive entry path was empty.";
constexpr const char* kCanceled = "Installation was canceled during extraction.";

// Gives the package type to pass for an archive written in format `f`. The return after the switch
// is reached only by a value outside the enum.
PluginPackageFileType type_of(ArchiveFormat f) {
  switch (f) {
    case ArchiveFormat::Zip:
      return PluginPackageFileType::Zip;
    case ArchiveFormat::TarXz:
      return PluginPackageFileType::TarXz;
    case ArchiveFormat::TarGz:
      return PluginPackageFileType::TarGz;
    case ArchiveFormat::Tar:  // only ever the inside of an XZ file
      return PluginPackageFileType::TarXz;
  }
  return PluginPackageFileType::Zip;
}

// Every path below `root`: folders end with "/", links read "name -> target".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code overloads turn a missing root into an empty set instead of an exception, so
  // callers can compare a destination that was not created. The walk does not descend into linked
  // folders.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    // This test has to come first: is_directory follows links, so "Current -> lib" would otherwise
    // be listed as the folder "Current/".
    if (it->is_symlink()) {
      out.insert(rel + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      out.insert(rel + "/");
    } else {
      out.insert(rel);
    }
  }
  return out;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the
// setuid, setgid and sticky bits, which lets the mode tests notice them. A missing path gives 0
// and so fails against a nonzero expectation.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The mask is part of the process and would otherwise come from the shell that started the tests,
// so it is pinned to 022 for each test and put back afterwards. The expected modes below depend on
// it.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  fs::path base() const { return tmp_.path(); }
  // Two levels below base() on purpose: "../../evil.txt" taken from here is base()/evil.txt, which
  // expect_nothing_outside would find.
  fs::path destination() const { return base() / "work" / "extracted"; }

  // The file name depends only on the format, so a second call with the same format overwrites the
  // first archive, while a call with another format leaves both in the folder.
  fs::path make(ArchiveFormat format, const Items& items, const testing::ArchiveOptions& options = {}) {
    fs::path p = base() / (format == ArchiveFormat::Zip ? "pkg.zip" : format == ArchiveFormat::TarXz ? "pkg.tar.xz" : "pkg.tar.gz");
    testing::write_archive(p, format, items, options);
    return p;
  }

  // Runs the extraction; the error when it failed.
  std::optional<AppError> run(const fs::path& archive, PluginPackageFileType type,
                              const commands::ExtractCancelCheck& cancel = {}) {
    // Only AppError becomes a return value. An exception of another type leaves the helper and
    // fails the test.
    try {
      extract_archive(archive, destination(), type, cancel);
      return std::nullopt;
    } catch (const AppError& e) {
      return e;
    }
  }

  // Nothing but the archive and the extraction folder may exist in the test
  // folder: nothing was written outside the destination.
  void expect_nothing_outside(const fs::path& archive) {
    std::set<std::string> outside;
    for (const std::string& p : tree(base())) {
      // Paths below the destination are dropped but the folder itself is kept, so the comparison
      // also demands that the destination exists after a refused archive.
      if (p.rfind("work/extracted/", 0) == 0 && p != "work/extracted/") continue;
      outside.insert(p);
    }
    std::set<std::string> expected = {archive.filename().string(), "work/", "work/extracted/"};
    EXPECT_EQ(outside, expected);
  }

 private:
  testing::TempDir tmp_;
  mode_t old_mask_ = 0;
};

// --- hostile and unusual archives ------------------------------------------------------

struct ArchiveCase {
  // Also used as the gtest parameter name, so it must be unique and made of letters, digits and
  // underscores. The cases fill this struct by position, so new fields belong at the end with a
  // default.
  std::string label;
  ArchiveFormat format;
  // Builds the entries; `base` is the test folder (for names that aim at it).
  std::function<Items(const fs::path& base)> items;
  std::optional<AppError::Kind> error;  // nothing: the extraction succeeds
  std::string text;                     // the exact display text, when given
  std::set<std::string> expected_tree = {};  // checked when the extraction succeeds
  std::function<void(const fs::path& archive)> damage = {};
  std::string text_contains = {};
};

// An absolute name, but inside the test folder: a write that followed it would show up in
// expect_nothing_outside and touch nothing else on the machine.
std::string outside_name(const fs::path& base) { return (base / "evil.txt").string(); }

// The table is built before any fixture has its folder, so the entries are given as functions that
// receive base() when the test runs.
std::vector<ArchiveCase> archive_cases() {
  using K = AppError::Kind;
  // The inner lambda copies the items because it is called long after this helper has returned.
  auto fixed = [](Items items) { return [items](const fs::path&) { return items; }; };
  const auto zip = ArchiveFormat::Zip;
  const auto txz = ArchiveFormat::TarXz;
  // ZIP names are judged by where they end: "a/../b.txt" becomes "b.txt", while
  // "a/../../../evil.txt" climbs out. The tar cases refuse even "a/../b.txt". In the chain cases
  // "self/../evil.txt" looks harmless as text, since it shortens to "evil.txt". With "self" linked
  // to ".", though, "self/.." is the folder above the destination. The "later" variants store
  // "out" before "self" exists, so checking each link only against what is already unpacked would
  // miss them.
  return {
      // ZIP names
      {"zip_parent", zip, fixed({ArchiveItem::file("ok.txt", "a"), ArchiveItem::file("../../evil.txt", "x")}),
       K::Message, kUnsafe},
      {"zip_absolute", zip, [](const fs::path& b) { return Items{ArchiveItem::file(outside_name(b), "x")}; },
       K::Message, kUnsafe},
      {"zip_climb_inside_name", zip, fixed({ArchiveItem::file("a/../../../evil.txt", "x")}), K::Message, kUnsafe},
      {"zip_backslash_parent", zip, fixed({ArchiveItem::file("..\\..\\evil.txt", "x")}), K::Message, kUnsafe},
      {"zip_backslash_climb", zip, fixed({ArchiveItem::file("a\\..\\..\\..\\evil.txt", "x")}), K::Message, kUnsafe},
      {"zip_drive_prefix", zip, fixed({ArchiveItem::file("C:\\evil.txt", "x")}), K::Message, kUnsafe},
      {"zip_dotdot_resolved_inside", zip, fixed({ArchiveItem::file("a/../b.txt", "b")}), std::nullopt, "",
       {"b.txt"}},
      {"zip_backslash_separators", zip, fixed({ArchiveItem::file("dir\\sub\\f.txt", "f")}), std::nullopt, "",
       {"dir/", "dir/sub/", "dir/sub/f.txt"}},
      {"zip_link_leaving_is_refused", zip, fixed({ArchiveItem::symlink("link", "/etc/passwd")}), K::Message,
       kUnsafe},
      {"zip_link_climbing_out_is_refused", zip,
       fixed({ArchiveItem::file("X.plugin/a", "a"), ArchiveItem::symlink("X.plugin/up", "../../evil.txt")}),
       K::Message, kUnsafe},
      {"zip_link_chain_escape_later", zip,
       fixed({ArchiveItem::symlink("out", "self/../evil.txt"), ArchiveItem::symlink("self", ".")}), K::Message,
       kUnsafe},
      {"zip_framework_links_kept", zip,
       fixed({ArchiveItem::file("Bar.framework/Versions/A/Bar", "bar"), ArchiveItem::symlink("Bar.framework/Versions/Current", "A"),
              ArchiveItem::symlink("Bar.framework/Bar", "Versions/Current/Bar"),
              ArchiveItem::file("lib/libfoo.4.10.0.dylib", "foo"), ArchiveItem::symlink("lib/libfoo.4.dylib", "libfoo.4.10.0.dylib")}),
       std::nullopt, "",
       {"Bar.framework/", "Bar.framework/Versions/", "Bar.framework/Versions/A/", "Bar.framework/Versions/A/Bar",
        "Bar.framework/Versions/Current -> A", "Bar.framework/Bar -> Versions/Current/Bar", "lib/",
        "lib/libfoo.4.10.0.dylib", "lib/libfoo.4.dylib -> libfoo.4.10.0.dylib"}},
      {"zip_macosx_shadow_folder", zip,
       fixed({ArchiveItem::file("__MACOSX/X.plugin/Contents/._Info.plist", "apple"),
              ArchiveItem::file("X.plugin/Contents/Info.plist", "plist")}),
       std::nullopt, "",
       {"__MACOSX/", "__MACOSX/X.plugin/", "__MACOSX/X.plugin/Contents/", "__MACOSX/X.plugin/Contents/._Info.plist",
        "X.plugin/", "X.plugin/Contents/", "X.plugin/Contents/Info.plist"}},
      {"zip_only_folders", zip, fixed({ArchiveItem::dir("a/"), ArchiveItem::dir("a/b/")}), std::nullopt, "",
       {"a/", "a/b/"}},
      {"zip_empty", zip, fixed({}), std::nullopt, "", {}},
      {"zip_encrypted_entry", zip, fixed({ArchiveItem::file("secret.txt", "hidden")}), K::Archive, "", {},
       {}, "encrypted"},
      {"zip_corrupt_central_directory", zip, fixed({ArchiveItem::file("a.txt", "aaaa"), ArchiveItem::file("b.txt", "b")}),
       K::Archive, "", {},
       [](const fs::path& p) {
         std::string bytes = testing::read_file(p);
         // Central records follow all local headers in entry order, so the last signature belongs
         // to b.txt. The record of a.txt and the end record stay intact, which leaves a directory
         // that is readable only in part.
         std::size_t at = bytes.rfind("PK\x01\x02");
         ASSERT_NE(at, std::string::npos);
         bytes.replace(at, 4, "XXXX");
         testing::write_file(p, bytes);
       }},
      {"zip_not_an_archive", zip, fixed({}), K::Archive, "", {},
       [](const fs::path& p) { testing::write_file(p, "this is not a zip file at all"); }},

      // tar.xz paths
      {"tar_parent", txz, fixed({ArchiveItem::file("ok.txt", "a"), ArchiveItem::file("../evil.txt", "x")}),
       K::Message, kEscape},
      {"tar_absolute", txz, [](const fs::path& b) { return Items{ArchiveItem::file(outside_name(b), "x")}; },
       K::Message, kEscape},
      {"tar_dotdot_inside_name", txz, fixed({ArchiveItem::file("a/../b.txt", "x")}), K::Message, kEscape},
      {"tar_backslash_parent", txz, fixed({ArchiveItem::file("..\\evil.txt", "x")}), K::Message, kEscape},
      {"tar_first_entry_dot", txz, fixed({ArchiveItem::dir("./"), ArchiveItem::file("./a.txt", "a")}), K::Message,
       kEmptyPath},
      {"tar_dot_prefix_dropped", txz, fixed({ArchiveItem::file("./plugin/x.so", "so")}), std::nullopt, "",
       {"plugin/", "plugin/x.so"}},

      // tar.xz links
      {"tar_symlink_to_root_then_entry_below", txz,
       [](const fs::path& b) {
         // The second name is "root" followed by the absolute path of base()/evil.txt. If the link
         // to "/" were followed, the write would reach that very file, inside the folder the
         // fixture inspects.
         return Items{ArchiveItem::symlink("root", "/"),
                      ArchiveItem::file("root" + (b / "evil.txt").string(), "x")};
       },
       K::Message, kEscape},
      {"tar_symlink_relative_escape", txz,
       fixed({ArchiveItem::dir("lib/"), ArchiveItem::symlink("lib/up", "../../../evil.txt")}), K::Message, kEscape},
      {"tar_write_through_inside_link", txz,
       fixed({ArchiveItem::dir("real/"), ArchiveItem::symlink("alias", "real"), ArchiveItem::file("alias/x", "x")}),
       K::Message, kEscape},
      {"tar_symlink_chain_escape", txz,
       fixed({ArchiveItem::symlink("self", "."), ArchiveItem::symlink("out", "self/../evil.txt")}), K::Message,
       kEscape},
      {"tar_symlink_chain_escape_later", txz,
       fixed({ArchiveItem::symlink("out", "self/../evil.txt"), ArchiveItem::symlink("self", ".")}), K::Message,
       kEscape},
      {"tar_hardlink_outside_relative", txz, fixed({ArchiveItem::hardlink("h", "../../evil.txt")}), K::Message,
       kEscape},
      {"tar_hardlink_outside_absolute", txz, fixed({ArchiveItem::hardlink("h", "/etc/passwd")}), K::Message,
       kEscape},
      {"tar_hardlink_to_link", txz,
       fixed({ArchiveItem::symlink("l", "target.txt"), ArchiveItem::hardlink("h", "l")}), K::Message, kEscape},
      {"tar_links_inside_kept", txz,
       fixed({ArchiveItem::file("lib/libfoo.1.dylib", "dylib"), ArchiveItem::symlink("lib/libfoo.dylib", "libfoo.1.dylib"),
              ArchiveItem::hardlink("lib/copy.dylib", "lib/libfoo.1.dylib"),
              ArchiveItem::symlink("Current", "lib")}),
       std::nullopt, "",
       {"lib/", "lib/libfoo.1.dylib", "lib/libfoo.dylib -> libfoo.1.dylib", "lib/copy.dylib", "Current -> lib"}},
      {"tar_truncated_xz", txz,
       fixed({ArchiveItem::file("big.bin", std::string(300000, 'q') + std::string(300000, 'z'))}), K::Io, "",
       {},
       [](const fs::path& p) {
         // Keeping the first half leaves a valid beginning without its end, so reading starts
         // normally and fails only when the input runs out.
         std::string bytes = testing::read_file(p);
         testing::write_file(p, bytes.substr(0, bytes.size() / 2));
       },
       "premature eof"},
      {"tar_corrupt_xz", txz, fixed({ArchiveItem::file("a.bin", std::string(100000, 'a'))}), K::Io, "", {},
       [](const fs::path& p) {
         std::string bytes = testing::read_file(p);
         // Starts past the 12-byte XZ stream header, so the file is still recognised as XZ and the
         // failure comes from what follows. XOR with a nonzero value changes each byte it touches,
         // whatever that byte was.
         for (std::size_t i = 40; i < 80 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         testing::write_file(p, bytes);
       }},
      {"tar_not_xz", txz, fixed({}), K::Io, "", {}, [](const fs::path& p) { testing::write_file(p, "plain text"); }},
  };
}

// gtest finds this by argument-dependent lookup. Without it a failing case would be printed as raw
// bytes of the struct.
void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.label; }

class HostileArchiveTest : public ExtractTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(HostileArchiveTest, GivesItsResultAndWritesNothingOutside) {
  const ArchiveCase& c = GetParam();
  testing::ArchiveOptions options;
  // The case struct has no field for writer options, so encryption hangs on this label. Renaming
  // the case without changing this line would produce a plain archive and a failing test.
  if (c.label == "zip_encrypted_entry") options.zip_passphrase = "secret";
  fs::path archive = make(c.format, c.items(base()), options);
  // Runs on the finished file, so a case can replace a valid archive altogether, as the ones built
  // from no entries and then overwritten with text do.
  if (c.damage) c.damage(archive);

  std::optional<AppError> error = run(archive, type_of(c.format));
  if (c.error) {
    ASSERT_TRUE(error) << "expected a failure";
    // The kind is compared for each expected failure; the exact text or a fragment of it only
    // where the case gives one.
    EXPECT_EQ(error->kind(), *c.error) << error->display();
    if (!c.text.empty()) {
      EXPECT_EQ(error->display(), c.text);
    }
    if (!c.text_contains.empty()) {
      EXPECT_NE(error->display().find(c.text_contains), std::string::npos) << error->display();
    }
  } else {
    ASSERT_FALSE(error) << error->display();
    EXPECT_EQ(tree(destination()), c.expected_tree);
  }
  // Applies to successes and refusals alike: an archive with a good entry before the bad one must
  // not leave traces outside either.
  expect_nothing_outside(archive);
  EXPECT_FALSE(fs::exists(fs::symlink_status("/etc/passwd.kestrova-test")));
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest, ::testing::ValuesIn(archive_cases()),
                         [](const auto& p) { return p.param.label; });

// --- modes, contents, times -----------------------------------------------------------

TEST_F(ExtractTest, ZipKeepsStoredModeWithoutSpecialBits) {
  // Two separate effects are at work. The setuid bit is dropped, so 04755 becomes 0755, and the
  // fixture's mask 022 is taken away, so 0666 becomes 0644. Modes without either, such as 0755,
  // come through unchanged.
  fs::path archive = make(ArchiveFormat::Zip, {ArchiveItem::file("bin/tool", "#!/bin/sh\n", 0755),
                                               ArchiveItem::file("bin/suid", "x", 04755),
                                               ArchiveItem::file("readme.txt", "r", 0644),
                                               ArchiveItem::file("world.txt", "w", 0666)});
  ASSERT_FALSE(run(archive, PluginPackageFileType::Zip));
  EXPECT_EQ(mode_of(destination() / "bin/tool"), 0755u);
  EXPECT_EQ(mode_of(destination() / "bin/suid"), 0755u);
  EXPECT_EQ(mode_of(destination() / "readme.txt"), 0644u);
  EXPECT_EQ(mode_of(destination() / "world.txt"), 0644u);  // less the file-creation mask
  EXPECT_EQ(testing::read_file(destination() / "bin/tool"), "#!/bin/sh\n");
}

TEST_F(ExtractTest, TarKeepsPermissionBitsAndTime) {
  // With mask 022 the mode 0750 has nothing to lose, 06755 loses setuid and setgid to become 0755,
  // and 0777 becomes 0755.
  fs::path archive = make(ArchiveFormat::TarXz, {ArchiveItem::file("tool", "t", 0750),
                                                 ArchiveItem::file("suid", "s", 06755),
                                                 ArchiveItem::file("open", "o", 0777)});
  ASSERT_FALSE(run(archive, PluginPackageFileType::TarXz));
  EXPECT_EQ(mode_of(destination() / "tool"), 0750u);
  EXPECT_EQ(mode_of(destination() / "suid"), 0755u);
  EXPECT_EQ(mode_of(destination() / "open"), 0755u);  // never writable by others
  struct stat st {};
  ASSERT_EQ(::stat((destination() / "tool").c_str(), &st), 0);
  // The value is the default mtime of ArchiveItem, so the time must come from the archive and not
  // from the moment of unpacking.
  EXPECT_EQ(st.st_mtime, 1700000000);
}

TEST_F(ExtractTest, LargeEntriesArriveWhole) {
  std::string data;
  // The pattern is built on the prime 251, which shares no factor with power-of-two buffer sizes,
  // so a lost or swapped block changes the bytes. The product overflows for large i, which is well
  // defined for unsigned values.
  for (unsigned i = 0; i < 3000000u; ++i) data.push_back(static_cast<char>((i * 7919u) % 251u));
  for (ArchiveFormat f : {ArchiveFormat::Zip, ArchiveFormat::TarXz}) {
    fs::path archive = make(f, {ArchiveItem::file("big.bin", data), ArchiveItem::file("small", "s")});
    ASSERT_FALSE(run(archive, type_of(f)));
    EXPECT_EQ(testing::read_file(destination() / "big.bin"), data);
    fs::remove(archive);
  }
}

TEST_F(ExtractTest, TenThousandTinyFiles) {
  Items items;
  for (int i = 0; i < 10000; ++i) {
    // No folder entries are stored, so the 50 parents d0 to d49 have to be created from the file
    // names. File 9967 goes to d17 because 9967 % 50 is 17.
    items.push_back(ArchiveItem::file("d" + std::to_string(i % 50) + "/f" + std::to_string(i), std::to_string(i)));
  }
  for (ArchiveFormat f : {ArchiveFormat::Zip, ArchiveFormat::TarXz}) {
    fs::path archive = make(f, items);
    ASSERT_FALSE(run(archive, type_of(f)));
    std::set<std::string> t = tree(destination());
    // 10000 files plus the 50 folders, which tree() lists as well.
    EXPECT_EQ(t.size(), 10050u);
    EXPECT_EQ(testing::read_file(destination() / "d17/f9967"), "9967");
    expect_nothing_outside(archive);
    // The next format writes an archive under another name, and expect_nothing_outside accepts
    // only the one it is given.
    fs::remove(archive);
  }
}

// One process mask, with the mode expected under it for each path relative to the destination.
struct MaskCase {
  const char* label;
  mode_t umask;
  std::map<std::string, mode_t> modes;
};

// Another account on the machine must never be able to write into what is
// unpacked (and so into a plugin that OBS loads), whatever the archive says.
TEST_F(ExtractTest, ModesLoseTheMaskAndAreNeverWritableByOthers) {
  const Items items = {ArchiveItem::dir("shared/", 01777), ArchiveItem::file("shared/world.txt", "w", 0666),
                       ArchiveItem::file("open", "o", 0777), ArchiveItem::file("tool", "t", 0750),
                       ArchiveItem::file("suid", "s", 06755)};
  const std::map<std::string, mode_t> usual = {
      {"shared", 0755}, {"shared/world.txt", 0644}, {"open", 0755}, {"tool", 0750}, {"suid", 0755}};
  // Masks 022 and 000 share one table because write permission for group and others is removed
  // even when the mask allows it: 0777 gives 0755 both times. Under 077 the mask takes the rest,
  // so 0750 becomes 0700 and 0666 becomes 0600. The sticky bit of 01777 disappears in each case.
  const MaskCase cases[] = {
      {"umask 022", 022, usual},
      {"umask 000", 0, usual},
      {"umask 077", 077,
       {{"shared", 0700}, {"shared/world.txt", 0600}, {"open", 0700}, {"tool", 0700}, {"suid", 0700}}},
  };
  for (ArchiveFormat f : {ArchiveFormat::Zip, ArchiveFormat::TarXz}) {
    const fs::path archive = make(f, items);
    for (const MaskCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (f == ArchiveFormat::Zip ? " zip" : " tar.xz"));
      ::umask(c.umask);
      // run hands an AppError back instead of throwing it, so the usual mask is restored before an
      // assertion can leave the test.
      auto error = run(archive, type_of(f));
      ::umask(022);
      ASSERT_FALSE(error) << error->display();
      for (const auto& [name, mode] : c.modes) EXPECT_EQ(mode_of(destination() / name), mode) << name;
    }
    fs::remove(archive);
  }
}

// --- XZ streams ---------------------------------------------------------------------------

struct StreamCase {
  // `file` receives the two halves of one tar and returns the bytes of the whole .tar.xz. With no
  // `error`, both entries must be unpacked.
  const char* label;
  std::function<std::string(const std::string& first, const std::string& second)> file;  // from tar parts
  std::optional<AppError::Kind> error;
};

TEST_F(ExtractTest, EveryXzStreamIsReadAndOnlyPaddingMayFollowTheLast) {
  const fs::path tar_file = base() / "plain.tar";
  testing::write_archive(tar_file, ArchiveFormat::Tar,
                         {ArchiveItem::file("a.txt", "A"), ArchiveItem::file("b.txt", "B")});
  const std::string tar = testing::read_file(tar_file);
  // The second entry begins after the first one's header and data block.
  const std::string first = tar.substr(0, 1024);
  // The one byte "A" is padded to 512 and follows a 512-byte header, which gives the 1024. This
  // half carries the entry b.txt and the blocks that end the tar, so a reader that stops after the
  // first XZ stream would find a.txt alone.
  const std::string second = tar.substr(1024);
  using testing::xz_stream;
  // XZ allows zero bytes after a stream only in multiples of four, hence 4 and 8 pass and 3 does
  // not. In the cases built from a + b the single stream already holds the complete tar, so both
  // files could be read, yet what follows still has to make the extraction fail. Unexpected
  // trailing bytes are an Archive error, while a stream that ends early is an Io error.
  const StreamCase cases[] = {
      {"two streams split between entries",
       [](auto& a, auto& b) { return xz_stream(a) + xz_stream(b); }, std::nullopt},
      {"padding between and after the streams",
       [](auto& a, auto& b) { return xz_stream(a) + std::string(4, '\0') + xz_stream(b) + std::string(8, '\0'); },
       std::nullopt},
      {"garbage after the last stream",
       [](auto& a, auto& b) { return xz_stream(a + b) + "and then something else entirely"; }, AppError::Kind::Archive},
      {"a few stray bytes after the last stream", [](auto& a, auto& b) { return xz_stream(a + b) + "junk"; },
       AppError::Kind::Archive},
      {"padding that is not a multiple of four",
       [](auto& a, auto& b) { return xz_stream(a + b) + std::string(3, '\0'); }, AppError::Kind::Archive},
      {"second stream cut short",
       [](auto& a, auto& b) {
         // The stream footer is 12 bytes long, so cutting 20 removes it together with the last 8
         // bytes before it.
         const std::string tail = xz_stream(b);
         return xz_stream(a) + tail.substr(0, tail.size() - 20);
       },
       AppError::Kind::Io},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = base() / "pkg.tar.xz";
    testing::write_file(archive, c.file(first, second));
    auto error = run(archive, PluginPackageFileType::TarXz);
    if (c.error) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), *c.error) << error->display();
    } else {
      ASSERT_FALSE(error) << error->display();
      // Finding b.txt shows that reading went on into the second stream and past the padding.
      EXPECT_EQ(tree(destination()), (std::set<std::string>{"a.txt", "b.txt"}));
      EXPECT_EQ(testing::read_file(destination() / "b.txt"), "B");
    }
  }
}

// --- expansion bound -------------------------------------------------------------------------

struct BombCase {
  const char* label;
  ArchiveFormat format;
  Items items;
  // A single value sets the ceiling. The last case also sets the margin, to the largest 64-bit
  // number, so arithmetic on it must not wrap around.
  commands::ExpansionLimit limit;
  std::string text;  // empty: the extraction succeeds
};

TEST_F(ExtractTest, WhatAnArchiveExpandsToIsBound) {
  constexpr std::uint64_t kCeiling = 64 * 1024;
  // 256 KiB, four times the ceiling, yet it compresses to very little.
  const std::string zeros(256 * 1024, '\0');
  const std::string ceiling_text = "The archive expands to more than 64 KiB and was not unpacked.";
  Items many;
  // Each file is a quarter of the ceiling and passes alone, but eight make 128 KiB, so the case
  // fails only if sizes are added up across entries.
  for (int i = 0; i < 8; ++i) many.push_back(ArchiveItem::file("f" + std::to_string(i), std::string(16 * 1024, 'z')));
  // The sparse case stores 4 bytes but declares 1 MiB, so the hole has to count towards the limit.
  // The case with exactly 65536 bytes succeeds, which makes the ceiling inclusive.
  const BombCase cases[] = {
      {"zip file over the ceiling", ArchiveFormat::Zip, {ArchiveItem::file("zeros.bin", zeros)}, {kCeiling}, ceiling_text},
      {"tar.xz file over the ceiling", ArchiveFormat::TarXz, {ArchiveItem::file("zeros.bin", zeros)}, {kCeiling},
       ceiling_text},
      {"small files over the ceiling together", ArchiveFormat::Zip, many, {kCeiling}, ceiling_text},
      {"sparse file whose hole passes the ceiling", ArchiveFormat::TarXz,
       {ArchiveItem::sparse("hole.bin", "data", 1 << 20)}, {kCeiling}, ceiling_text},
      {"exactly the ceiling", ArchiveFormat::TarXz, {ArchiveItem::file("full.bin", zeros.substr(0, kCeiling))},
       {kCeiling}, ""},
      // The reserve never takes more than a tenth of the free space, however
      // large the margin: an archive that fits is unpacked.
      {"a margin larger than the disk", ArchiveFormat::Zip, {ArchiveItem::file("one.txt", "1")},
       {commands::kExpansionCeiling, UINT64_MAX}, ""},
  };
  for (const BombCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = make(c.format, c.items);
    // Keeps the cases honest: the archives are far smaller than the ceiling, so a refusal must
    // come from the expanded size and not from the size of the file.
    EXPECT_LT(fs::file_size(archive), 8 * 1024u);
    std::optional<AppError> error;
    try {
      // Called directly because run() has no parameter for the limit. The empty braces stand for
      // no cancel check.
      extract_archive(archive, destination(), type_of(c.format), {}, c.limit);
    } catch (const AppError& e) {
      error = e;
    }
    if (c.text.empty()) {
      EXPECT_FALSE(error) << error->display();
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), AppError::Kind::Message);
      // Only the beginning is compared, so the message may go on after the expected sentence.
      EXPECT_EQ(error->display().substr(0, c.text.size()), c.text) << error->display();
    }
    // What reached the disk (a file cut short may keep its declared length
    // as a hole): about the bound, never the whole expansion.
    std::uint64_t stored = 0;
    for (const std::string& name : tree(destination())) {
      struct stat st {};
      if (name.back() != '/' && ::lstat((destination() / name).c_str(), &st) == 0) {
        // st_blocks counts allocated units of 512 bytes, so a hole adds nothing here, while
        // st_size would report the full declared length.
        stored += static_cast<std::uint64_t>(st.st_blocks) * 512;
      }
    }
    // The extra 8 KiB leaves room for rounding to whole disk blocks. For the 64 KiB ceiling the
    // limit is 73728 bytes, well under the 262144 that the zeros would take.
    EXPECT_LE(stored, c.limit.ceiling + 8 * 1024);
    fs::remove(archive);
  }
}

// A disk with far less free space than the margin (a 4 MiB tmpfs): a small
// archive is unpacked, one that would take more than the free space less a
// tenth of it is refused with the free-space text.
TEST_F(ExtractTest, ANearlyFullDiskTakesWhatFits) {
  testing::SmallDisk disk(base() / "disk", "4m");
  // Mounting usually needs privileges, so without them the test is reported as skipped instead of
  // failed.
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  Items small;
  // File i is filled with the letter 'a' + i, so f3 holds 15000 times 'd', which is what is read
  // back below. Together the four files take 60000 bytes.
  for (int i = 0; i < 4; ++i) small.push_back(ArchiveItem::file("f" + std::to_string(i), std::string(15000, 'a' + i)));
  struct DiskCase {
    const char* label;
    Items items;
    bool fits;
  };
  // The larger file is chosen to fall inside the reserve: 3800 * 1024 is 3891200 bytes, less than
  // the 4194304 of the disk. A tenth held back leaves about 3774873, so it is refused although the
  // raw space might hold it.
  const DiskCase cases[] = {
      {"60 KB", small, true},
      {"3.8 MiB of a 4 MiB disk", {ArchiveItem::file("big.bin", std::string(3800 * 1024, '\0'))}, false},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = make(ArchiveFormat::Zip, c.items);
    // Hides the fixture's destination() so that the output goes to the small disk, while the
    // archive itself stays in base() and takes none of its space.
    const fs::path destination = disk.path() / "extracted";
    std::optional<AppError> error;
    try {
      extract_archive(archive, destination, PluginPackageFileType::Zip, {});
    } catch (const AppError& e) {
      error = e;
    }
    if (c.fits) {
      EXPECT_FALSE(error) << error->display();
      EXPECT_EQ(testing::read_file(destination / "f3"), std::string(15000, 'd'));
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), AppError::Kind::Message);
      // A test for the beginning of the text: rfind with position 0 can match only there. What
      // follows the bracket is left open.
      EXPECT_EQ(error->display().rfind("The archive expands to more than the free space on the disk allows (", 0), 0u)
          << error->display();
    }
    // Frees the space again, so the next case is measured against an empty disk.
    fs::remove_all(destination);
    fs::remove(archive);
  }
}

// --- entry names --------------------------------------------------------------------------

enum class ZipFlag { Utf8, None };

struct NameCase {
  // Doubles as the gtest parameter name. `flag` and `nul` take effect only for ZIP, because the
  // test patches the bytes of that format alone.
  std::string label;
  ArchiveFormat format;
  Items items;
  ZipFlag flag = ZipFlag::None;
  // Byte surgery on the finished ZIP: '#' becomes NUL (in local and central
  // names, or only in the first or last place it occurs).
  enum { Keep, AllNul, FirstNul, LastNul } nul = Keep;
  std::set<std::string> tree = {};  // empty: refused with the unsafe-path text, nothing written
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class EntryNameTest : public ExtractTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EntryNameTest, NamesAreUtf8UnderAnyLocale) {
  const NameCase& c = GetParam();
  fs::path archive;
  {
    // Archives are made where names are UTF-8 ...
    ScopedLocale utf8("C.UTF-8");
    // The inner block matters: it ends the UTF-8 locale right after writing, before the C locale
    // is set, so the two guards are undone in the proper order.
    archive = make(c.format, c.items);
  }
  // ... and unpacked with the C locale, what a program started from the
  // Finder or by launchd has.
  ScopedLocale c_locale("C");
  if (c.format == ArchiveFormat::Zip) {
    std::string bytes = testing::read_file(archive);
    // Patched in both directions, so the case decides the flag whatever the writer chose under the
    // UTF-8 locale.
    testing::set_zip_utf8_flag(bytes, c.flag == ZipFlag::Utf8);
    // '#' and NUL both take one byte, so the lengths and offsets recorded in the headers stay
    // correct. Writing the NUL through ArchiveItem would not work, since the name is passed on as
    // a C string and would end there.
    if (c.nul == NameCase::AllNul) std::replace(bytes.begin(), bytes.end(), '#', '\0');
    // The local header precedes the central directory, so in an archive with one entry the first
    // '#' is in the local name and the last in the central one. Changing just one makes the two
    // copies of the name disagree.
    if (c.nul == NameCase::FirstNul) bytes[bytes.find('#')] = '\0';
    if (c.nul == NameCase::LastNul) bytes[bytes.rfind('#')] = '\0';
    testing::write_file(archive, bytes);
  }
  auto error = run(archive, type_of(c.format));
  if (c.tree.empty()) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), kUnsafe);
  } else {
    ASSERT_FALSE(error) << error->display();
  }
  // For a refused archive this compares with an empty set, so a valid entry stored before the bad
  // name, such as Plug/a.txt, must not be left behind either.
  EXPECT_EQ(tree(destination()), c.tree);
  expect_nothing_outside(archive);
}

// The hex escape ends at the dot because that is no hex digit; a letter from a to f there would be
// read as part of it.
const std::string kCafe = "caf\xC3\xA9.ini";  // café.ini in UTF-8

// An unflagged ZIP name is taken as UTF-8 when its bytes are valid UTF-8, and as code page 437
// otherwise: byte 0x82 is é there and arrives as C3 A9. A flagged name gets no such fallback, so
// 0xFF is refused. In the NUL cases a reader that stops at the NUL would see only "Plug/ok.ini"
// and miss the climbing part after it.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    ::testing::Values(
        NameCase{"zip_flagged_utf8", ArchiveFormat::Zip,
                 {ArchiveItem::file("Plug/a.txt", "a"), ArchiveItem::file("Plug/" + kCafe, "c")}, ZipFlag::Utf8,
                 NameCase::Keep, {"Plug/", "Plug/a.txt", "Plug/" + kCafe}},
        NameCase{"zip_cp437", ArchiveFormat::Zip, {ArchiveItem::file("Plug/\x82t\x82.ini", "e")}, ZipFlag::None,
                 NameCase::Keep, {"Plug/", "Plug/\xC3\xA9t\xC3\xA9.ini"}},
        NameCase{"zip_unflagged_utf8", ArchiveFormat::Zip, {ArchiveItem::file("Plug/" + kCafe, "c")}, ZipFlag::None,
                 NameCase::Keep, {"Plug/", "Plug/" + kCafe}},
        NameCase{"zip_flagged_not_utf8", ArchiveFormat::Zip,
                 {ArchiveItem::file("Plug/a.txt", "a"), ArchiveItem::file("Plug/\xFF.ini", "x")}, ZipFlag::Utf8},
        NameCase{"zip_nul_in_name", ArchiveFormat::Zip,
                 {ArchiveItem::file("Plug/a.txt", "a"), ArchiveItem::file("Plug/ok.ini#/../../x", "x")},
                 ZipFlag::None, NameCase::AllNul},
        NameCase{"zip_nul_in_local_name", ArchiveFormat::Zip, {ArchiveItem::file("Plug/ok.ini#/../../x", "x")},
                 ZipFlag::None, NameCase::FirstNul},
        NameCase{"zip_nul_in_central_name", ArchiveFormat::Zip, {ArchiveItem::file("Plug/ok.ini#/../../x", "x")},
                 ZipFlag::None, NameCase::LastNul},
        NameCase{"tar_utf8", ArchiveFormat::TarXz, {ArchiveItem::file("Plug/" + kCafe, "c")}, ZipFlag::None,
                 NameCase::Keep, {"Plug/", "Plug/" + kCafe}},
        NameCase{"tar_not_utf8", ArchiveFormat::TarXz, {ArchiveItem::file("Plug/\xFF.ini", "x")}}),
    [](const auto& p) { return p.param.label; });

// --- the destination ----------------------------------------------------------------------

TEST_F(ExtractTest, ReplacesWhatWasThereAndRepeatsTheSameTree) {
  // The first run meets a leftover file and the second its own output. Comparing exact sets shows
  // that the folder is emptied beforehand and not merged into.
  fs::path archive = make(ArchiveFormat::Zip, {ArchiveItem::file("a/b.txt", "b")});
  testing::write_file(destination() / "stale.txt", "old");
  ASSERT_FALSE(run(archive, PluginPackageFileType::Zip));
  std::set<std::string> first = tree(destination());
  EXPECT_EQ(first, (std::set<std::string>{"a/", "a/b.txt"}));
  ASSERT_FALSE(run(archive, PluginPackageFileType::Zip));
  EXPECT_EQ(tree(destination()), first);
}

TEST_F(ExtractTest, LinkAtDestinationIsRemovedNotFollowed) {
  fs::path elsewhere = base() / "elsewhere";
  testing::write_file(elsewhere / "keep.txt", "keep");
  fs::create_directories(destination().parent_path());
  // The destination itself is a link to a folder with content. Clearing it by following the link
  // would delete keep.txt, and unpacking through it would put x.txt into elsewhere, so both are
  // checked below.
  fs::create_directory_symlink(elsewhere, destination());
  fs::path archive = make(ArchiveFormat::Zip, {ArchiveItem::file("x.txt", "x")});
  ASSERT_FALSE(run(archive, PluginPackageFileType::Zip));
  EXPECT_FALSE(fs::is_symlink(destination()));
  EXPECT_EQ(tree(destination()), (std::set<std::string>{"x.txt"}));
  EXPECT_EQ(testing::read_file(elsewhere / "keep.txt"), "keep");
}

TEST_F(ExtractTest, PlainFileAtDestinationIsAnIoError) {
  // Unlike a folder or a link, a regular file in this place is not cleared away: the extraction
  // fails and the file keeps its content.
  testing::write_file(destination(), "file");
  fs::path archive = make(ArchiveFormat::Zip, {ArchiveItem::file("x.txt", "x")});
  auto error = run(archive, PluginPackageFileType::Zip);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), AppError::Kind::Io);
  EXPECT_EQ(testing::read_file(destination()), "file");
}

TEST_F(ExtractTest, OtherTypesAreRefusedAfterTheDestinationIsEmptied) {
  // One and the same archive is offered under each type, so the refusal depends on the type
  // argument. Only the first turn finds stale.txt; the later ones start from the empty folder it
  // left.
  fs::path archive = make(ArchiveFormat::TarGz, {ArchiveItem::file("x.txt", "x")});
  testing::write_file(destination() / "stale.txt", "old");
  for (PluginPackageFileType t : {PluginPackageFileType::TarGz, PluginPackageFileType::Dmg, PluginPackageFileType::Exe}) {
    auto error = run(archive, t);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppError::Kind::Message);
    EXPECT_EQ(error->display(), "Only ZIP and tar.xz archives support one-click extraction in this MVP.");
    EXPECT_TRUE(fs::is_directory(destination()));
    EXPECT_TRUE(fs::is_empty(destination()));
  }
}

TEST_F(ExtractTest, MissingArchiveIsAnIoError) {
  for (PluginPackageFileType t : {PluginPackageFileType::Zip, PluginPackageFileType::TarXz}) {
    // The file is not created for either type, so both have to report the system's own text for a
    // missing file.
    auto error = run(base() / "missing.zip", t);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppError::Kind::Io);
    EXPECT_NE(error->display().find("No such file or directory"), std::string::npos) << error->display();
  }
}

// --- cancellation -------------------------------------------------------------------------

struct CancelCase {
  // Used as the gtest parameter name too. `written` is the exact tree left at the moment of
  // stopping: finished files stay in place after a cancel.
  std::string label;
  ArchiveFormat format;
  Items items;
  int true_from_call;  // the cancel test answers true from this call on (1-based)
  std::set<std::string> written;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.label; }

class CancelTest : public ExtractTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, StopsAtTheCheckpoint) {
  const CancelCase& c = GetParam();
  fs::path archive = make(c.format, c.items);
  int calls = 0;
  // The counter makes the check answer false until the chosen call, which places the stop at one
  // precise point of the extraction.
  auto error = run(archive, type_of(c.format), [&] { return ++calls >= c.true_from_call; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), AppError::Kind::Canceled);
  EXPECT_EQ(error->display(), kCanceled);
  // Equality covers both sides: that many checks really happened, and none was made after the
  // first true answer.
  EXPECT_EQ(calls, c.true_from_call);
  EXPECT_EQ(tree(destination()), c.written);
}

const Items kThreeFiles = {ArchiveItem::file("a", "1"), ArchiveItem::file("b", "2"), ArchiveItem::file("c", "3")};

// For ZIP files there is a check before and after each one: call 1 comes before "a", 2 after it, 3
// and 4 surround "b", and 5 comes before "c", which leaves a and b. With a folder first, call 1
// precedes "d/", 2 precedes "a" and 3 follows it. In the tar cases call 4 likewise finds a and b
// written. Adding or removing a check in the extraction shifts these numbers.
INSTANTIATE_TEST_SUITE_P(
    Checkpoints, CancelTest,
    ::testing::Values(
        CancelCase{"zip_before_first", ArchiveFormat::Zip, kThreeFiles, 1, {}},
        CancelCase{"zip_after_first_file", ArchiveFormat::Zip, kThreeFiles, 2, {"a"}},
        CancelCase{"zip_before_third", ArchiveFormat::Zip, kThreeFiles, 5, {"a", "b"}},
        // A folder entry is followed by no check: the next check is before "a".
        CancelCase{"zip_no_check_after_folder", ArchiveFormat::Zip,
                   {ArchiveItem::dir("d/"), ArchiveItem::file("a", "1"), ArchiveItem::file("b", "2")}, 3,
                   {"d/", "a"}},
        CancelCase{"tar_before_first", ArchiveFormat::TarXz, kThreeFiles, 1, {}},
        CancelCase{"tar_after_second", ArchiveFormat::TarXz, kThreeFiles, 4, {"a", "b"}},
        CancelCase{"tar_after_folder", ArchiveFormat::TarXz, {ArchiveItem::dir("d/"), ArchiveItem::file("a", "1")}, 2,
                   {"d/"}}),
    [](const auto& p) { return p.param.label; });

TEST_F(ExtractTest, CancelFlagSetDuringALargeZip) {
  Items items;
  for (int i = 0; i < 200; ++i) items.push_back(ArchiveItem::file("f" + std::to_string(i), std::string(20000, 'x')));
  fs::path archive = make(ArchiveFormat::Zip, items);
  std::atomic<bool> flag{false};
  // Goes up once per check, not per file. With two checks around each file, the 20th call belongs
  // to the tenth file, which agrees with the ten files expected at the end.
  int files_seen = 0;
  auto error = run(archive, PluginPackageFileType::Zip, [&] {
    // The page's cancel request lands while the 10th file is being written.
    if (++files_seen == 20) flag.store(true);
    return flag.load();
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), kCanceled);
  EXPECT_EQ(tree(destination()).size(), 10u);
}

}  // namespace
}  // namespace kestrova
