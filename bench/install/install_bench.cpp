// A whole install of a ~50 MiB tar.xz OBS plugin from a local fake code host
// (release lookup, download, extraction, planning, copy with backup check,
// verification, state record) beside the sum of `curl -o` + `bsdtar -xf` +
// `cp -a` of the same bytes, in one run.
//
//   build/bin/bench_install [--runs N] [--dir FOLDER] [--keep]
//
// The archive is generated at start in a temporary folder (removed at the end
// unless --keep). Each figure is the median of N runs (default 5); the two
// sides alternate and each run starts from an empty plugin folder.
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/install_plugin/cancellation_registry.h"
#include "commands/install_plugin/install_plugin.h"
#include "common/archive_writer.h"
#include "common/bench_app.h"
#include "common/runs.h"
#include "lib/app_handle.h"

namespace {

using namespace kestrova;
using namespace kestrova::bench;
namespace fs = std::filesystem;

// Builds a plugin archive from generated data, serves it with matching release JSON from a thread
// in this process, then times two ways of putting it into the same plugin folder. One side calls
// install_plugin with an AppHandle whose GitHub address is the local server; the other runs three
// command line tools in sequence. Both fetch the same URL, and the folder is reset outside the
// timed part before each turn. A failure on either side throws, which ends the run with exit code
// 1 instead of a figure.
constexpr const char* kWords[] = {"source ", "filter ", "scene ", "audio ", "\n", "shader ", "float4 ", "uniform "};

// A plugin bundle: a large binary, three frameworks and a few hundred small
// resources, compressed to about 50 MiB.
std::size_t write_plugin_archive(const fs::path& path) {
  archive* a = open_tar_xz(path.c_str());
  // One entry object serves for every file added below, so it is freed only after the last add.
  archive_entry* e = archive_entry_new();
  std::size_t files = 0;
  // A fixed seed gives the same names, sizes and bytes on every start, so figures from separate
  // starts compare.
  Rng rng{0x2545F4914F6CDD1Dull};
  auto add = [&](const std::string& name, const std::string& data, int mode) {
    add_file(a, e, name, data, mode);
    ++files;
  };
  // Noise sets the archive size, since it does not compress: 20 MiB here plus three times 10 MiB
  // below makes the 50 MiB.
  add("Bench.plugin/Contents/MacOS/bench", noise(rng, 20u << 20), 0755);
  for (int i = 0; i < 3; ++i) {
    add("Bench.plugin/Contents/Frameworks/libdep" + std::to_string(i) + ".dylib", noise(rng, 10u << 20), 0755);
  }
  for (int i = 0; i < 400; ++i) {
    // Sizes run from 2048 to 10239 bytes, as the remainder is at most 8191.
    add("Bench.plugin/Contents/Resources/data/effects/e" + std::to_string(i) + ".effect",
        words_text(rng, 2048 + rng.next() % 8192, kWords), 0644);
  }
  add("Bench.plugin/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>", 0644);
  archive_entry_free(e);
  close_archive(a, "close");
  return files;
}

// Gives an empty string when the file cannot be opened.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options{.runs = 5};
  if (!read_run_options(argc, argv, options)) return 2;
  const int runs = options.runs;
  // Proxies would route the local requests elsewhere.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }

