// The external-installation scan of a crowded plugin folder beside a bare
// directory walk of the same tree.
//
// A temporary home holds an OBS support folder whose plugin folder has 2,000
// plugin bundles (three files and five folders each; every 20th is named
// after a catalog entry, the others after nothing in the catalog) and whose
// script folder has a few scripts. The catalog is the generated full-size
// one of common/catalog_documents.h. The bare walk lists the same two
// folders to the same depth with std::filesystem and counts the regular
// files; the figure that matters is the ratio, printed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands/state/external_scan.h"
#include "common/bench_app.h"
#include "common/catalog_documents.h"
#include "common/runs.h"
#include "lib/app_handle.h"
#include "models/plugin.h"
#include "models/catalog.h"

namespace {

namespace fs = std::filesystem;
namespace bench = kestrova::bench;
namespace cmd = kestrova::commands;
namespace models = kestrova::models;

constexpr std::size_t kBundles = 2000;
constexpr std::size_t kCatalogBundleEvery = 20;
constexpr int kScripts = 20;

class FixedClock final : public kestrova::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'772'600'767));
  }
};

void write_file(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "x";
}

struct BenchHome {
  bench::ScratchFolder home{"kestrova-bench-scan"};
  kestrova::AppHandle app = bench::bench_app(home.path(), home.path() / "Applications");
  std::vector<models::PluginCatalogEntry> catalog;
  models::AppSettings settings;
  fs::path plugins;
  fs::path scripts;
  std::size_t files = 0;
  std::size_t candidates = 0;

  BenchHome() {
    app.clock = std::make_shared<FixedClock>();
    const auto documents = bench::make_catalog_documents();
    catalog = kestrova::catalog::parse_plugin_catalog(documents.curated, documents.imported);

    const fs::path support = app.folders.application_support / "obs-studio";
    plugins = support / "plugins";
    scripts = support / "scripts";
    settings.obs_path = support.string();
    for (std::size_t n = 0; n < kBundles; ++n) {
      const std::string name =
          n % kCatalogBundleEvery == 0
              ? catalog.at((n / kCatalogBundleEvery * 7) % catalog.size()).module_name.str()
              : "vendor-effect-" + std::to_string(n);
      const fs::path contents = plugins / (name + ".plugin") / "Contents";
      write_file(contents / "MacOS" / name);
      write_file(contents / "Info.plist");
      write_file(contents / "Resources" / "locale" / "en-US.ini");
    }
    for (int i = 0; i < kScripts; ++i)
      write_file(scripts / ("helper-" + std::to_string(i) + ".lua"));
    files = bare_walk();
    candidates = cmd::scan_external_installations(app, settings, catalog).size();
  }

  // The regular files of both folders, to the scan's depth, links neither
  // followed nor counted.
  std::size_t bare_walk() const {
    std::size_t count = 0;
    for (const fs::path& root : {plugins, scripts}) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || ec) continue;
        if (it->is_regular_file(ec)) {
          ++count;
        } else if (it->is_directory(ec) && it.depth() + 1 >= cmd::kScanMaxDepth) {
          it.disable_recursion_pending();
        }
      }
    }
    return count;
  }
};

BenchHome& bench_home() {
  static BenchHome h;
  return h;
}

void seven_runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
}

void BM_BareWalk(benchmark::State& state) {
  auto& h = bench_home();
  for (auto _ : state) {
    const std::size_t files = h.bare_walk();
    if (files != h.files) state.SkipWithError("the tree changed");
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_BareWalk)->Apply(seven_runs);

// The scan's own walk of both folders, for reading the figure below.
void BM_WalkScanRoots(benchmark::State& state) {
  auto& h = bench_home();
  for (auto _ : state) {
    auto target = cmd::walk_scan_root(h.plugins, cmd::ScanRootKind::InstallTarget);
    auto scripts = cmd::walk_scan_root(h.scripts, cmd::ScanRootKind::ManagedScripts);
    benchmark::DoNotOptimize(target.data());
    benchmark::DoNotOptimize(scripts.data());
  }
}
BENCHMARK(BM_WalkScanRoots)->Apply(seven_runs);

void BM_ScanExternalInstallations(benchmark::State& state) {
  auto& h = bench_home();
  for (auto _ : state) {
    auto found = cmd::scan_external_installations(h.app, h.settings, h.catalog);
    if (found.size() != h.candidates) state.SkipWithError("the candidates changed");
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_ScanExternalInstallations)->Apply(seven_runs);

}  // namespace

int main(int argc, char** argv) {
  // The walk and the scan take turns, so that a change in the machine's load
  // falls on both alike; flags given on the command line come after.
  std::vector<char*> args{argv[0],
                          const_cast<char*>("--benchmark_enable_random_interleaving=true")};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  const auto& h = bench_home();
  std::printf(
      "plugin folder: %zu bundles, %zu files in both folders, %zu catalog entries, %zu "
      "candidates\n",
      kBundles, h.files, h.catalog.size(), h.candidates);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& s = reporter.seconds;
  auto scan = s.find("BM_ScanExternalInstallations");
  auto bare = s.find("BM_BareWalk");
  if (scan != s.end() && bare != s.end() && bare->second > 0) {
    std::printf("external scan / bare walk: %.2fx (target: within 1.2x)\n",
                scan->second / bare->second);
  }
  benchmark::Shutdown();
  return 0;
}
