/*
 * Checks how the plugin catalog is built from a curated and an imported JSON document and how an
 * entry is found by its id. Small helpers write documents out of entry texts; the tests pass them
 * to parse_plugin_catalog, or read the shipped pair through load_plugin_catalog. Curated entries
 * come before imported ones in the result, and the lookup rests on that order. The fault cases put
 * a '|' where reading must fail; one parameterised test takes the mark out, parses the rest and
 * compares the full error text, position included.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "catalog_test_util.h"
#include "models/catalog.h"
#include "utils/errors.h"
#include "utils/json_read.h"

namespace kestrova::catalog {
namespace {

using catalog_test::entry_text;
using catalog_test::marked;

// An entry of the given id and name, on its own line of a document.
std::string entry(const std::string& id, const std::string& name = "N") {
  // Both values go into the JSON unescaped, so a caller can pass JSON escapes in a name, but a
  // bare quote would break the document.
  return entry_text(R"j("id":")j" + id + R"j(","name":")j" + name + '"', {"id", "name"});
}

std::string document(const std::vector<std::string>& entries) {
  std::string out = "[";
  // The separator goes before an entry, so no comma follows the last one: two entries A and B give
  // "[\n  A,\n  B\n]\n", and an empty list gives "[\n]\n".
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ",\n  " : "\n  ") + entries[i];
  return out + "\n]\n";
}

std::vector<std::string> ids(const std::vector<models::PluginCatalogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id.str());
  return out;
}

TEST(CatalogLoader, ShippedCatalogListsCuratedEntriesFirst) {
  auto curated = json::read_json<std::vector<models::PluginCatalogEntry>>(curated_document());
  auto imported = json::read_json<std::vector<models::PluginCatalogEntry>>(imported_document());
  auto all = load_plugin_catalog();
  ASSERT_EQ(all.size(), curated.size() + imported.size());
  // The 5 is the number of curated entries, the same five ids listed below. A new curated entry
  // moves the border, so both offsets and the id list change with it.
  EXPECT_EQ(std::vector(all.begin(), all.begin() + 5), curated);
  EXPECT_EQ(std::vector(all.begin() + 5, all.end()), imported);
  EXPECT_EQ(ids(curated), (std::vector<std::string>{"move-transition", "advanced-scene-switcher",
                                                    "multiple-rtmp-output", "tuna", "streamfx"}));
}

// Commands load the catalog on the UI thread and on the blocking pool at the
// same time; each load gets the whole catalog.
TEST(CatalogLoader, LoadsAtTheSameTimeEachGetTheWholeCatalog) {
  const auto expected = load_plugin_catalog();
  // Sized before the threads start and not resized later, so the reference each thread captures
  // stays valid. Each thread writes its own element, which is why no lock is needed.
  std::vector<std::vector<models::PluginCatalogEntry>> loaded(4);
  std::vector<std::thread> threads;
  for (auto& out : loaded) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 5; ++i) out = load_plugin_catalog();
    });
  }
  // The results may be read only after the joins; before that a thread could still be assigning to
  // its element.
  for (auto& t : threads) t.join();
  for (const auto& out : loaded) EXPECT_EQ(out, expected);
}

TEST(CatalogLoader, LookupTakesTheFirstEntryWithTheId) {
  // Repeated ids are kept, not merged: "shared" sits at 0 and 2, "other" at 1 and 3. The lookup
  // must return the address of the earlier one, so a curated entry wins over an imported one with
  // the same id.
  auto all = parse_plugin_catalog(
      document({entry("shared", "Curated")}),
      document({entry("other", "First"), entry("shared", "Imported"), entry("other", "Second")}));
  EXPECT_EQ(ids(all), (std::vector<std::string>{"shared", "other", "shared", "other"}));
  ASSERT_NE(find_entry(all, "shared"), nullptr);
  EXPECT_EQ(find_entry(all, "shared"), &all[0]);
  EXPECT_EQ(find_entry(all, "other"), &all[1]);
  // Ids are compared byte for byte: other case, a trailing space or an empty id gives null instead
  // of a near match.
  EXPECT_EQ(find_entry(all, "Shared"), nullptr);
  EXPECT_EQ(find_entry(all, "shared "), nullptr);
  EXPECT_EQ(find_entry(all, ""), nullptr);
}

TEST(CatalogLoader, EmptyDocumentsGiveAnEmptyCatalog) {
  EXPECT_TRUE(parse_plugin_catalog("[]\n", "[]").empty());
  EXPECT_EQ(find_entry({}, "move-transition"), nullptr);
}

TEST(CatalogLoader, WhiteSpaceAfterTheArrayIsAccepted) {
  EXPECT_EQ(parse_plugin_catalog(document({entry("a")}) + " \t\r\n\n", "[]").size(), 1u);
}

// A document compiled into the program lasts as long as it runs, so the
// entries read from it view their texts in place; a text with escapes is
// decoded into a copy, and a document that does not last is never viewed.
TEST(CatalogLoader, TextsOfALastingDocumentAreViewedInPlace) {
  const std::string text = document({entry("plain-entry", "Plain Name"),
                                     entry("escaped-entry", R"(Tab\tQuote\" \u00e9)")});
  static const std::string lasting = "[" + text + "\n]" + std::string(json::kDocumentPadding, ' ');
  // Compares addresses, not characters, so an equal text stored elsewhere counts as outside the
  // buffer.
  const auto inside = [](const SharedText& t, std::string_view buffer) {
    return t.data() >= buffer.data() && t.data() + t.size() <= buffer.data() + buffer.size();
  };

  const auto viewed = parse_plugin_catalog(
      json::PreparedDocument::in_place(lasting.data(), lasting.size()), json::PreparedDocument("[]"));
  ASSERT_EQ(viewed.size(), 2u);
  EXPECT_EQ(viewed[0].name, "Plain Name");
  EXPECT_TRUE(inside(viewed[0].name, lasting));
  EXPECT_TRUE(inside(viewed[0].homepage_url, lasting));
  EXPECT_EQ(viewed[1].name, "Tab\tQuote\" \u00e9");
  EXPECT_FALSE(inside(viewed[1].name, lasting));

  const auto copied = parse_plugin_catalog(text, "[]");
  EXPECT_EQ(copied, viewed);
  // Here the document is an ordinary string, so no id, name or address may point into it; the
  // entries would otherwise dangle once it is gone.
  for (const auto& e : copied) {
    EXPECT_FALSE(inside(e.name, text) || inside(e.id, text) || inside(e.homepage_url, text));
  }
}

struct DocumentFault {
  const char* name;
  std::string curated;   // one of the two documents carries a '|' at its fault
  std::string imported;
  std::string message;   // the reader's message, without the position
};

// GoogleTest finds this overload by the argument's type and prints the case name in its output
// instead of the whole struct with both documents.
void PrintTo(const DocumentFault& c, std::ostream* os) { *os << c.name; }

class CatalogLoaderFault : public ::testing::TestWithParam<DocumentFault> {};

TEST_P(CatalogLoaderFault, FailsWholeWithTheJsonError) {
  auto curated = marked(GetParam().curated);
  auto imported = marked(GetParam().imported);
  // An empty position means that the document had no mark. The curated one is asked first, and the
  // assertion below stops a case without any mark, which would otherwise expect a message with no
  // position.
  std::string position = curated.position.empty() ? imported.position : curated.position;
  ASSERT_FALSE(position.empty()) << "no fault mark";
  try {
    auto entries = parse_plugin_catalog(curated.text, imported.text);
    FAIL() << "read " << entries.size() << " entries";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Json);
    EXPECT_EQ(e.display(), "JSON error: " + GetParam().message + position);
  }
}

// The text with '|' before the n-th occurrence of `needle`.
std::string mark_before(std::string text, const std::string& needle, int n) {
  // Occurrences count from 1, and the needle must occur at least n times. With "aXbX", needle "X"
  // and n = 2, the search finds 1, then 3, and the result is "aXb|X".
  std::size_t at = text.find(needle);
  while (--n > 0) at = text.find(needle, at + 1);
  return text.insert(at, "|");
}

// The shipped imported document with its last install type replaced by an
// unknown word, marked.
std::string imported_with_unknown_last_install_type() {
  std::string text(imported_document());
  const std::string key = "\"resourceInstallType\": ";
  // Searching from the end finds the last entry's key, and adding the key's length moves to its
  // value. The value runs to the next comma, so this key must not be the last one of its entry,
  // and the document must keep one space after the colon.
  auto at = text.rfind(key) + key.size();
  auto end = text.find(',', at);
  return text.replace(at, end - at, "|\"plugin_bundle\"");
}

// The mark sits where the reader is expected to report the fault. In the duplicate key case the
// first entry holds the first "minOBSVersion", so n = 2 marks the one in the second entry, which
// already gave the value under the spelling "minObsVersion". The positional entry has 3 elements
// against 54 and is marked at its closing bracket. When both documents are faulty, as with "[|1]"
// and "[2]", the curated error is the one expected. No name generator is given, so GoogleTest
// numbers the cases in this order.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogLoaderFault,
    ::testing::Values(
        DocumentFault{"UnknownInstallTypeInTheLastImportedEntry", std::string(curated_document()),
                      imported_with_unknown_last_install_type(),
                      "unknown variant `plugin_bundle`, expected one of `native_plugin`, "
                      "`obs_script`, `script_file`, `external_installer`, `zip_extract`, "
                      "`browser_source_bundle`, `custom_dock_bundle`, `dock_bundle`, "
                      "`theme_bundle`, `guide_only`, `manual_guide`"},
        DocumentFault{"DuplicateKeyThroughReadOnlyKey",
                      mark_before(document({entry("a"), entry_text(R"j("minObsVersion":"3")j")}),
                                  R"j("minOBSVersion")j", 2),
                      "[]", "duplicate field `minOBSVersion`"},
        DocumentFault{"PositionalEntryOfWrongLength", "[]",
                      document({entry("a"), R"j(["b", "b", "B"|])j"}),
                      "invalid length 3, expected struct PluginCatalogEntry with 54 elements"},
        DocumentFault{"SecondValueAfterTheArray", document({entry("a")}) + "|[]\n", "[]",
                      "syntax error while parsing value - unexpected '['; expected end of input"},
        DocumentFault{"StrayCharacterAfterTheArray", "[]", "[]\n|x\n",
                      "syntax error while parsing value - invalid literal; last read: '[]<U+000A>x'; "
                      "expected end of input"},
        DocumentFault{"CuratedFaultIsReportedFirst", "[|1]", "[2]",
                      "invalid type: integer `1`, expected struct PluginCatalogEntry"},
        DocumentFault{"DocumentThatIsNoArray", "[]", "|{}", "invalid type: map, expected a sequence"}));

}  // namespace
}  // namespace kestrova::catalog
