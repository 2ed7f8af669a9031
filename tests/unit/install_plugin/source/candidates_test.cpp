/*
 * Covers how download links are found, scored and ordered. Links come from HTML attributes, from
 * free text or from the fields of a catalog entry; empty and repeated texts are left out while
 * collecting, and the result is sorted by score, with byte order breaking ties. The page and
 * catalog tests rest on the same amounts as the score table, so a changed score can also reorder
 * their expected lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/install_plugin/source/download_candidates.h"

namespace kestrova {
namespace {

using commands::candidate_url_score;
using commands::catalog_import_candidates;
using commands::collect_html_candidates;
using commands::extract_urls_from_text;
using commands::sorted_candidate_urls;
using Urls = std::vector<std::string>;

// --- score ------------------------------------------------------------------------

struct ScoreCase {
  const char* url;
  int score;
};

class CandidateScoreTest : public ::testing::TestWithParam<ScoreCase> {};

// A score is the sum of the amounts for what the URL contains, so a readme or an image ends below
// zero and a link with nothing recognized stays at 0.
TEST_P(CandidateScoreTest, AddsEveryMatchingRowOnce) {
  EXPECT_EQ(candidate_url_score(GetParam().url), GetParam().score) << GetParam().url;
}

// Letter case changes nothing: the first two rows both give 420. The two sourceforge rows, 158 and
// 198, are 40 apart because only the second contains "download". A query may follow .tar.gz (148)
// but not .tgz (0), and .zip followed by a further path segment, as in page.zip/more, earns
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Urls, CandidateScoreTest,
    ::testing::Values(
        // release download: path +220, "download" +40, web domain +10, zip +150
        ScoreCase{"https://github.com/o/r/releases/download/v1/tool.zip", 420},
        ScoreCase{"HTTPS://GitHub.com/O/R/Releases/Download/V1/Tool.ZIP", 420},
        ScoreCase{"https://objects.githubusercontent.com/x/tool.zip?sig=1", 390},
        ScoreCase{"https://github.com/o/r/releases/expanded_assets/v1", 190},
        ScoreCase{"https://raw.githubusercontent.com/o/r/main/script.lua", 300},
        ScoreCase{"https://github.com/o/r/blob/main/tool.py", 175},
        ScoreCase{"https://example.com/tool.py?raw=1", 130},
        ScoreCase{"https://github.com/o/r/releases", 35},
        ScoreCase{"https://github.com/o/r/releases/tag/v1", 35},
        ScoreCase{"https://github.com/o/r/archive/refs/tags/v1.zip", 70},
        ScoreCase{"https://sourceforge.net/projects/x/files/tool.zip", 158},
        ScoreCase{"https://downloads.sourceforge.net/project/x/tool.zip", 198},
        ScoreCase{"https://example.com/a.tar.gz", 148},
        ScoreCase{"https://example.com/a.tgz", 148},
        ScoreCase{"https://example.com/a.tar.gz?x=1", 148},
        ScoreCase{"https://example.com/a.tgz?x=1", 0},
        ScoreCase{"https://example.com/a.tar.xz", 145},
        ScoreCase{"https://example.com/setup.exe?x=1", 135},
        ScoreCase{"https://example.com/Setup.AppImage", 135},
        ScoreCase{"https://example.com/page.zip/more", 0},
        ScoreCase{"https://example.com/readme.md", -180},
        ScoreCase{"https://example.com/documentation/README.md", -180},
        ScoreCase{"https://example.com/shot.PNG", -220},
        ScoreCase{"https://example.com/icon.svg", -220},
        ScoreCase{"", 0}));

// --- ordering ---------------------------------------------------------------------

TEST(SortedCandidateUrls, BestFirstThenByteOrderDroppingEmptyTexts) {
  // The zip scores 150 and leads, the readme scores -180 and ends, and the four links between them
  // tie. Bytes decide there, with upper case before lower case, so B.example precedes a.example.
  // The repeated a.example link stays twice, because sorting does not remove duplicates.
  const Urls input = {"https://b.example/x", "", "https://example.com/tool.zip", "https://a.example/x",
                      "https://B.example/x", "https://example.com/readme.md", "https://a.example/x"};
  const Urls expected = {"https://example.com/tool.zip", "https://B.example/x", "https://a.example/x",
                         "https://a.example/x", "https://b.example/x", "https://example.com/readme.md"};
  EXPECT_EQ(sorted_candidate_urls(input), expected);
  // The order of the input does not matter.
  EXPECT_EQ(sorted_candidate_urls(Urls(input.rbegin(), input.rend())), expected);
}

TEST(PushUniqueCandidate, DropsEmptyAndRepeatedTexts) {
  Urls list;
  // The same set goes with the list through all the calls, so a repeat is recognized even when
  // other texts came between. Texts are compared exactly: a.example and A.example stay two
  // entries, although host names ignore case.
  commands::CandidateSet taken;
  for (const char* url : {"https://a.example/", "", "https://a.example/", "https://A.example/"})
    commands::push_unique_candidate(list, taken, url);
  EXPECT_EQ(list, (Urls{"https://a.example/", "https://A.example/"}));
}

// --- free text ---------------------------------------------------------------------

struct TextCase {
  // Becomes part of the test name, so it must be unique and free of spaces and punctuation.
  const char* name;
  std::string text;
  Urls urls;
};

class ExtractUrlsTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExtractUrlsTest, FindsUrlsInOrderOfFirstAppearance) {
  EXPECT_EQ(extract_urls_from_text(GetParam().text), GetParam().urls);
}

// A URL ends at white space, a quote or an angle bracket and then loses its trailing marks:
// "x?!).;:]}" shrinks to "x". White space includes U+00A0 and U+3000 while é stays inside the URL,
// so the scan cannot simply stop at the first non-ASCII byte. The scheme must be lower case here,
// unlike in the scorer, which accepts HTTPS.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExtractUrlsTest,
    ::testing::Values(
        TextCase{"Punctuation",
                 "Get https://a.example/x, or see (https://b.example/y).",
                 {"https://a.example/x", "https://b.example/y"}},
        TextCase{"RepeatedTrailingMarks", "Really? https://a.example/x?!).;:]}", {"https://a.example/x"}},
        TextCase{"SameUrlTwice",
                 "https://a.example/x and again https://a.example/x",
                 {"https://a.example/x"}},
        TextCase{"BothSchemesInOrder",
                 "http://b.example/ then https://a.example/",
                 {"http://b.example/", "https://a.example/"}},
        TextCase{"QuotesAndAngles",
                 "<a href=\"https://a.example/q\">'https://b.example/r'</a><https://c.example/s>",
                 {"https://a.example/q", "https://b.example/r", "https://c.example/s"}},
        TextCase{"NoBreakSpace",
                 "https://a.example/x\u00a0https://b.example/y",
                 {"https://a.example/x", "https://b.example/y"}},
        TextCase{"IdeographicSpaceAndTab",
                 "https://a.example/x\u3000https://b.example/y\thttps://c.example/z",
                 {"https://a.example/x", "https://b.example/y", "https://c.example/z"}},
        TextCase{"NonAsciiInsideUrlKept", "https://a.example/caf\u00e9 end", {"https://a.example/caf\u00e9"}},
        TextCase{"RunsToEndOfText", "see https://a.example/end", {"https://a.example/end"}},
        TextCase{"CaseSensitiveSchemes", "HTTPS://a.example/ ftp://b.example/ mailto:x@y", {}},
        TextCase{"NoUrl", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// --- HTML pages ---------------------------------------------------------------------

constexpr const char* kPageUrl = "https://example.com/plugins/item/?id=4#details";

// Attribute values are resolved against the page URL, and the page is also scanned as plain text.
// Values that are only a fragment, or that use mailto, javascript or data, give nothing. The
// attribute pattern allows no spaces around the equals sign, so /spaced.zip is missed, and the
// unclosed last attribute is dropped.
TEST(CollectHtmlCandidates, ResolvesAttributesAndTextThenOrdersBestFirst) {
  // The html delimiter is needed because the text contains a closing bracket followed by a quote,
  // after void(0, which would end a plain raw string.
  const std::string html = R"html(<html><body>
<a href="https://example.com/files/tool.zip">zip</a>
<a href='/downloads/tool.pkg'>pkg</a>
<a href="#top">top</a>
<a href="mailto:me@example.com">mail</a>
<a href="javascript:void(0)">js</a>
<img src="data:image/png;base64,AAAA">
<img data-src="img/shot.png">
<a href = "/spaced.zip">not an attribute match</a>
<a href="../other/readme.md#intro">readme</a>
<a href="https://bad host.example/tool.dmg">kept as written</a>
<img src="//bad host/x.zip">
<a href="">this page</a>
Mirror: https://example.com/files/tool.zip and https://mirror.example.org/tool.tar.gz.
<a href="/unclosed.zip)html";
  const Urls expected = {
      "https://example.com/downloads/tool.pkg",               // 135 + 40
      "https://example.com/files/tool.zip",                   // 150, once
      "https://mirror.example.org/tool.tar.gz",               // 148, "." trimmed
      "https://bad host.example/tool.dmg",                    // 135: unparsable, kept
      "https://bad",                                          // the text scan of that value
      "https://example.com/plugins/item/?id=4",               // "" is the page without its fragment
      "https://example.com/plugins/other/readme.md#intro",    // -180
      "https://example.com/plugins/item/img/shot.png",        // data-src counts as src; -220
  };
  EXPECT_EQ(collect_html_candidates(kPageUrl, html), expected);
}

TEST(CollectHtmlCandidates, UnclosedQuoteEndsOnlyThatPattern) {
  // The double quote before /a.zip never closes, so the search for double-quoted values ends
  // there. Single-quoted values are searched separately, which is why /c.zip is still found behind
  // the broken tag. These links are relative, so the plain text scan could not supply them.
  const std::string html = R"(<a href='/b.zip'>b</a><a href="/a.zip>a</a><a href='/c.zip'>c</a>)";
  EXPECT_EQ(collect_html_candidates("https://example.com/", html),
            (Urls{"https://example.com/b.zip", "https://example.com/c.zip"}));
}

TEST(CollectHtmlCandidates, WithAnUnparsablePageUrlOnlyAbsoluteLinksRemain) {
  // Without a usable base, /relative.zip cannot become a full URL and is dropped, while the https
  // link needs no base.
  const std::string html = R"(<a href="/relative.zip">r</a><a href="https://a.example/tool.zip">a</a>)";
  EXPECT_EQ(collect_html_candidates("not a url", html), (Urls{"https://a.example/tool.zip"}));
}

// --- catalog import starting URLs ----------------------------------------------------

TEST(CatalogImportCandidates, GathersFieldsAndTextOnceBestFirst) {
  models::PluginCatalogEntry entry;
  entry.manual_install_url = "https://obsproject.com/forum/resources/tool.1/";
  // The same link comes from source_url, homepage_url and the second note, and must be listed
  // once.
  entry.source_url = "https://github.com/o/tool";
  entry.homepage_url = "https://github.com/o/tool";
  // This link is absent from the expected list, so setting official_obs_url adds no starting URL
  // here.
  entry.official_obs_url = "https://obsproject.com/forum/resources/tool.1/download";
  // The full stop that ends the sentence is trimmed; otherwise the link would not end in .zip and
  // would lose the points for its type.
  entry.long_description = "Builds: https://github.com/o/tool/releases/download/v1/tool-macos.zip.";
  entry.install_notes = {"Docs at https://example.com/docs/readme.md", "Also https://github.com/o/tool"};
  // Behind the release zip come the repository page, the forum page and, with its negative score,
  // the readme from the notes.
  EXPECT_EQ(catalog_import_candidates(entry),
            (Urls{"https://github.com/o/tool/releases/download/v1/tool-macos.zip",
                  "https://github.com/o/tool", "https://obsproject.com/forum/resources/tool.1/",
                  "https://example.com/docs/readme.md"}));
}

TEST(CatalogImportCandidates, EmptyEntryHasNone) {
  // Unset fields must not leave empty texts in the list.
  EXPECT_TRUE(catalog_import_candidates(models::PluginCatalogEntry{}).empty());
}

}  // namespace
}  // namespace kestrova
