// Extraction of a ~100 MiB ZIP and a ~100 MiB tar.xz (thousands of small
// files and a few large ones) beside `bsdtar -xf` of the same archives, and
// the copy step over the extracted tree beside `cp -a`, all in one run.
//
//   build/bin/bench_archive [--runs N] [--dir FOLDER] [--keep]
//
// The archives are generated at start in a temporary folder (removed at the
// end unless --keep). Each measurement is the median of N runs (default 7); the two
// sides alternate, and every run writes into a folder that does not exist yet.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/extract_archive.h"
#include "commands/install_copy.h"
#include "common/archive_writer.h"
#include "common/bench_app.h"
#include "common/runs.h"
#include "lib/app_handle.h"

namespace {

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;

constexpr std::size_t kSmallFiles = 4000;
constexpr std::size_t kLargeFiles = 4;
constexpr std::size_t kLargeSize = 20u << 20;

constexpr const char* kWords[] = {"obs ",    "plugin ", "source ", "filter ", "scene ", "audio ",  "video ",
                                  "frame ",  "render ", "module ", "\n",      "config ", "0x1f ", "texture "};

struct Totals {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

// Writes the same generated tree into a ZIP and a tar.xz.
Totals write_archives(const fs::path& zip_path, const fs::path& txz_path) {
  archive* zip = archive_write_new();
  check(zip, archive_write_set_format_zip(zip), "zip");
  check(zip, archive_write_open_filename(zip, zip_path.c_str()), "open zip");
  archive* txz = open_tar_xz(txz_path.c_str());
  archive_entry* e = archive_entry_new();
  Totals totals;
  Rng rng;
  auto add = [&](const std::string& name, const std::string& data, int mode) {
    for (archive* a : {zip, txz}) add_file(a, e, name, data, mode);
    ++totals.files;
    totals.bytes += data.size();
  };
  for (std::size_t i = 0; i < kSmallFiles; ++i) {
    std::string name = "Sample.plugin/Contents/Resources/data/set" + std::to_string(i % 40) + "/group" +
                       std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt";
    add(name, words_text(rng, 1024 + rng.next() % (24 * 1024), kWords), 0644);
  }
  for (std::size_t i = 0; i < kLargeFiles; ++i) {
    add("Sample.plugin/Contents/MacOS/lib" + std::to_string(i) + ".dylib", noise(rng, kLargeSize), 0755);
  }
  archive_entry_free(e);
  close_archive(zip, "close zip");
  close_archive(txz, "close tar.xz");
  return totals;
}

void fresh(const fs::path& p) {
  fs::remove_all(p);
  ::sync();  // start each run without the previous run's writes in flight
}

struct Pair {
  double ours;
  double reference;
};

// Alternates the two sides `runs` times, each into a new folder.
Pair measure(int runs, const fs::path& out, const std::function<void(const fs::path&)>& ours,
             const std::function<void(const fs::path&)>& reference) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    fresh(out);
    a.push_back(seconds_of([&] { ours(out); }));
    fresh(out);
    b.push_back(seconds_of([&] { reference(out); }));
  }
  fresh(out);
  return {median(a), median(b)};
}

void report(const char* what, const Pair& p, double target, const char* reference) {
  std::printf("%-34s kestrova %7.3f s   %-10s %7.3f s   ratio %.2f (target <= %.2f)\n", what, p.ours,
              reference, p.reference, p.ours / p.reference, target);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options{.runs = 7};
  if (!read_run_options(argc, argv, options)) return 2;
  const int runs = options.runs;
  const ScratchFolder scratch(options, "archive");
  const fs::path& work = scratch.path();
  return run_reporting_failure("bench_archive", [&] {
    const fs::path zip = work / "package.zip";
    const fs::path txz = work / "package.tar.xz";
    Totals totals = write_archives(zip, txz);
    std::printf("generated %zu files, %.1f MiB; package.zip %.1f MiB, package.tar.xz %.1f MiB; %d runs each\n",
                totals.files, totals.bytes / 1048576.0, fs::file_size(zip) / 1048576.0,
                fs::file_size(txz) / 1048576.0, runs);

    const fs::path out = work / "out";
    const commands::ExtractCancelCheck never = [] { return false; };
    auto bsdtar = [](const fs::path& archive) {
      return [archive](const fs::path& dest) {
        fs::create_directories(dest);
        run_tool({"bsdtar", "-xf", archive.string(), "-C", dest.string()});
      };
    };
    auto ours = [&](const fs::path& archive, models::PluginPackageFileType type) {
      return [&, archive, type](const fs::path& dest) { commands::extract_archive(archive, dest, type, never); };
    };
    report("extract zip", measure(runs, out, ours(zip, models::PluginPackageFileType::Zip), bsdtar(zip)), 1.25,
           "bsdtar -xf");
    report("extract tar.xz", measure(runs, out, ours(txz, models::PluginPackageFileType::TarXz), bsdtar(txz)),
           1.25, "bsdtar -xf");

    // The copy step over the extracted tree into a fresh install folder.
    const fs::path tree = work / "tree";
    commands::extract_archive(zip, tree, models::PluginPackageFileType::Zip, never);
    DiscardingDesktop desktop;
    AppHandle app = bench_app(work / "home");
    app.desktop = &desktop;
    std::atomic<bool> canceled{false};
    auto copy_ours = [&](const fs::path& dest) {
      auto entries = commands::collect_copy_entries({{tree / "Sample.plugin", dest / "Sample.plugin"}}, dest);
      auto result = commands::copy_entries(app, "sample", "Sample", entries, false, "the OBS plugin folder", canceled);
      if (!std::holds_alternative<commands::CopySessionOutcome>(result)) throw std::runtime_error("copy failed");
    };
    auto copy_cp = [&](const fs::path& dest) {
      fs::create_directories(dest);
      run_tool({"cp", "-a", (tree / "Sample.plugin").string(), (dest / "Sample.plugin").string()});
    };
    report("copy extracted tree", measure(runs, out, copy_ours, copy_cp), 1.30, "cp -a");
  });
}
