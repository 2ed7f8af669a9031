/*
 * Checks how raw text from environment variables and build settings becomes the base URLs and the
 * bundle type that the support and update commands use. The two text helpers come first, because
 * the lookups depend on their combined effect: white space is trimmed, then slashes at the end are
 * dropped. A table then runs pairs of environment and BuildSettings through three lookups, with
 * the fixture setting the variables before the lookups read them. The last tests cover the
 * finished support URL and the rule that blank text counts as no value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/support/support.h"
#include "support/local_server.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

namespace kestrova {
namespace {

using commands::BuildSettings;

// Trimming works on whole characters, not bytes: several of these spaces take two or three bytes
// in UTF-8, and the last byte of an accented letter must not be mistaken for one.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\u00e9 ", "\u00e9"},
      {"x\xff ", "x\xff"},  // a stray byte stops the trimming, nothing is lost
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

// Only slashes at the very end go. A space after them shields them, as the last line shows, so
// white space has to be trimmed first.
TEST(StripTrailingSlashes, DropsEverySlashAtTheEnd) {
  EXPECT_EQ(strip_trailing_slashes("https://u.example/a//"), "https://u.example/a");
  EXPECT_EQ(strip_trailing_slashes("///"), "");
  EXPECT_EQ(strip_trailing_slashes("https://u.example/ "), "https://u.example/ ");
}

// Environment (nullopt: unset) and build settings in, base URLs out.
struct ChainCase {
  const char* name;
  std::optional<std::string> support_env;
  std::optional<std::string> update_env;
  std::optional<std::string> bundle_env;
  BuildSettings build;
  std::string support;
  // nullopt means that no source gave a value. An empty string means that the winning value was
  // slashes only, which still counts as set.
  std::optional<std::string> update;
  std::string bundle_type;
};

class BaseUrlChain : public ::testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    env.set(commands::kSupportBaseUrlVar, GetParam().support_env);
    env.set(commands::kUpdateBaseUrlVar, GetParam().update_env);
    env.set(commands::kUpdateBundleTypeVar, GetParam().bundle_env);
  }
  testing::ScopedEnv env;
};

TEST_P(BaseUrlChain, PicksTheFirstValueThatIsSet) {
  const auto& c = GetParam();
  EXPECT_EQ(commands::support_base_url(c.build), c.support);
  EXPECT_EQ(commands::update_base_url(c.build), c.update);
  EXPECT_EQ(commands::update_bundle_type(c.build), c.bundle_type);
}

const BuildSettings kNone{};
// The fields in order are update URL, bundle type, support URL and default origin.
const BuildSettings kStandard{std::nullopt, std::nullopt, "https://help.example/", "https://up.example"};
const BuildSettings kAll{" https://build-up.example/ ", " dmg ", "https://build-help.example",
                         "https://origin.example"};

// Support takes the runtime support variable, then the build's support URL, then the runtime
// update variable; update takes its runtime variable, then the build's update URL. The default
// origin comes last for both. The bundle type goes from variable to build setting to "app". A
// value that is blank or not UTF-8 is passed over, so the next source decides.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseUrlChain,
    ::testing::Values(
        ChainCase{"nothing_set", {}, {}, {}, kNone, "", std::nullopt, "app"},
        ChainCase{"default_origin_only", {}, {}, {}, BuildSettings{std::nullopt, std::nullopt, std::nullopt, "https://o.example//"},
                  "https://o.example", "https://o.example", "app"},
        ChainCase{"runtime_support_wins", " http://127.0.0.1:9/s// ", "https://u.example", {}, kAll,
                  "http://127.0.0.1:9/s", "https://u.example", "dmg"},
        // A build that fixes a support URL keeps it even when the update
        // variable is set at run time.
        ChainCase{"build_support_beats_runtime_update", {}, "https://u.example/", {}, kStandard,
                  "https://help.example", "https://u.example", "app"},
        ChainCase{"update_chain_when_support_unset", {}, " https://u.example/base// ", {}, kNone,
                  "https://u.example/base", "https://u.example/base", "app"},
        ChainCase{"blank_values_count_as_unset", "  \t", "\u3000", " ", kAll, "https://build-help.example",
                  "https://build-up.example", "dmg"},
        ChainCase{"blank_build_values_count_as_unset", {}, {}, {},
                  {" ", "  ", "\n", "https://origin.example/"}, "https://origin.example",
                  "https://origin.example", "app"},
        ChainCase{"non_utf8_value_counts_as_unset", "http://a\xff", "http://b\xfe", "x\xff",
                  BuildSettings{std::nullopt, std::nullopt, std::nullopt, "https://o.example"}, "https://o.example", "https://o.example",
                  "app"},
        ChainCase{"slashes_only", "///", "//", {}, kNone, "", "", "app"},
        ChainCase{"runtime_bundle_type_trimmed", {}, {}, " app-beta ", kAll, "https://build-help.example",
                  "https://build-up.example", "app-beta"}),
    [](const auto& p) { return std::string(p.param.name); });

// The runtime variable comes first in the chain, so the result does not depend on the build's own
// settings. The prefix /v1 stays, and its slash is not doubled.
TEST(SupportApiUrl, AppendsTheIntakePathToTheBaseUrl) {
  testing::ScopedEnv env;
  env.set(commands::kSupportBaseUrlVar, " https://help.example/v1/ ");
  EXPECT_EQ(commands::support_api_url(), "https://help.example/v1/api/support");
}

TEST(TrimOptional, BlankIsNone) {
  EXPECT_EQ(commands::trim_optional(std::nullopt), std::nullopt);
  EXPECT_EQ(commands::trim_optional(" \u00a0"), std::nullopt);
  EXPECT_EQ(commands::trim_optional(" a "), "a");
}

}  // namespace
}  // namespace kestrova
