// Download throughput of the HTTP layer beside the curl command line.
//
// A child process serves one body (256 MiB by default) from 127.0.0.1; the
// benchmark downloads it to disk with the HTTP layer (64 KiB reads written to
// a file, the way an install streams a package) and with `curl -o`, taking
// turns, several rounds. It prints the best throughput of each, their ratio
// and the peak resident memory of this process (getrusage) before, after the
// first and after the last download.
//
//   bench_download [--mib N] [--rounds N] [--dir PATH]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/http.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 64 * 1024;

long peak_rss_kib(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_maxrss;
}

// Serves GET /blob with `size` bytes in a forked child; returns its pid and
// writes the port through `port`.
pid_t start_server(std::uint64_t size, int& port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    static std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    httplib::Server server;
    server.Get("/blob", [size](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 const size_t at = offset % block.size();
                                 const size_t n = std::min(length, block.size() - at);
                                 return sink.write(block.data() + at, n);
                               });
    });
    const int p = server.bind_to_any_port("127.0.0.1");
    if (write(fds[1], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) _exit(1);
    close(fds[1]);
    server.listen_after_bind();
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
  close(fds[0]);
  return pid;
}

double layer_download(const std::string& url, const fs::path& dest, std::uint64_t expected) {
  const auto t0 = Clock::now();
  kestrova::http::Client client({.user_agent = "kestrova/0.1"});
  kestrova::http::Response res = client.get(url);
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + dest.string());
  std::vector<char> buf(kChunk);
  std::uint64_t total = 0;
  while (std::size_t n = res.read(buf.data(), buf.size())) {
    for (std::size_t off = 0; off < n;) {
      const ssize_t w = ::write(fd, buf.data() + off, n - off);
      if (w < 0) throw std::runtime_error("write failed");
      off += static_cast<std::size_t>(w);
    }
    total += n;
  }
  ::close(fd);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (total != expected) throw std::runtime_error("layer received " + std::to_string(total) + " bytes");
  return secs;
}

double curl_download(const std::string& url, const fs::path& dest, std::uint64_t expected) {
  std::vector<std::string> args = {"curl", "-s", "-S", "-f", "-o", dest.string(), url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start curl");
  int status = 0;
  waitpid(pid, &status, 0);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  if (fs::file_size(dest) != expected) throw std::runtime_error("curl wrote a short file");
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 256;
  int rounds = 5;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mib") mib = std::stoull(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
    else if (flag == "--dir") dir = argv[i + 1];
  }
  // No proxy between the benchmark and its own server.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);

  const std::uint64_t size = mib << 20;
  int port = 0;
  const pid_t server = start_server(size, port);
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "could not start the local server\n");
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/blob";
  const fs::path dest_layer = dir / "kestrova-bench-layer.bin";
  const fs::path dest_curl = dir / "kestrova-bench-curl.bin";

  const long rss_before = peak_rss_kib(RUSAGE_SELF);
  long rss_first = 0;
  double best_layer = 1e30, best_curl = 1e30;
  int code = 0;
  try {
    for (int r = 0; r < rounds; ++r) {
      // Alternate which goes first, so neither always meets a warmer cache.
      double l = 0, c = 0;
      if (r % 2 == 1) c = curl_download(url, dest_curl, size);
      l = layer_download(url, dest_layer, size);
      if (r == 0) rss_first = peak_rss_kib(RUSAGE_SELF);
      if (r % 2 == 0) c = curl_download(url, dest_curl, size);
      best_layer = std::min(best_layer, l);
      best_curl = std::min(best_curl, c);
      std::printf("round %d: layer %.3f s, curl %.3f s\n", r + 1, l, c);
    }
    const double mib_d = static_cast<double>(mib);
    std::printf("body: %llu MiB from %s, %d rounds, best of each\n",
                static_cast<unsigned long long>(mib), url.c_str(), rounds);
    std::printf("layer: %.0f MiB/s\n", mib_d / best_layer);
    std::printf("curl:  %.0f MiB/s\n", mib_d / best_curl);
    std::printf("ratio: %.2fx curl (target >= 0.90x)\n", best_curl / best_layer);
    // A flat figure from the first download to the last shows that memory
    // does not grow with the amount transferred.
    std::printf("peak RSS: %ld KiB before downloading, %ld KiB after the first download, %ld KiB after all\n",
                rss_before, rss_first, peak_rss_kib(RUSAGE_SELF));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    code = 1;
  }
  std::error_code ec;
  fs::remove(dest_layer, ec);
  fs::remove(dest_curl, ec);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return code;
}
