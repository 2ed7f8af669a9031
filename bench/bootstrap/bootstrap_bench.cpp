// The catalog load and a whole bootstrap (reply serialised) beside a bare
// simdjson parse of the same bytes.
//
// The catalog is the generated full-size one of common/catalog_documents.h.
// The bootstrap runs over a temporary home with an OBS support folder whose
// plugin and script folders hold bundles of some of those entries, a few of
// them tracked in the state file; the state is in line with the disk, so no
// run writes it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/state/external_scan.h"
#include "commands/state/state.h"
#include "commands/store/store.h"
#include "common/bench_app.h"
#include "common/catalog_documents.h"
#include "common/runs.h"
#include "lib/app_handle.h"
#include "models/plugin.h"
#include "models/catalog.h"
#include "utils/json_write.h"

namespace {

namespace fs = std::filesystem;
using kestrova::models::PluginCatalogEntry;
namespace bench = kestrova::bench;
namespace catalog = kestrova::catalog;
namespace cmd = kestrova::commands;
namespace json = kestrova::json;
namespace models = kestrova::models;

constexpr std::size_t kInstalledBundles = 40;      // every 25th entry has a bundle on disk
constexpr std::size_t kTrackedRecords = 20;        // the first of them are tracked

// The texts, and the entries they load into.
struct Documents : bench::CatalogDocuments {
  std::vector<PluginCatalogEntry> parsed;
};

Documents make_documents() {
  Documents d{bench::make_catalog_documents(), {}};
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
  bench::ScratchFolder home{"kestrova-bench"};
  kestrova::AppHandle app = bench::bench_app(home.path(), home.path() / "Applications");
  std::size_t candidates = 0;

  BenchHome() {
    app.version = "0.1.0";
    app.clock = std::make_shared<FixedClock>();

    const fs::path support = app.folders.application_support / "obs-studio";
    models::PersistedState state;
    state.settings.obs_path = support.string();
    state.settings.setup_completed = true;
    const auto& entries = documents().parsed;
    for (std::size_t n = 0; n < kInstalledBundles; ++n) {
      const auto& e = entries.at(5 + n * 25);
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
};

// Every benchmark here: in milliseconds, seven repetitions, only their
// aggregates reported (the median is the figure).
void seven_runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
}

BenchHome& bench_home() {
  static BenchHome h;
  return h;
}

void BM_LoadPluginCatalog(benchmark::State& state) {
  bench::load_catalog_runs(state, documents());
  bench::count_catalog_bytes(state, documents());
}
BENCHMARK(BM_LoadPluginCatalog)->Apply(seven_runs);

void BM_BareSimdjsonParse(benchmark::State& state) {
  bench::bare_simdjson_runs(state, documents(), bench::ParserUse::Kept);
  bench::count_catalog_bytes(state, documents());
}
BENCHMARK(BM_BareSimdjsonParse)->Apply(seven_runs);

// The whole command as the page gets it: two catalog reads, the refresh, the
// scan, and the reply written as compact JSON.
void BM_Bootstrap(benchmark::State& state) {
  const auto& d = documents();
  auto& h = bench_home();
  const kestrova::catalog::CatalogLoader loader = [&] {
    return catalog::parse_plugin_catalog(*d.prepared_curated, *d.prepared_imported);
  };
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    std::string reply = json::to_compact(cmd::bootstrap(h.app, loader));
    reply_bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}
BENCHMARK(BM_Bootstrap)->Apply(seven_runs);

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
BENCHMARK(BM_ScanExternalInstallations)->Apply(seven_runs);

void BM_SerialiseReply(benchmark::State& state) {
  const auto& d = documents();
  auto& h = bench_home();
  const auto payload = cmd::bootstrap(h.app, [&] { return d.parsed; });
  for (auto _ : state) {
    std::string reply = json::to_compact(payload);
    benchmark::DoNotOptimize(reply.data());
  }
}
BENCHMARK(BM_SerialiseReply)->Apply(seven_runs);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::print_catalog_summary(documents());
  std::printf("home: %zu plugin bundles, %zu tracked, %zu scan candidates\n", kInstalledBundles,
              kTrackedRecords, bench_home().candidates);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& s = reporter.seconds;
  auto load = s.find("BM_LoadPluginCatalog");
  auto bare = s.find("BM_BareSimdjsonParse");
  auto boot = s.find("BM_Bootstrap");
  if (load != s.end() && bare != s.end() && bare->second > 0) {
    std::printf("load_plugin_catalog / bare simdjson parse: %.2fx (target: within 2x)\n",
                load->second / bare->second);
  }
  if (boot != s.end()) {
    std::printf("bootstrap median: %.2f ms (target: within 20 ms)", boot->second * 1e3);
    if (bare != s.end() && bare->second > 0) {
      std::printf("; %.2fx the bare parse", boot->second / bare->second);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
