/*
 * Checks the page files built into the program: that each can be served whole, that unknown paths
 * and broken data give no file, and that media types follow the extension. serve_asset() decodes
 * on every request and serves as the reference for DecodedAssets, which keeps decoded files and
 * shares them between threads. ScriptFirst reads the script and style sheet names from the
 * document, then decides from the order of requests whether the style sheet must wait.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/assets.h"

namespace kestrova {
namespace {

TEST(PageAssetsTest, IndexNamesOnlyFilesOfTheTable) {
  auto index = serve_asset(kPageAssets, "/index.html");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.mime_type, "text/html");
  EXPECT_NE(index.body.find("<div id=\"root\"></div>"), std::string::npos);

  // Group 1 is the path without its "./", so "./assets/app.js" is looked up as "/assets/app.js".
  // References written in another form are not matched.
  std::regex ref(R"re((?:src|href)="\./([^"]+)")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(index.body.begin(), index.body.end(), ref);
       it != std::sregex_iterator(); ++it) {
    const std::string path = "/" + (*it)[1].str();
    auto asset = serve_asset(kPageAssets, path);
    EXPECT_EQ(asset.status, 200) << path;
    EXPECT_EQ(asset.mime_type, mime_type_for(path));
    ++refs;
  }
  // Without a minimum, a pattern that matched nothing would let the loop above pass without
  // checking a file.
  EXPECT_GE(refs, 3);  // script, style sheet, icon
}

TEST(PageAssetsTest, EveryEntryDecompressesToItsPlainSize) {
  ASSERT_GT(kPageAssets.count, 0u);
  for (std::size_t i = 0; i < kPageAssets.count; ++i) {
    const auto& e = kPageAssets.entries[i];
    auto r = serve_asset(kPageAssets, e.path);
    EXPECT_EQ(r.status, 200) << e.path;
    EXPECT_EQ(r.body.size(), e.plain_size) << e.path;
    if (i > 0) {
      // Strictly ascending paths also rule out duplicates.
      EXPECT_LT(std::string(kPageAssets.entries[i - 1].path), std::string(e.path));
    }
  }
}

TEST(PageAssetsTest, OtherPathsAreNotFound) {
  // Lookup is by exact path: "/" does not stand for the index, letter case counts, and neither
  // ".." nor a closing slash is resolved.
  for (std::string path : {"/", "", "index.html", "/INDEX.HTML", "/missing.js", "/index.html/",
                           "/../index.html", "/assets/"}) {
    EXPECT_EQ(serve_asset(kPageAssets, path).status, 404) << path;
  }
}

// The decoded table answers exactly what decoding on each request answers,
// whether the files were decoded ahead or not, and while several requests
// race the thread that decodes ahead.
TEST(DecodedAssetsTest, AnswersAsDecodingOnRequestDoes) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "decoded ahead" : "decoded on request");
    // A new object for each round, so that files decoded in the first round cannot help the
    // second.
    DecodedAssets decoded(kPageAssets);
    if (ahead) decoded.decode_ahead();
    std::vector<std::thread> readers;
    // Each reader writes only its own element, so the counts need no lock; they are read after the
    // threads are joined.
    std::vector<int> mismatches(4, 0);
    for (int r = 0; r < 4; ++r) {
      readers.emplace_back([&, r] {
        // Readers 0 to 3 begin at entries 0, 5, 10 and 15, wrapped to the table's size, and each
        // still visits every entry once.
        for (std::size_t i = 0; i < kPageAssets.count; ++i) {
          // Each reader goes through the table from another place.
          const auto& e = kPageAssets.entries[(i + static_cast<std::size_t>(r) * 5) % kPageAssets.count];
          auto want = serve_asset(kPageAssets, e.path);
          auto got = decoded.find(e.path);
          if (!got || got->body != want.body || got->mime_type != want.mime_type) ++mismatches[r];
        }
      });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // A second request gets the same bytes, not a new copy.
    auto first = decoded.find("/index.html");
    auto again = decoded.find("/index.html");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->body.data(), again->body.data());
    for (std::string path : {"/", "", "index.html", "/missing.js", "/assets/"}) {
      EXPECT_FALSE(decoded.find(path)) << path;
    }
  }
}

TEST(AssetTableTest, BrokenStreamCountsAsMissing) {
  // Bytes that cannot be decoded. The path is in the table, yet both ways of asking must treat it
  // as absent, and decoding ahead must get past the entry without throwing.
  static const unsigned char garbage[] = {1, 2, 3, 4, 5};
  static const EmbeddedAsset entries[] = {{"/a.js", garbage, sizeof garbage, 10}};
  AssetTable table{entries, 1};
  EXPECT_EQ(serve_asset(table, "/a.js").status, 404);
  DecodedAssets decoded(table);
  decoded.decode_ahead();
  EXPECT_FALSE(decoded.find("/a.js"));
}

TEST(AssetTableTest, MediaTypesByExtension) {
  // The extension is matched without regard to case, as ".SVG" shows. A dot in a folder name does
  // not count, so "/dir.v2/file" has no extension and gets the general type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},         {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},  {"/favicon.svg", "image/svg+xml"},
      {"/screenshots/a.SVG", "image/svg+xml"}, {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

// The shipped document names its script and style sheet, and both are files
// of the table.
TEST(ScriptFirstTest, TheShippedDocumentNamesFilesOfTheTable) {
  auto document = serve_asset(kPageAssets, "/index.html");
  ScriptFirst order(document.body);
  // Only the start and end of each name are fixed, so the part between may change.
  EXPECT_TRUE(order.script().starts_with("/assets/index-") && order.script().ends_with(".js")) << order.script();
  EXPECT_TRUE(order.style_sheet().starts_with("/assets/index-") && order.style_sheet().ends_with(".css"))
      << order.style_sheet();
  EXPECT_EQ(serve_asset(kPageAssets, order.script()).status, 200);
  EXPECT_EQ(serve_asset(kPageAssets, order.style_sheet()).status, 200);
}

// Requests in turn ("+path": a request arrives; "-": one delivery of the
// script ended), each answered with whether it waits ("wait"/"go") or, for
// an end, whether the waiting requests may go ("release"/"keep").
TEST(ScriptFirstTest, TheStyleSheetWaitsWhileTheScriptIsDelivered) {
  const std::string document =
      "<!doctype html><html><head><link rel=\"icon\" href=\"./favicon.svg\" />"
      "<script type=\"module\" crossorigin src=\"./assets/app.js\"></script>"
      "<link rel=\"stylesheet\" crossorigin href=\"./assets/app.css\"></head>"
      "<body><div id=\"root\"></div></body></html>";
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> steps;
    std::vector<std::string> answers;
  };
  // Deliveries of the script are counted. In the reload case two are under way, so the first end
  // answers "keep" and the second "release". An end with none under way must not push the count
  // below zero: the style sheet requested next still goes. If the document lacks either file,
  // nothing waits.
  const std::vector<Case> cases = {
      {"style sheet during the script", document,
       {"+/assets/app.js", "+/assets/app.css", "-"}, {"go", "wait", "release"}},
      {"style sheet before the script", document,
       {"+/assets/app.css", "+/assets/app.js", "-"}, {"go", "go", "release"}},
      {"style sheet after the script", document,
       {"+/assets/app.js", "-", "+/assets/app.css"}, {"go", "release", "go"}},
      {"two deliveries (a reload)", document,
       {"+/assets/app.js", "+/assets/app.js", "+/assets/app.css", "-", "-"},
       {"go", "go", "wait", "keep", "release"}},
      {"other files never wait", document,
       {"+/assets/app.js", "+/favicon.svg", "+/assets/LoadedApp.js", "+/index.html"}, {"go", "go", "go", "go"}},
      {"an end with no delivery under way", document, {"-", "+/assets/app.css"}, {"release", "go"}},
      {"a document without a style sheet", "<script type=\"module\" src=\"./assets/app.js\"></script>",
       {"+/assets/app.js", "+/assets/app.css"}, {"go", "go"}},
      {"a document without a script", "<link rel=\"stylesheet\" href=\"./assets/app.css\">",
       {"+/assets/app.js", "+/assets/app.css"}, {"go", "go"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptFirst order(c.document);
    std::vector<std::string> answers;
    for (const auto& step : c.steps) {
      if (step == "-") {
        answers.push_back(order.script_ended() ? "release" : "keep");
      } else {
        // Drops the "+" mark; the view stays valid because the step belongs to the case.
        answers.push_back(order.hold(std::string_view(step).substr(1)) ? "wait" : "go");
      }
    }
    EXPECT_EQ(answers, c.answers);
  }
}

}  // namespace
}  // namespace kestrova
