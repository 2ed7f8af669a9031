/*
 * Pins what the strict JSON reader accepts, how it words a refusal and which line and column it
 * names. Table cases pair an input with a reader for one record type; the reader is a `failure`
 * instantiation that turns the thrown AppError into text to compare. The state records supply most
 * inputs, while the probe namespace adds a record and an enumeration whose specs are found through
 * `describe` overloads. The tests at the end check accepted input by writing the value back, and
 * check that a prepared text behaves like a plain one and that consecutive reads do not affect
 * each other.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <string>

#include "models/state.h"
#include "utils/errors.h"
#include "utils/json_read.h"
#include "utils/json_record.h"
#include "utils/json_write.h"

// A small record exercising what the state records do not use: keys read
// only, words read only, and an optional value that may end the positional
// form.
namespace kestrova::probe {

// The enumerators' numeric values serve as indexes into the word list of the spec below, so
// reordering them changes which word each one reads and writes as.
enum class Shape { Round, Square };

// The members mix the ways a key may be absent: `name` and `shape` must be given, `tags` falls
// back to an empty list, and the two optionals become null. The spec, not this struct, decides the
// key names and the positional order.
struct Sample {
  std::string name;
  std::optional<std::string> max_version;
  // The initializer only gives a fresh Sample a defined value; the spec still declares the key
  // required, so it is no default for input that leaves `shape` out.
  Shape shape = Shape::Round;
  std::vector<std::string> tags;
  std::optional<std::string> note;
};

// The first list holds the words used for writing, by index; the second maps each accepted word to
// such an index. "circle" and "round" both map to 0, so "circle" reads as Round and is written
// back as "round". Error messages list the words of the second list, in its order.
const json::EnumSpec& describe(json::Tag<Shape>) {
  static const json::EnumSpec spec("Shape", {"round", "square"},
                                   {{"circle", 0}, {"round", 0}, {"square", 1}});
  return spec;
}

// Declaration order is also the order of the positional form and of the written keys. The array
// ["n",null,{"square":null}] therefore fills name, max_version and shape, then stops: `tags` is
// defaulted and `note` is marked MayEnd, so both may be left off. max_version has no such mark, so
// ["n"] is refused with length 1.
const json::RecordSpec& describe(json::Tag<Sample>) {
  using R = Sample;
  // Built on the first call and kept for the program's life, so the returned reference stays valid
  // for callers that hold on to it.
  static const json::RecordSpec spec =
      json::Fields<R>("Sample")
          .required<&R::name>("name")
          .optional<&R::max_version>("maxVERSION")
          .required<&R::shape>("shape")
          .defaulted<&R::tags>("tags")
          .optional<&R::note>("note", json::Positional::MayEnd)
          .read_only("maxVersion", "maxVERSION")
          .build();
  return spec;
}

}  // namespace kestrova::probe

namespace kestrova {
namespace {

using models::AppSettings;
using models::InstalledPluginRecord;
using models::InstallHistoryEntry;
using models::InstallRequest;
using models::PersistedState;
using probe::Sample;

// Reads the text as T and writes it back, so one string comparison covers both the values read and
// the primary key names and words used for output.
template <class T>
std::string through(std::string_view text) {
  return json::to_compact(json::read_json<T>(text));
}

// The JSON reader's message for the text, or "" when it reads.
template <class T>
std::string failure(std::string_view text) {
  // Only AppError is turned into text; another exception type escapes and fails the test. Input
  // that is unexpectedly accepted yields "", which cannot match a non-empty expected message.
  try {
    json::read_json<T>(text);
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Json);
    return e.inner_text();
  }
  return "";
}

// One row of the rejection tables. `read` holds an instantiation of `failure`, which hides the
// record type, so rows for different records can share one suite.
struct Rejection {
  const char* name;
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Rejection; it makes reports show the case name instead of a dump of the object.
void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

class Rejected : public ::testing::TestWithParam<Rejection> {};

// The whole message is compared, position included, so a change of wording or of column counting
// shows up here.
TEST_P(Rejected, WithMessageAndPosition) {
  EXPECT_EQ(GetParam().read(GetParam().input), GetParam().message);
}

// The result becomes part of the test's name, so case names must be unique within an instantiation
// and use only letters, digits and underscores.
std::string name_of(const ::testing::TestParamInfo<Rejection>& info) { return info.param.name; }

// An unfinished object of 144 characters to which a case adds the status. The text "status": takes
// nine more, so the value starts at column 154, the column in the messages. Editing this prefix
// shifts those expectations.
const std::string kRecordStart =
    R"({"pluginId":"p","installedVersion":"1","installedAt":"t","installLocation":"/p",)"
    R"("installedFiles":[],"sourceType":"archive","installKind":"full",)";

// Takes the number as raw JSON text, so that forms no integer type could hold can be tried. The
// text before it is 109 characters long, which puts the value at column 110.
std::string history_row(const std::string& file_count) {
  return R"({"pluginId":"p","pluginName":"P","action":"install","managed":true,)"
         R"("message":"m","timestamp":"t","fileCount":)" +
         file_count + "}";
}

// A missing key is known only at the record's closing brace, so that is the position reported; of
// several missing keys the first in declared order is named. A duplicate is reported where the
// second key starts, under its primary name even when the read-only spelling was used. An unknown
// key such as "Name" is skipped, leaving `name` missing.
INSTANTIATE_TEST_SUITE_P(
    Keys, Rejected,
    ::testing::Values(
        Rejection{"MissingRequiredAtClosingBrace", failure<PersistedState>, "{}",
                  "missing field `settings` at line 1 column 2"},
        Rejection{"FirstMissingInDeclaredOrder", failure<InstalledPluginRecord>,
                  "{\n  \"installedFiles\": []\n  }",
                  "missing field `pluginId` at line 3 column 3"},
        Rejection{"MissingInNestedRecordOnLaterLine", failure<PersistedState>,
                  "{\"settings\": {},\n \"installHistory\": [\n  {\"pluginId\": \"p\"}]}",
                  "missing field `pluginName` at line 3 column 19"},
        Rejection{"HistoryRowWithoutManaged", failure<InstallHistoryEntry>,
                  R"({"pluginId":"p","pluginName":"P","action":"install","message":"m",)"
                  R"("timestamp":"t","fileCount":1})",
                  "missing field `managed` at line 1 column 96"},
        Rejection{"DuplicateAtSecondKey", failure<PersistedState>,
                  R"({"settings": {}, "settings": {}})",
                  "duplicate field `settings` at line 1 column 18"},
        Rejection{"DuplicateEvenWhenBothNull", failure<AppSettings>,
                  R"({"obsPath": null, "obsPath": null})",
                  "duplicate field `obsPath` at line 1 column 19"},
        Rejection{"ReadOnlyKeyAfterPrimaryIsDuplicate", failure<Sample>,
                  R"({"maxVERSION": "1", "maxVersion": "2"})",
                  "duplicate field `maxVERSION` at line 1 column 21"},
        Rejection{"KeyInOtherLetterCaseIsUnknown", failure<Sample>,
                  R"({"Name": "x", "shape": "round"})", "missing field `name` at line 1 column 31"},
        Rejection{"RequestWithoutPluginId", failure<InstallRequest>, R"({"packageId":"x"})",
                  "missing field `pluginId` at line 1 column 17"}),
    name_of);

// The position is the first character of the offending value. A default stands in for an absent
// key only, so an explicit null is still refused. Type faults come before missing keys:
// {"installedFiles": {}} names the map at column 20, not the absent pluginId. In the last case the
// three-byte euro sign counts as one column, giving 31 where counting bytes would give 33.
INSTANTIATE_TEST_SUITE_P(
    Types, Rejected,
    ::testing::Values(
        Rejection{"IntegerForString", failure<AppSettings>, R"({"theme": 5})",
                  "invalid type: integer `5`, expected a string at line 1 column 11"},
        Rejection{"NullForDefaultedString", failure<AppSettings>, R"({"theme": null})",
                  "invalid type: null, expected a string at line 1 column 11"},
        Rejection{"NullForDefaultedBool", failure<AppSettings>, R"({"betaUpdates": null})",
                  "invalid type: null, expected a boolean at line 1 column 17"},
        Rejection{"StringForBool", failure<AppSettings>, R"({"betaUpdates": "yes"})",
                  "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
        Rejection{"FloatForString", failure<AppSettings>, R"({"language": 1.5})",
                  "invalid type: floating point `1.5`, expected a string at line 1 column 14"},
        Rejection{"BoolForString", failure<AppSettings>, R"({"obsPath": true})",
                  "invalid type: boolean `true`, expected a string at line 1 column 13"},
        Rejection{"StringForRecord", failure<PersistedState>, R"({"settings": "x"})",
                  "invalid type: string \"x\", expected struct AppSettings at line 1 column 14"},
        Rejection{"ScalarDocumentForRecord", failure<PersistedState>, "  7",
                  "invalid type: integer `7`, expected struct PersistedState at line 1 column 3"},
        Rejection{"MapForList", failure<InstalledPluginRecord>,
                  R"({"installedFiles": {}})",
                  "invalid type: map, expected a sequence at line 1 column 20"},
        Rejection{"SequenceForMap", failure<PersistedState>,
                  R"({"settings": {}, "installedPlugins": []})",
                  "invalid type: sequence, expected a map at line 1 column 38"},
        Rejection{"NullListElement", failure<InstalledPluginRecord>,
                  R"({"installedFiles": ["a", null]})",
                  "invalid type: null, expected a string at line 1 column 26"},
        Rejection{"ColumnCountsCharacters", failure<AppSettings>,
                  "{\"language\": \"Fran\xC3\xA7" "ais\",\n \"theme\": \"\xE2\x82\xAC\", \"betaUpdates\": 0}",
                  "invalid type: integer `0`, expected a boolean at line 2 column 31"}),
    name_of);

// An enumeration may be a plain word or an object with that word as its single key and null as
// value. Other shapes give the bare "expected value": a number or null at the value itself, a
// second member at its key (column 24), an empty object at its closing brace (column 11). Two
// accepted words are joined by "or"; three are introduced by "one of".
INSTANTIATE_TEST_SUITE_P(
    Enumerations, Rejected,
    ::testing::Values(
        Rejection{"UnknownWordListsAccepted", failure<InstalledPluginRecord>,
                  kRecordStart + R"("status":"Installed"})",
                  "unknown variant `Installed`, expected one of `installed`, `manual-step`, "
                  "`missing-files` at line 1 column 154"},
        Rejection{"UnderscoreForHyphen", failure<InstalledPluginRecord>,
                  kRecordStart + R"("status":"manual_step"})",
                  "unknown variant `manual_step`, expected one of `installed`, `manual-step`, "
                  "`missing-files` at line 1 column 154"},
        Rejection{"TwoWordEnumeration", failure<InstalledPluginRecord>,
                  R"({"installKind":"partial"})",
                  "unknown variant `partial`, expected `full` or `guided` at line 1 column 16"},
        Rejection{"ListIncludesWordsReadOnly", failure<Sample>, R"({"shape":"oval"})",
                  "unknown variant `oval`, expected one of `circle`, `round`, `square` "
                  "at line 1 column 10"},
        Rejection{"NumberForEnumeration", failure<Sample>, R"({"shape":5})",
                  "expected value at line 1 column 10"},
        Rejection{"NullForRequiredEnumeration", failure<Sample>, R"({"shape":null})",
                  "expected value at line 1 column 10"},
        Rejection{"ObjectFormUnknownWord", failure<Sample>, R"({"shape":{"oval":null}})",
                  "unknown variant `oval`, expected one of `circle`, `round`, `square` "
                  "at line 1 column 11"},
        Rejection{"ObjectFormValueNotNull", failure<Sample>, R"({"shape":{"round":1}})",
                  "invalid type: integer `1`, expected null at line 1 column 19"},
        Rejection{"ObjectFormTwoMembers", failure<Sample>,
                  R"({"shape":{"round":null,"square":null}})", "expected value at line 1 column 24"},
        Rejection{"ObjectFormEmpty", failure<Sample>, R"({"shape":{}})",
                  "expected value at line 1 column 11"}),
    name_of);

// Too few values are reported at the closing bracket, with the number given as the length. Too
// many are reported at the first extra value: in the sixteen-value record that is the final 1 at
// column 88. Null in a position follows the same rule as null under the key, so a required string
// refuses it.
INSTANTIATE_TEST_SUITE_P(
    Positional, Rejected,
    ::testing::Values(
        Rejection{"RecordTenValues", failure<InstalledPluginRecord>,
                  R"(["p","1.0","t",true,"/p",[],"installed","archive","full",null])",
                  "invalid length 10, expected struct InstalledPluginRecord with 15 elements "
                  "at line 1 column 62"},
        Rejection{"RecordSixteenValues", failure<InstalledPluginRecord>,
                  R"(["p","1.0","t",true,"/p",[],"installed","archive","full",null,null,)"
                  R"(null,null,null,null,1])",
                  "invalid length 16, expected struct InstalledPluginRecord with 15 elements "
                  "at line 1 column 88"},
        Rejection{"ManagedMustBeGiven", failure<InstalledPluginRecord>, R"(["p","1.0","t"])",
                  "invalid length 3, expected struct InstalledPluginRecord with 15 elements "
                  "at line 1 column 15"},
        Rejection{"RequestFourValues", failure<InstallRequest>, R"(["p",null,null,null])",
                  "invalid length 4, expected struct InstallRequest with 5 elements "
                  "at line 1 column 20"},
        Rejection{"SettingsTooLong", failure<AppSettings>,
                  "[null,false,true,false,\"en\",true,\"user\",\"dark\",\"purple\",true,false,"
                  "true,true,false,false,1]",
                  "invalid length 16, expected struct AppSettings with 15 elements "
                  "at line 1 column 90"},
        Rejection{"FirstWithoutDefaultNamesItsPosition", failure<Sample>, R"(["n"])",
                  "invalid length 1, expected struct Sample with 5 elements at line 1 column 5"},
        Rejection{"NullWhereObjectFormRefusesIt", failure<InstallRequest>,
                  R"([null,null,null,null,null])",
                  "invalid type: null, expected a string at line 1 column 2"}),
    name_of);

// Whole numbers out of range are an "invalid value", while a fraction or exponent is an "invalid
// type", even for 1e3, which equals a whole number. The literal in BeyondU64 is 2^64, one more
// than the type holds.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Rejected,
    ::testing::Values(
        Rejection{"Negative", failure<InstallHistoryEntry>, history_row("-1"),
                  "invalid value: integer `-1`, expected u64 at line 1 column 110"},
        Rejection{"Fraction", failure<InstallHistoryEntry>, history_row("2.5"),
                  "invalid type: floating point `2.5`, expected u64 at line 1 column 110"},
        Rejection{"Exponent", failure<InstallHistoryEntry>, history_row("1e3"),
                  "invalid type: floating point `1e3`, expected u64 at line 1 column 110"},
        Rejection{"BeyondU64", failure<InstallHistoryEntry>, history_row("18446744073709551616"),
                  "invalid value: integer `18446744073709551616`, expected u64 "
                  "at line 1 column 110"},
        Rejection{"StringForU64", failure<InstallHistoryEntry>, history_row("\"3\""),
                  "invalid type: string \"3\", expected u64 at line 1 column 110"}),
    name_of);

// The largest u64 must come through exactly, which a detour through a double would not allow. The
// narrower types are checked one step outside their range: 256 for u8 and one below the minimum
// for i32.
TEST(Reader, AcceptsU64Edges) {
  EXPECT_EQ(json::read_json<InstallHistoryEntry>(history_row("0")).file_count, 0u);
  EXPECT_EQ(json::read_json<InstallHistoryEntry>(history_row("18446744073709551615")).file_count,
            18446744073709551615ull);
  EXPECT_EQ(failure<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 1");
  EXPECT_EQ(failure<std::int32_t>("-2147483649"),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 1");
  EXPECT_EQ(json::read_json<std::int32_t>("-40"), -40);
}

// Faults of the JSON text itself. The wording is the parser's; the tests pin
// the position and the gist.
struct SyntaxCase {
  const char* name;
  std::string input;
  // Matched anywhere in the message, so the parser's remaining wording is free to change.
  std::string gist;
  // Matched at the end of the message, so the line and column must agree exactly.
  std::string position;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class SyntaxFault : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxFault, IsRejectedWithPosition) {
  std::string m = failure<PersistedState>(GetParam().input);
  EXPECT_THAT(m, ::testing::HasSubstr(GetParam().gist));
  EXPECT_THAT(m, ::testing::EndsWith(GetParam().position));
}

// Input that stops early is reported one column past its end, so two blanks give column 3. A bad
// literal is reported at the character that breaks it: in "tru]" that is the bracket at column 30,
// even though the value belongs to an unknown key. Malformed UTF-8 is placed at the first byte of
// the broken sequence.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxFault,
    ::testing::Values(
        SyntaxCase{"TrailingGarbage", R"({"settings": {}} x)", "expected end of input",
                   " at line 1 column 18"},
        SyntaxCase{"SecondDocument", "{\"settings\": {}}\n{}", "expected end of input",
                   " at line 2 column 1"},
        SyntaxCase{"TrailingComma", R"({"settings": {},})", "unexpected '}'",
                   " at line 1 column 17"},
        SyntaxCase{"Unclosed", "{\"settings\": {}", "unexpected end of input",
                   " at line 1 column 16"},
        SyntaxCase{"Empty", "  ", "unexpected end of input", " at line 1 column 3"},
        SyntaxCase{"BadLiteralInsideSkippedValue", R"({"settings": {}, "x": [1, tru]})",
                   "invalid literal", " at line 1 column 30"},
        SyntaxCase{"RawControlCharacterInString", "{\"settings\": {\"theme\": \"a\tb\"}}",
                   "control character", " at line 1 column 26"},
        SyntaxCase{"BadEscape", R"({"settings": {"theme": "\q"}})", "invalid string",
                   " at line 1 column 26"},
        SyntaxCase{"NotUtf8", "{\"settings\": {\"theme\": \"caf\xE9\"}}", "not valid UTF-8",
                   " at line 1 column 28"},
        SyntaxCase{"ByteOrderMark", "\xEF\xBB\xBF{\"settings\": {}}", "byte order mark",
                   " at line 1 column 1"},
        SyntaxCase{"TruncatedUtf8", "{\"settings\": {}, \"\xE2\x82\": 1}", "not valid UTF-8",
                   " at line 1 column 19"}),
    [](const ::testing::TestParamInfo<SyntaxCase>& p) { return std::string(p.param.name); });

TEST(Reader, ReadOnlyKeysAndWords) {
  // A key and a word accepted only on reading fill the primary ones; writing
  // uses the primary forms.
  EXPECT_EQ(through<Sample>(R"({"name":"n","maxVersion":"2","shape":"circle","x":[]})"),
            R"({"name":"n","maxVERSION":"2","shape":"round","tags":[],"note":null})");
  EXPECT_EQ(through<Sample>(R"(["n",null,{"square":null}])"),
            R"({"name":"n","maxVERSION":null,"shape":"square","tags":[],"note":null})");
}

// The repeated key "z" is allowed in free-form values, unlike in records: the last value wins but
// the key keeps its first place. Only dump_sorted reorders the keys, and neither form rounds the
// u64 maximum.
TEST(Reader, FreeFormValuesKeepOrderAndNumbers) {
  auto v = json::read_json<nlohmann::ordered_json>(
      R"({"z":1,"a":[-2,2.5,18446744073709551615,true,null,"s"],"z":{"k":{}}})");
  EXPECT_EQ(json::dump_compact(v),
            R"({"z":{"k":{}},"a":[-2,2.5,18446744073709551615,true,null,"s"]})");
  EXPECT_EQ(json::dump_sorted(v), R"({"a":[-2,2.5,18446744073709551615,true,null,"s"],"z":{"k":{}}})");
}

// A prepared text reads as the text itself, failures and their positions
// included.
TEST(Reader, APreparedTextReadsAsTheTextItself) {
  // Generic, so the same code runs for a std::string and a PreparedDocument. Success and failure
  // both end up as a string, which lets one comparison cover values, messages and positions.
  const auto outcome = [](const auto& text) {
    try {
      Sample out;
      json::read_document(text, [&](json::ValueReader& root) { json::read_value(root, out); });
      return json::to_compact(out);
    } catch (const AppError& e) {
      return e.inner_text();
    }
  };
  for (const std::string text : {R"({"name":"n","shape":"square","tags":["a","b"]})",
                                 "{\"name\":\"n\",\n \"shape\":\"oval\"}",
                                 R"({"name":"n","shape":"round"} [])", "", "  "}) {
    EXPECT_EQ(outcome(json::PreparedDocument(text)), outcome(text)) << text;
  }
  // The final newline must survive, since the original text is what `text()` gives back.
  EXPECT_EQ(json::PreparedDocument("[1]\n").text(), "[1]\n");
}

// Parsers and the room sequences are gathered in outlive a read: what one
// read leaves, even a failed one, never shows in the next.
TEST(Reader, EachReadStartsAfresh) {
  // The order of the reads matters. A hundred tags come first so that much is left to leak, then a
  // list fails at its third element after "a" and "b" were gathered, and then a single "c" must
  // come out alone. Repeating the long read shows that the failure did not disturb it either.
  std::string many = R"({"name":"many","shape":"round","tags":[)";
  for (int i = 0; i < 100; ++i) many += (i ? ",\"t" : "\"t") + std::to_string(i) + '"';
  many += "]}";
  const std::string read_many = through<Sample>(many);
  // Confirms that the long list really was read to its last tag; otherwise the closing comparison
  // could match two equally shortened results.
  EXPECT_NE(read_many.find(R"("t99"])"), std::string::npos);

  EXPECT_EQ(failure<Sample>(R"({"name":"n","shape":"round","tags":["a","b",7]})"),
            "invalid type: integer `7`, expected a string at line 1 column 45");
  EXPECT_EQ(through<Sample>(R"({"name":"n","shape":"square","tags":["c"]})"),
            R"({"name":"n","maxVERSION":null,"shape":"square","tags":["c"],"note":null})");
  EXPECT_EQ(through<Sample>(many), read_many);
}

}  // namespace
}  // namespace kestrova
