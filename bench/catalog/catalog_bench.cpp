// Catalog load against a bare simdjson parse of the same bytes.
//
// The catalog is the generated full-size one of common/catalog_documents.h.
// Both benchmarks read the same two texts; the figure that matters is their
// ratio, printed at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "common/catalog_documents.h"

namespace {

namespace bench = kestrova::bench;

const bench::CatalogDocuments& documents() {
  static const bench::CatalogDocuments d = bench::make_catalog_documents();
  return d;
}

void set_counters(benchmark::State& state) {
  const auto& d = documents();
  bench::count_catalog_bytes(state, d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * d.entries));
}

void BM_LoadPluginCatalog(benchmark::State& state) {
  bench::load_catalog_runs(state, documents());
  set_counters(state);
}
BENCHMARK(BM_LoadPluginCatalog)->Unit(benchmark::kMillisecond);

void BM_BareSimdjsonParse(benchmark::State& state) {
  bench::bare_simdjson_runs(state, documents(), bench::ParserUse::Kept);
  set_counters(state);
}
BENCHMARK(BM_BareSimdjsonParse)->Unit(benchmark::kMillisecond);

// The same with a new parser for every run, as each catalog load has to.
void BM_BareSimdjsonParseFreshParser(benchmark::State& state) {
  bench::bare_simdjson_runs(state, documents(), bench::ParserUse::FreshEachRun);
  set_counters(state);
}
BENCHMARK(BM_BareSimdjsonParseFreshParser)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::print_catalog_summary(documents());
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto load = reporter.seconds.find("BM_LoadPluginCatalog");
  for (const char* reference : {"BM_BareSimdjsonParse", "BM_BareSimdjsonParseFreshParser"}) {
    auto bare = reporter.seconds.find(reference);
    if (load != reporter.seconds.end() && bare != reporter.seconds.end() && bare->second > 0) {
      std::printf("load_plugin_catalog / %s: %.2fx (target: within 3x)\n", reference,
                  load->second / bare->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
