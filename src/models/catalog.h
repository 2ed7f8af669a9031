#pragma once

// The built-in plugin catalog: two JSON documents compiled into the program
// (the curated entries and the entries imported from the official OBS
// forum), read afresh on every call. Nothing is cached; each caller owns the
// list it gets for the duration of one command.
//
//   auto entries = catalog::load_plugin_catalog();
//   if (const auto* entry = catalog::find_entry(entries, plugin_id)) { ... }

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/plugin.h"

namespace kestrova::json {
class PreparedDocument;  // utils/json_read.h
}  // namespace kestrova::json

namespace kestrova::catalog {

// Where the catalog comes from: load_plugin_catalog in the program; tests
// and benchmarks hand in other documents. Throws AppError like
// load_plugin_catalog.
using CatalogLoader = std::function<std::vector<models::PluginCatalogEntry>()>;

// The whole catalog: the curated document's entries in document order, then
// the imported document's. Throws AppError (kind Json) with the reader's
// message, which ends with the line and column in the document that failed;
// no entries are returned then.
std::vector<models::PluginCatalogEntry> load_plugin_catalog();

// The same for two given document texts (curated first).
std::vector<models::PluginCatalogEntry> parse_plugin_catalog(std::string_view curated,
                                                             std::string_view imported);
std::vector<models::PluginCatalogEntry> parse_plugin_catalog(
    const json::PreparedDocument& curated, const json::PreparedDocument& imported);

// The entry's code-host repository as "owner/name": `githubRepo` when it holds
// a "/", else owner and name (every trailing ".git" removed) of the first of
// `githubReleaseUrl`, `sourceUrl`, `homepageUrl`, `manualInstallUrl` whose
// host is exactly `web_domain` and whose path has two non-empty segments.
std::optional<std::string> code_host_repository(const models::PluginCatalogEntry& entry,
                                                std::string_view web_domain);

// The first entry whose id equals `id` byte for byte, or nullptr. Later
// entries with the same id are never found.
const models::PluginCatalogEntry* find_entry(const std::vector<models::PluginCatalogEntry>& entries,
                                             std::string_view id);

// The compiled-in document texts, as they are in catalog/.
std::string_view curated_document();
std::string_view imported_document();
// The same texts in the reader's prepared form, as they are compiled in.
json::PreparedDocument prepared_curated_document();
json::PreparedDocument prepared_imported_document();

}  // namespace kestrova::catalog
