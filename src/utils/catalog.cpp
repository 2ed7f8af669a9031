/*
 * Builds the plugin catalog as one vector by reading two prepared JSON arrays into it, curated
 * first and imported second. The text overload and the loader both end in the overload for
 * prepared documents, and a lookup is a linear scan over the result. Entries with the same id are
 * not merged, so the reading order decides which one a lookup finds.
 */
#include "utils/catalog.h"

#include "utils/json_read.h"

namespace kestrova::catalog {

namespace {

// Reads one document's array straight onto the end of `out`.
void append_document(const json::PreparedDocument& text,
                     std::vector<models::PluginCatalogEntry>& out) {
  json::read_document(text, [&](json::ValueReader& root) {
    root.sequence([&](json::ValueReader& element) {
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

// The result points into `entries` and dangles once that vector is destroyed or reallocates.
const models::PluginCatalogEntry* find_entry(const std::vector<models::PluginCatalogEntry>& entries,
                                             std::string_view id) {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace kestrova::catalog
