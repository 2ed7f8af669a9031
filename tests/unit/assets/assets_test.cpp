#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lib/assets.h"

namespace kestrova {
namespace {

TEST(PageAssetsTest, IndexNamesOnlyFilesOfTheTable) {
  auto index = serve_asset(kPageAssets, "/index.html");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.mime_type, "text/html");
  EXPECT_NE(index.body.find("<div id=\"root\"></div>"), std::string::npos);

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
      EXPECT_LT(std::string(kPageAssets.entries[i - 1].path), std::string(e.path));
    }
  }
}

TEST(PageAssetsTest, OtherPathsAreNotFound) {
  for (std::string path : {"/", "", "index.html", "/INDEX.HTML", "/missing.js", "/index.html/",
                           "/../index.html", "/assets/"}) {
    EXPECT_EQ(serve_asset(kPageAssets, path).status, 404) << path;
  }
}

TEST(AssetTableTest, BrokenStreamCountsAsMissing) {
  static const unsigned char garbage[] = {1, 2, 3, 4, 5};
  static const EmbeddedAsset entries[] = {{"/a.js", garbage, sizeof garbage, 10}};
  AssetTable table{entries, 1};
  EXPECT_EQ(serve_asset(table, "/a.js").status, 404);
}

TEST(AssetTableTest, MediaTypesByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},         {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},  {"/favicon.svg", "image/svg+xml"},
      {"/screenshots/a.SVG", "image/svg+xml"}, {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace kestrova
