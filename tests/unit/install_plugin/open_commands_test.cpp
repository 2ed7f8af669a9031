// The three commands that hand a URL, a file or a folder to the system opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "commands/install_plugin/open_commands.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Turns a refusal into text that can be compared. A call that succeeds gives a fixed text that
// matches no expected message, and an exception of another type passes through and fails the test.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& e) {
    return e.display();
  }
  return "(no failure)";
}

// The two fields may differ for an accepted link, since the opener gets the parsed and rewritten
// URL and not the text as given.
struct ExternalCase {
  const char* url;
  const char* opened;  // nullptr: refused, nothing opened
};

TEST(OpenExternalTest, OpensOnlyWebAndMailLinks) {
  // Accepted links are normalized: scheme and host become lower case, an empty path becomes a
  // slash, outer white space goes and an inner space becomes %20. The last case has an allowed
  // scheme but no host, so it is refused as well.
  const ExternalCase cases[] = {
      {"https://obsproject.com/forum/resources/", "https://obsproject.com/forum/resources/"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"  https://example.com/a b\n", "https://example.com/a%20b"},
      {"mailto:support@example.com?subject=Hi", "mailto:support@example.com?subject=Hi"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"obsstudio://open", nullptr},
      {"ftp://example.com/x", nullptr},
      {"/Users/me/Downloads", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
      {"https://", nullptr},
  };
  for (const auto& c : cases) {
    // A new app for each case keeps the list of opened items free of earlier entries.
    testing::TestApp t;
    if (c.opened) {
      EXPECT_NO_THROW(commands::open_external(t.app, c.url)) << c.url;
      EXPECT_EQ(t.desktop.opened(), std::vector<std::string>{c.opened}) << c.url;
    } else {
      EXPECT_EQ(failure_of([&] { commands::open_external(t.app, c.url); }),
                "Only web (http and https) and mailto links can be opened.")
          << c.url;
      EXPECT_TRUE(t.desktop.opened().empty()) << c.url;
    }
  }
}

TEST(OpenExternalTest, OpenerFailureIsTheReply) {
  testing::TestApp t;
  // Makes the test desktop's opener fail with this text, which the command must pass on unchanged.
  t.desktop.open_error = "Could not start xdg-open: not found";
  EXPECT_EQ(failure_of([&] { commands::open_external(t.app, "https://example.com/"); }),
            "Could not start xdg-open: not found");
}

TEST(OpenLocalPathTest, OpensWhatExistsAndRefusesTheRest) {
  testing::TestApp t;
  const fs::path file = t.app.folders.downloads / "Kestrova" / "x.pkg";
  testing::write_file(file, "x");
  const fs::path link = t.app.folders.downloads / "link";
  fs::create_symlink(file, link);
  const fs::path dangling = t.app.folders.downloads / "dangling";
  // The link itself exists but its target does not, so the command must treat it as missing.
  fs::create_symlink(t.app.folders.downloads / "nothing", dangling);

  commands::open_local_path(t.app, file.string());
  commands::open_local_path(t.app, file.parent_path().string());
  // The opener gets the path of the link as given, not the file it leads to.
  commands::open_local_path(t.app, link.string());
  EXPECT_EQ(t.desktop.opened(), (std::vector<std::string>{file.string(), file.parent_path().string(), link.string()}));

  for (const fs::path& missing : {t.app.folders.downloads / "gone.pkg", dangling}) {
    EXPECT_EQ(failure_of([&] { commands::open_local_path(t.app, missing.string()); }),
              "The local file could not be found at " + missing.string() + ".");
  }
  // Still the three successful calls from above: neither refused path reached the opener.
  EXPECT_EQ(t.desktop.opened().size(), 3u);
}

// A file leads to its parent folder, while a folder is opened itself. A link to a folder counts as
// a folder and is handed on unresolved, so the third entry is the link's own path.
TEST(RevealPathTest, OpensTheFoldersOfFilesAndFoldersAsGiven) {
  testing::TestApp t;
  const fs::path file = t.app.folders.downloads / "Kestrova" / "x.pkg";
  testing::write_file(file, "x");
  const fs::path link = t.app.folders.downloads / "folder-link";
  fs::create_directory_symlink(file.parent_path(), link);

  commands::reveal_path(t.app, file.string());
  commands::reveal_path(t.app, file.parent_path().string());
  commands::reveal_path(t.app, link.string());
  EXPECT_EQ(t.desktop.opened(),
            (std::vector<std::string>{file.parent_path().string(), file.parent_path().string(), link.string()}));

  t.desktop.open_error = "the opener failed";
  EXPECT_EQ(failure_of([&] { commands::reveal_path(t.app, file.string()); }), "the opener failed");
}

// Only an absolute path of an existing file or folder reaches the opener:
// network places, URLs and texts the opener reads as its options never do.
TEST(RevealPathTest, AnythingButAnExistingLocalFileOrFolderIsRefused) {
  testing::TestApp t;
  const std::string local_only =
      "Only the absolute path of an existing file or folder on this computer can be shown.";
  const fs::path missing = t.app.folders.downloads / "gone" / "y.pkg";
  const fs::path dangling = t.app.folders.downloads / "dangling";
  fs::create_directories(t.app.folders.downloads);
  fs::create_symlink(t.app.folders.downloads / "nothing", dangling);
  // A named pipe has an absolute path and exists, but it is neither a file nor a folder. It shows
  // that existence alone is not enough.
  const fs::path fifo = t.app.folders.downloads / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string text;
  };
  // Two replies are told apart. An absolute path with nothing behind it, a dangling link included,
  // is reported as not found, together with the path. Everything else here, such as a relative
  // path, a URL, an option or the pipe, gets the general text.
  for (const Case& c : {
           Case{"smb://server/share", local_only},
           Case{"https://example.com/x", local_only},
           Case{"file:///etc", local_only},
           Case{"--help", local_only},
           Case{"-x", local_only},
           Case{"", local_only},
           Case{"Downloads/Kestrova", local_only},
           Case{fifo.string(), local_only},
           Case{missing.string(), "The local file could not be found at " + missing.string() + "."},
           Case{dangling.string(), "The local file could not be found at " + dangling.string() + "."},
       }) {
    EXPECT_EQ(failure_of([&] { commands::reveal_path(t.app, c.path); }), c.text) << c.path;
  }
  EXPECT_TRUE(t.desktop.opened().empty());
}

