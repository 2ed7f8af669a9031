/*
 * Exercises LaunchAgentService against a temporary home folder. Enabling must write a property
 * list, which is parsed back with libplist instead of compared as text, so its layout may change
 * freely while its values may not. Disabling must remove it, repeating either call must be
 * harmless, and a folder that cannot be created must surface as AppError.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>

#include "lib/launch_agent.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(LaunchAgentTest, EnableWritesAnAgentThatParsesBackAndDisableRemovesIt) {
  testing::TempDir home;
  const auto dir = home.path() / "Library" / "LaunchAgents";
  const fs::path exe = "/Applications/Kestrova.app/Contents/MacOS/Kestrova";
  LaunchAgentService agent(dir, "Kestrova", exe);
  EXPECT_EQ(agent.plist_path(), dir / "Kestrova.plist");
  EXPECT_FALSE(agent.is_enabled());

  agent.enable();
  agent.enable();  // again: same file, no error
  ASSERT_TRUE(agent.is_enabled());

  const std::string xml = testing::read_file(agent.plist_path());
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  ASSERT_NE(root, nullptr);
  // libplist hands out string values as allocated copies that the caller frees, while items
  // fetched from a dictionary or array still belong to root and go with it in plist_free.
  char* label = nullptr;
  plist_get_string_val(plist_dict_get_item(root, "Label"), &label);
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label, "Kestrova");
  std::free(label);
  plist_t args = plist_dict_get_item(root, "ProgramArguments");
  ASSERT_EQ(plist_array_get_size(args), 1u);  // the executable, no extra arguments
  char* program = nullptr;
  plist_get_string_val(plist_array_get_item(args, 0), &program);
  EXPECT_EQ(std::string(program), exe.string());
  std::free(program);
  uint8_t run_at_load = 0;
  plist_get_bool_val(plist_dict_get_item(root, "RunAtLoad"), &run_at_load);
  EXPECT_TRUE(run_at_load);
  plist_free(root);
  EXPECT_FALSE(fs::exists(dir / "Kestrova.plist.tmp"));

  agent.disable();
  EXPECT_FALSE(agent.is_enabled());
  agent.disable();  // nothing to remove: still fine
}

TEST(LaunchAgentTest, EnableFailsWhenTheFolderCannotBeMade) {
  testing::TempDir home;
  // A regular file takes the place of the parent folder, so creating LaunchAgents beneath it fails
  // whatever rights the test runs with.
  testing::write_file(home.path() / "Library", "a file where the folder should be");
  LaunchAgentService agent(home.path() / "Library" / "LaunchAgents", "Kestrova", "/bin/true");
  EXPECT_THROW(agent.enable(), AppError);
}

}  // namespace
}  // namespace kestrova
