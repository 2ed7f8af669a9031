/*
 * Checks that JSON text written straight from C++ values equals the text made by building a tree
 * and dumping it, and that the reader gives the same result for escaped and plain input. The
 * describe() functions declare how the probe records map to keys, and both the writing and the
 * reading go through them. same_as_tree() turns a value factory into two closures, one per route,
 * and the StreamedText cases compare their results in compact and pretty form. Because those cases
 * only compare the two routes with each other, a few tests pin literal text as well. The ReadPaths
 * cases read a Part and write it back, so a result or an error message can be compared as one
 * string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "utils/errors.h"
#include "utils/json_read.h"
#include "utils/json_record.h"
#include "utils/json_write.h"

// A record with every kind of field the writer handles, for comparing the
// text written straight from values with nlohmann-json's dump of the tree.
namespace kestrova::write_probe {

enum class Tone { Low, High };

// One required and one optional member. An empty ratio is still written, as null.
struct Part {
  std::string text;
  std::optional<double> ratio;
};

// main and maybe are the members that can be absent; the others hold a value even in a default
// Whole, which the DefaultRecord case relies on.
struct Whole {
  std::string name;
  Tone tone = Tone::Low;
  std::vector<std::string> tags;
  std::map<std::string, Part> parts;
  std::optional<Part> main;
  std::vector<Part> extras;
  nlohmann::ordered_json free;
  std::int32_t delta = 0;
  std::uint64_t size = 0;
  bool flag = false;
  std::vector<std::vector<std::int64_t>> grid;
  std::optional<std::vector<std::string>> maybe;
};

// The tag's template argument makes this namespace part of argument-dependent lookup, so an
// unqualified describe(json::Tag<Tone>) finds this function beside its type.
const json::EnumSpec& describe(json::Tag<Tone>) {
  // Built once, on the first call, so the returned reference stays valid for later callers. The
  // words stand in the order of the enumerators: Low is "low", High is "high".
  static const json::EnumSpec spec("Tone", {"low", "high"});
  return spec;
}

const json::RecordSpec& describe(json::Tag<Part>) {
  using R = Part;
  // The order of these calls is the order of the written keys: the KeysOutOfOrder case reads ratio
  // first and still gets text first.
  static const json::RecordSpec spec = json::Fields<R>("Part")
                                           .required<&R::text>("text")
                                           .optional<&R::ratio>("ratio")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<Whole>) {
  using R = Whole;
  static const json::RecordSpec spec = json::Fields<R>("Whole")
                                           .required<&R::name>("name")
                                           .defaulted<&R::tone>("tone")
                                           .defaulted<&R::tags>("tags")
                                           .defaulted<&R::parts>("parts")
                                           .optional<&R::main>("main")
                                           .defaulted<&R::extras>("extras")
                                           .defaulted<&R::free>("free")
                                           .defaulted<&R::delta>("delta")
                                           .defaulted<&R::size>("size")
                                           .defaulted<&R::flag>("flag")
                                           .defaulted<&R::grid>("grid")
                                           .optional<&R::maybe>("maybe")
                                           .build();
  return spec;
}

}  // namespace kestrova::write_probe

namespace kestrova {
namespace {

using write_probe::Part;
using write_probe::Tone;
using write_probe::Whole;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Texts that exercise escaping: every control character, the two escaped
// printable ones, multi-byte characters, and invalid UTF-8 of each kind
// (a stray continuation byte, a cut sequence before another character and
// at the end, an overlong form, a surrogate, a code point past U+10FFFF),
// each also past the first eight bytes.
std::vector<std::string> tricky_texts() {
  // Some literals are split because a hex escape takes every hex digit that follows: without the
  // break, \xA7 would swallow the "a" of "ais". The text with a NUL needs its length, 3 + 1 + 4 =
  // 8, or it would end at the NUL.
  std::vector<std::string> texts = {
      "",
      "plain text longer than eight bytes",
      "\"quoted\" and back\\slash",
      "Fran\xC3\xA7" "ais \xE2\x82\xAC \xF0\x9F\x98\x80",
      std::string("nul\0byte", 8),
      "\x7F delete is written as it is",
      "\xFF",
      "a\xC3",
      "\xC3\xC3",
      "\xE2\x82" "A",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF0\x9F\x98",
      "\x80\x80 two stray bytes",
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  texts.push_back(controls);
  // The count is taken before the loop because the loop appends to the same vector. The 16 texts
  // so far become 32.
  const std::size_t n = texts.size();
  // The 13-byte prefix moves each text past the first eight bytes, and the suffix means that a
  // sequence cut at the end is now followed by another character.
  for (std::size_t i = 0; i < n; ++i) texts.push_back("0123456789abc" + texts[i] + "xyz");
  return texts;
}

Whole sample_whole() {
  Whole w;
  w.name = "w";
  w.tone = Tone::High;
  w.tags = {"a", "b\n"};
  // Inserted before k1 on purpose of order: std::map sorts its keys, so both routes must put k1
  // first.
  w.parts["k2"] = Part{"two", 0.5};
  w.parts["k1"] = Part{"one", {}};
  // JSON has no NaN, and nlohmann-json dumps it as null, so the direct writer must do the same
  // inside an optional.
  w.main = Part{"m", kNaN};
  w.extras = {Part{"e", 1.0}, Part{"f", -0.0}};
  // An ordered_json keeps keys as inserted, so z stays ahead of a. The value also nests empty
  // arrays and objects, where pretty layout has its special cases.
  w.free = nlohmann::ordered_json::parse(
      R"({"z":[1,{"y":[],"x":{}},[[]]],"a":{"b":{"c":"d"}},"n":null,"f":1.5e300,"i":-7})");
  w.delta = std::numeric_limits<std::int32_t>::min();
  w.size = std::numeric_limits<std::uint64_t>::max();
  w.flag = true;
  w.grid = {{}, {1, -2}, {std::numeric_limits<std::int64_t>::min()}};
  // Present but empty, which is different from an absent optional.
  w.maybe = std::vector<std::string>{};
  return w;
}

struct Streamed {
  // Also used as the test name suffix, so it may hold only letters, digits and underscores and
  // must be unique within its suite.
  const char* name;
  std::function<std::string(bool pretty)> streamed;  // to_compact / to_pretty
  std::function<std::string(bool pretty)> dumped;    // the tree, dumped by nlohmann-json
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const Streamed& c, std::ostream* os) { *os << c.name; }

// T has to be given explicitly, since it can't be deduced from a lambda. Each closure keeps its
// own copy of make and calls it anew on every run, so make must return an equal value each time.
template <class T>
Streamed same_as_tree(const char* name, std::function<T()> make) {
  return Streamed{
      name,
      [make](bool pretty) { return pretty ? json::to_pretty(make()) : json::to_compact(make()); },
      [make](bool pretty) {
        auto tree = json::to_value(make());
        return pretty ? json::dump_pretty(tree) : json::dump_compact(tree);
      }};
}

class StreamedText : public ::testing::TestWithParam<Streamed> {};

TEST_P(StreamedText, IsTheTreeDumpCompactAndPretty) {
  for (bool pretty : {false, true}) {
    SCOPED_TRACE(pretty ? "pretty" : "compact");
    EXPECT_EQ(GetParam().streamed(pretty), GetParam().dumped(pretty));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, StreamedText,
    ::testing::Values(
        same_as_tree<std::vector<std::string>>("TrickyTexts", tricky_texts),
        same_as_tree<std::map<std::string, int>>(
            "TrickyTextsAsKeys",
            [] {
              // Each key gets its text's position as value, so a key paired with the wrong entry
              // shows up as a difference.
              std::map<std::string, int> m;
              int i = 0;
              for (const auto& text : tricky_texts()) m[text] = i++;
              return m;
            }),
        same_as_tree<std::vector<double>>(
            "Doubles",
            [] {
              // Includes both zeros, the smallest subnormal (5e-324), a value needing 17
              // significant digits and the non-finite values, which the tree dump writes as null.
              return std::vector<double>{0.0,  -0.0,   1.0,     2.5,    1e100,  1e-7,  0.1,
                                         1e21, 1e-300, 5e-324,  -1e308, 123456789012345678.0,
                                         kNaN, kInf,   -kInf,   0.30000000000000004};
            }),
        same_as_tree<std::vector<std::int64_t>>(
            "Integers",
            [] {
              return std::vector<std::int64_t>{0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                                               std::numeric_limits<std::int64_t>::max()};
            }),
        same_as_tree<Whole>("WholeRecord", sample_whole),
        same_as_tree<Whole>("DefaultRecord", [] { return Whole{}; }),
        same_as_tree<std::vector<Whole>>("NestedRecords",
                                         [] { return std::vector<Whole>{sample_whole(), {}}; }),
        same_as_tree<std::vector<std::optional<Part>>>(
            "OptionalRecords", [] { return std::vector<std::optional<Part>>{{}, Part{"p", 2.0}}; }),
        same_as_tree<nlohmann::ordered_json>("FreeFormAtTheTop",
                                             [] { return sample_whole().free; }),
        same_as_tree<nlohmann::ordered_json>(
            "FreeFormScalarsAndBinary",
            [] {
              nlohmann::ordered_json j = nlohmann::ordered_json::array();
              // nlohmann-json dumps binary data as an object with the bytes and the subtype. The
              // next entry has no bytes and no subtype, so its subtype is null.
              j.push_back(nlohmann::ordered_json::binary({1, 2, 3}, 7));
              j.push_back(nlohmann::ordered_json::binary({}));
              j.push_back("s\xFF");
              j.push_back(std::numeric_limits<std::uint64_t>::max());
              return j;
            }),
        same_as_tree<std::string>("TopLevelText", [] { return std::string("t\x01"); }),
        same_as_tree<Tone>("TopLevelWord", [] { return Tone::High; }),
        same_as_tree<std::optional<int>>("TopLevelNone", [] { return std::optional<int>{}; })),
    [](const ::testing::TestParamInfo<Streamed>& p) { return std::string(p.param.name); });

TEST(StreamedText, PrettyFormLayout) {
  Part p{"x", {}};
  EXPECT_EQ(json::to_pretty(std::vector<Part>{p}),
            "[\n  {\n    \"text\": \"x\",\n    \"ratio\": null\n  }\n]");
  EXPECT_EQ(json::to_pretty(std::vector<int>{}), "[]");
  EXPECT_EQ(json::to_pretty(std::map<std::string, int>{}), "{}");
}

// Each text of a type starts with room for the last one of that type: a
// short text after a long one, and a long one after a short one, come out
// whole and alone, and a writer appending to a string keeps what it held.
TEST(StreamedText, TextsOfOneTypeInTurnAreEachTheirOwn) {
  // Compact, this takes 500 * 20 bytes for the quoted texts, 499 commas and 2 brackets: 10501
  // bytes, against 5 for the short one.
  const std::vector<std::string> long_one(500, "a rather long text");
  const std::vector<std::string> short_one{"x"};
  const auto dumped = [](const std::vector<std::string>& v, bool pretty) {
    auto tree = json::to_value(v);
    return pretty ? json::dump_pretty(tree) : json::dump_compact(tree);
  };
  for (bool pretty : {false, true}) {
    SCOPED_TRACE(pretty ? "pretty" : "compact");
    // The sequence has steps from long to short, short to long and short to short, so leftovers of
    // an earlier text or too little room would show.
    for (const auto* v : {&long_one, &short_one, &long_one, &short_one, &short_one, &long_one}) {
      EXPECT_EQ(pretty ? json::to_pretty(*v) : json::to_compact(*v), dumped(*v, pretty));
    }
  }
  // The quoted t takes three bytes, so the size hints are too small, exact and far too large. None
  // may change the result.
  for (std::size_t expected : {std::size_t{0}, std::size_t{3}, std::size_t{10'000}}) {
    std::string out = "held:";
    {
      // The inner block ends the writer's life before the string is compared.
      json::Writer w(out, -1, expected);
      w.string("t");
    }
    EXPECT_EQ(out, "held:\"t\"") << expected;
  }
}

// The reader's quick paths: keys compared as they stand in the text, text
// copied without unescaping. Escaped forms must read as the plain ones.
struct Read {
  const char* name;
  std::string input;
  std::string written;  // compact, or the failure's message
};

void PrintTo(const Read& c, std::ostream* os) { *os << c.name; }

class ReadPaths : public ::testing::TestWithParam<Read> {};

TEST_P(ReadPaths, ReadAsThePlainForm) {
  std::string got;
  // Success and an AppError both end up in got, so one expected string serves either outcome. An
  // exception of another type fails the test.
  try {
    got = json::to_compact(json::read_json<Part>(GetParam().input));
  } catch (const AppError& e) {
    got = e.inner_text();
  }
  EXPECT_EQ(got, GetParam().written);
}

// Raw strings leave the backslashes for the JSON reader. Columns count from 1: the duplicate is
// reported at 14, the opening quote of the second key, and the absent field at 11, the closing
// brace. "textual" and "tex" make sure that a shared prefix doesn't count as a match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPaths,
    ::testing::Values(
        Read{"KeysOutOfOrder", R"({"ratio":1,"text":"t"})", R"({"text":"t","ratio":1.0})"},
        Read{"EscapedKey", R"({"t\u0065xt":"t"})", R"({"text":"t","ratio":null})"},
        Read{"EscapedKeyIsStillADuplicate", R"({"text":"a", "te\u0078t":"b"})",
             "duplicate field `text` at line 1 column 14"},
        Read{"KeyLongerThanDeclared", R"({"textual":"x","text":"t"})",
             R"({"text":"t","ratio":null})"},
        Read{"KeyShorterThanDeclared", R"({"tex":"x"})", "missing field `text` at line 1 column 11"},
        Read{"UnknownKeyWithEscapes", R"({"text":"t","r\"x":[1,{"\u0061":"\n"}]})",
             R"({"text":"t","ratio":null})"},
        Read{"EscapesInText", R"({"text":"a\"b\\c\u00e9\n\ud83d\ude00"})",
             "{\"text\":\"a\\\"b\\\\c\xC3\xA9\\n\xF0\x9F\x98\x80\",\"ratio\":null}"},
        Read{"BadEscapeInUnknownKey", R"({"text":"t","\q":1})",
             "syntax error while parsing object key - invalid string: forbidden character "
             "after backslash; last read: '\"\\q'; expected string literal at line 1 column 15"}),
    [](const ::testing::TestParamInfo<Read>& p) { return std::string(p.param.name); });

// Whether a text needs unescaping is looked up a word at a time: an escape
// at any place of a text, in a whole word or in the last bytes, is decoded.
TEST(ReadPaths, AnEscapeAnywhereInAShortTextIsDecoded) {
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'a'), expected(length, 'a');
      // Two characters, a backslash and an n, take the place of one. With length 3 and at 1 the
      // input holds four characters between its quotes and must read as a, newline, a.
      text.replace(at, 1, "\\n");
      expected[at] = '\n';
      EXPECT_EQ(json::read_json<std::string>('"' + text + '"'), expected) << text;
    }
  }
}

}  // namespace
}  // namespace kestrova
