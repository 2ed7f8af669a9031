/*
 * Gathers possible download URLs from a page, a catalog entry or plain text and ranks them by how
 * much they look like an installable file. Each collector passes its finds through
 * push_unique_candidate, which drops empty and repeated texts while keeping the order of
 * discovery. The page and catalog collectors then sort by score, so there the order of collection
 * has no effect on the result. extract_urls_from_text returns its finds unsorted, as they occur in
 * the text. Scores come from the URL text alone; nothing is requested.
 */
#include "commands/install_plugin/source/download_candidates.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "utils/ascii.h"
#include "utils/url.h"

namespace kestrova::commands {

namespace {

// Ends with the file suffix, or holds it directly before a query.
bool has_file_suffix(std::string_view url, std::string_view suffix) {
  if (url.ends_with(suffix)) return true;
  // "a.zip?x=1" matches ".zip", while "a.zipx" and "a.zip#top" do not.
  std::string with_query(suffix);
  with_query += '?';
  return ascii::contains(url, with_query);
}

// The length in bytes of the white-space character (Unicode White_Space) that
// starts at `pos`, or 0 when there is none there.
std::size_t whitespace_length(std::string_view text, std::size_t pos) {
  // Past the end this yields 0x100, a value no byte can have, so a character cut off at the end of
  // the text matches nothing and is never read beyond its bounds.
  const auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100u;
  };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2) {
    const unsigned b1 = byte(1);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  }
  if (b0 == 0xE1) return (byte(1) == 0x9A && byte(2) == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE2) {
    const unsigned b1 = byte(1);
    const unsigned b2 = byte(2);
    if (b1 == 0x80) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
      return 0;
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
  }
  if (b0 == 0xE3) return (byte(1) == 0x80 && byte(2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

// These end a URL at once, wherever they stand; the punctuation below is removed only from its
// end, since it may also occur inside.
bool is_url_delimiter(char c) { return c == '"' || c == '\'' || c == '<' || c == '>'; }

bool is_trailing_punctuation(char c) {
  switch (c) {
    case '!':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::int32_t candidate_url_score(std::string_view url) {
  // Everything below compares with this lower-case copy, so a new pattern must be written in lower
  // case to match.
  const std::string u = ascii::lower(url);
  // Points add up across the tests. A path ending in "/releases/download/v1/tool.zip" earns 220 +
  // 150 + 40 = 410 before any points for its host, the 40 coming from the word "download" in the
  // same path.
  std::int32_t score = 0;
  if (ascii::contains(u, kReleaseAssetHost)) score += 240;
  if (ascii::contains(u, "/releases/download/")) score += 220;
  if (ascii::contains(u, "/releases/expanded_assets/")) score += 180;
  if (ascii::contains(u, kRawContentHost)) score += 170;
  if (has_file_suffix(u, ".zip")) score += 150;
  if (has_file_suffix(u, ".tar.gz") || u.ends_with(".tgz")) score += 148;
  if (has_file_suffix(u, ".tar.xz")) score += 145;
  static constexpr std::array<std::string_view, 7> kInstallers = {".exe", ".msi", ".pkg", ".dmg",
                                                                  ".deb", ".rpm", ".appimage"};
  // any_of grants the 135 points once, however many of these suffixes occur.
  if (std::any_of(kInstallers.begin(), kInstallers.end(),
                  [&](std::string_view s) { return has_file_suffix(u, s); }))
    score += 135;
  if (has_file_suffix(u, ".lua") || has_file_suffix(u, ".py")) score += 130;
  if (ascii::contains(u, "download")) score += 40;
  if (ascii::contains(u, "/blob/")) score += 35;
  if (u.ends_with("/releases") || ascii::contains(u, "/releases/tag/")) score += 25;
  if (ascii::contains(u, kCodeHostWebDomain)) score += 10;
  if (ascii::contains(u, kSecondProjectHost)) score += 8;
  // A source archive still earns its suffix points: "/archive/refs/tags/v1.zip" comes to 150 - 90
  // = 60, well below a release file. A penalty lowers the rank but does not drop the URL.
  if (ascii::contains(u, "/archive/refs/")) score -= 90;
  if (ascii::contains(u, "readme") || u.ends_with(".md") || ascii::contains(u, "documentation")) score -= 180;
  static constexpr std::array<std::string_view, 5> kImages = {".png", ".jpg", ".jpeg", ".gif", ".svg"};
  // Images count only at the very end of the URL; one followed by a query keeps its score.
  if (std::any_of(kImages.begin(), kImages.end(), [&](std::string_view s) { return u.ends_with(s); }))
    score -= 220;
  return score;
}

std::vector<std::string> sorted_candidate_urls(std::vector<std::string> urls) {
  // The score is a pure function of the text, so it is worked out once per
  // URL rather than at every comparison.
  std::vector<std::pair<std::int32_t, std::string>> scored;
  scored.reserve(urls.size());
  for (auto& url : urls) {
    if (url.empty()) continue;
    const std::int32_t score = candidate_url_score(url);
    scored.emplace_back(score, std::move(url));
  }
  // Higher scores come first and equal scores are ordered by text, which makes the result
  // independent of the input order. With 60, 410 and 410, the two URLs at 410 lead, in byte order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  out.reserve(scored.size());
  for (auto& [score, url] : scored) out.push_back(std::move(url));
  return out;
}

void push_unique_candidate(std::vector<std::string>& list, CandidateSet& taken, std::string url) {
  if (url.empty() || taken.contains(url)) return;
  // The set must see the text before the next line moves it out.
  taken.insert(url);
  list.push_back(std::move(url));
}

std::vector<std::string> extract_urls_from_text(std::string_view text) {
  std::vector<std::string> found;
  CandidateSet taken;
  std::size_t pos = 0;
  // The next place of each scheme at or after `pos`, searched again only once
  // `pos` has passed it: searching both afresh for every URL would read the
  // rest of the text once per URL when one of them is rare.
  std::size_t https = text.find("https://");
  std::size_t http = text.find("http://");
  while (pos < text.size()) {
    // A remembered place can fall behind when one URL contains the start of another, as in a
    // redirect link; the inner one was already taken as part of the outer and is skipped.
    if (https != std::string_view::npos && https < pos) https = text.find("https://", pos);
    if (http != std::string_view::npos && http < pos) http = text.find("http://", pos);
    // npos is the largest value of its type, so min picks whichever scheme was found and gives
    // npos only when neither is left.
    const std::size_t start = std::min(https, http);
    if (start == std::string_view::npos) break;

    std::size_t end = start;
    std::size_t delimiter_length = 0;
    for (; end < text.size(); ++end) {
      if (is_url_delimiter(text[end])) {
        delimiter_length = 1;
        break;
      }
      // White space can be up to three bytes long; its length is kept so that the next search
      // starts after the whole character.
      if (const std::size_t ws = whitespace_length(text, end)) {
        delimiter_length = ws;
        break;
      }
    }

    // The delimiter is left out here, then sentence punctuation is trimmed from the back one
    // character at a time: a tail of "a.zip)." becomes "a.zip".
    std::string_view url = text.substr(start, end - start);
    while (!url.empty() && is_trailing_punctuation(url.back())) url.remove_suffix(1);
    push_unique_candidate(found, taken, std::string(url));

    if (delimiter_length == 0) break;  // the URL ran to the end of the text
    pos = end + delimiter_length;
  }
  return found;
}

std::vector<std::string> collect_html_candidates(std::string_view page_url, std::string_view html) {
  std::vector<std::string> list;
  CandidateSet taken;
  // When the page address cannot be parsed, relative links have nothing to resolve against and
  // only values that already start with a web scheme are kept.
  const std::optional<url::Url> base = url::parse(page_url);

  for (std::string_view attribute : {std::string_view("href"), std::string_view("src")}) {
    std::vector<std::string_view> values;
    // The search is for exact text such as href=" with no HTML parsing, so it also matches inside
    // a longer attribute name like data-href. The value ends at the next quote of the same kind.
    for (char quote : {'"', '\''}) {
      std::string pattern(attribute);
      pattern += '=';
      pattern += quote;
      std::size_t pos = 0;
      while (true) {
        const std::size_t at = html.find(pattern, pos);
        if (at == std::string_view::npos) break;
        const std::size_t value_start = at + pattern.size();
        const std::size_t value_end = html.find(quote, value_start);
        // An opening quote without a partner ends the search for this pattern, but the values
        // found so far are kept.
        if (value_end == std::string_view::npos) break;
        values.push_back(html.substr(value_start, value_end - value_start));
        pos = value_end + 1;
      }
    }

    for (std::string_view value : values) {
      // Page anchors, mail links, scripts and inline data cannot lead to a download, so they are
      // skipped before being resolved against the page.
      if (value.starts_with("#") || value.starts_with("mailto:") ||
          value.starts_with("javascript:") || value.starts_with("data:"))
        continue;
      std::optional<url::Url> resolved;
      if (base) resolved = url::parse(value, *base);
      if (resolved) {
        push_unique_candidate(list, taken, resolved->href());
      } else if (value.starts_with("http://") || value.starts_with("https://")) {
        push_unique_candidate(list, taken, std::string(value));
      }
    }
  }

  // The second pass over the raw page finds URLs outside the two attributes, for example in
  // scripts or visible text. Links already collected are dropped by the shared set if their text
  // is identical; a URL whose resolved form differs from its raw spelling stays in both forms.
  for (auto& url : extract_urls_from_text(html)) push_unique_candidate(list, taken, std::move(url));
  return sorted_candidate_urls(std::move(list));
}

std::vector<std::string> catalog_import_candidates(const models::PluginCatalogEntry& entry) {
  std::vector<std::string> list;
  CandidateSet taken;
  // The two optional links are tried only if present, while the homepage always is. Their order
  // here gives no priority, because the final sort ranks them by score together with the URLs from
  // the description and the notes.
  if (entry.manual_install_url) push_unique_candidate(list, taken, entry.manual_install_url->str());
  if (entry.source_url) push_unique_candidate(list, taken, entry.source_url->str());
  push_unique_candidate(list, taken, entry.homepage_url.str());
  for (auto& url : extract_urls_from_text(entry.long_description))
    push_unique_candidate(list, taken, std::move(url));
  for (const auto& note : entry.install_notes) {
    for (auto& url : extract_urls_from_text(note)) push_unique_candidate(list, taken, std::move(url));
  }
  return sorted_candidate_urls(std::move(list));
}

}  // namespace kestrova::commands
