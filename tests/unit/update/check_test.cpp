// The update check against a fake update feed, and the registry commands
// that read and clear what it cached.

#include <gtest/gtest.h>

#include "commands/store/store.h"
#include "commands/update/check.h"
#include "commands/update/update.h"
#include "lib/all_commands.h"
#include "lib/commands_table.h"
#include "unit/update/update_fixture.h"
#include "utils/json_write.h"

namespace kestrova::testing::update {
namespace {

using commands::metadata_snapshot;

// status and message are what the snapshot should hold, not what the feed sent; body holds the
// feed's reply.
struct FeedCase {
  const char* name;
  std::string body;
  const char* status;
  const char* message;
};

class UpdateCheckTest : public UpdateFixture {};

TEST_F(UpdateCheckTest, FeedRepliesBecomeSnapshots) {
  // A missing or null status becomes no-update. The three statuses that offer nothing usable
  // become failed, and any other text, even an empty one, passes through unchanged with the
  // generic message. A message in the feed replaces the built-in text, also when it is empty. The
  // rows rely on 1.2.0 being newer than the fixture's version, since otherwise an offer would be
  // turned into no-update.
  const std::vector<FeedCase> cases = {
      {"no status", feed_json(std::nullopt), "no-update", "You are already on the latest version."},
      {"available", feed_json("update-available"), "update-available", "A newer build is available."},
      {"required", feed_json("update-required"), "update-required",
       "Update required before you can keep using this build."},
      {"no update", feed_json("no-update"), "no-update", "You are already on the latest version."},
      {"ambiguous", feed_json("ambiguous"), "failed", "Could not resolve a usable in-app update."},
      {"source only", feed_json("source-only"), "failed", "Could not resolve a usable in-app update."},
      {"no asset", feed_json("no-installable-asset"), "failed", "Could not resolve a usable in-app update."},
      {"unknown status", feed_json("paused"), "paused", "Could not resolve a usable in-app update."},
      {"empty status", feed_json(""), "", "Could not resolve a usable in-app update."},
      {"own message",
       R"({"latestVersion":"1.2.0","minimumSupportedVersion":"1.0.0","releaseNotes":"n","releaseTag":"v1.2.0",)"
       R"("releaseUrl":"u","channel":"stable","status":"ambiguous","message":"Two bundles match."})",
       "failed", "Two bundles match."},
      {"empty message",
       R"({"latestVersion":"1.2.0","minimumSupportedVersion":"1.2.0","releaseNotes":"n","releaseTag":"v1.2.0",)"
       R"("releaseUrl":"u","channel":"stable","status":"update-required","message":""})",
       "update-required", ""},
      {"extra keys and nulls",
       R"({"latestVersion":"1.2.0","minimumSupportedVersion":"1.0.0","releaseNotes":"n","releaseTag":"v1.2.0",)"
       R"("releaseUrl":"u","channel":"stable","publishedAt":null,"status":null,"extra":{"x":[1,2]}})",
       "no-update", "You are already on the latest version."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.set_feed({200, c.body});
    const models::AppUpdateSnapshot s = metadata_snapshot(t.app);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.message, c.message);
    // Comes from the running app; the feed has no say in it.
    EXPECT_EQ(s.current_version, t.app.version);
    EXPECT_EQ(s.latest_version, "1.2.0");
    EXPECT_EQ(s.update_channel, "stable");
    // Each completed check replaces the cached snapshot, also when its status is failed. Were
    // nothing cached, value() would throw and end the test.
    EXPECT_EQ(commands::cached_snapshot(t.app).value().status, c.status);
  }
}

// The running build is the fixture's version; an offer of a build that is
// not newer by Semantic Versioning order is no offer.
TEST_F(UpdateCheckTest, AnOfferThatIsNotNewerThanTheRunningBuildIsNoUpdate) {
  // Several offers are derived from this value, so those rows keep their meaning when the
  // fixture's version changes.
  const std::string running = t.app.version;
  struct OfferCase {
    const char* name;
    std::string latest;
    // What the feed claims. It is also the expected result, but only in the rows where offered is
    // true.
    const char* status;
    bool offered;
  };
  // A leading v is ignored when versions are compared. A pre-release ranks below its release, so
  // the running version with -rc.1 added is older, while 99.0.0-beta.1 is still newer than the
  // running build. Text that is not a version cannot be ranked and counts as no offer.
  for (const OfferCase& c : {
           OfferCase{"older, required", "1.0.0", "update-required", false},
           OfferCase{"older, available", "1.0.0", "update-available", false},
           OfferCase{"the running build", running, "update-available", false},
           OfferCase{"the running build with v", "v" + running, "update-required", false},
           OfferCase{"a pre-release of the running build", running + "-rc.1", "update-available", false},
           OfferCase{"not a version", "latest", "update-available", false},
           OfferCase{"newer with v", "v99.0.0", "update-available", true},
           OfferCase{"newer pre-release", "99.0.0-beta.1", "update-required", true},
       }) {
    SCOPED_TRACE(c.name);
    std::string body = feed_json(c.status, c.latest);
    // As a feed that asks for a newer minimum than the build it offers.
    const std::string min = R"("minimumSupportedVersion":"1.0.0")";
    // Raises the minimum above the offered 1.0.0, so that even a feed calling the running build
    // too old cannot force a step back. If feed_json stopped writing exactly this text, find would
    // return npos and replace would throw, so the row cannot go on unnoticed without its change.
    body.replace(body.find(min), min.size(), R"("minimumSupportedVersion":"9.0.0")");
    service.set_feed({200, body});
    const models::AppUpdateSnapshot s = metadata_snapshot(t.app);
    // The version is kept as the feed wrote it, with its v if it has one, and the message below
    // quotes it in the same form.
    EXPECT_EQ(s.latest_version, c.latest);
    if (c.offered) {
      EXPECT_EQ(s.status, c.status);
      continue;
    }
    EXPECT_EQ(s.status, "no-update");
    EXPECT_EQ(s.message, "The update service offers version " + c.latest + ", which is not newer than this build (" +
                             running + "). Nothing will be downloaded or installed.");
    EXPECT_EQ(commands::cached_snapshot(t.app).value().status, "no-update");
  }
}

TEST_F(UpdateCheckTest, SnapshotCarriesTheReplyValues) {
  // The reply says stable while the saved settings ask for beta. Only with two different values
  // can the test tell which one the snapshot takes.
  service.set_feed({200, feed_json("update-available", "1.3.0-beta.1", "stable")});
  models::PersistedState state;
  state.settings.beta_updates = true;
  // The check takes the channel from the saved state, so the setting has to be stored before the
  // call.
  commands::save_state(t.app, state);

  const models::AppUpdateSnapshot s = metadata_snapshot(t.app);
  // The whole text is fixed here: key order, the size as a number, and the manual fallback keys,
  // which are written as null and not left out.
  EXPECT_EQ(json::to_compact(s),
            R"({"status":"update-available","message":"A newer build is available.","currentVersion":")" +
                t.app.version +
                R"(","latestVersion":"1.3.0-beta.1","minimumSupportedVersion":"1.0.0","releaseNotes":"Notes",)"
                R"("publishedAt":"2026-03-01T00:00:00Z","updateChannel":"stable","releaseTag":"v1.3.0-beta.1",)"
                R"("releaseUrl":"https://example.invalid/releases/v1.3.0-beta.1",)"
                R"("selectedAssetName":"Kestrova.app.tar.gz","selectedAssetReason":"macOS updater bundle",)"
                R"("selectedAssetUrl":"https://example.invalid/Kestrova.app.tar.gz","selectedAssetSize":1234,)"
                R"("manualFallbackName":null,"manualFallbackReason":null,"manualFallbackUrl":null,)"
                R"("manualFallbackSize":null})");

