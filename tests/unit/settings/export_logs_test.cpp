/*
 * Runs export_logs on a test app and checks the JSON document it writes, the reply it returns and
 * the texts it rejects with. Tests prepare the state, log files or folders first, because the
 * export reads them when it is called. The fixture's run() makes the call, written() parses the
 * file that the reply names, and rejection() turns a failure into its text. ExportFolder reuses
 * the fixture to check which folder is chosen, and the last test goes through the command table
 * instead of calling the function directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "commands/detect_obs/detect_obs.h"
#include "commands/settings/export_logs.h"
#include "commands/settings/settings.h"
#include "commands/settings/uninstall.h"
#include "commands/store/store.h"
#include "lib/all_commands.h"
#include "lib/commands_table.h"
#include "support/calls.h"
#include "support/small_disk.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "utils/json_write.h"

namespace kestrova::commands {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

// sample_time() is 2026-03-04T05:06:07Z.
constexpr const char* kFileName = "kestrova-diagnostics-20260304-050607.json";

class ExportTest : public ::testing::Test {
 public:
  testing::TestApp t;

  // The capture of standard error is closed on both ways out. GoogleTest allows one capture at a
  // time, so one left open by a throwing export would abort the next test that starts its own.
  models::DesktopActionResponse run() {
    ::testing::internal::CaptureStderr();
    try {
      auto reply = export_logs(t.app);
      ::testing::internal::GetCapturedStderr();
      return reply;
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
  }

  std::string rejection() {
    return testing::rejection_of([&] { run(); });
  }

  // The written file, read with its key order kept.
  Ordered written(const models::DesktopActionResponse& reply) {
    // value() throws when the reply has no path, which fails the calling test at once.
    return Ordered::parse(testing::read_file(reply.path.value()));
  }
};

// Gives the keys in the order of the file, because ordered_json keeps insertion order. With a
// plain nlohmann::json the keys would come back sorted and a wrong order in the file would go
// unnoticed.
std::vector<std::string> keys_of(const Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Every object below `v` has its keys in ascending byte order.
void expect_sorted_everywhere(const Ordered& v, const std::string& where) {
  if (v.is_object()) {
    auto keys = keys_of(v);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << where;
    // The label grows with the depth into something like "$.logFiles[0]", so a failure names the
    // object whose keys are out of order. Scalars match neither branch and end the recursion.
    for (const auto& [k, e] : v.items()) expect_sorted_everywhere(e, where + "." + k);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i)
      expect_sorted_everywhere(v[i], where + "[" + std::to_string(i) + "]");
  }
}

// The backup is filled in so that an exported record holds an object of its own, which lets the
// key order be checked one level further down.
models::InstalledPluginRecord tracked(const std::string& id) {
  models::InstalledPluginRecord r;
  r.plugin_id = id;
  r.installed_version = "1.0";
  r.installed_at = "2026-01-01T00:00:00+00:00";
  r.install_location = "/obs/plugins/" + id;
  r.installed_files = {"bin/" + id + ".so"};
  r.backup = models::InstallBackupRecord{"/backups/" + id, {"a"}, {"b"}};
  return r;
}

TEST_F(ExportTest, WritesTheNamedFileAndReplies) {
  auto reply = run();
  const fs::path expected = t.app.folders.downloads / kFileName;
  EXPECT_EQ(reply.message, "Diagnostics were exported successfully.");
  EXPECT_EQ(reply.path, expected.string());
  EXPECT_EQ(reply.count, 0u);
  const std::string text = testing::read_file(expected);
  // The 18 characters are the brace, the newline, two spaces, the 12 of the quoted key, the colon
  // and one space.
  EXPECT_EQ(text.substr(0, 18), "{\n  \"exportedAt\": ") << "two-space indent";
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(written(reply)["exportedAt"], "2026-03-04T05:06:07+00:00");
}

TEST_F(ExportTest, RecordsComeOutWithSortedKeysAtEveryDepth) {
  models::PersistedState state;
  state.settings.obs_path = "/Applications/OBS.app";
  // "B-plugin" tells byte order from an order that ignores case: 'B' is 0x42 and 'a' is 0x61, so
  // it must come first, while ignoring case would put "a-plugin" first.
  for (std::string id : {"b-plugin", "a-plugin", "B-plugin"})
    state.installed_plugins[id] = tracked(id);
  models::InstallHistoryEntry row;
  row.plugin_id = "a-plugin";
  row.plugin_name = "A";
  row.message = "done";
  row.timestamp = "t";
  // The same row is stored twice, and both copies must reach the export; identical history entries
  // are not merged.
  state.install_history = {row, row};
  save_state(t.app, state);

  auto reply = run();
  Ordered doc = written(reply);

  expect_sorted_everywhere(doc, "$");
  EXPECT_EQ(keys_of(doc),
            (std::vector<std::string>{"exportedAt", "installHistory", "installedPlugins",
                                      "logFiles", "obsDetection", "settings"}));
  auto settings = keys_of(doc["settings"]);
  EXPECT_EQ(settings.front(), "accentColor");
  EXPECT_EQ(settings.back(), "theme");
  EXPECT_EQ(doc["settings"]["obsPath"], "/Applications/OBS.app");

  // The state looks records up by plugin id, but the document holds them as an array in ascending
  // id order. The index 1 used further down is therefore "a-plugin".
  ASSERT_TRUE(doc["installedPlugins"].is_array());
  ASSERT_EQ(doc["installedPlugins"].size(), 3u);
  std::vector<std::string> ids;
  for (const auto& r : doc["installedPlugins"]) ids.push_back(r["pluginId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"B-plugin", "a-plugin", "b-plugin"}));
  EXPECT_EQ(keys_of(doc["installedPlugins"][0]["backup"]),
            (std::vector<std::string>{"backupRoot", "createdFiles", "overwrittenFiles"}));
  EXPECT_EQ(doc["installHistory"].size(), 2u);

  // Values are those of the records, only the key order differs.
  EXPECT_EQ(nlohmann::json(doc["installedPlugins"][1]),
            json::sorted(json::to_value(state.installed_plugins["a-plugin"])));
  // Detection runs a second time here with the saved settings, so the comparison holds only while
  // nothing in between changes what it finds.
  EXPECT_EQ(nlohmann::json(doc["obsDetection"]),
            json::sorted(json::to_value(detect_obs_installation(t.app, state.settings))));
}

TEST_F(ExportTest, IncludesEveryReadableLogFileDirectlyInTheLogFolder) {
  const fs::path logs = t.app.folders.logs;
  const std::string log_text = "[2026-03-04][05:06:07][kestrova][INFO] started\n";
  testing::write_file(logs / "Kestrova.log", log_text);
  // Subfolders are not searched, so this file must not show up in the count.
  testing::write_file(logs / "old" / "nested.log", "not listed");
  // The bytes 0xff and 0xfe cannot occur in UTF-8. Such a file is left out of the document and of
  // the count, and the export still succeeds.
  testing::write_file(logs / "binary.log", std::string("bad \xff\xfe bytes"));
  testing::write_file(t.home.path() / "elsewhere.txt", "linked text");
  // A link is followed: the target's text is exported under the path of the link. The link after
  // it has no target and is skipped without an error.
  fs::create_symlink(t.home.path() / "elsewhere.txt", logs / "linked.log");
  fs::create_symlink(t.home.path() / "missing.txt", logs / "dangling.log");

  auto reply = run();
  EXPECT_EQ(reply.count, 2u);
  Ordered doc = written(reply);
  ASSERT_EQ(doc["logFiles"].size(), 2u);
  // Collected by path, so the test does not depend on the order in which the log files are listed.
  std::map<std::string, std::string> files;
  for (const auto& f : doc["logFiles"]) {
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"contents", "path"}));
    files[f["path"]] = f["contents"];
  }
  EXPECT_EQ(files[(logs / "Kestrova.log").string()], log_text);
  EXPECT_EQ(files[(logs / "linked.log").string()], "linked text");
}

TEST_F(ExportTest, MissingLogFolderGivesNoLogFiles) {
  auto reply = run();
  EXPECT_EQ(reply.count, 0u);
  EXPECT_EQ(written(reply)["logFiles"], Ordered::array());
}

TEST_F(ExportTest, ReplacesAnEarlierExportOfTheSameSecond) {
  const fs::path target = t.app.folders.downloads / kFileName;
  // The fixed sample time gives the new export this same name. If any of the old x characters
  // stayed behind the new document, the parse below would throw.
  testing::write_file(target, std::string(100000, 'x'));
  run();
  EXPECT_NO_THROW({
    [[maybe_unused]] const auto document = Ordered::parse(testing::read_file(target));
  });
}

// --- choice of folder ---------------------------------------------------------------------------

enum Folder { Downloads, Desktop, Documents, Logs, Config };

struct FolderCase {
  const char* name;
  std::vector<Folder> unnamed;  // folders the platform cannot name
  Folder expected;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// Returns a reference into the app, so that clearing the result changes what the command sees.
// Config leaves the switch and shares the last return, which also gives the function a result
// after the switch.
fs::path& folder_of(AppHandle& app, Folder f) {
  switch (f) {
    case Downloads:
      return app.folders.downloads;
    case Desktop:
      return app.folders.desktop;
    case Documents:
      return app.folders.documents;
    case Logs:
      return app.folders.logs;
    case Config:
      break;
  }
  return app.folders.config;
}

class ExportFolder : public ExportTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ExportFolder, TakesTheFirstFolderThatCanBeNamedAndCreatesIt) {
  // An empty path stands for a folder that the platform cannot name.
  for (Folder f : GetParam().unnamed) folder_of(t.app, f).clear();
  const fs::path expected = folder_of(t.app, GetParam().expected);
  // The desktop is created wherever it is still named. In the first row it exists beforehand and
  // Downloads must still be taken, so the choice depends on which folder has a name and not on
  // which one exists.
  if (!t.app.folders.desktop.empty()) fs::create_directories(t.app.folders.desktop);
  auto reply = run();
  EXPECT_EQ(reply.path, (expected / kFileName).string());
  EXPECT_TRUE(fs::is_regular_file(expected / kFileName));
}

// Each row clears one folder more than the row before it, so together they walk through the whole
// order of preference.
INSTANTIATE_TEST_SUITE_P(
    Order, ExportFolder,
    ::testing::Values(FolderCase{"DownloadsEvenWhenOnlyTheDesktopExists", {}, Downloads},
                      FolderCase{"Desktop", {Downloads}, Desktop},
                      FolderCase{"Documents", {Downloads, Desktop}, Documents},
                      FolderCase{"Logs", {Downloads, Desktop, Documents}, Logs},
                      FolderCase{"Config", {Downloads, Desktop, Documents, Logs}, Config}),
    [](const ::testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

TEST_F(ExportTest, NoFolderCanBeNamed) {
  for (Folder f : {Downloads, Desktop, Documents, Logs, Config}) folder_of(t.app, f).clear();
  EXPECT_EQ(rejection(), "Could not resolve a writable export directory on this device.");
}

// --- failures
// ---------------------------------------------------------------------------------------

TEST_F(ExportTest, FolderThatCannotBeCreatedRejectsNamingIt) {
  testing::write_file(t.home.path() / "plain-file", "x");
  // The parent of this path is a plain file, so creating the folder fails with error 20, ENOTDIR.
  // The rejection must carry the system's text along with the path.
  t.app.folders.downloads = t.home.path() / "plain-file" / "Downloads";
  EXPECT_EQ(rejection(), "Could not create the export folder " + t.app.folders.downloads.string() +
                             ": Not a directory (os error 20)");
}

TEST_F(ExportTest, FileThatCannotBeWrittenRejectsNamingIt) {
  // A folder occupies the name of the export, so the file cannot be put in place.
  fs::create_directories(t.app.folders.downloads / kFileName);
  EXPECT_EQ(rejection(), "The diagnostics export failed: could not write " +
                             (t.app.folders.downloads / kFileName).string() + ": Is a directory (os error 21)");
  // The one entry is the folder made above, which shows that the failed write left no temporary
  // file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.app.folders.downloads), fs::directory_iterator()), 1);
}

// A full Downloads disk (a small tmpfs filled up): the export fails naming
// its file, and neither a partial export nor a temporary file is left; an
// export written earlier in the same second stays whole.
TEST_F(ExportTest, FullDiskLeavesNoPartialExport) {
  testing::SmallDisk disk(t.app.folders.downloads, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // The log alone is twice the size of the 256 KiB disk, so a document that contains it could not
  // fit even without the filler.
  testing::write_file(t.app.folders.logs / "Kestrova.log", std::string(512 * 1024, 'l'));
  const fs::path file = t.app.folders.downloads / kFileName;
  struct DiskCase {
    const char* label;
    bool earlier_export;
  };
  for (const DiskCase c : {DiskCase{"no earlier export", false}, DiskCase{"an earlier export", true}}) {
    SCOPED_TRACE(c.label);
    // Has to come before the disk is filled, since afterwards there may be no room even for these
    // two bytes.
    if (c.earlier_export) testing::write_file(file, "{}");
    testing::SmallDisk::fill(disk.path() / "filler");
    EXPECT_EQ(rejection(), "The diagnostics export failed: could not write " + file.string() +
                               ": No space left on device (os error 28)");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (c.earlier_export) {
      EXPECT_EQ(names, (std::vector<std::string>{"filler", kFileName}));
      EXPECT_EQ(testing::read_file(file), "{}");
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"filler"});
    }
    // Frees the space again, because the next round begins by writing its earlier export to the
    // same disk.
    fs::remove(disk.path() / "filler");
  }
}

TEST_F(ExportTest, StateThatCannotBeLoadedRejectsBeforeWriting) {
  // A folder in place of the state file makes the read fail. The state is needed for the document,
  // so the command stops before it creates the export.
  fs::create_directories(state_file_path(t.app));
  EXPECT_EQ(rejection(),
            "I/O error: Could not read " + state_file_path(t.app).string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(t.app.folders.downloads / kFileName));
}

TEST_F(ExportTest, BoundCommandRepliesWithCompactJson) {
  auto table = settings_commands();
  auto spec = std::find_if(table.begin(), table.end(),
                           [](const CommandSpec& s) { return s.name == "export_logs"; });
  // Must be an ASSERT: if the command were not in the table, the handler call below would go
  // through the end iterator.
  ASSERT_NE(spec, table.end());
  std::vector<std::any> args;
  ::testing::internal::CaptureStderr();
  std::string reply = spec->handler(t.app, args);
  ::testing::internal::GetCapturedStderr();
  // dump() adds the quotes and escapes of a JSON string, so the expected text stays right for
  // paths with characters that need escaping.
  nlohmann::json expected_path = (t.app.folders.downloads / kFileName).string();
  // The reply is compared as text and not as parsed JSON, which also fixes the key order message,
  // path, count and the absence of spaces.
  EXPECT_EQ(reply, R"({"message":"Diagnostics were exported successfully.","path":)" +
                       expected_path.dump() + R"(,"count":0})");
}

}  // namespace
}  // namespace kestrova::commands
