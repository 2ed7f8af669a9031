#pragma once

// What the install tests share: one local web server that plays the code
// host's REST API, its release-download host and the official resource
// pages; a desktop that records events and lets a test act on them while the
// install runs; a temporary HOME with a fake OBS Studio; and builders for
// catalog entries, release replies and archives.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/install_plugin/cancellation_registry.h"
#include "commands/install_plugin/install_plugin.h"
#include "commands/store/store.h"
#include "lib/log_facility.h"
#include "models/plugin.h"
#include "models/state.h"
#include "support/gate.h"
#include "support/local_server.h"
#include "support/test_support.h"
#include "unit/detect_obs/obs_fixture.h"
#include "unit/extract_archive/archive_builder.h"
#include "utils/json_write.h"

namespace kestrova::install_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ArchiveFormat;
using testing::ArchiveItem;
using testing::Gate;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Routes by exact path; anything else is a 404. Every request is recorded.
class FakeWeb {
 public:
  FakeWeb() {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mu_);
        requested_.push_back(req.path);
        if (auto it = routes_.find(req.path); it != routes_.end()) handler = it->second;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
        res.set_content(R"({"message":"Not Found"})", "application/json");
      }
    });
    server_.start();
  }

  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(handler);
  }
  void file(const std::string& path, std::string body, std::string type = "application/octet-stream") {
    on(path, [body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
  }
  void page(const std::string& path, std::string html) { file(path, std::move(html), "text/html"); }
  void status(const std::string& path, int code) {
    on(path, [code](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_content(R"({"message":"nope"})", "application/json");
    });
  }

  std::string origin() const { return server_.origin(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& p : requested()) n += p == path;
    return n;
  }

 private:
  testing::LocalServer server_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> requested_;
};

// Records like RecordingDesktop (it forwards to one) and calls `on_progress`
// with every "install-progress" payload, on the install's own thread.
class HookDesktop final : public Desktop {
 public:
  explicit HookDesktop(testing::RecordingDesktop& inner) : inner_(inner) {}
  void emit_event(std::string_view event, std::string payload) override {
    std::function<void(const json&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = on_progress;
    }
    if (hook && event == "install-progress") hook(json::parse(payload));
    inner_.emit_event(event, std::move(payload));
  }
  std::optional<fs::path> choose_folder() override { return inner_.choose_folder(); }
  void open_with_system(const std::string& target) override { inner_.open_with_system(target); }
  void exit(int code) override { inner_.exit(code); }

  void set_hook(std::function<void(const json&)> hook) {
    std::lock_guard lock(mu_);
    on_progress = std::move(hook);
  }

 private:
  testing::RecordingDesktop& inner_;
  std::mutex mu_;
  std::function<void(const json&)> on_progress;
};

// An archive built with libarchive's writer, as bytes.
inline std::string archive_bytes(ArchiveFormat format, const std::vector<ArchiveItem>& items) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "a";
  testing::write_archive(file, format, items);
  return testing::read_file(file);
}

struct Asset {
  std::string name;
  std::string url;
  std::uint64_t size = 5'000'000;
};

inline std::string release_json(const std::vector<Asset>& assets, const std::string& tag = "v1.0.0") {
  json list = json::array();
  for (const auto& a : assets) {
    list.push_back({{"name", a.name}, {"browser_download_url", a.url}, {"content_type", nullptr}, {"size", a.size}});
  }
  return json({{"tag_name", tag},
               {"name", "Release " + tag},
               {"html_url", "https://github.com/o/r/releases/tag/" + tag},
               {"published_at", "2026-01-01T00:00:00Z"},
               {"assets", list}})
      .dump();
}

inline const std::string kReleasePage = "https://github.com/o/r/releases/tag/v1.0.0";

// A catalog entry with only what every entry has.
inline models::PluginCatalogEntry base_entry(const std::string& id) {
  models::PluginCatalogEntry entry;
  entry.id = id;
  entry.module_name = id;
  entry.name = "Plugin " + id;
  entry.version = "1.0.0";
  entry.category = "Plugins";
  return entry;
}

inline models::PluginPackage package(std::string id, models::PluginPackageInstallType install_type,
                                     models::PluginPackageFileType file_type, std::string url,
                                     models::SupportedPlatform os = models::SupportedPlatform::Macos,
                                     bool recommended = true) {
  models::PluginPackage p;
  p.id = std::move(id);
  p.os = os;
  p.label = "Package " + p.id;
  p.file_type = file_type;
  p.install_type = install_type;
  p.download_url = std::move(url);
  p.recommended = recommended;
  return p;
}

inline models::InstallRequest request_for(const std::string& id) {
  models::InstallRequest request;
  request.plugin_id = id;
  return request;
}

// A temporary HOME with the fake web, the registry and a temporary folder of
// its own for install workspaces.
class InstallEnv {
 public:
  InstallEnv() : hook(t.desktop) {
    testing::clear_network_environment(env);
    env.set("TMPDIR", tmp.path().string());
    t.app.desktop = &hook;
    t.app.hosts.github_api = web.origin();
    t.app.hosts.github_web = "https://github.invalid";
    t.app.hosts.github_download = web.origin();
    t.app.hosts.github_raw = "https://raw.invalid";
  }

