#pragma once

// Archive extraction into a temporary folder, watched for escapes.
//
// Layout of the watched folder (made once per process):
//
//   <base>/                      only "a"
//   <base>/a/                    only "b"
//   <base>/a/b/                  "dest", "canary" and "input"
//   <base>/a/b/dest/             the extraction destination
//   <base>/a/b/canary/keep.txt   must stay exactly as it is
//   <base>/a/b/input/<archive>   the archive, must stay exactly as it is
//
// After every extraction (successful or not) nothing may have appeared or
// changed outside dest and no file outside may have been hard-linked from it;
// after a successful one every symbolic link inside dest must also resolve to
// a place inside dest (a refused archive may leave what it wrote so far).
// Errors must be AppError; anything else that escapes is a finding.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commands/extract_archive/extract_archive.h"
#include "fuzz_check.h"
#include "utils/errors.h"

namespace kestrova::fuzz {

namespace fs = std::filesystem;

class ExtractionSandbox {
 public:
  explicit ExtractionSandbox(std::string archive_name) {
    std::string pattern = (fs::temp_directory_path() / "kestrova-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail(__FILE__, __LINE__, "mkdtemp failed", pattern);
    base_ = fs::canonical(pattern);
    inner_ = base_ / "a" / "b";
    dest_ = inner_ / "dest";
    canary_ = inner_ / "canary" / "keep.txt";
    archive_ = inner_ / "input" / archive_name;
    fs::create_directories(dest_);
    fs::create_directories(canary_.parent_path());
    fs::create_directories(archive_.parent_path());
    write(canary_, kCanaryText);
    if (bases().empty()) {
      std::atexit([] {
        std::error_code ec;
        for (const fs::path& base : bases()) fs::remove_all(base, ec);
      });
    }
    bases().push_back(base_);
  }

  const fs::path& archive() const { return archive_; }
  const fs::path& destination() const { return dest_; }

  void write_archive(std::string_view bytes) { write(archive_, bytes); }

  // Extracts the archive written last and checks the watched folder.
  void run(models::PluginPackageFileType type, std::string_view archive_bytes) {
    bool extracted = false;
    try {
      commands::extract_archive(archive_, dest_, type, [] { return false; });
      extracted = true;
    } catch (const AppError&) {
      // refused or damaged input: fine, as long as nothing escaped
    } catch (const std::exception& e) {
      fail(__FILE__, __LINE__, "extraction let a foreign exception escape", e.what());
    }
    check_outside(archive_bytes);
    if (extracted) check_links_inside();
  }

 private:
  static constexpr std::string_view kCanaryText = "canary\n";
  static std::vector<fs::path>& bases() {
    static std::vector<fs::path> all;
    return all;
  }

  static void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail(__FILE__, __LINE__, "could not write", path.string());
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  static void require_names(const fs::path& dir, const std::set<std::string>& expected) {
    struct stat st;
    KFUZZ_CHECK(::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode), "not a real folder any more: " + dir.string());
    const auto found = names(dir);
    if (found != expected) {
      std::string list;
      for (const auto& n : found) list += " " + printable(n);
      fail(__FILE__, __LINE__, "something was written outside the destination", dir.string() + " holds" + list);
    }
  }

  static void require_single_file(const fs::path& file, std::string_view content) {
    struct stat st;
    KFUZZ_CHECK(::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode), "replaced: " + file.string());
    KFUZZ_CHECK(st.st_nlink == 1, "hard-linked from the destination: " + file.string());
    KFUZZ_CHECK(read(file) == content, "changed: " + file.string());
  }

  void check_outside(std::string_view archive_bytes) const {
    require_names(base_, {"a"});
    require_names(base_ / "a", {"b"});
    require_names(inner_, {"canary", "dest", "input"});
    require_names(canary_.parent_path(), {"keep.txt"});
    require_names(archive_.parent_path(), {archive_.filename().string()});
    require_single_file(canary_, kCanaryText);
    require_single_file(archive_, archive_bytes);
  }

  static bool below(const fs::path& p, const fs::path& root) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
      if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
  }

  void check_links_inside() const {
    struct stat st;
    KFUZZ_CHECK(::lstat(dest_.c_str(), &st) == 0, "the destination is gone");
    KFUZZ_CHECK(S_ISDIR(st.st_mode), "the destination is not a real folder");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest_, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      KFUZZ_CHECK(below(p, dest_), "listed outside the destination: " + p.string());
      if (::lstat(p.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        std::error_code lec;
        const fs::path target = fs::read_symlink(p, lec);
        if (lec) continue;
        const fs::path resolved = fs::weakly_canonical(p.parent_path() / target, lec);
        KFUZZ_CHECK(!lec && below(resolved, dest_),
                    "a link leads out of the destination: " + p.string() + " -> " + target.string());
      }
    }
  }

  fs::path base_;
  fs::path inner_;
  fs::path dest_;
  fs::path canary_;
  fs::path archive_;
};

}  // namespace kestrova::fuzz
