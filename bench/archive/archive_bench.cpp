// Extraction of a ~100 MiB ZIP and a ~100 MiB tar.xz (thousands of small
// files and a few large ones) beside `bsdtar -xf` of the same archives, and
// the copy step beside `cp -a`, all in one run: over the extracted tree
// (4,004 files) and over a tree of 100,000 tiny files, each with the peak
// memory of a process that does nothing but that copy.
//
//   build/bin/bench_archive [--runs N] [--dir FOLDER] [--keep] [--copy-only]
//   build/bin/bench_archive --copy-once TREE DEST   (one copy, for /usr/bin/time -v)
//
// The data are generated at start in a temporary folder (removed at the end
// unless --keep). Each measurement is the median of N runs (default 7); the two
// sides alternate, and every run writes into a folder that does not exist yet.
// The copy step's progress events are serialised and handed to another
// thread, as the desktop shell hands them to the UI thread.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/extract_archive/extract_archive.h"
#include "commands/install_plugin/copy.h"
#include "common/archive_writer.h"
#include "common/bench_app.h"
#include "common/runs.h"
#include "lib/app_handle.h"

namespace {

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;

constexpr std::size_t kSmallFiles = 4000;
constexpr std::size_t kTinyFiles = 100000;
constexpr std::size_t kTinyFolders = 1000;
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
  archive* txz = txz_path.empty() ? nullptr : open_tar_xz(txz_path.c_str());
  archive_entry* e = archive_entry_new();
  Totals totals;
  Rng rng;
  auto add = [&](const std::string& name, const std::string& data, int mode) {
    for (archive* a : {zip, txz}) {
      if (a) add_file(a, e, name, data, mode);
    }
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
  if (txz) close_archive(txz, "close tar.xz");
  return totals;
}

// 100,000 files of 1 to 256 bytes in 1,000 folders, below Sample.plugin.
void write_tiny_tree(const fs::path& root) {
  Rng rng;
  for (std::size_t f = 0; f < kTinyFolders; ++f) {
    const fs::path folder = root / "Sample.plugin/Contents/Resources/data" / ("set" + std::to_string(f % 40)) /
                            ("group" + std::to_string(f));
    fs::create_directories(folder);
    for (std::size_t i = f; i < kTinyFiles; i += kTinyFolders) {
      const std::string data = words_text(rng, 1 + rng.next() % 256, kWords);
      const fs::path file = folder / ("file" + std::to_string(i) + ".txt");
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::close(fd) != 0) {
        throw std::runtime_error("cannot write " + file.string());
      }
    }
  }
}

// The program's copy step over tree/Sample.plugin into dest/Sample.plugin,
// with dest as the install root, as an install runs it.
void copy_with_the_program(const AppHandle& app, QueuedDesktop& desktop, const fs::path& tree, const fs::path& dest) {
  static const std::atomic<bool> never_canceled{false};
  auto entries = commands::collect_copy_list({{tree / "Sample.plugin", dest / "Sample.plugin"}}, dest);
  auto result = commands::copy_entries(app, "sample", "Sample", entries, false, "the OBS plugin folder", never_canceled);
  if (!std::holds_alternative<commands::CopySessionOutcome>(result)) throw std::runtime_error("copy failed");
  desktop.delivered();
}

AppHandle copy_app(const fs::path& home, QueuedDesktop& desktop) {
  AppHandle app = bench_app(home);
  app.desktop = &desktop;
  return app;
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

// The copy of one tree beside cp -a, in time and in peak memory (each side
// in a process of its own that does nothing else).
void compare_copies(const char* what, const char* memory_what, const char* memory_target, int runs,
                    const fs::path& self, const fs::path& work, const fs::path& tree) {
  const fs::path out = work / "out";
  QueuedDesktop desktop;
  const AppHandle app = copy_app(work / "home", desktop);
  auto ours = [&](const fs::path& dest) { copy_with_the_program(app, desktop, tree, dest); };
  auto cp = [&](const fs::path& dest) {
    fs::create_directories(dest);
    run_tool({"cp", "-a", (tree / "Sample.plugin").string(), (dest / "Sample.plugin").string()});
  };
  report(what, measure(runs, out, ours, cp), 1.10, "cp -a");

  fresh(out);
  const long our_kib = peak_memory_kib_of({self.string(), "--copy-once", tree.string(), out.string()}, work);
  fresh(out);
  fs::create_directories(out);
  const long cp_kib =
      peak_memory_kib_of({"cp", "-a", (tree / "Sample.plugin").string(), (out / "Sample.plugin").string()}, work);
  fresh(out);
  std::printf("%-34s kestrova %7.1f MiB   cp -a      %7.1f MiB%s\n", memory_what, our_kib / 1024.0,
              cp_kib / 1024.0, memory_target);
  std::fflush(stdout);
}

// --copy-once TREE DEST: one copy step and nothing else, so that the peak
// memory of the process is the copy's.
int copy_once(const fs::path& tree, const fs::path& dest) {
  const ScratchFolder home("kestrova-bench-copy-home");
  QueuedDesktop desktop;
  fs::create_directories(dest);
  copy_with_the_program(copy_app(home.path(), desktop), desktop, tree, dest);
  return 0;
}

fs::path own_executable(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute(argv0) : self;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--copy-once") {
    return run_reporting_failure("bench_archive", [&] { copy_once(argv[2], argv[3]); });
  }
  bool copy_only = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--copy-only") {
      copy_only = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  RunOptions options{.runs = 7};
  if (!read_run_options(static_cast<int>(args.size()), args.data(), options)) return 2;
  const int runs = options.runs;
  const fs::path self = own_executable(argv[0]);
  const ScratchFolder scratch(options, "archive");
  const fs::path& work = scratch.path();
  return run_reporting_failure("bench_archive", [&] {
    const fs::path zip = work / "package.zip";
    const fs::path txz = work / "package.tar.xz";
    Totals totals = write_archives(zip, copy_only ? fs::path() : txz);
    std::printf("generated %zu files, %.1f MiB; package.zip %.1f MiB; %d runs each\n", totals.files,
                totals.bytes / 1048576.0, fs::file_size(zip) / 1048576.0, runs);

    const fs::path out = work / "out";
    const commands::ExtractCancelCheck never = [] { return false; };
    if (!copy_only) {
      std::printf("package.tar.xz %.1f MiB\n", fs::file_size(txz) / 1048576.0);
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
    }

    // The copy step over the extracted tree, then over 100,000 tiny files.
    const fs::path tree = work / "tree";
    commands::extract_archive(zip, tree, models::PluginPackageFileType::Zip, never);
    compare_copies("copy extracted tree (4,004 files)", "peak memory, 4,004 files", "", runs, self, work, tree);
    fs::remove_all(tree);
    const fs::path tiny = work / "tiny";
    write_tiny_tree(tiny);
    compare_copies("copy 100,000 tiny files", "peak memory, 100,000 files", "   (target <= 32 MiB)", runs, self, work,
                   tiny);
  });
}
