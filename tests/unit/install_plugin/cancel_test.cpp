// Cancellation at every stage of a run, a copied file that vanishes before
// verification, and installs that overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/install_plugin/cancel.h"
#include "unit/install_plugin/install_fixture.h"
#include "utils/errors.h"

namespace kestrova::install_test {
namespace {

using models::PluginPackageFileType;
using models::PluginPackageInstallType;

// The number of files matters to the tests below, which count one "installing" event per copied
// file to find the last copy.
std::vector<ArchiveItem> three_file_bundle() {
  return {ArchiveItem::file("Plug.plugin/Contents/MacOS/plug", "bin", 0755),
          ArchiveItem::file("Plug.plugin/Contents/Info.plist", "<plist/>"),
          ArchiveItem::file("Plug.plugin/Contents/Resources/a.txt", "a")};
}

// A curated archive of `bytes`, served at /pkg/<id>.zip.
models::PluginCatalogEntry curated_zip(InstallEnv& env, const std::string& id, std::string bytes) {
  // The entry is returned without being added to the catalog; the caller still has to pass it to
  // env.add_entry. Package URL and served path are built from the same id, so two ids never share
  // a download.
  auto entry = base_entry(id);
  entry.packages = {
      package("mac", PluginPackageInstallType::Archive, PluginPackageFileType::Zip, env.web.url("/pkg/" + id + ".zip"))};
  env.web.file("/pkg/" + id + ".zip", std::move(bytes));
  return entry;
}

// One row of the cancellation table. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores, and must be unique.
struct CancelCase {
  const char* name;
  std::string stage;  // cancel on the first event of this stage ...
  bool last = false;  // ... or on its last one (the last "installing" event)
  // Expected twice: as the message of the reply and as the detail of the closing "canceled" event.
  std::string message;
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {
 protected:
  InstallEnv env;
};

// The cancel is sent from inside the event hook, which ties it to a stage of the run instead of to
// a delay. Whatever the stage, the outcome must be the same: one closing event, no files, an
// unchanged state and a registry that no longer lists the add-on.
TEST_P(CancelTest, EndsWithOneCanceledEventAndLeavesNothingBehind) {
  const CancelCase& c = GetParam();
  env.store_obs();
  // A large, poorly compressible file makes the download take many chunks.
  std::string noise(2'000'000, '\0');
  // A fixed seed gives the same bytes on each run. The unsigned product wraps at 32 bits, and the
  // top byte is taken because the low bits of such a generator repeat quickly. The first step
  // makes x 3554416254, so the first byte is 0xD3.
  std::uint32_t x = 12345;
  for (auto& ch : noise) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  auto items = three_file_bundle();
  items.push_back(ArchiveItem::file("Plug.plugin/Contents/Resources/big.bin", noise));
  env.add_entry(curated_zip(env, "cancel-me", archive_bytes(ArchiveFormat::Zip, items)));
  // Taken once the OBS settings and the catalog entry are in place, so the comparison at the end
  // sees only what the canceled run changed.
  const std::string before = env.state_text();

  int installing_seen = 0;
  env.hook.set_hook([&](const json& event) {
    if (event["stage"] != c.stage) return;
    if (c.last) {
      // Four files are copied, the three of the bundle and big.bin, so the fourth "installing"
      // event follows the last copy. Change this number together with the bundle; with a higher
      // one the cancel would never be sent and the install would succeed.
      if (++installing_seen == 4) env.registry.cancel("cancel-me");
    } else {
      // Stages that send several events cancel several times in one run, so a repeated cancel has
      // to be harmless.
      env.registry.cancel("cancel-me");
    }
  });

  const auto reply = env.install("cancel-me");

  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.code, "CANCELED");
  EXPECT_EQ(reply.message, c.message);
  const auto events = env.events("cancel-me");
  expect_one_terminal_event(events, "canceled");
  EXPECT_EQ(events.back()["message"], "Download canceled");
  EXPECT_EQ(events.back()["detail"], c.message);
  EXPECT_TRUE(files_below(env.plugins()).empty());
  // files_below lists files but no folders, so an empty Plug.plugin left behind would slip past
  // the line above.
  EXPECT_FALSE(fs::exists(env.plugins() / "Plug.plugin"));
  EXPECT_EQ(env.state_text(), before);
  EXPECT_FALSE(env.registry.is_running("cancel-me"));
  EXPECT_TRUE(env.leftovers().empty());
}

// DuringCopy and AfterTheLastCopy wait for the same stage. The first cancels after one file of
// four is in place, the second when all four are there and only the verification remains, hence
// the different sentences. Both must undo the files already copied.
INSTANTIATE_TEST_SUITE_P(
    Stages, CancelTest,
    ::testing::Values(
        CancelCase{"BeforeDownload", "preparing", false, "The install was canceled before download started."},
        CancelCase{"DuringDownload", "downloading", false,
                   "The download was canceled and the partial file was removed."},
        CancelCase{"DuringExtraction", "extracting", false, "Installation was canceled during extraction."},
        CancelCase{"WhileInspecting", "inspecting", false, "The install was canceled while inspecting the package."},
        CancelCase{"DuringCopy", "installing", false,
                   "The install was canceled before all files were copied. Changes from this run were rolled back."},
        CancelCase{"AfterTheLastCopy", "installing", true,
                   "The install was canceled before verification completed. Changes from this run were rolled "
                   "back."}),
    [](const auto& p) { return std::string(p.param.name); });

// The cancel arrives with the "preparing" event, before the resource page is fetched. The run must
// notice it before going to the network, so the web server sees no request and the stages go
// straight from "preparing" to "canceled".
TEST(CancelRunTest, CancelWhileResolvingTheResourcePage) {
  InstallEnv env;
  auto entry = base_entry("resolving");
  entry.guide_only = true;
  entry.manual_install_url = env.web.url("/r/resolving");
  env.add_entry(entry);
  env.hook.set_hook([&](const json& event) {
    if (event["stage"] == "preparing") env.registry.cancel("resolving");
  });

  const auto reply = env.install("resolving");

  EXPECT_EQ(reply.code, "CANCELED");
  EXPECT_EQ(reply.message, "The install was canceled while resolving the official download source.");
  EXPECT_EQ(env.stages("resolving"), (std::vector<std::string>{"preparing", "canceled"}));
  EXPECT_TRUE(env.web.requested().empty());
}

// An External package is an installer file kept in the installers folder, not unpacked into the
// plugins folder. A canceled download must leave no partial file there, must not be opened on the
// desktop and must not be recorded as installed.
TEST(CancelRunTest, CancelDuringAnInstallerDownloadRemovesIt) {
  InstallEnv env;
  auto entry = base_entry("big-pkg");
  entry.packages = {
      package("mac", PluginPackageInstallType::External, PluginPackageFileType::Pkg, env.web.url("/pkg/big.pkg"))};
  env.add_entry(entry);
  env.web.file("/pkg/big.pkg", std::string(1'000'000, 'p'));
  env.hook.set_hook([&](const json& event) {
    if (event["stage"] == "downloading") env.registry.cancel("big-pkg");
  });

  const auto reply = env.install("big-pkg");

  EXPECT_EQ(reply.code, "CANCELED");
  EXPECT_TRUE(files_below(env.installers()).empty());
  EXPECT_TRUE(env.t.desktop.opened().empty());
  EXPECT_TRUE(env.state().installed_plugins.empty());
}

// A server that sends its head and the first bytes of an answer, then nothing
// until the test lets it go: a cancel must not wait for it.
struct StalledAnswer {
  // Selects which of the run's requests hangs: the release lookup, the resource page or the
  // package itself. The switch in the test builds a matching catalog entry and route for each.
  enum class Source { ReleaseAnswer, ResourcePage, PackageBody };
  const char* name;
  Source source;
  const char* message;
};

class CancelStalledTransferTest : public ::testing::TestWithParam<StalledAnswer> {
 protected:
  // Opened before the fake web stops, so that its held handlers end.
  struct OpenOnExit {
    Gate gate;
    ~OpenOnExit() { gate.open(); }
  };
  InstallEnv env;
  // Must stay below env. Members are destroyed in reverse order, so the gate opens first and the
  // handlers waiting on it can return before the web server in env is taken down.
  OpenOnExit release;
};

TEST_P(CancelStalledTransferTest, EndsWithinASecondAsACancellation) {
  const StalledAnswer& c = GetParam();
  env.store_obs();
  Gate& gate = release.gate;
  // Builds a handler for a stalled answer. The type and first bytes are captured by value, because
  // the handler runs after the strings passed here are gone; the gate is captured by reference,
  // since the fixture keeps it alive.
  const auto stall = [&gate](std::string type, std::string first) {
    return [&gate, type, first](const httplib::Request&, httplib::Response& res) {
      // A length of 100,000 bytes is announced, but the call at offset 0 sends only the first
      // piece. The next call has a larger offset and waits at the gate, so the client holds an
      // answer that is neither finished nor closed. Returning false afterwards ends the transfer
      // short.
      res.set_content_provider(100'000, type, [&gate, first](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) {
          gate.wait();
          return false;
        }
        return sink.write(first.data(), first.size());
      });
    };
  };
  auto entry = base_entry("stalled");
  switch (c.source) {
    case StalledAnswer::Source::ReleaseAnswer:
      entry.github_repo = "o/r";
      env.web.on("/repos/o/r/releases/latest", stall("application/json", "{"));
      break;
    case StalledAnswer::Source::ResourcePage:
      entry.guide_only = true;
      entry.manual_install_url = env.web.url("/r/stalled");
      env.web.on("/r/stalled", stall("text/html", "<html>"));
      break;
    case StalledAnswer::Source::PackageBody:
      // curated_zip replaces the whole entry and serves an empty archive at this path; the stalled
      // handler is then set for the same path, so it has to come second.
      entry = curated_zip(env, "stalled", "");
      env.web.on("/pkg/stalled.zip", stall("application/zip", "PK"));
      break;
  }
  env.add_entry(entry);

