#pragma once

// Builds small unpacked-archive trees in a temporary folder for the planner
// tests, and turns plans back into texts relative to that folder.

#include <algorithm>
#include <filesystem>
#include <string>
#include <ostream>
#include <tuple>
#include <vector>

#include "commands/install_plugin/plan.h"
#include "models/plugin.h"
#include "models/state.h"
#include "support/test_support.h"

namespace kestrova::plan_testing {

namespace fs = std::filesystem;
namespace cmd = commands;
using testing::TempDir;

// "a/b/" makes a folder, anything else a small file (with its parents).
inline void make_tree(const fs::path& root, const std::vector<std::string>& paths) {
  fs::create_directories(root);
  for (const auto& p : paths) {
    if (!p.empty() && p.back() == '/') {
      fs::create_directories(root / p);
    } else {
      testing::write_file(root / p, "content of " + p);
    }
  }
}

inline void make_executable(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
}

inline models::PluginCatalogEntry plugin_entry() {
  models::PluginCatalogEntry e;
  e.id = "my-plugin";
  e.module_name = "myplugin";
  e.name = "My Plugin";
  e.version = "1.0.0";
  return e;
}

inline std::string relative_text(const fs::path& p, const fs::path& base) {
  return p.lexically_relative(base).generic_string();
}

// A review item with its source written relative to the test tree.
struct Review {
  std::string source;
  std::string destination;
  std::string reason;
  bool operator==(const Review&) const = default;
  bool operator<(const Review& o) const {
    return std::tie(source, destination, reason) < std::tie(o.source, o.destination, o.reason);
  }
};

inline std::vector<Review> reviews_of(const models::InstallReviewPlan& plan, const fs::path& base) {
  std::vector<Review> out;
  for (const auto& item : plan.items) {
    out.push_back({relative_text(item.source_path, base), item.proposed_destination, item.reason});
  }
  return out;
}

template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

inline std::ostream& operator<<(std::ostream& os, const Review& r) {
  return os << "{" << r.source << " -> " << r.destination << " : " << r.reason << "}";
}

}  // namespace kestrova::plan_testing
