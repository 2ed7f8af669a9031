// Cases found by fuzzing the candidate extraction.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "commands/install_plugin/source/download_candidates.h"
#include "utils/http.h"

namespace kestrova {
namespace {

using commands::collect_html_candidates;
using commands::extract_urls_from_text;

// A page as large as the resolver reads, full of URLs of one scheme only: the
// search for the other scheme must not read the rest of the page again for
// every URL (that took minutes at this size).
struct LargePageCase {
  const char* name;
  const char* scheme;
};

void PrintTo(const LargePageCase& c, std::ostream* os) { *os << c.name; }

class LargePageTest : public ::testing::TestWithParam<LargePageCase> {};

TEST_P(LargePageTest, FindsEveryUrlOfAPageAtTheSizeLimitQuickly) {
  const std::string scheme = GetParam().scheme;
  std::string page;
  std::size_t count = 0;
  while (page.size() < http::kHtmlTextLimit - 64) {
    page += scheme + "h.example/" + std::to_string(count++) + " ";
  }

  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> urls = extract_urls_from_text(page);
  const std::vector<std::string> candidates = collect_html_candidates("https://h.example/", page);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(urls.size(), count);
  EXPECT_EQ(urls.front(), scheme + "h.example/0");
  EXPECT_EQ(urls.back(), scheme + "h.example/" + std::to_string(count - 1));
  EXPECT_EQ(candidates.size(), count);
  // Linear work takes well under a second even under sanitizers; the
  // quadratic search took minutes.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Schemes, LargePageTest,
                         ::testing::Values(LargePageCase{"OnlyHttps", "https://"},
                                           LargePageCase{"OnlyHttp", "http://"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrova
