// File names taken from URLs and Content-Disposition headers.
//
// Whatever the input, the cleaned name is a single path component: no "/" or
// "\", never "." or "..", and never empty once a fallback applies. The first
// line of the input is the name, the rest the fallback. The result must also
// equal the rule written the plain way (cut the query, replace each of the
// five escapes in turn, keep the last component).

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/install_plugin/source/download.h"
#include "fuzz_check.h"

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string reference_clean(std::string_view name) {
  std::string text(name.substr(0, std::min(name.find('?'), name.size())));
  replace_all(text, "%20", " ");
  replace_all(text, "%5B", "[");
  replace_all(text, "%5D", "]");
  replace_all(text, "%28", "(");
  replace_all(text, "%29", ")");
  if (const std::size_t slash = text.find_last_of("/\\"); slash != std::string::npos) text.erase(0, slash + 1);
  if (text == "." || text == "..") text.clear();
  return text;
}

void check_component(const std::string& name, std::string_view input, bool may_be_empty) {
  using kestrova::fuzz::printable;
  const std::string detail = printable(name) + " from " + printable(input);
  KFUZZ_CHECK(name.find('/') == std::string::npos, detail);
  KFUZZ_CHECK(name.find('\\') == std::string::npos, detail);
  KFUZZ_CHECK(name != "." && name != "..", detail);
  KFUZZ_CHECK(may_be_empty || !name.empty(), detail);
}

}  // namespace

using kestrova::fuzz::printable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kestrova::fuzz::as_text(data, size);
  const std::string cleaned = kestrova::commands::clean_filename(text);
  check_component(cleaned, text, true);
  KFUZZ_CHECK(cleaned == reference_clean(text),
              printable(cleaned) + " but the plain rule gives " + printable(reference_clean(text)));

  const std::size_t lf = text.find('\n');
  const std::string_view name = text.substr(0, lf);
  const std::string_view fallback = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  check_component(kestrova::commands::clean_filename(name, fallback), text, false);
  return 0;
}