  // The query asked for beta; the snapshot names the channel of the reply.
  const auto targets = service.feed_targets_copy();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "/api/update?currentVersion=" + t.app.version +
                            "&target=macos&arch=aarch64&bundleType=app&channel=beta");
  EXPECT_EQ(service.feed_user_agents_copy().at(0), "<none>");
  // Searched for inside the log, since other lines may surround it. The entry repeats the query
  // values next to the full URL.
  EXPECT_NE(log_text().find("updater metadata request: url=" + service.base_url() + targets[0] +
                            " current_version=" + t.app.version +
                            " target=macos arch=aarch64 bundle_type=app channel=beta"),
            std::string::npos)
      << log_text();
}

struct FailureCase {
  const char* name;
  int status;
  std::string body;
  std::string expected;  // the whole text, or its beginning when prefix is set
  bool prefix;
};

TEST_F(UpdateCheckTest, FailedChecksRejectAndLeaveTheRegistry) {
  // Two kinds of failure. A status outside 2xx gives the status line followed by the body's text;
  // a 200 with an unreadable body gives a network error that ends in the parser's message. For the
  // proxy page, style and script contents vanish, including the tag inside the script's string,
  // entities are decoded and runs of white space become one space: the title, the heading and the
  // paragraph join into one line. The huge page is cut after 200 characters, with an ellipsis
  // added.
  const std::vector<FailureCase> cases = {
      {"server error", 500, "boom", "Update metadata request failed with status 500 Internal Server Error. boom",
       false},
      {"not found", 404, "no feed here", "Update metadata request failed with status 404 Not Found. no feed here",
       false},
      // A proxy's or portal's page: its words in one line, without markup.
      {"proxy page", 502,
       "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title><style>body{color:red}</style>"
       "<script>var x = '<b>';</script></head>\n<body>\n  <h1>Bad&nbsp;Gateway</h1>\n"
       "  <p>The upstream &amp; its <em>peer</em> did not answer.</p>\n</body></html>",
       "Update metadata request failed with status 502 Bad Gateway. 502 Bad Gateway Bad Gateway The upstream & its "
       "peer did not answer.",
       false},
      // A page of 232 KB gives one short line, not a quarter of a million characters.
      {"huge page", 503, "<html><body>" + std::string(232'000, 'w') + "</body></html>",
       "Update metadata request failed with status 503 Service Unavailable. " + std::string(200, 'w') + "…", false},
      {"html", 200, "<html><body>maintenance</body></html>", "Network error: error decoding response body: ", true},
      {"truncated json", 200, R"({"latestVersion":"1.2.0")", "Network error: ", true},
      {"no release tag", 200,
       R"({"latestVersion":"1.2.0","minimumSupportedVersion":"1.0.0","releaseNotes":"n","releaseUrl":"u","channel":"stable"})",
       "Network error: error decoding response body: missing field `releaseTag`", true},
      {"channel null", 200,
       R"({"latestVersion":"1.2.0","minimumSupportedVersion":"1.0.0","releaseNotes":"n","releaseTag":"t","releaseUrl":"u","channel":null})",
       "Network error: ", true},
      {"key twice", 200,
       R"({"latestVersion":"1.2.0","latestVersion":"1.3.0","minimumSupportedVersion":"1.0.0","releaseNotes":"n","releaseTag":"t","releaseUrl":"u","channel":"stable"})",
       "Network error: error decoding response body: duplicate field `latestVersion`", true},
  };

  // A downloaded update and its snapshot that a failed check must not touch.
  put_download({1, 2, 3}, ready_snapshot("1.2.0"));
  // The download is stored once, before the loop, so if one row dropped it, the rows after it
  // would fail as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The HTML error pages are sent as text/plain, so their markup has to be recognised from the
    // body and not from the content type.
    service.set_feed({c.status, c.body, c.status == 200 ? "application/json" : "text/plain"});
    try {
      metadata_snapshot(t.app);
      // Unlike FAIL, this does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << "the check succeeded";
    } catch (const AppError& e) {
      if (c.prefix) {
        EXPECT_TRUE(e.display().starts_with(c.expected)) << e.display();
      } else {
        EXPECT_EQ(e.display(), c.expected);
      }
    }
    // Checked after each row: a failed check changes neither the download nor its snapshot,
    // whereas a completed check replaces both.
    EXPECT_TRUE(download_pending());
    EXPECT_EQ(commands::cached_snapshot(t.app).value().status, "ready-to-restart");
  }
}

