#pragma once

// What the stand-alone benchmarks share: generated data, timing, the tools
// they are measured against, their command line and their scratch folder.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace kestrova::bench {

// xorshift64: the same bytes on every run, cheap enough not to matter.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Noise, which does not compress.
inline std::string noise(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng.next();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// Text-like data (compresses a few times): words drawn from `words`.
inline std::string words_text(Rng& rng, std::size_t size, std::span<const char* const> words) {
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) out += words[rng.next() % words.size()];
  out.resize(size);
  return out;
}

inline double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value; the mean of the two middle ones for an even count.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

enum class ToolOutput { Shown, Discarded };

// Runs a program found on PATH and waits for it; throws when it cannot start
// or does not exit with 0.
inline void run_tool(const std::vector<std::string>& args, ToolOutput output = ToolOutput::Shown) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == ToolOutput::Discarded) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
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

// Runs a program with its output discarded under `/usr/bin/time` (GNU time,
// whose own process is small enough not to count) and returns the program's
// peak resident memory in KiB; throws when it does not exit with 0.
inline long peak_memory_kib_of(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  const std::filesystem::path report = scratch / "peak-memory.txt";
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
  timed.insert(timed.end(), args.begin(), args.end());
  run_tool(timed, ToolOutput::Discarded);
  std::FILE* f = std::fopen(report.c_str(), "r");
  long kib = -1;
  if (!f || std::fscanf(f, "%ld", &kib) != 1) {
    if (f) std::fclose(f);
    throw std::runtime_error("no peak memory reported by /usr/bin/time");
  }
  std::fclose(f);
  std::filesystem::remove(report);
  return kib;
}

// The command line every stand-alone benchmark takes.
struct RunOptions {
  int runs = 1;
  bool keep = false;
  std::filesystem::path base = std::filesystem::temp_directory_path();
};

// A further whole-number option of one benchmark (at least 1).
struct NumberOption {
  const char* flag;  // "--size"
  const char* word;  // "MIB", for the usage line
  int* value;
};

// Reads [--runs N] [extras] [--dir FOLDER] [--keep] into `options`; on
// anything else prints the usage line and returns false.
inline bool read_run_options(int argc, char** argv, RunOptions& options,
                             std::initializer_list<NumberOption> extras = {}) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      options.runs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (arg == "--keep") {
      options.keep = true;
      continue;
    }
    if (arg == "--dir" && has_value) {
      options.base = argv[++i];
      continue;
    }
    const auto extra = std::find_if(extras.begin(), extras.end(), [&](const NumberOption& o) { return arg == o.flag; });
    if (extra != extras.end() && has_value) {
      *extra->value = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    std::string usage = "[--runs N]";
    for (const NumberOption& o : extras) usage += std::string(" [") + o.flag + " " + o.word + "]";
    std::fprintf(stderr, "usage: %s %s [--dir FOLDER] [--keep]\n", argv[0], usage.c_str());
    return false;
  }
  return true;
}

// A folder made at once and removed with all in it when the object goes,
// unless it is to be kept.
class ScratchFolder {
 public:
  // <base>/kestrova-bench-<name>-<pid>, kept when the options say so.
  ScratchFolder(const RunOptions& options, const std::string& name)
      : path_(options.base / ("kestrova-bench-" + name + "-" + std::to_string(::getpid()))), keep_(options.keep) {
    std::filesystem::create_directories(path_);
  }
  // A new folder <prefix>-XXXXXX below the system's temporary folder.
  explicit ScratchFolder(const std::string& prefix) : keep_(false) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    if (keep_) {
      std::printf("kept %s\n", path_.c_str());
    } else {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool keep_;
};

// Runs the benchmark's body; a failure is printed as "<program>: <text>" and
// gives the exit code 1.
inline int run_reporting_failure(const char* program, const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
}

}  // namespace kestrova::bench
