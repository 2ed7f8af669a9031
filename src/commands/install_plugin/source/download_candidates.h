#pragma once

// Download candidates: URLs that may lead to an add-on's package, gathered
// from catalog fields, free text and fetched HTML pages, and tried
// best-first. A URL is judged by its text alone.
//
//   auto urls = commands::collect_html_candidates(page_url, html);
//   for (const auto& url : urls) { ... try it ... }
//
// Candidates are compared byte for byte: no case folding, no trimming, no URL
// normalisation. None of these functions keeps state; all may run on any
// thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "models/plugin.h"

namespace kestrova::commands {

// Hosts that the score looks for in a URL's text.
inline constexpr std::string_view kReleaseAssetHost = "objects.githubusercontent.com";
inline constexpr std::string_view kRawContentHost = "raw.githubusercontent.com";
inline constexpr std::string_view kCodeHostWebDomain = "github.com";
inline constexpr std::string_view kSecondProjectHost = "sourceforge.net";

using CandidateSet = std::unordered_set<std::string>;

// The score of one URL, computed on a copy with A-Z lower-cased: high for
// direct package downloads, negative for documentation, source archives and
// images. Never fails.
std::int32_t candidate_url_score(std::string_view url);

// The list without empty texts, stably sorted by score (highest first), equal
// scores by the text in ascending byte order. Duplicates are kept.
std::vector<std::string> sorted_candidate_urls(std::vector<std::string> urls);

// Appends `url` to `list` and records it in `taken`, unless it is empty or
// already taken.
void push_unique_candidate(std::vector<std::string>& list, CandidateSet& taken, std::string url);

// The http:// and https:// URLs inside free text, each once, in order of
// first appearance. A URL ends before white space (any Unicode white space),
// a quote mark, an apostrophe, "<" or ">", and loses trailing "!),.:;?]}".
std::vector<std::string> extract_urls_from_text(std::string_view text);

// The candidates of a fetched HTML page: the values of href= and src=
// attributes in double or single quotes (except "#...", "mailto:",
// "javascript:" and "data:" values) resolved against `page_url`, then every
// URL found in the text; each once, best first. Plain substring search: no
// HTML parsing, no entity decoding.
std::vector<std::string> collect_html_candidates(std::string_view page_url, std::string_view html);

// The starting URLs of a catalog import: `manualInstallUrl`, `sourceUrl`,
// `homepageUrl`, then the URLs in `longDescription` and in each of
// `installNotes`; each once, best first. `officialObsUrl` is never one.
std::vector<std::string> catalog_import_candidates(const models::PluginCatalogEntry& entry);

}  // namespace kestrova::commands
