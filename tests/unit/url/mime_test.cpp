// MIME type parsing against the web-platform-tests cases (mime-types.json).

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/mime.h"

namespace kestrova::mime {
namespace {

// KESTROVA_SOURCE_DIR must be defined by the build as a string literal. Taking the path from it
// makes the tests independent of the working directory.
const std::string kDataFile = std::string(KESTROVA_SOURCE_DIR) + "/tests/data/url/mime-types.json";

struct MimeCase {
  // Position among the loaded cases, not in the file's array, because load_cases skips some
  // elements.
  std::size_t index = 0;
  std::string input;  // UTF-8, as in the file
  std::optional<std::string> output;
};

// googletest finds this by the argument's namespace. Dumping as JSON quotes the input and escapes
// control characters, which keeps failure messages readable.
void PrintTo(const MimeCase& c, std::ostream* os) { *os << nlohmann::json(c.input).dump(); }

std::vector<MimeCase> load_cases() {
  std::ifstream in(kDataFile, std::ios::binary);
  // A missing file gives an empty list instead of an exception, since this runs while tests are
  // being registered; MimeTestDataFile then reports it. Malformed JSON or a missing key still
  // throws.
  if (!in) return {};
  const auto doc = nlohmann::json::parse(in);
  std::vector<MimeCase> cases;
  for (const auto& entry : doc) {
    // The array also holds elements that are not cases; only objects are.
    if (!entry.is_object()) continue;
    MimeCase c;
    c.index = cases.size();
    c.input = entry.at("input").get<std::string>();
    if (!entry.at("output").is_null()) c.output = entry.at("output").get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

const std::vector<MimeCase>& all_cases() {
  static const std::vector<MimeCase> cases = load_cases();
  return cases;
}

// UTF-8 text to code points (the file's strings are valid UTF-8).
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the number of continuation bytes, and 0x3F >> extra masks off its length
    // bits. For C3 A9, extra is 1, C3 & 1F is 3, and (3 << 6) | 29 is U+00E9. A sequence cut off
    // at the end would be read past the view, hence the need for valid input.
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Code points up to U+00FF as header bytes; nothing when one is above.
std::optional<std::string> header_bytes(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) {
    // One code point too large refuses the whole text: U+00E9 becomes the byte E9, but U+0100
    // anywhere gives nothing.
    if (c > 0xFF) return std::nullopt;
    out += static_cast<char>(static_cast<unsigned char>(c));
  }
  return out;
}

class MimeTestData : public ::testing::TestWithParam<MimeCase> {};

// Without this check an empty case list would leave nothing in the suite below to fail.
TEST(MimeTestDataFile, IsReadable) { EXPECT_GT(all_cases().size(), 50u) << kDataFile; }

TEST_P(MimeTestData, ParsesAndSerialises) {
  const MimeCase& c = GetParam();
  const std::u32string input = code_points(c.input);
  // Header values are bytes; an input beyond U+00FF can only be given as code points.
  const auto bytes = header_bytes(input);
  const auto mime = bytes ? parse_mime_type(*bytes) : parse_mime_type(std::u32string_view(input));

  if (!c.output) {
    // The message is only evaluated when the expectation fails, which is when `mime` has a value
    // to serialise.
    EXPECT_FALSE(mime.has_value()) << "parsed as " << mime->serialize();
    return;
  }
  ASSERT_TRUE(mime.has_value());
  // The expected text is turned into bytes as well, so "é" in the file is compared as the single
  // byte E9 and not as its two UTF-8 bytes.
  EXPECT_EQ(mime->serialize(), header_bytes(code_points(*c.output)));
  if (bytes) {
    // Both entry points agree.
    const auto by_code_points = parse_mime_type(std::u32string_view(input));
    ASSERT_TRUE(by_code_points.has_value());
    EXPECT_EQ(by_code_points->serialize(), mime->serialize());
  }
}

INSTANTIATE_TEST_SUITE_P(Wpt, MimeTestData, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<MimeCase>& p) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so the index is used and not the input.
                           return "Case" + std::to_string(p.param.index);
                         });

struct AccessCase {
  const char* input;
  const char* essence;
  const char* name;
  std::optional<std::string> value;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.input; }

class MimeAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(MimeAccess, EssenceAndParameter) {
  const auto& c = GetParam();
  const auto mime = parse_mime_type(std::string_view(c.input));
  ASSERT_TRUE(mime.has_value());
  EXPECT_EQ(mime->essence(), c.essence);
  EXPECT_EQ(media_type(c.input), c.essence);
  const auto value = mime->parameter(c.name);
  // Converted to an owned optional string so that a missing parameter and a text value compare by
  // content.
  EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value);
}

// The cases show that type and parameter names ignore case while values keep theirs, that the
// first of two `name` parameters wins, that \" inside quotes becomes a plain quote, and that a
// lone byte E9 passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeAccess,
    ::testing::Values(AccessCase{"Text/HTML; Charset=\"UTF-8\"", "text/html", "CHARSET", "UTF-8"},
                      AccessCase{"application/zip", "application/zip", "charset", std::nullopt},
                      AccessCase{"application/octet-stream;name=\"a\\\"b.zip\";name=c", "application/octet-stream",
                                 "name", "a\"b.zip"},
                      AccessCase{"text/plain;charset=\xE9", "text/plain", "charset", "\xE9"}));

// In turn: nothing at all, no slash, an empty subtype, and a space inside the type.
TEST(MimeMediaType, RefusesWhatIsNoMimeType) {
  EXPECT_EQ(media_type(""), std::nullopt);
  EXPECT_EQ(media_type("zip"), std::nullopt);
  EXPECT_EQ(media_type("text/"), std::nullopt);
  EXPECT_EQ(media_type("te xt/html"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::mime
