/*
 * Builds the plugin list by reading two JSON documents in turn into one vector, and answers
 * questions about its entries. Loading and parsing share one path: plain texts are first turned
 * into prepared documents, while the built-in ones come prepared. The lookups change nothing and
 * work on whatever list or entry the caller holds.
 */
#include "models/catalog.h"

#include <fmt/format.h>

#include <array>

#include "utils/ascii.h"
#include "utils/json_read.h"
#include "utils/url.h"

namespace kestrova::catalog {

namespace {

// Reads one document's array straight onto the end of `out`.
void append_document(const json::PreparedDocument& text,
                     std::vector<models::PluginCatalogEntry>& out) {
  json::read_document(text, [&](json::ValueReader& root) {
    root.sequence([&](json::ValueReader& element) {
      // The entry is added first and filled in place, which saves a move. If reading throws, a
      // half-filled entry stays in `out`, but the caller's local list is discarded with it.
      json::read_value(element, out.emplace_back());
    });
  });
}

}  // namespace

std::vector<models::PluginCatalogEntry> parse_plugin_catalog(
    const json::PreparedDocument& curated, const json::PreparedDocument& imported) {
  std::vector<models::PluginCatalogEntry> entries;
  entries.reserve(curated.size_hint() + imported.size_hint());
  append_document(curated, entries);
  append_document(imported, entries);
  return entries;
}

std::vector<models::PluginCatalogEntry> parse_plugin_catalog(std::string_view curated,
                                                             std::string_view imported) {
  return parse_plugin_catalog(json::PreparedDocument(curated), json::PreparedDocument(imported));
}

std::vector<models::PluginCatalogEntry> load_plugin_catalog() {
  return parse_plugin_catalog(prepared_curated_document(), prepared_imported_document());
}

const models::PluginCatalogEntry* find_entry(const std::vector<models::PluginCatalogEntry>& entries,
                                             std::string_view id) {
  // The pointer returned refers into `entries`, so it is valid only while that vector lives and is
  // not reallocated.
  for (const auto& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::optional<std::string> code_host_repository(const models::PluginCatalogEntry& entry,
                                                std::string_view web_domain) {
  if (entry.github_repo && ascii::contains(*entry.github_repo, "/")) return entry.github_repo->str();

  // The order is the order of preference. Absent optional fields become null pointers and are
  // skipped; the homepage is not optional.
  const std::array<const SharedText*, 4> fields = {
      entry.github_release_url ? &*entry.github_release_url : nullptr,
      entry.source_url ? &*entry.source_url : nullptr,
      &entry.homepage_url,
      entry.manual_install_url ? &*entry.manual_install_url : nullptr,
  };
  for (const SharedText* field : fields) {
    if (!field) continue;
    const auto parsed = url::parse(*field);
    if (!parsed || parsed->hostname() != web_domain) continue;
    std::vector<std::string_view> segments;
    for (const auto& s : parsed->path_segments()) {
      if (!s.empty()) segments.push_back(s);
    }
    if (segments.size() < 2) continue;
    std::string_view name = segments[1];
    while (name.ends_with(".git")) name.remove_suffix(4);
    // For the path "/owner/name.git/releases" the empty segments are dropped, later ones ignored,
    // and the result is "owner/name".
    return fmt::format("{}/{}", segments[0], name);
  }
  return std::nullopt;
}

}  // namespace kestrova::catalog
