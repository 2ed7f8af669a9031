// load_state + save_state of a state with 100 tracked installs and 200
// history rows, beside a plain parse + dump of the same file by
// nlohmann-json alone. Run: build/bench/bench_state (prints both and the ratio).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/store/store.h"
#include "common/bench_app.h"
#include "common/runs.h"
#include "utils/json_write.h"

namespace {

using namespace kestrova;
namespace fs = std::filesystem;

// Builds one state, saves it through the store and keeps the saved text, so both benchmarks work
// from the same content. The plain benchmark starts from that text, while the store benchmark
// loads and saves through the same app handle. Members initialise in declaration order, and app
// needs home's path, so home must stay first.
struct Fixture {
  bench::ScratchFolder home{"kestrova-bench-state"};
  AppHandle app = bench::bench_app(home.path());
  std::string text;

  Fixture() {
    models::PersistedState state;
    state.settings.obs_path = "/Applications/OBS.app";
    for (int i = 0; i < 100; ++i) {
      models::InstalledPluginRecord r;
      r.plugin_id = "plugin-" + std::to_string(i);
      r.installed_version = "1." + std::to_string(i) + ".0";
      r.installed_at = "2026-03-04T05:06:07.123+00:00";
      r.install_location = "/Users/me/Library/Application Support/obs-studio/plugins";
      for (int f = 0; f < 6; ++f)
        r.installed_files.push_back(r.plugin_id + ".plugin/Contents/MacOS/file-" + std::to_string(f));
      r.install_method = models::InstallMethod::Managed;
      r.verification_status = models::InstallVerificationStatus::Verified;
      r.last_verified_at = r.installed_at;
      models::InstallBackupRecord b;
      b.backup_root = "/Users/me/Library/Application Support/com.kestrova.desktop/install-backups/" + r.plugin_id;
      // The backup repeats the record's six paths, so each record holds 12 path strings, 1,200
      // over the 100 plugins.
      b.created_files = r.installed_files;
      r.backup = b;
      state.installed_plugins[r.plugin_id] = r;
    }
    for (int i = 0; i < 200; ++i) {
      models::InstallHistoryEntry h;
      // The modulo gives every plugin two rows: i = 0 and i = 100 both name plugin-0, with
      // versions 1.0.0 and 1.0.100.
      h.plugin_id = "plugin-" + std::to_string(i % 100);
      h.plugin_name = "Plugin " + std::to_string(i % 100);
      h.version = "1.0." + std::to_string(i);
      h.message = "Installed and verified every planned file.";
      h.timestamp = "2026-03-04T05:06:07.123+00:00";
      h.file_count = 6;
      h.install_location = "/Users/me/Library/Application Support/obs-studio/plugins";
      state.install_history.push_back(h);
    }
    commands::save_state(app, state);
    std::ifstream in(commands::state_file_path(app));
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
};

// Built on the first call and then shared; both benchmarks call it before their timed loop, so the
// setup is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadAndSaveState(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    auto state = commands::load_state(f.app);
    commands::save_state(f.app, state);
    benchmark::DoNotOptimize(state);
  }
  // Counts the text once per iteration, although each pass both reads and writes it; the plain
  // benchmark counts the same way, so the rates compare.
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(f.text.size()));
}

// The reference: the JSON library parsing and dumping the same text, with a
// file read and write like the store does.
void BM_PlainParseAndDump(benchmark::State& s) {
  auto& f = fixture();
  const fs::path path = f.home.path() / "plain.json";
  {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first timed read.
    std::ofstream(path) << f.text;
  }
  for (auto _ : s) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    auto doc = nlohmann::ordered_json::parse(ss.str());
    // Truncating is harmless here because the old content is already parsed. The stream closes as
    // the iteration ends, so the next one reads a full file.
    std::ofstream out(path, std::ios::trunc);
    out << doc.dump(2);
    benchmark::DoNotOptimize(doc);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(f.text.size()));
}

BENCHMARK(BM_PlainParseAndDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndSaveState)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Prints as usual, then keeps each side's time for the ratio. Any name without "Plain" counts as
  // the store, so a third benchmark would overwrite that figure.
  struct Reporter : benchmark::ConsoleReporter {
    double plain = 0, store = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const auto& r : runs) {
        if (r.benchmark_name().find("Plain") != std::string::npos) plain = r.GetAdjustedRealTime();
        else store = r.GetAdjustedRealTime();
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Stays zero when a filter leaves out the plain benchmark; the ratio is then skipped.
  if (reporter.plain > 0)
    std::printf("ratio load_state+save_state / plain parse+dump: %.2fx (target: within 2x)\n",
                reporter.store / reporter.plain);
  benchmark::Shutdown();
  return 0;
}