TEST(OpenLocalPathTest, AnExistingPathThatLooksLikeAnOptionIsNotHandedOn) {
  testing::TestApp t;
  testing::TempDir cwd;
  // The working directory belongs to the whole process. It is put back before the temporary folder
  // is removed, so later tests do not start in a folder that is gone.
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());
  // The file really exists under this relative name, so the refusal comes from the leading dash
  // and not from a missing file.
  std::ofstream("-x") << "x";
  EXPECT_EQ(failure_of([&] { commands::open_local_path(t.app, "-x"); }),
            "The system opener is never given an empty text or one that begins with \"-\".");
  fs::current_path(previous);
  EXPECT_TRUE(t.desktop.opened().empty());
}

// A NUL would cut the path short at the operating system: "x.pkg\0/../y"
// must not open x.pkg.
TEST(PathArgumentTest, PathHoldingANulIsRefused) {
  testing::TestApp t;
  const fs::path file = t.app.folders.downloads / "Kestrova" / "x.pkg";
  testing::write_file(file, "x");
  // The NUL is added as a counted string, because a plain literal would end at it and the rest of
  // the path would be lost before the call.
  const std::string given = file.string() + std::string(1, '\0') + "/../y.pkg";
  // Both commands share one signature, so a single loop checks that each refuses the path with the
  // same text.
  for (auto* command : {&commands::open_local_path, &commands::reveal_path}) {
    EXPECT_EQ(failure_of([&] { command(t.app, given); }), "The path contains a NUL character.");
  }
  EXPECT_TRUE(t.desktop.opened().empty());
}

TEST(RevealPathTest, ARelativeFileNameIsRefused) {
  testing::TestApp t;
  testing::TempDir cwd;
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());
  // The file exists in the working directory, so only the relative form of its name can cause the
  // refusal. The parent path of such a bare name is empty, which would leave no folder to open.
  std::ofstream("bare.txt") << "x";
  EXPECT_EQ(failure_of([&] { commands::reveal_path(t.app, "bare.txt"); }),
            "Only the absolute path of an existing file or folder on this computer can be shown.");
  fs::current_path(previous);
  EXPECT_TRUE(t.desktop.opened().empty());
}

}  // namespace
}  // namespace kestrova
