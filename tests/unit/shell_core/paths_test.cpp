/*
 * Checks how UserFolders derives the user's folders from HOME, falling back to the user database
 * when HOME is unset or blank. The expected fallback is read from getpwuid, so the test holds for
 * whichever account runs it.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "lib/paths.h"
#include "support/local_server.h"

namespace kestrova {
namespace {

// Without a usable HOME the folders come from the user database's home
// folder, as the system's own folder lookup does.
TEST(UserFolders, HomeFromTheEnvironmentElseFromTheUserDatabase) {
  const struct passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  // Copied at once, because getpwuid returns storage that a later lookup may overwrite.
  const std::string database_home = user->pw_dir;
  ASSERT_FALSE(database_home.empty());

  struct Case {
    std::optional<std::string> home;
    std::string expected;
  };
  // Blanks around the value are trimmed but inner ones stay: " /tmp/another home " becomes
  // "/tmp/another home".
  for (const Case& c : {Case{std::nullopt, database_home}, Case{"", database_home},
                        Case{" \t", database_home}, Case{" /tmp/another home ", "/tmp/another home"}}) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    testing::ScopedEnv env;
    env.set("HOME", c.home);
    env.unset("KESTROVA_APPLICATIONS_ROOT");
    const UserFolders folders = UserFolders::from_environment("com.kestrova.desktop");
    EXPECT_EQ(folders.home, c.expected);
    EXPECT_EQ(folders.config,
              std::filesystem::path(c.expected) / "Library" / "Application Support" / "com.kestrova.desktop");
    EXPECT_EQ(folders.applications_root, "/Applications");
  }
  EXPECT_EQ(home_folder_of_user(), database_home);
}

}  // namespace
}  // namespace kestrova