  AppHandle& app() { return t.app; }
  fs::path home() const { return t.app.folders.home; }
  fs::path obs_support() const { return home() / "Library" / "Application Support" / "obs-studio"; }
  fs::path plugins() const { return obs_support() / "plugins"; }
  fs::path themes() const { return obs_support() / "themes"; }
  fs::path scripts() const { return obs_support() / "scripts"; }
  fs::path tools() const { return t.app.folders.data / "managed-tools"; }
  fs::path installers() const { return t.app.folders.downloads / "Kestrova"; }
  fs::path backups() const { return t.app.folders.data / "install-backups"; }

  // Stores an OBS location: the support folder, or (with a version) an
  // OBS.app bundle of that version.
  void store_obs(std::optional<std::string> version = std::nullopt) {
    models::PersistedState state = commands::load_state(t.app);
    if (version) {
      const fs::path bundle = home() / "Applications" / "OBS.app";
      obs_fixture::make_bundle(bundle, obs_fixture::xml_info_plist(obs_fixture::short_version_entry(*version)));
      state.settings.obs_path = bundle.string();
    } else {
      fs::create_directories(plugins());
      state.settings.obs_path = obs_support().string();
    }
    commands::save_state(t.app, state);
  }

  std::string state_text() const {
    std::error_code ec;
    const fs::path file = commands::state_file_path(t.app);
    return fs::exists(file, ec) ? testing::read_file(file) : std::string();
  }
  models::PersistedState state() { return commands::load_state(t.app); }

  void set_catalog(std::vector<models::PluginCatalogEntry> entries) {
    std::lock_guard lock(mu_);
    catalog_ = std::move(entries);
  }
  void add_entry(models::PluginCatalogEntry entry) {
    std::lock_guard lock(mu_);
    catalog_.push_back(std::move(entry));
  }
  kestrova::catalog::CatalogLoader loader() {
    return [this] {
      std::lock_guard lock(mu_);
      return catalog_;
    };
  }

  models::InstallResponse install(const models::InstallRequest& request) {
    return commands::install_plugin(t.app, registry, request, loader());
  }
  models::InstallResponse install(const std::string& id) { return install(request_for(id)); }

  // "install-progress" payloads of one plugin, in order.
  std::vector<json> events(const std::string& plugin_id) const {
    std::vector<json> out;
    for (const auto& [name, payload] : t.desktop.events()) {
      if (name != "install-progress") continue;
      json event = json::parse(payload);
      if (event["pluginId"] == plugin_id) out.push_back(std::move(event));
    }
    return out;
  }

  // The first event of a stage (null when there is none).
  json first_event(const std::string& plugin_id, const std::string& stage) const {
    for (auto& event : events(plugin_id)) {
      if (event["stage"] == stage) return event;
    }
    return nullptr;
  }

  // The stages one after the other, a run of equal stages written once.
  std::vector<std::string> stages(const std::string& plugin_id) const {
    std::vector<std::string> out;
    for (const auto& event : events(plugin_id)) {
      const std::string stage = event["stage"];
      if (out.empty() || out.back() != stage) out.push_back(stage);
    }
    return out;
  }

  // What is left in the temporary folder (workspaces must all be gone).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    return names;
  }

  testing::TestApp t;
  HookDesktop hook;
  testing::TempDir tmp;
  testing::ScopedEnv env;
  FakeWeb web;
  InstallCancellationRegistry& registry = t.app.install_registry;

 private:
  std::mutex mu_;
  std::vector<models::PluginCatalogEntry> catalog_;
};

// Captures the log facility's file for the life of the object.
class LogCapture {
 public:
  LogCapture() { logging::install(dir_.path(), "Kestrova"); }
  ~LogCapture() { logging::shutdown(); }
  std::string text() const {
    std::error_code ec;
    const auto file = dir_.path() / "Kestrova.log";
    return fs::exists(file, ec) ? testing::read_file(file) : std::string();
  }
  bool has(const std::string& level, const std::string& message) const {
    return text().find("[app_lib::commands::install_plugin][" + level + "] " + message + "\n") != std::string::npos;
  }

 private:
  testing::TempDir dir_;
};

// Every event of the run is well formed and exactly the last one is
// terminal (progress 100); with `terminal_stage` empty, no event is terminal.
inline void expect_one_terminal_event(const std::vector<json>& events, const std::string& terminal_stage) {
  int terminals = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const bool terminal = events[i]["terminal"].get<bool>();
    terminals += terminal;
    if (terminal) {
      EXPECT_EQ(i + 1, events.size()) << "a terminal event is not the last one";
      EXPECT_EQ(events[i]["progress"], 100);
      EXPECT_EQ(events[i]["stage"], terminal_stage);
    }
  }
  EXPECT_EQ(terminals, terminal_stage.empty() ? 0 : 1);
}

// Every file below `root`, as "/"-separated relative texts, sorted.
inline std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kestrova::install_test
