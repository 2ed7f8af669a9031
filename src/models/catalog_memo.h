#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "models/plugin.h"

namespace kestrova::models {

// A value derived from a catalog, kept for the catalogs that follow. The
// catalog is built into the program, so each call gives an equal one: the
// value derived from the last catalog is used again while the catalog given
// equals that one, and derived anew (and kept instead) when it does not.
// Safe to use from several threads; the value handed out stays alive for as
// long as its holder keeps it, whatever is kept after it.
//
//   static CatalogMemo<Index> memo;
//   std::shared_ptr<const Index> index = memo.get(catalog, [](const auto& c) { return Index(c); });
template <class Derived>
class CatalogMemo {
 public:
  template <class Make>
  std::shared_ptr<const Derived> get(const std::vector<PluginCatalogEntry>& catalog, Make&& make) {
    std::shared_ptr<const Kept> kept;
    {
      const std::lock_guard lock(mutex_);
      kept = last_;
    }
    if (!kept || kept->catalog != catalog) {
      kept = std::make_shared<const Kept>(Kept{catalog, std::forward<Make>(make)(catalog)});
      const std::lock_guard lock(mutex_);
      last_ = kept;
    }
    return std::shared_ptr<const Derived>(kept, &kept->derived);
  }

 private:
  struct Kept {
    std::vector<PluginCatalogEntry> catalog;  // the catalog `derived` came from
    Derived derived;
  };
  std::mutex mutex_;
  std::shared_ptr<const Kept> last_;
};

}  // namespace kestrova::models
