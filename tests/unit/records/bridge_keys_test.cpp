// The records that cross the script bridge are described twice: by their
// layout tables here and by the page's interfaces in ui/src/lib/types.ts.
// This test reads the page's file with the TypeScript compiler (through
// tests/scripts/ts_interface_keys.mjs) and holds both descriptions to the
// same keys, so that neither side can gain, lose or rename a key alone.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/analytics/analytics.h"
#include "commands/install_plugin/cancel.h"
#include "models/plugin.h"
#include "models/state.h"
#include "models/support.h"
#include "utils/json_schema.h"

namespace kestrova {
namespace {

struct BridgeRecord {
  const json::RecordSpec& spec;
  std::string ts_interface;
};

template <class T>
BridgeRecord record(std::string ts_interface) {
  return {describe(json::Tag<T>{}), std::move(ts_interface)};
}

// Every record that the page sends or receives (command arguments, replies,
// events and the records nested in them), with the name of its interface in
// the page.
std::vector<BridgeRecord> bridge_records() {
  using namespace models;
  return {
      record<AppSettings>("AppSettings"),
      record<ObsDetectionState>("ObsDetectionState"),
      record<InstallBackupRecord>("InstallBackupRecord"),
      record<InstalledPluginRecord>("InstalledPluginRecord"),
      record<InstallHistoryEntry>("InstallHistoryEntry"),
      record<PluginCatalogEntry>("PluginCatalogEntry"),
      record<PluginPackage>("PluginPackage"),
      record<PluginInstallStrategy>("PluginInstallStrategy"),
      record<PluginPrimaryEntryFile>("PluginPrimaryEntryFile"),
      record<PluginSetupAction>("PluginSetupAction"),
      record<BootstrapPayload>("BootstrapPayload"),
      record<InstallRequest>("InstallRequest"),
      record<InstallReviewItem>("InstallReviewItem"),
      record<InstallReviewPlan>("InstallReviewPlan"),
      record<InstallResponse>("InstallResponse"),
      record<InstallProgressEvent>("InstallProgressEvent"),
      record<commands::CancelInstallResponse>("CancelInstallResponse"),
      record<GitHubReleaseAssetOption>("GitHubReleaseAssetOption"),
      record<GitHubRejectedAsset>("GitHubRejectedAsset"),
      record<GitHubReleaseInfo>("GitHubReleaseInfo"),
      record<UninstallPluginResponse>("UninstallPluginResponse"),
      record<DesktopActionResponse>("DesktopActionResponse"),
      record<AppUpdateSnapshot>("AppUpdateSnapshot"),
      record<AppUpdateProgressEvent>("AppUpdateProgressEvent"),
      record<SupportSubmissionRequest>("SupportSubmissionRequest"),
      record<SupportSubmissionReceipt>("SupportSubmissionReceipt"),
      record<DesktopSupportSubmissionError>("DesktopSupportSubmissionError"),
      record<commands::AnalyticsEventRequest>("AnalyticsEventRequest"),
  };
}

// Key -> whether its value may be null.
using Keys = std::map<std::string, bool>;

Keys keys_of(const json::RecordSpec& spec) {
  Keys keys;
  for (const auto& field : spec.fields()) keys[std::string(field.key)] = field.holds_null;
  return keys;
}

// The exported interfaces of the page's record file, as the TypeScript
// compiler reads them; empty (with a test failure) when it cannot be run.
std::map<std::string, Keys> page_interfaces() {
  const std::string root = KESTROVA_SOURCE_DIR;
  const std::string command = "node '" + root + "/tests/scripts/ts_interface_keys.mjs' '" + root +
                              "/ui/src/lib/types.ts' '" + root + "/ui'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "could not start: " << command;
    return {};
  }
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << command << " ended with status " << status;
    return {};
  }
  const nlohmann::json parsed = nlohmann::json::parse(text);
  std::map<std::string, Keys> out;
  for (const auto& [name, members] : parsed.items()) {
    for (const auto& [key, info] : members.items()) out[name][key] = info.at("nullable").get<bool>();
  }
  return out;
}

std::string listed(const std::set<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k;
  return out;
}

TEST(BridgeRecordKeys, EveryPageInterfaceHasTheKeysOfItsRecord) {
  const auto page = page_interfaces();
  ASSERT_FALSE(page.empty());
  std::set<std::string> mapped;
  for (const auto& r : bridge_records()) {
    SCOPED_TRACE(std::string(r.spec.name()) + " ~ " + r.ts_interface);
    EXPECT_TRUE(mapped.insert(r.ts_interface).second) << "mapped twice";
    const auto it = page.find(r.ts_interface);
    if (it == page.end()) {
      ADD_FAILURE() << "ui/src/lib/types.ts has no interface " << r.ts_interface;
      continue;
    }
    const Keys ours = keys_of(r.spec);
    const Keys& theirs = it->second;
    std::set<std::string> only_ours, only_theirs, nullable_differs;
    for (const auto& [key, nullable] : ours) {
      const auto t = theirs.find(key);
      if (t == theirs.end()) only_ours.insert(key);
      else if (t->second != nullable) nullable_differs.insert(key);
    }
    for (const auto& [key, nullable] : theirs) {
      if (!ours.count(key)) only_theirs.insert(key);
    }
    EXPECT_TRUE(only_ours.empty()) << "keys missing in the page: " << listed(only_ours);
    EXPECT_TRUE(only_theirs.empty()) << "keys the back end does not have: " << listed(only_theirs);
    // A std::optional (or a free-form JSON value) on this side; `key?:` or a
    // type admitting null there.
    EXPECT_TRUE(nullable_differs.empty()) << "null allowed on one side only: " << listed(nullable_differs);
  }
  // The page's record file holds only records of the bridge.
  for (const auto& [name, keys] : page) EXPECT_TRUE(mapped.count(name)) << name << " is no record of the bridge";
}

}  // namespace
}  // namespace kestrova
