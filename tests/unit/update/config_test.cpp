// Values the update code works out before it talks to the service: the
// selection, the channel, the feed URL and the updater endpoint, and the
// version and log-text helpers.

#include <gtest/gtest.h>

#include "commands/store/store.h"
#include "commands/update/check.h"
#include "commands/update/update.h"
#include "lib/build_config.h"
#include "lib/log_facility.h"
#include "support/local_server.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "utils/semver.h"
#include "utils/service_endpoints.h"

namespace kestrova::commands {
namespace {

using testing::TestApp;

// current_selection passes the app's version through unchanged, pre-release and build metadata
// included. The bundle type comes from the environment variable first, then from the compiled
// setting, and is app when neither is set.
TEST(UpdateSelection, DescribesTheRunningBuild) {
  TestApp t;
  t.app.version = "1.1.5-beta.2+7";
  testing::ScopedEnv env;
  // A value inherited from the shell would win over the compiled setting, so it is cleared before
  // the first call.
  env.unset(kUpdateBundleTypeVar);
  UpdateSelection s = current_selection(t.app);
  EXPECT_EQ(s.current_version, "1.1.5-beta.2+7");
  EXPECT_EQ(s.target, "macos");
  EXPECT_EQ(s.arch, "aarch64");
  EXPECT_EQ(s.bundle_type, compiled_build_settings().update_bundle_type.value_or("app"));

  env.set(kUpdateBundleTypeVar, "  dmg ");
  EXPECT_EQ(current_selection(t.app).bundle_type, "dmg");
}

// The state file is read again at each call, so one TestApp sees the channel change after every
// save.
TEST(UpdateChannel, FollowsTheBetaSettingAndFallsBackToStable) {
  TestApp t;
  EXPECT_EQ(resolve_channel(t.app), "stable");  // no state file

  models::PersistedState state;
  state.settings.beta_updates = true;
  save_state(t.app, state);
  EXPECT_EQ(resolve_channel(t.app), "beta");

  state.settings.beta_updates = false;
  save_state(t.app, state);
  EXPECT_EQ(resolve_channel(t.app), "stable");

  // A file that does not parse counts as no settings at all; the caller gets the default and no
  // exception.
  testing::write_file(state_file_path(t.app), "{ not json");
  EXPECT_EQ(resolve_channel(t.app), "stable");
}

// Blank and absent overrides differ: a blank one leaves no key, while nullopt brings the built-in
// key back. The override is held outside any app object, so the test ends by removing it for the
// tests that follow.
TEST(UpdatePublicKey, TrimmedAndAbsentWhenBlank) {
  EXPECT_EQ(updater_public_key().value_or("").size(), 152u);
  override_updater_public_key("  \n abc= \n");
  EXPECT_EQ(updater_public_key(), "abc=");
  override_updater_public_key(" \t\n");
  EXPECT_EQ(updater_public_key(), std::nullopt);
  override_updater_public_key(std::nullopt);
  EXPECT_EQ(updater_public_key(), std::string(build::kUpdaterPublicKey));
}

TEST(UpdaterEndpoint, KeepsThePlaceholdersThePrefixAndTheChannel) {
  const url::Url u = manifest_endpoint("https://updates.example.com/svc", "beta");
  EXPECT_EQ(u.hostname(), "updates.example.com");
  // URL parsing percent-encodes the braces in the path, so it is decoded before the comparison.
  // The placeholders must survive until the updater fills them in.
  EXPECT_EQ(url::percent_decode(u.pathname()),
            "/svc/api/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}");
  EXPECT_EQ(u.search(), "?channel=beta");

  // With no base, only a path starting with /api/update is left, which cannot be parsed as an
  // absolute URL.
  try {
    manifest_endpoint("", "stable");
    FAIL() << "an empty base URL gives no endpoint";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "Could not parse updater endpoint: relative URL without a base");
  }
}

// In form encoding a plus becomes %2B and a space becomes a plus, so 1.1.5+build 7 is sent as
// 1.1.5%2Bbuild+7. A bare plus would be read back as a space.
TEST(UpdateFeedUrl, QueryKeysInOrderAndFormEncoded) {
  UpdateSelection s{"1.1.5+build 7", "macos", "aarch64", "app"};
  EXPECT_EQ(metadata_url("https://u.example.com/prefix", s, "beta"),
            "https://u.example.com/prefix/api/update?currentVersion=1.1.5%2Bbuild+7&target=macos"
            "&arch=aarch64&bundleType=app&channel=beta");
  try {
    metadata_url("", s, "stable");
    FAIL() << "a base URL of slashes only leaves no absolute URL";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "Could not parse update metadata URL: relative URL without a base");
  }
}

struct MatchCase {
  const char* a;
  const char* b;
  bool match;
};

TEST(VersionMatch, ComparesNormalisedVersionsInAllFiveParts) {
  // Leading v's go first, then white space. Two versions that parse must agree in major, minor,
  // patch, pre-release and build; two that do not parse match whatever they say, and a mixed pair
  // never matches. For example, 01.4.0 has a leading zero and is no version, so it differs from
  // 1.4.0.
  const MatchCase cases[] = {
      {"1.4.0", "1.4.0", true},
      {"v1.4.0", "1.4.0", true},
      {"vv1.4.0", "1.4.0", true},
      {" v1.4.0", "1.4.0", false},   // the v is removed before the white space
      {"v 1.4.0 ", "1.4.0", true},
      {"1.4.0", "1.4.0+5", false},  // build metadata counts
      {"1.4.0-rc.1", "1.4.0-rc.1", true},
      {"1.4.0-rc.1", "1.4.0", false},
      {"1.4", "1.5", true},          // neither is a version
      {"1.4", "1.4.0", false},
      {"1.3.9", "1.4.0", false},
      {"01.4.0", "1.4.0", false},
      {"1.4.0-01", "1.4.0-01", true},  // neither parses
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versions_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
  }
}

TEST(VersionPrecedence, OrdersReleasesAsSemanticVersioningDoes) {
  // Numeric identifiers rank below words (alpha.1 before alpha.beta) and compare as numbers
  // (beta.2 before beta.11).
  const char* ordered[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",            "1.1.0",         "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semantic_version(ordered[i]);
    auto b = parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(compare_precedence(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_precedence(*b, *a), 0);
  }
  // Build metadata has no say in precedence, though versions_match counts it: equal precedence
  // does not mean a match.
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")), 0);
  // The last entry exceeds 64 bits and must be refused, not wrapped round.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "1.0.0-", "1.0.0+", "1.0.0-a..b", "a.b.c",
                          "1.0.0-é", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(DebugText, WritesOptionalTextsInDebugForm) {
  EXPECT_EQ(debug_text(std::nullopt), "None");
  EXPECT_EQ(debug_text(std::string("Kestrova.app.tar.gz")), "Some(\"Kestrova.app.tar.gz\")");
  // The input holds a quote, a backslash, a newline and the byte 1. Each comes out escaped, so the
  // text stays on one log line.
  EXPECT_EQ(debug_text(std::string("a\"b\\c\nd\x01")), "Some(\"a\\\"b\\\\c\\nd\\u{1}\")");
}

}  // namespace
}  // namespace kestrova::commands
