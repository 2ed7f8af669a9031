// The catalog load and a whole bootstrap (reply serialised) beside a bare
// simdjson parse of the same bytes.
//
// At start a catalog the size of a full one (1,000 entries, about 2.5 MB) is
// made from the shipped entries: the curated document as it ships, and an
// imported document of 995 entries cycled from the shipped ones with fresh
// ids and long descriptions padded to the full catalog's average entry size.
// It lives in memory only. The bootstrap runs over a temporary home with an
// OBS support folder whose plugin and script folders hold bundles of some
// of those entries, a few of them tracked in the state file; the state is
// in line with the disk, so no run writes it.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/external_scan.h"
#include "commands/state.h"
#include "commands/store.h"
#include "lib/app_handle.h"
#include "models/plugin.h"
#include "utils/catalog.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

namespace {

namespace fs = std::filesystem;
using kestrova::models::PluginCatalogEntry;
namespace catalog = kestrova::catalog;
namespace cmd = kestrova::commands;
namespace json = kestrova::json;
namespace models = kestrova::models;

constexpr std::size_t kImportedEntries = 995;
constexpr std::size_t kImportedBytes = 2'480'845;  // a full imported document
constexpr std::size_t kInstalledBundles = 40;      // every 25th entry has a bundle on disk
constexpr std::size_t kTrackedRecords = 20;        // the first of them are tracked

struct Documents {
  std::string curated;
  std::string imported;
  std::size_t entries = 0;
  std::vector<PluginCatalogEntry> parsed;
};

Documents make_documents() {
  auto shipped = json::read_json<std::vector<PluginCatalogEntry>>(catalog::imported_document());
  auto curated = json::read_json<std::vector<PluginCatalogEntry>>(catalog::curated_document());
  shipped.insert(shipped.end(), curated.begin(), curated.end());

  std::vector<PluginCatalogEntry> entries;
  entries.reserve(kImportedEntries);
  for (std::size_t i = 0; i < kImportedEntries; ++i) {
    PluginCatalogEntry e = shipped[i % shipped.size()];
    e.id += "-" + std::to_string(i);
    e.module_name = e.id;
    entries.push_back(std::move(e));
  }
  // Pad every long description alike until the document has the full size.
  std::size_t size = json::to_pretty(entries).size() + 1;
  if (size < kImportedBytes) {
    std::size_t pad = (kImportedBytes - size) / entries.size();
    for (auto& e : entries) {
      std::string extra;
      while (extra.size() < pad) extra += " " + e.description;
      e.long_description += extra.substr(0, pad);
    }
  }
  Documents d;
  d.curated = std::string(catalog::curated_document());
  d.imported = json::to_pretty(entries) + "\n";
  d.parsed = catalog::parse_plugin_catalog(d.curated, d.imported);
  d.entries = d.parsed.size();
  return d;
}

const Documents& documents() {
  static const Documents d = make_documents();
  return d;
}

class FixedClock final : public kestrova::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'772'600'767));
  }
};

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A temporary home removed at exit, with the OBS folders filled.
struct BenchHome {
  fs::path home;
  kestrova::AppHandle app;
  std::size_t candidates = 0;

  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home = pattern;
    app.identifier = "com.kestrova.desktop";
    app.product_name = "Kestrova";
    app.version = "0.1.0";
    app.folders = kestrova::UserFolders::for_home(home, app.identifier, home / "Applications");
    app.clock = std::make_shared<FixedClock>();

    const fs::path support = app.folders.application_support / "obs-studio";
    models::PersistedState state;
    state.settings.obs_path = support.string();
    state.settings.setup_completed = true;
    const auto& entries = documents().parsed;
    for (std::size_t n = 0; n < kInstalledBundles; ++n) {
      const auto& e = entries.at(5 + n * 25);
      const fs::path bundle = support / "plugins" / (e.module_name + ".plugin");
      std::vector<std::string> files;
      for (const char* rel : {"Contents/MacOS/", "Contents/Resources/locale/en-US.ini"}) {
        std::string r = e.module_name + ".plugin/" + rel;
        if (r.back() == '/') r += e.module_name;
        write_file(support / "plugins" / r, "x");
        files.push_back(r);
      }
      write_file(support / "plugins" / (e.module_name + ".plugin") / "Contents" / "Info.plist",
                 "x");
      if (n < kTrackedRecords) {
        models::InstalledPluginRecord r;
        r.plugin_id = e.id;
        r.installed_version = e.version;
        r.installed_at = "2026-01-01T00:00:00+00:00";
        r.install_location = (support / "plugins").string();
        r.installed_files = files;
        r.install_method = models::InstallMethod::Managed;
        r.verification_status = models::InstallVerificationStatus::Verified;
        r.last_verified_at = "2026-01-01T00:00:00+00:00";
        state.installed_plugins[r.plugin_id] = r;
      }
    }
    for (int i = 0; i < 20; ++i)
      write_file(support / "scripts" / ("helper-" + std::to_string(i) + ".lua"), "x");
    cmd::save_state(app, state);
    candidates = cmd::scan_external_installations(app, state.settings, entries).size();
  }
  ~BenchHome() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

