// Catalog load against a bare simdjson parse of the same bytes, at the size
// of a full catalog and at ten times that.
//
// The catalogs are generated ones of common/catalog_documents.h. At each
// size both benchmarks read the same two texts; the figures that matter are
// their ratios, printed at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/catalog_documents.h"

namespace {

namespace bench = kestrova::bench;

constexpr std::size_t kSizes[] = {bench::kCatalogEntries, 10 * bench::kCatalogEntries};

const bench::CatalogDocuments& documents(std::size_t entries) {
  static std::map<std::size_t, bench::CatalogDocuments> made;
  auto it = made.find(entries);
  if (it == made.end()) it = made.emplace(entries, bench::make_catalog_documents(entries)).first;
  return it->second;
}

const bench::CatalogDocuments& documents(const benchmark::State& state) {
  return documents(static_cast<std::size_t>(state.range(0)));
}

void set_counters(benchmark::State& state) {
  const auto& d = documents(state);
  bench::count_catalog_bytes(state, d);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * d.entries));
}

// Each size, after a warm-up: a kept parser and the allocator have their
// memory by then, as in a program that has read its catalog before.
void sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
  for (std::size_t n : kSizes) b->Arg(static_cast<std::int64_t>(n));
}

void BM_LoadPluginCatalog(benchmark::State& state) {
  bench::load_catalog_runs(state, documents(state));
  set_counters(state);
}
BENCHMARK(BM_LoadPluginCatalog)->Apply(sizes);

void BM_BareSimdjsonParse(benchmark::State& state) {
  bench::bare_simdjson_runs(state, documents(state), bench::ParserUse::Kept);
  set_counters(state);
}
BENCHMARK(BM_BareSimdjsonParse)->Apply(sizes);

// The same with a new parser for every run.
void BM_BareSimdjsonParseFreshParser(benchmark::State& state) {
  bench::bare_simdjson_runs(state, documents(state), bench::ParserUse::FreshEachRun);
  set_counters(state);
}
BENCHMARK(BM_BareSimdjsonParseFreshParser)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  // Each figure is the median of several runs, and the runs of all the
  // benchmarks come in a random order: the ratios compare figures taken over
  // the same stretch of time, not one benchmark's run in a quiet moment
  // against another's in a busy one. Flags given on the command line win.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  argc = count;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (std::size_t n : kSizes) bench::print_catalog_summary(documents(n));
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (std::size_t n : kSizes) {
    const std::string size = "/" + std::to_string(n);
    auto load = reporter.seconds.find("BM_LoadPluginCatalog" + size);
    for (const char* reference : {"BM_BareSimdjsonParse", "BM_BareSimdjsonParseFreshParser"}) {
      auto bare = reporter.seconds.find(reference + size);
      if (load != reporter.seconds.end() && bare != reporter.seconds.end() && bare->second > 0) {
        std::printf("%zu entries: load_plugin_catalog / %s: %.2fx (target: within 2x)\n", n,
                    reference, load->second / bare->second);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
