// Download candidates of a fetched HTML page.
//
// The first line of the input is the page's URL, the rest is the page. The
// candidates must be non-empty, each given once, and in the documented order:
// score from highest to lowest, equal scores by ascending bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "commands/install_plugin/source/download_candidates.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrova::fuzz::printable;
  const std::string_view text = kestrova::fuzz::as_text(data, size);
  const std::size_t lf = text.find('\n');
  const std::string_view page_url = lf == std::string_view::npos ? std::string_view() : text.substr(0, lf);
  const std::string_view html = lf == std::string_view::npos ? text : text.substr(lf + 1);

  const auto candidates = kestrova::commands::collect_html_candidates(page_url, html);
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    KFUZZ_CHECK(!c.empty(), "an empty candidate");
    KFUZZ_CHECK(seen.insert(c).second, "a candidate given twice: " + printable(c));
    if (i > 0) {
      const std::string& prev = candidates[i - 1];
      const auto s_prev = kestrova::commands::candidate_url_score(prev);
      const auto s = kestrova::commands::candidate_url_score(c);
      KFUZZ_CHECK(s_prev > s || (s_prev == s && prev < c), "out of order: " + printable(prev) + " before " + printable(c));
    }
  }
  return 0;
}