BenchHome& bench_home() {
  static BenchHome h;
  return h;
}

void set_counters(benchmark::State& state) {
  const auto& d = documents();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(d.curated.size() + d.imported.size()));
}

void BM_LoadPluginCatalog(benchmark::State& state) {
  const auto& d = documents();
  for (auto _ : state) {
    auto entries = catalog::parse_plugin_catalog(d.curated, d.imported);
    benchmark::DoNotOptimize(entries.data());
    if (entries.size() != d.entries) state.SkipWithError("wrong entry count");
  }
  set_counters(state);
}
BENCHMARK(BM_LoadPluginCatalog)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The reference: simdjson's DOM parser over the same two texts (validated,
// fully indexed, nothing converted), with a parser kept across runs.
void BM_BareSimdjsonParse(benchmark::State& state) {
  const auto& d = documents();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const std::string* text : {&d.curated, &d.imported}) {
      simdjson::dom::element root;
      if (parser.parse(text->data(), text->size()).get(root)) {
        state.SkipWithError("simdjson rejected the text");
      }
      benchmark::DoNotOptimize(root);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_BareSimdjsonParse)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The whole command as the page gets it: two catalog reads, the refresh, the
// scan, and the reply written as compact JSON.
void BM_Bootstrap(benchmark::State& state) {
  const auto& d = documents();
  auto& h = bench_home();
  const cmd::CatalogLoader loader = [&] {
    return catalog::parse_plugin_catalog(d.curated, d.imported);
  };
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    std::string reply = json::to_compact(cmd::bootstrap(h.app, loader));
    reply_bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}
BENCHMARK(BM_Bootstrap)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// Parts of the bootstrap, for reading the figure above.
void BM_ScanExternalInstallations(benchmark::State& state) {
  const auto& d = documents();
  auto& h = bench_home();
  models::AppSettings settings;
  settings.obs_path = (h.app.folders.application_support / "obs-studio").string();
  for (auto _ : state) {
    auto found = cmd::scan_external_installations(h.app, settings, d.parsed);
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_ScanExternalInstallations)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_SerialiseReply(benchmark::State& state) {
  const auto& d = documents();
  auto& h = bench_home();
  const auto payload = cmd::bootstrap(h.app, [&] { return d.parsed; });
  for (auto _ : state) {
    std::string reply = json::to_compact(payload);
    benchmark::DoNotOptimize(reply.data());
  }
}
BENCHMARK(BM_SerialiseReply)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Console output as usual, plus the time per iteration of each benchmark:
// the median when repetitions are aggregated, else the last run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      const std::string& name = r.run_name.function_name;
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto& d = documents();
  std::printf("catalog: %zu entries, %zu bytes (curated %zu, imported %zu)\n", d.entries,
              d.curated.size() + d.imported.size(), d.curated.size(), d.imported.size());
  std::printf("home: %zu plugin bundles, %zu tracked, %zu scan candidates\n", kInstalledBundles,
              kTrackedRecords, bench_home().candidates);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& s = reporter.seconds;
  auto load = s.find("BM_LoadPluginCatalog");
  auto bare = s.find("BM_BareSimdjsonParse");
  auto boot = s.find("BM_Bootstrap");
  if (load != s.end() && bare != s.end() && bare->second > 0) {
    std::printf("load_plugin_catalog / bare simdjson parse: %.2fx (target: within 3x)\n",
                load->second / bare->second);
  }
  if (boot != s.end()) {
    std::printf("bootstrap median: %.2f ms (target: under 40 ms)", boot->second * 1e3);
    if (bare != s.end() && bare->second > 0) {
      std::printf("; %.2fx the bare parse", boot->second / bare->second);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
