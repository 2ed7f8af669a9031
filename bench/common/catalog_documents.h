#pragma once

// The catalog the catalog benchmarks read, and their shared loops.
//
// A catalog the size of a full one (1,000 entries, about 2.5 MB), or of any
// other number of entries, is made from the shipped entries: the curated
// document as it ships, and an imported document of the remaining entries
// cycled from the shipped ones with fresh ids and long descriptions padded
// to the full catalog's average entry size. It lives in memory only.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "models/plugin.h"
#include "models/catalog.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

namespace kestrova::bench {

inline constexpr std::size_t kCatalogEntries = 1000;  // a full catalog
inline constexpr std::size_t kImportedEntries = 995;  // of them in a full imported document
inline constexpr std::size_t kImportedBytes = 2'480'845;

struct CatalogDocuments {
  std::string curated;
  std::string imported;
  std::size_t entries = 0;  // in both documents
  // The same texts laid out as the program's own are at build time, with
  // their entry counts, and lasting as the program's own do: entries loaded
  // from them borrow their texts, so these documents must outlive them.
  std::shared_ptr<const std::string> prepared_storage;
  std::shared_ptr<const json::PreparedDocument> prepared_curated;
  std::shared_ptr<const json::PreparedDocument> prepared_imported;
};

// `text` as a prepared document is compiled in: "[" text "\n]" and the padding.
inline std::string prepared_text(std::string_view text) {
  std::string out = "[";
  out.append(text).append("\n]").append(json::kDocumentPadding, ' ');
  return out;
}

// `total` entries in both documents (at least the curated ones).
inline CatalogDocuments make_catalog_documents(std::size_t total = kCatalogEntries) {
  using models::PluginCatalogEntry;
  auto shipped = json::read_json<std::vector<PluginCatalogEntry>>(catalog::imported_document());
  auto curated = json::read_json<std::vector<PluginCatalogEntry>>(catalog::curated_document());
  shipped.insert(shipped.end(), curated.begin(), curated.end());

  const std::size_t imported = total > curated.size() ? total - curated.size() : 0;
  const std::size_t imported_bytes = kImportedBytes * imported / kImportedEntries;
  std::vector<PluginCatalogEntry> entries;
  entries.reserve(imported);
  for (std::size_t i = 0; i < imported; ++i) {
    PluginCatalogEntry e = shipped[i % shipped.size()];
    e.id = e.id + "-" + std::to_string(i);
    e.module_name = e.id;
    entries.push_back(std::move(e));
  }
  // Pad every long description alike until the document has the full size.
  std::size_t size = json::to_pretty(entries).size() + 1;
  if (size < imported_bytes) {
    std::size_t pad = (imported_bytes - size) / entries.size();
    for (auto& e : entries) {
      std::string extra;
      while (extra.size() < pad) extra += " " + e.description;
      e.long_description = e.long_description + extra.substr(0, pad);
    }
  }
  CatalogDocuments d;
  d.curated = std::string(catalog::curated_document());
  d.imported = json::to_pretty(entries) + "\n";
  d.entries = curated.size() + entries.size();
  const std::string curated_text = prepared_text(d.curated);
  auto storage = std::make_shared<const std::string>(curated_text + prepared_text(d.imported));
  d.prepared_curated = std::make_shared<const json::PreparedDocument>(
      json::PreparedDocument::in_place(storage->data(), curated_text.size(), curated.size()));
  d.prepared_imported = std::make_shared<const json::PreparedDocument>(json::PreparedDocument::in_place(
      storage->data() + curated_text.size(), storage->size() - curated_text.size(), entries.size()));
  d.prepared_storage = std::move(storage);
  return d;
}

inline void print_catalog_summary(const CatalogDocuments& d) {
  std::printf("catalog: %zu entries, %zu bytes (curated %zu, imported %zu)\n", d.entries,
              d.curated.size() + d.imported.size(), d.curated.size(), d.imported.size());
}

inline void count_catalog_bytes(benchmark::State& state, const CatalogDocuments& d) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(d.curated.size() + d.imported.size()));
}

// The program's catalog load of both texts, laid out as the program's own.
inline void load_catalog_runs(benchmark::State& state, const CatalogDocuments& d) {
  // One read before the clock starts, as the reference has.
  catalog::parse_plugin_catalog(*d.prepared_curated, *d.prepared_imported);
  for (auto _ : state) {
    auto entries = catalog::parse_plugin_catalog(*d.prepared_curated, *d.prepared_imported);
    benchmark::DoNotOptimize(entries.data());
    if (entries.size() != d.entries) state.SkipWithError("wrong entry count");
  }
}

enum class ParserUse { Kept, FreshEachRun };

// The reference: simdjson's DOM parser over the same two texts (validated,
// fully indexed, nothing converted), with a parser kept across runs (and
// across benchmarks, so that a few runs of a large catalog are not weighed
// down by the first one's allocations) or a new one for every text.
inline void bare_simdjson_runs(benchmark::State& state, const CatalogDocuments& d, ParserUse use) {
  const auto parse = [&state](simdjson::dom::parser& parser, const std::string& text) {
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root)) {
      state.SkipWithError("simdjson rejected the text");
    }
    benchmark::DoNotOptimize(root);
  };
  static simdjson::dom::parser kept;
  // The kept parser sized for these texts before the clock starts: its
  // first read of a larger text than before takes many times longer than
  // the others, and one such run would be a benchmark's whole measurement.
  if (use == ParserUse::Kept) {
    for (const std::string* text : {&d.curated, &d.imported}) parse(kept, *text);
  }
  for (auto _ : state) {
    for (const std::string* text : {&d.curated, &d.imported}) {
      if (use == ParserUse::Kept) {
        parse(kept, *text);
      } else {
        simdjson::dom::parser fresh;
        parse(fresh, *text);
      }
    }
  }
}

// Console output as usual, plus the time per iteration of each benchmark
// (named with its arguments, as "BM_Load/1000"): the median when
// repetitions are aggregated, else the last run.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      double per_iteration = r.real_accumulated_time / static_cast<double>(r.iterations);
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        seconds[name] = per_iteration;
        from_median.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !from_median.count(name)) {
        seconds[name] = per_iteration;
      }
    }
  }
  std::map<std::string, double> seconds;
  std::set<std::string> from_median;
};

}  // namespace kestrova::bench