TEST_F(UpdateCheckTest, SlowFeedTimesOut) {
  service.set_feed({200, feed_json("update-available")}, /*held=*/true);
  try {
    // Calls the fetch directly because it accepts a time limit; metadata_snapshot is called
    // without one.
    commands::fetch_metadata(service.base_url(), commands::current_selection(t.app), "stable",
                             std::chrono::milliseconds(300));
    FAIL() << "the slow feed was read";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Network);
    EXPECT_TRUE(e.display().starts_with("Network error: ")) << e.display();
  }
  // The time limit ended the call while the service still held the feed.
  EXPECT_FALSE(service.hold_ran_out());
  // The usual limit is checked as a constant, which avoids a wait of 20 seconds.
  EXPECT_EQ(commands::kUpdateFeedTimeout, std::chrono::seconds(20));
}

TEST_F(UpdateCheckTest, UnreachableServiceIsANetworkError) {
  // Port 1 on the loopback address normally has no listener, so the connection is refused at once.
  env.set(commands::kUpdateBaseUrlVar, "http://127.0.0.1:1");
  try {
    metadata_snapshot(t.app);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_TRUE(e.display().starts_with("Network error: ")) << e.display();
  }
  // Nothing was cached before, and a failed check adds nothing, not even a snapshot with an error
  // status.
  EXPECT_FALSE(commands::cached_snapshot(t.app).has_value());
}

