// Extraction of a ~100 MiB ZIP and a ~100 MiB tar.xz (thousands of small
// files and a few large ones) beside `bsdtar -xf` of the same archives, and
// the copy step over the extracted tree beside `cp -a`, all in one run.
//
//   build/bin/bench_archive [--runs N] [--dir FOLDER] [--keep]
//
// The archives are generated at start in a temporary folder (removed at the
// end unless --keep). Each measurement is the median of N runs (default 7); the two sides
// alternate, and every run writes into a folder that does not exist yet.
#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/extract_archive.h"
#include "commands/install_copy.h"
#include "lib/app_handle.h"
#include "utils/errors.h"

extern char** environ;

namespace {

using namespace kestrova;
namespace fs = std::filesystem;

constexpr std::size_t kSmallFiles = 4000;
constexpr std::size_t kLargeFiles = 4;
constexpr std::size_t kLargeSize = 20u << 20;

struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Text-like data (compresses a few times) for small files, noise for large.
std::string small_content(Rng& rng, std::size_t size) {
  static const char* words[] = {"obs ", "plugin ", "source ", "filter ", "scene ", "audio ", "video ",
                                "frame ", "render ", "module ", "\n", "config ", "0x1f ", "texture "};
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) out += words[rng.next() % (sizeof(words) / sizeof(*words))];
  out.resize(size);
  return out;
}

std::string noise(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

void check(archive* a, int r, const char* what) {
  if (r < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

struct Totals {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

// Writes the same generated tree into a ZIP and a tar.xz.
Totals write_archives(const fs::path& zip_path, const fs::path& txz_path) {
  archive* zip = archive_write_new();
  archive* txz = archive_write_new();
  check(zip, archive_write_set_format_zip(zip), "zip");
  check(txz, archive_write_set_format_pax_restricted(txz), "tar");
  check(txz, archive_write_add_filter_xz(txz), "xz");
  check(txz, archive_write_set_filter_option(txz, "xz", "compression-level", "1"), "xz level");
  check(zip, archive_write_open_filename(zip, zip_path.c_str()), "open zip");
  check(txz, archive_write_open_filename(txz, txz_path.c_str()), "open tar.xz");
  archive_entry* e = archive_entry_new();
  Totals totals;
  Rng rng;
  auto add = [&](const std::string& name, const std::string& data, int mode) {
    for (archive* a : {zip, txz}) {
      archive_entry_clear(e);
      archive_entry_copy_pathname(e, name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, static_cast<mode_t>(mode));
      archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
      archive_entry_set_mtime(e, 1700000000, 0);
      check(a, archive_write_header(a, e), "header");
      if (archive_write_data(a, data.data(), data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
    }
    ++totals.files;
    totals.bytes += data.size();
  };
  for (std::size_t i = 0; i < kSmallFiles; ++i) {
    std::string name = "Sample.plugin/Contents/Resources/data/set" + std::to_string(i % 40) + "/group" +
                       std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt";
    add(name, small_content(rng, 1024 + rng.next() % (24 * 1024)), 0644);
  }
  for (std::size_t i = 0; i < kLargeFiles; ++i) {
    add("Sample.plugin/Contents/MacOS/lib" + std::to_string(i) + ".dylib", noise(rng, kLargeSize), 0755);
  }
  archive_entry_free(e);
  check(zip, archive_write_close(zip), "close zip");
  check(txz, archive_write_close(txz), "close tar.xz");
  archive_write_free(zip);
  archive_write_free(txz);
  return totals;
}

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed");
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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

// Events go nowhere, but each one is still built and serialised.
class DiscardingDesktop final : public Desktop {
 public:
  void emit_event(std::string_view, std::string payload) override { bytes += payload.size(); }
  std::optional<fs::path> choose_folder() override { return std::nullopt; }
  void open_with_system(const std::string&) override {}
  void exit(int) override {}
  std::size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  bool keep = false;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--dir FOLDER] [--keep]\n", argv[0]);
      return 2;
    }
  }
  const fs::path work = base / ("kestrova-bench-archive-" + std::to_string(::getpid()));
  fs::create_directories(work);
  int rc = 0;
  try {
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
    AppHandle app;
    app.identifier = "com.kestrova.desktop";
    app.folders = UserFolders::for_home(work / "home", app.identifier);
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
  } catch (const AppError& e) {
    std::fprintf(stderr, "bench_archive: %s\n", e.display().c_str());
    rc = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_archive: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  if (keep) {
    std::printf("kept %s\n", work.c_str());
  } else {
    fs::remove_all(work, ec);
  }
  return rc;
}
