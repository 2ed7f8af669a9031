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
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/install_cancellation.h"
#include "commands/install_plugin.h"
#include "lib/app_handle.h"
#include "utils/errors.h"

extern char** environ;

namespace {

using namespace kestrova;
namespace fs = std::filesystem;

struct Rng {
  std::uint64_t s = 0x2545F4914F6CDD1Dull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

std::string noise(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

std::string text_like(Rng& rng, std::size_t size) {
  static const char* words[] = {"source ", "filter ", "scene ", "audio ", "\n", "shader ", "float4 ", "uniform "};
  std::string out;
  while (out.size() < size) out += words[rng.next() % (sizeof(words) / sizeof(*words))];
  out.resize(size);
  return out;
}

void check(archive* a, int r, const char* what) {
  if (r < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

// A plugin bundle: a large binary, three frameworks and a few hundred small
// resources, compressed to about 50 MiB.
std::size_t write_plugin_archive(const fs::path& path) {
  archive* a = archive_write_new();
  check(a, archive_write_set_format_pax_restricted(a), "tar");
  check(a, archive_write_add_filter_xz(a), "xz");
  check(a, archive_write_set_filter_option(a, "xz", "compression-level", "1"), "xz level");
  check(a, archive_write_open_filename(a, path.c_str()), "open");
  archive_entry* e = archive_entry_new();
  std::size_t files = 0;
  Rng rng;
  auto add = [&](const std::string& name, const std::string& data, int mode) {
    archive_entry_clear(e);
    archive_entry_copy_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, static_cast<mode_t>(mode));
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 1700000000, 0);
    check(a, archive_write_header(a, e), "header");
    if (archive_write_data(a, data.data(), data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
    ++files;
  };
  add("Bench.plugin/Contents/MacOS/bench", noise(rng, 20u << 20), 0755);
  for (int i = 0; i < 3; ++i) {
    add("Bench.plugin/Contents/Frameworks/libdep" + std::to_string(i) + ".dylib", noise(rng, 10u << 20), 0755);
  }
  for (int i = 0; i < 400; ++i) {
    add("Bench.plugin/Contents/Resources/data/effects/e" + std::to_string(i) + ".effect",
        text_like(rng, 2048 + rng.next() % 8192), 0644);
  }
  add("Bench.plugin/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>", 0644);
  archive_entry_free(e);
  check(a, archive_write_close(a), "close");
  archive_write_free(a);
  return files;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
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

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  int runs = 5;
  bool keep = false;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
  // Proxies would route the local requests elsewhere.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }

  const fs::path work = base / ("kestrova-bench-install-" + std::to_string(::getpid()));
  fs::create_directories(work);
  ::setenv("TMPDIR", work.c_str(), 1);  // the install workspaces go here too
  int rc = 0;
  try {
    const fs::path archive_path = work / "bench-1.0.0-macos-arm64.tar.xz";
    const std::size_t files = write_plugin_archive(archive_path);
    const std::string archive = read_all(archive_path);
    std::printf("generated a plugin of %zu files; archive %.1f MiB; %d runs each\n", files,
                static_cast<double>(archive.size()) / 1048576.0, runs);

    httplib::Server server;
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
      res.set_content_provider(archive.size(), "application/octet-stream",
                               [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(archive.data() + offset, std::min<std::size_t>(length, 1u << 20));
                                 return true;
                               });
    });
    std::thread serving([&] { server.listen_after_bind(); });
    struct StopServer {
      httplib::Server& server;
      std::thread& thread;
      ~StopServer() {
        server.stop();
        thread.join();
      }
    } stop_server{server, serving};
    for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    DiscardingDesktop desktop;
    AppHandle app;
    app.identifier = "com.kestrova.desktop";
    app.product_name = "Kestrova";
    app.folders = UserFolders::for_home(work / "home", app.identifier);
    app.desktop = &desktop;
    app.hosts.github_api = origin;
    InstallCancellationRegistry registry;
    app.install_registry = &registry;

    const fs::path plugins = app.folders.home / "Library" / "Application Support" / "obs-studio" / "plugins";
    fs::create_directories(plugins);
    {
      const fs::path state = app.folders.config / "state.json";
      fs::create_directories(state.parent_path());
      std::ofstream(state) << R"({"settings":{"obsPath":")" << plugins.parent_path().string()
                           << R"(","setupCompleted":true}})";
    }
    models::PluginCatalogEntry entry;
    entry.id = "bench";
    entry.module_name = "bench";
    entry.name = "Bench";
    entry.version = "1.0.0";
    entry.github_repo = "o/bench";
    const commands::CatalogLoader catalog = [&] { return std::vector<models::PluginCatalogEntry>{entry}; };
    models::InstallRequest request;
    request.plugin_id = "bench";

    const fs::path reference = work / "reference";
    auto fresh = [&] {
      fs::remove_all(plugins);
      fs::create_directories(plugins);
      fs::remove_all(reference);
      fs::create_directories(reference / "x");
      ::sync();
    };
    auto ours = [&] {
      const auto reply = commands::install_plugin(app, registry, request, catalog);
      if (!reply.success) throw std::runtime_error("install failed: " + reply.message);
    };
    auto tools = [&] {
      const fs::path file = reference / "bench.tar.xz";
      run_tool({"curl", "-sS", "-f", "-o", file.string(), asset_url});
      run_tool({"bsdtar", "-xf", file.string(), "-C", (reference / "x").string()});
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
    const double ours_s = median(a);
    const double tools_s = median(b);
    std::printf("%-34s kestrova %7.3f s   %-22s %7.3f s   ratio %.2f (target <= 1.30)\n", "install 50 MiB tar.xz",
                ours_s, "curl + bsdtar + cp -a", tools_s, ours_s / tools_s);
    std::fflush(stdout);
  } catch (const AppError& e) {
    std::fprintf(stderr, "bench_install: %s\n", e.display().c_str());
    rc = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_install: %s\n", e.what());
    rc = 1;
  }
  if (keep) {
    std::printf("kept %s\n", work.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return rc;
}
