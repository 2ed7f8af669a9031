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
//   quellan      `quellan --root <folder> --pubkey <key>` as a process over
//                the same bundle, its key and signature wrapped as quellan
//                reads them: the release check as it is run, and the figure
//                the target applies to (<= 1.20x);
//   file mapped  in this process, the key and the signature read and
//                decoded, the bundle mapped into memory and verified;
//   file read in the same with the bundle copied into a new buffer first;
//   bytes held   the verification alone over bytes already in memory, which
//                is what the download does with the body it received.
// Prints the medians and each ratio to minisign.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sodium.h>

#include "common/runs.h"
#include "minisign/minisign.h"

namespace {

namespace fs = std::filesystem;
namespace ms = kestrova::minisign;
using namespace kestrova::bench;

constexpr double kTarget = 1.20;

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

// `text` in standard Base64 with padding, on one line and a line feed.
std::string wrapped(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the encoder's closing NUL
  return out + "\n";
}

void write_text(const fs::path& p, const std::string& text) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    throw std::runtime_error("cannot write " + p.string());
  }
}

std::string read_text(const fs::path& p) {
  const auto bytes = read_bytes(p);
  return std::string(bytes.begin(), bytes.end());
}

// Noise, so that nothing about the data helps either side.
void write_bundle(const fs::path& p, std::size_t size) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + p.string());
  std::vector<std::uint64_t> block(1 << 17);
  Rng rng;
  for (std::size_t written = 0; written < size;) {
    for (auto& v : block) v = rng.next();
    const std::size_t n = std::min(size - written, block.size() * sizeof(std::uint64_t));
    if (std::fwrite(block.data(), 1, n, f) != n) throw std::runtime_error("cannot write " + p.string());
    written += n;
  }
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options{.runs = 9};
  int size_option = 100;
  if (!read_run_options(argc, argv, options, {{"--size", "MIB", &size_option}})) return 2;
  const int runs = options.runs;
  const std::size_t size_mib = static_cast<std::size_t>(size_option);

  const ScratchFolder scratch(options, "verify");
  const fs::path& work = scratch.path();
  return run_reporting_failure("bench_verify", [&] {
    const fs::path bundles = work / "bundles";
    fs::create_directories(bundles);
    const fs::path bundle = bundles / "Kestrova.app.tar.gz";
    const fs::path pub = work / "bench.pub";
    const fs::path key = work / "bench.key";
    const fs::path sig = work / "Kestrova.app.tar.gz.minisig";
    write_bundle(bundle, size_mib << 20);
    run_tool({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()}, ToolOutput::Discarded);
    run_tool({"minisign", "-S", "-s", key.string(), "-x", sig.string(), "-m", bundle.string()},
             ToolOutput::Discarded);

    // quellan reads the key and the signature wrapped, the signature beside the bundle.
    const fs::path wrapped_pub = work / "bench.pub.key";
    write_text(wrapped_pub, wrapped(read_text(pub)));
    write_text(bundles / "Kestrova.app.tar.gz.sig", wrapped(read_text(sig)));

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
    auto quellan = [&] {
      run_tool({KESTROVA_QUELLAN_BINARY, "--root", bundles.string(), "--pubkey", wrapped_pub.string()},
               ToolOutput::Discarded);
    };
    auto reference = [&] {
      run_tool({"minisign", "-V", "-q", "-p", pub.string(), "-x", sig.string(), "-m", bundle.string()},
               ToolOutput::Discarded);
    };

    ours_mapped();
    ours_copied();
    quellan();
    reference();
    std::vector<double> tool, mapped, copied, memory, minisign;
    for (int i = 0; i < runs; ++i) {
      tool.push_back(seconds_of(quellan));
      minisign.push_back(seconds_of(reference));
      mapped.push_back(seconds_of(ours_mapped));
      copied.push_back(seconds_of(ours_copied));
      memory.push_back(seconds_of(in_memory));
    }
    const double reference_s = median(minisign);
    const double ratio = median(tool) / reference_s;
    std::printf("bundle %zu MiB, prehashed signature, %d runs each (medians)\n", size_mib, runs);
    std::printf("  minisign -V                                %8.1f ms\n", reference_s * 1e3);
    std::printf("  quellan (process)                          %8.1f ms  ratio %.2f\n", median(tool) * 1e3, ratio);
    std::printf("  kestrova::minisign, file mapped + verify   %8.1f ms  ratio %.2f\n", median(mapped) * 1e3,
                median(mapped) / reference_s);
    std::printf("  kestrova::minisign, file read in + verify  %8.1f ms  ratio %.2f\n", median(copied) * 1e3,
                median(copied) / reference_s);
    std::printf("  kestrova::minisign, verify of bytes held   %8.1f ms  ratio %.2f\n", median(memory) * 1e3,
                median(memory) / reference_s);
    std::printf("  target: quellan within %.2fx of minisign -V: %s\n", kTarget,
                ratio <= kTarget ? "met" : "missed");
  });
}
