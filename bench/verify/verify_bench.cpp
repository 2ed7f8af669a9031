// Signature verification of a 100 MiB update bundle with the program's
// minisign reader beside `minisign -V` of the same file, in one run.
//
//   build/bin/bench_verify [--runs N] [--size MIB] [--dir FOLDER] [--keep]
//
// At start the bundle is generated in a temporary folder (removed at the end
// unless --keep), and a key pair without a password and a prehashed
// signature are made with the minisign program. Each side then runs N times
// (default 9), alternating, after one warm-up run each:
//   minisign     `minisign -V -q -p <key> -x <sig> -m <bundle>` as a process;
//   file mapped  the key and the signature read and decoded, the bundle
//                mapped into memory and verified: the same work as minisign's
//                and the figure the target applies to (<= 1.20x);
//   file read in the same with the bundle copied into a new buffer first;
//   bytes held   the verification alone over bytes already in memory, which
//                is what the download does with the body it received.
// Prints the medians and each ratio to minisign.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "minisign/minisign.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ms = kestrova::minisign;

constexpr double kTarget = 1.20;

// Runs a program found on PATH with its output discarded; throws when it
// cannot start or does not exit with 0.
void run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed for " + args[0]);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + p.string());
  std::vector<std::uint8_t> out(fs::file_size(p));
  const std::size_t n = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  if (n != out.size()) throw std::runtime_error("short read of " + p.string());
  return out;
}

// The file mapped read-only for as long as the object lives.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + p.string());
    size_ = fs::file_size(p);
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) throw std::runtime_error("cannot map " + p.string());
    data_ = static_cast<const std::uint8_t*>(at);
  }
  ~MappedFile() { ::munmap(const_cast<std::uint8_t*>(data_), size_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

std::string read_text(const fs::path& p) {
  const auto bytes = read_bytes(p);
  return std::string(bytes.begin(), bytes.end());
}

// Noise, so that nothing about the data helps either side.
void write_bundle(const fs::path& p, std::size_t size) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + p.string());
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < size;) {
    for (auto& v : block) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      v = s;
    }
    const std::size_t n = std::min(size - written, block.size() * sizeof(std::uint64_t));
    if (std::fwrite(block.data(), 1, n, f) != n) throw std::runtime_error("cannot write " + p.string());
    written += n;
  }
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + p.string());
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::size_t size_mib = 100;
  bool keep = false;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--size" && i + 1 < argc) {
      size_mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--size MIB] [--dir FOLDER] [--keep]\n", argv[0]);
      return 2;
    }
  }

  const fs::path work = base / ("kestrova-bench-verify-" + std::to_string(::getpid()));
  fs::create_directories(work);
  int rc = 0;
  try {
    const fs::path bundle = work / "Kestrova.app.tar.gz";
    const fs::path pub = work / "bench.pub";
    const fs::path key = work / "bench.key";
    const fs::path sig = work / "Kestrova.app.tar.gz.minisig";
    write_bundle(bundle, size_mib << 20);
    run_tool({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()});
    run_tool({"minisign", "-S", "-s", key.string(), "-x", sig.string(), "-m", bundle.string()});

    // Both sides must accept the signature, and ours must refuse a changed byte.
    const auto signature = ms::Signature::decode(read_text(sig));
    if (signature.algorithm != ms::Algorithm::Prehashed)
      throw std::runtime_error("minisign made a legacy signature; a prehashed one was expected");
    const auto public_key = ms::PublicKey::decode(read_text(pub));
    std::vector<std::uint8_t> data = read_bytes(bundle);
    ms::verify(public_key, signature, data);
    data[data.size() / 2] ^= 1;
    try {
      ms::verify(public_key, signature, data);
      throw std::runtime_error("a changed bundle verified");
    } catch (const ms::Error&) {
    }
    data[data.size() / 2] ^= 1;

    // The key and the signature are decoded from their files on every run,
    // as minisign does.
    auto ours_mapped = [&] {
      const auto k = ms::PublicKey::decode(read_text(pub));
      const auto s = ms::Signature::decode(read_text(sig));
      const MappedFile file(bundle);
      ms::verify(k, s, file.bytes());
    };
    auto ours_copied = [&] {
      const auto k = ms::PublicKey::decode(read_text(pub));
      const auto s = ms::Signature::decode(read_text(sig));
      ms::verify(k, s, read_bytes(bundle));
    };
    auto in_memory = [&] { ms::verify(public_key, signature, data); };
    auto reference = [&] {
      run_tool({"minisign", "-V", "-q", "-p", pub.string(), "-x", sig.string(), "-m", bundle.string()});
    };

    ours_mapped();
    ours_copied();
    reference();
    std::vector<double> mapped, copied, memory, minisign;
    for (int i = 0; i < runs; ++i) {
      mapped.push_back(seconds_of(ours_mapped));
      minisign.push_back(seconds_of(reference));
      copied.push_back(seconds_of(ours_copied));
      memory.push_back(seconds_of(in_memory));
    }
    const double reference_s = median(minisign);
    const double ratio = median(mapped) / reference_s;
    std::printf("bundle %zu MiB, prehashed signature, %d runs each (medians)\n", size_mib, runs);
    std::printf("  minisign -V                                %8.1f ms\n", reference_s * 1e3);
    std::printf("  kestrova::minisign, file mapped + verify   %8.1f ms  ratio %.2f\n", median(mapped) * 1e3, ratio);
    std::printf("  kestrova::minisign, file read in + verify  %8.1f ms  ratio %.2f\n", median(copied) * 1e3,
                median(copied) / reference_s);
    std::printf("  kestrova::minisign, verify of bytes held   %8.1f ms  ratio %.2f\n", median(memory) * 1e3,
                median(memory) / reference_s);
    std::printf("  target: file mapped + verify within %.2fx of minisign -V: %s\n", kTarget,
                ratio <= kTarget ? "met" : "missed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_verify: %s\n", e.what());
    rc = 1;
  }
  if (!keep) {
    std::error_code ec;
    fs::remove_all(work, ec);
  } else {
    std::printf("files kept in %s\n", work.c_str());
  }
  return rc;
}