  // install blocks this thread while the server stalls, so the cancel has to come from another
  // one. The 400 ms let the run get as far as the stalled answer, and a true result shows that the
  // run was still registered then.
  std::thread canceler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(commands::cancel_plugin_install(env.registry, "stalled").canceled);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto reply = env.install("stalled");
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the checks: a std::thread destroyed while still joinable ends the whole test
  // program.
  canceler.join();

  // The 400 ms before the cancel plus the one second allowed for reacting to it.
  EXPECT_LT(took, std::chrono::milliseconds(1400));
  EXPECT_EQ(reply.code, "CANCELED") << reply.message;
  EXPECT_EQ(reply.message, c.message);
  expect_one_terminal_event(env.events("stalled"), "canceled");
  // A new install of the add-on is no longer refused as still running.
  EXPECT_FALSE(env.registry.is_running("stalled"));
  EXPECT_TRUE(env.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, CancelStalledTransferTest,
    ::testing::Values(
        StalledAnswer{"ReleaseAnswer", StalledAnswer::Source::ReleaseAnswer,
                      "The install was canceled before download started."},
        StalledAnswer{"ResourcePage", StalledAnswer::Source::ResourcePage,
                      "The install was canceled while resolving the official download source."},
        StalledAnswer{"PackageBody", StalledAnswer::Source::PackageBody,
                      "The download was canceled and the partial file was removed."}),
    [](const auto& p) { return std::string(p.param.name); });

// The "completed" event goes out while the run is still registered, so the cancel is accepted and
// reports true. By then the result is settled: the install still succeeds, is recorded, and sends
// no "canceled" event after "completed".
TEST(CancelRunTest, CancelAfterTheStateWasWrittenHasNoEffect) {
  InstallEnv env;
  env.store_obs();
  env.add_entry(curated_zip(env, "late", archive_bytes(ArchiveFormat::Zip, three_file_bundle())));
  env.hook.set_hook([&](const json& event) {
    if (event["stage"] == "completed") {
      EXPECT_TRUE(commands::cancel_plugin_install(env.registry, "late").canceled);
    }
  });

  const auto reply = env.install("late");

  EXPECT_TRUE(reply.success) << reply.message;
  expect_one_terminal_event(env.events("late"), "completed");
  EXPECT_EQ(env.state().installed_plugins.count("late"), 1u);
}

TEST(VerificationTest, FileThatVanishesBeforeVerificationRollsBack) {
  InstallEnv env;
  env.store_obs();
  env.add_entry(curated_zip(env, "vanish", archive_bytes(ArchiveFormat::Zip, three_file_bundle())));
  // One of the bundle's three files already exists, so the run has one file to back up and two to
  // create, and the rollback has to do both kinds of undoing.
  testing::write_file(env.plugins() / "Plug.plugin/Contents/Info.plist", "the user's own file");
  const std::string before = env.state_text();
  int copied = 0;
  env.hook.set_hook([&](const json& event) {
    // The bundle has three files, so the third "installing" event follows the last copy. The
    // binary is removed after all copying but before the verification looks for it.
    if (event["stage"] == "installing" && ++copied == 3) {
      fs::remove(env.plugins() / "Plug.plugin/Contents/MacOS/plug");
    }
  });
  auto request = request_for("vanish");
  // Without this the existing Info.plist would be reported as a conflict and nothing would be
  // copied.
  request.overwrite = true;

  const auto reply = env.install(request);

  EXPECT_EQ(reply.code, "INSTALL_VERIFY_FAILED");
  EXPECT_EQ(reply.message,
            "The install finished copying files, but verification failed. Missing files: "
            "Plug.plugin/Contents/MacOS/plug Changes from this run were rolled back.");
  expect_one_terminal_event(env.events("vanish"), "error");
  // The overwritten file is back, the created ones are gone.
  EXPECT_EQ(files_below(env.plugins()), std::vector<std::string>{"Plug.plugin/Contents/Info.plist"});
  EXPECT_EQ(testing::read_file(env.plugins() / "Plug.plugin/Contents/Info.plist"), "the user's own file");
  EXPECT_EQ(env.state_text(), before);
  EXPECT_TRUE(files_below(env.backups()).empty());
  EXPECT_TRUE(env.leftovers().empty());
}

// --- overlapping installs -----------------------------------------------------------------

TEST(ConcurrentInstallTest, DifferentPluginsInstallAtTheSameTime) {
  InstallEnv env;
  env.store_obs();
  const std::string bytes = archive_bytes(ArchiveFormat::Zip, three_file_bundle());
  std::atomic<int> arrived{0};
  Gate both;
  for (const std::string id : {"first", "second"}) {
    auto entry = base_entry(id);
    entry.module_name = id;
    // Each bundle under its own name so the two never conflict.
    auto items = std::vector<ArchiveItem>{ArchiveItem::file(id + ".plugin/Contents/MacOS/" + id, "bin", 0755)};
    const std::string archive = archive_bytes(ArchiveFormat::Zip, items);
    entry.packages = {package("mac", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                              env.web.url("/pkg/" + id + ".zip"))};
    env.web.on("/pkg/" + id + ".zip", [&, archive](const httplib::Request&, httplib::Response& res) {
      // Neither download answers before both have been asked for.
      if (++arrived == 2) both.open();
      // Proves that the two runs overlap. If installs waited for one another, the first download
      // would sit here while the second was never requested, and arrived would not reach 2 in
      // time.
      both.wait();
      res.set_content(archive, "application/zip");
    });
    env.add_entry(entry);
  }

  // Each reply is written by one thread and read only after both joins, so no lock is needed.
  models::InstallResponse a, b;
  std::thread ta([&] { a = env.install("first"); });
  std::thread tb([&] { b = env.install("second"); });
  ta.join();
  tb.join();

  EXPECT_EQ(arrived.load(), 2);
  EXPECT_TRUE(a.success) << a.message;
  EXPECT_TRUE(b.success) << b.message;
  const auto state = env.state();
  // Both runs change the same stored state. Two records and two history entries show that neither
  // write wiped out the other's.
  EXPECT_EQ(state.installed_plugins.size(), 2u);
  EXPECT_EQ(state.install_history.size(), 2u);
  EXPECT_TRUE(fs::exists(env.plugins() / "first.plugin/Contents/MacOS/first"));
  EXPECT_TRUE(fs::exists(env.plugins() / "second.plugin/Contents/MacOS/second"));
  expect_one_terminal_event(env.events("first"), "completed");
  expect_one_terminal_event(env.events("second"), "completed");
  EXPECT_TRUE(env.leftovers().empty());
}

TEST(ConcurrentInstallTest, SecondInstallOfTheSamePluginIsRefused) {
  InstallEnv env;
  env.store_obs();
  Gate release;
  Gate asked;
  auto entry = base_entry("busy");
  entry.packages = {
      package("mac", PluginPackageInstallType::Archive, PluginPackageFileType::Zip, env.web.url("/pkg/busy.zip"))};
  const std::string archive = archive_bytes(ArchiveFormat::Zip, three_file_bundle());
  // Two gates hold the first install in the middle of its download: asked tells the test that the
  // request has arrived, release lets the answer go. The second install therefore meets a run that
  // is certainly under way, without any sleep.
  env.web.on("/pkg/busy.zip", [&](const httplib::Request&, httplib::Response& res) {
    asked.open();
    release.wait();
    res.set_content(archive, "application/zip");
  });
  env.add_entry(entry);

  models::InstallResponse first;
  std::thread running([&] { first = env.install("busy"); });
  ASSERT_TRUE(asked.wait());
  const std::size_t events_before = env.events("busy").size();

  const auto second = env.install("busy");

  EXPECT_FALSE(second.success);
  EXPECT_EQ(second.code, "INSTALL_IN_PROGRESS");
  EXPECT_EQ(second.message, commands::kInstallAlreadyRunningMessage);
  EXPECT_EQ(env.events("busy").size(), events_before);  // the running install's display is left alone
  EXPECT_TRUE(env.registry.is_running("busy"));

  // The first install is still cancelable and finishes normally.
  release.open();
  running.join();
  EXPECT_TRUE(first.success) << first.message;
  EXPECT_FALSE(env.registry.is_running("busy"));
  // One request in all: the refused install was turned away before it asked for the package.
  EXPECT_EQ(env.web.count("/pkg/busy.zip"), 1);
}

}  // namespace
}  // namespace kestrova::install_test