  // Declared outside the body below, so the folder is removed only after the server, the app and
  // their files are done with, also when the body throws.
  const ScratchFolder scratch(options, "install");
  const fs::path& work = scratch.path();
  ::setenv("TMPDIR", work.c_str(), 1);  // the install workspaces go here too
  return run_reporting_failure("bench_install", [&] {
    const fs::path archive_path = work / "bench-1.0.0-macos-arm64.tar.xz";
    const std::size_t files = write_plugin_archive(archive_path);
    const std::string archive = read_all(archive_path);
    std::printf("generated a plugin of %zu files; archive %.1f MiB; %d runs each\n", files,
                static_cast<double>(archive.size()) / 1048576.0, runs);

    httplib::Server server;
    // Binding comes before listening because the port is needed for the URLs in the release JSON.
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string asset_url = origin + "/dl/bench-1.0.0-macos-arm64.tar.xz";
    const std::string release =
        R"({"tag_name":"v1.0.0","name":"v1.0.0","html_url":"https://github.com/o/bench/releases/tag/v1.0.0",)"
        R"("published_at":null,"assets":[{"name":"bench-1.0.0-macos-arm64.tar.xz","browser_download_url":")" +
        asset_url + R"(","content_type":"application/x-xz","size":)" + std::to_string(archive.size()) + "}]}";
    server.Get("/repos/o/bench/releases/latest", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(release, "application/json");
    });
    server.Get("/dl/bench-1.0.0-macos-arm64.tar.xz", [&](const httplib::Request&, httplib::Response& res) {
      // Called repeatedly with a growing offset until the whole size is sent, at most 1 MiB a
      // call. The archive is captured by reference and outlives the server.
      res.set_content_provider(archive.size(), "application/octet-stream",
                               [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(archive.data() + offset, std::min<std::size_t>(length, 1u << 20));
                                 return true;
                               });
    });
    std::thread serving([&] { server.listen_after_bind(); });
    // Stops the server on every way out of the body. The stop must come before the join, since the
    // thread returns only once listening ends, and destroying an unjoined thread would terminate
    // the program.
    struct StopServer {
      httplib::Server& server;
      std::thread& thread;
      ~StopServer() {
        server.stop();
        thread.join();
      }
    } stop_server{server, serving};
    for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // Declared before the app, which keeps a pointer to it.
    DiscardingDesktop desktop;
    AppHandle app = bench_app(work / "home");
    app.desktop = &desktop;
    app.hosts.github_api = origin;

    const fs::path plugins = app.folders.home / "Library" / "Application Support" / "obs-studio" / "plugins";
    fs::create_directories(plugins);
    {
      const fs::path state = app.folders.config / "state.json";
      fs::create_directories(state.parent_path());
      // The temporary stream closes at the end of this statement, so the state is on disk before
      // the first install. The path stored is the obs-studio folder, one level above plugins.
      std::ofstream(state) << R"({"settings":{"obsPath":")" << plugins.parent_path().string()
                           << R"(","setupCompleted":true}})";
    }
    models::PluginCatalogEntry entry;
    entry.id = "bench";
    entry.module_name = "bench";
    entry.name = "Bench";
    entry.version = "1.0.0";
    entry.github_repo = "o/bench";
    const kestrova::catalog::CatalogLoader catalog = [&] { return std::vector<models::PluginCatalogEntry>{entry}; };
    models::InstallRequest request;
    request.plugin_id = "bench";

    const fs::path reference = work / "reference";
    // Besides emptying both targets, the sync writes out what the previous side left in memory, so
    // that its disk work is not charged to the next one.
    auto fresh = [&] {
      fs::remove_all(plugins);
      fs::create_directories(plugins);
      fs::remove_all(reference);
      fs::create_directories(reference / "x");
      ::sync();
    };
    auto ours = [&] {
      const auto reply = commands::install_plugin(app, app.install_registry, request, catalog);
      if (!reply.success) throw std::runtime_error("install failed: " + reply.message);
    };
    auto tools = [&] {
      const fs::path file = reference / "bench.tar.xz";
      run_tool({"curl", "-sS", "-f", "-o", file.string(), asset_url});
      run_tool({"bsdtar", "-xf", file.string(), "-C", (reference / "x").string()});
      // The target must not exist yet: cp would otherwise place the bundle inside it.
      run_tool({"cp", "-a", (reference / "x" / "Bench.plugin").string(), (plugins / "Bench.plugin").string()});
    };

    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
      fresh();
      a.push_back(seconds_of(ours));
      fresh();
      b.push_back(seconds_of(tools));
    }
    fresh();
    // The option reader raises the run count to at least 1, so neither list is empty here.
    const double ours_s = median(a);
    const double tools_s = median(b);
    // A ratio above 1 means the install took longer than the tools: 6 s against 5 s prints 1.20.
    // The target is only printed and does not affect the exit code.
    std::printf("%-34s kestrova %7.3f s   %-22s %7.3f s   ratio %.2f (target <= 1.30)\n", "install 50 MiB tar.xz",
                ours_s, "curl + bsdtar + cp -a", tools_s, ours_s / tools_s);
    std::fflush(stdout);
  });
}