TEST_F(UpdateCheckTest, DisabledWhenUnconfiguredOrWithoutKey) {
  // Without a key the service is never asked.
  commands::override_updater_public_key("   ");
  // A key of blanks counts as missing. The service address is configured at this point, so the
  // missing key alone disables the check.
  models::AppUpdateSnapshot s = metadata_snapshot(t.app);
  EXPECT_EQ(s.status, "disabled");
  EXPECT_EQ(s.message, "This build is missing the updater public key, so in-app updates are disabled.");
  EXPECT_EQ(s.update_channel, "stable");
  // No reply was read, so there is no latest version to report.
  EXPECT_EQ(s.latest_version, std::nullopt);
  EXPECT_TRUE(service.feed_targets_copy().empty());

  // Once the blank variable counts as unset, an address built into the program would take its
  // place and the check would not be disabled. The rest therefore makes sense only in a build
  // without one.
  if (commands::compiled_build_settings().update_base_url ||
      commands::compiled_build_settings().default_update_origin) {
    GTEST_SKIP() << "this build carries an update origin of its own";
  }
  // With a usable key back in place, the missing address is the only remaining reason for the
  // disabled status.
  commands::override_updater_public_key(key().wrapped_public);
  env.set(commands::kUpdateBaseUrlVar, "  \t ");
  put_download({1}, ready_snapshot("1.2.0"));
  s = metadata_snapshot(t.app);
  EXPECT_EQ(s.status, "disabled");
  EXPECT_EQ(s.message, "Private in-app updates are not configured for this build yet.");
  EXPECT_EQ(s.current_version, t.app.version);
  // A disabled check is a completed check: it is cached and gives up the download.
  EXPECT_FALSE(download_pending());
  EXPECT_EQ(json::to_compact(commands::cached_snapshot(t.app).value()), json::to_compact(s));
}

TEST_F(UpdateCheckTest, BaseUrlWithPrefixAndTrailingSlashes) {
  FakeUpdateService prefixed("/svc/v2");
  prefixed.set_feed({200, feed_json("update-available")});
  // Replaces the address of the fixture's own service, so the check goes to the one with a path
  // prefix.
  env.set(commands::kUpdateBaseUrlVar, "  " + prefixed.base_url() + "//  ");
  EXPECT_EQ(metadata_snapshot(t.app).status, "update-available");
  ASSERT_EQ(prefixed.feed_targets_copy().size(), 1u);
  // The prefix survives and the extra slashes are gone. Only the start is compared here, since the
  // full query is covered by the snapshot test.
  EXPECT_TRUE(prefixed.feed_targets_copy()[0].starts_with("/svc/v2/api/update?currentVersion="));
}

// The five commands as the dispatcher calls them.
class UpdateCommandsTest : public UpdateFixture {
 protected:
  // Finds the command by name in the real table and runs its handler with no arguments. The result
  // is JSON text, so a command without a value returns the word null. An unknown name throws, so a
  // renamed command cannot pass unnoticed.
  std::string call(const std::string& name) {
    std::vector<CommandSpec> table = commands::update_commands();
    for (auto& spec : table) {
      if (spec.name == name) {
        std::vector<std::any> args;
        return spec.handler(t.app, args);
      }
    }
    throw std::runtime_error("no command " + name);
  }
};

TEST_F(UpdateCommandsTest, CachedSnapshotFollowsChecksAndClears) {
  EXPECT_EQ(call("get_cached_app_update_snapshot"), "null");
  // Clearing an empty registry is allowed and leaves it empty.
  EXPECT_EQ(call("clear_cached_app_update"), "null");
  EXPECT_EQ(call("get_cached_app_update_snapshot"), "null");

  service.set_feed({200, feed_json("update-available")});
  const std::string reply = call("check_app_update");
  // The cached snapshot is written as exactly the same JSON text as the reply of the check that
  // stored it.
  EXPECT_EQ(call("get_cached_app_update_snapshot"), reply);

  // A check after a download keeps nothing of the download.
  put_download({1, 2, 3}, ready_snapshot("1.2.0"));
  // A feed without a status yields no-update, and even that result discards the pending download.
  service.set_feed({200, feed_json(std::nullopt)});
  const std::string second = call("check_app_update");
  EXPECT_FALSE(download_pending());
  EXPECT_EQ(call("get_cached_app_update_snapshot"), second);

  put_download({1, 2, 3}, ready_snapshot("1.2.0"));
  EXPECT_EQ(call("clear_cached_app_update"), "null");
  EXPECT_FALSE(download_pending());
  EXPECT_EQ(call("get_cached_app_update_snapshot"), "null");
  try {
    // Clearing removed the downloaded bytes together with the snapshot, so the install command has
    // nothing to work with and must reject.
    call("install_app_update");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "No downloaded update is ready to install.");
  }
}

}  // namespace
}  // namespace kestrova::testing::update
