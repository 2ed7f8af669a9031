// The parser against the web-platform-tests URL cases (urltestdata.json).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/url.h"

namespace kestrova::url {
namespace {

const std::string kDataFile = std::string(KESTROVA_SOURCE_DIR) + "/tests/data/url/urltestdata.json";

struct UrlCase {
  std::size_t index = 0;  // position among the file's cases
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  nlohmann::json expected;
};

// Dumping through JSON quotes and escapes the text, so tabs, newlines and other control characters
// in a case stay readable in a failure message.
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << nlohmann::json(c.input).dump();
  if (c.base) *os << " against " << nlohmann::json(*c.base).dump();
}

// A file that can't be opened gives an empty list instead of an error, which leaves UrlTestData
// without cases; IsReadable is what turns that into a failure. Malformed JSON, or an object
// without "input" or "base", throws.
std::vector<UrlCase> load_cases() {
  std::ifstream in(kDataFile, std::ios::binary);
  if (!in) return {};
  const auto doc = nlohmann::json::parse(in);
  std::vector<UrlCase> cases;
  for (const auto& entry : doc) {
    if (!entry.is_object()) continue;  // section comments
    UrlCase c;
    // Taken before the push, so skipped comments don't count: a comment followed by two objects
    // yields 0 and 1. This number becomes the test's name.
    c.index = cases.size();
    c.input = entry.at("input").get<std::string>();
    // A null base stays unset, which later selects the parse() call that takes no base.
    if (entry.at("base").is_string()) c.base = entry.at("base").get<std::string>();
    c.failure = entry.value("failure", false);
    c.expected = entry;
    cases.push_back(std::move(c));
  }
  return cases;
}

// The local static parses the file once, on first use, and hands the same list to IsReadable and
// to the instantiation.
const std::vector<UrlCase>& all_cases() {
  static const std::vector<UrlCase> cases = load_cases();
  return cases;
}

// Cases where libidn2's IDNA processing differs from the UTS #46 processing
// that browsers apply (keyed by input and base, "" for none).
const std::map<std::pair<std::string, std::string>, std::string>& known_differences() {
  static const std::string kSymbol =
      "libidn2 refuses U+2603 SNOWMAN under IDNA2008; UTS #46 allows it (xn--n3h)";
  static const std::map<std::pair<std::string, std::string>, std::string> skips = {
      {{"ftp://%e2%98%83", ""}, kSymbol},
      {{"https://%e2%98%83", ""}, kSymbol},
  };
  return skips;
}

class UrlTestData : public ::testing::TestWithParam<UrlCase> {};

// The floor of 500 also catches a data file that was cut down to a few entries, which would
// otherwise pass with little tested.
TEST(UrlTestDataFile, IsReadable) {
  EXPECT_GT(all_cases().size(), 500u) << kDataFile;
}

TEST_P(UrlTestData, ParsesAsExpected) {
  const UrlCase& c = GetParam();
  // An unset base and an empty one share the key "", matching how known_differences() is written.
  const auto skip = known_differences().find({c.input, c.base.value_or("")});
  if (skip != known_differences().end()) GTEST_SKIP() << skip->second;

  std::optional<Url> url;
  if (c.base) {
    // The base has to parse first because it is dereferenced on the next call; the ASSERT ends the
    // test before that.
    const auto base = parse(*c.base);
    ASSERT_TRUE(base.has_value()) << "base does not parse";
    url = parse(c.input, *base);
  } else {
    url = parse(c.input);
  }

  if (c.failure) {
    // The message is evaluated only when the expectation fails, that is when url holds a value, so
    // href() is never called on an empty optional.
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  // Stops here when nothing was parsed, since the getters below dereference url.
  ASSERT_TRUE(url.has_value()) << "did not parse; expected " << c.expected.at("href").get<std::string>();
  const auto& e = c.expected;
  EXPECT_EQ(url->href(), e.at("href").get<std::string>());
  EXPECT_EQ(url->protocol(), e.at("protocol").get<std::string>());
  EXPECT_EQ(url->username(), e.at("username").get<std::string>());
  EXPECT_EQ(url->password(), e.at("password").get<std::string>());
  EXPECT_EQ(url->host(), e.at("host").get<std::string>());
  EXPECT_EQ(url->hostname(), e.at("hostname").get<std::string>());
  EXPECT_EQ(url->port(), e.at("port").get<std::string>());
  EXPECT_EQ(url->pathname(), e.at("pathname").get<std::string>());
  EXPECT_EQ(url->search(), e.at("search").get<std::string>());
  EXPECT_EQ(url->hash(), e.at("hash").get<std::string>());

  // The serialised form reads back as the same URL.
  const auto again = parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<UrlCase>& p) {
                           // Test names must be unique and may not hold URL punctuation, so the
                           // number stands in for the input.
                           return "Case" + std::to_string(p.param.index);
                         });

}  // namespace
}  // namespace kestrova::url
