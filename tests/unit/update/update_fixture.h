#pragma once

// Shared pieces of the self-update tests: a fake update service on 127.0.0.1
// (feed, release manifest, bundle download), update archives built with
// libarchive's writer, Info.plist texts, keys and signatures made by the
// real minisign, and a fixture that points the update code at all of them.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/update/download.h"
#include "commands/update/install.h"
#include "commands/update/registry.h"
#include "commands/update/update.h"
#include "lib/log_facility.h"
#include "support/gate.h"
#include "support/local_server.h"
#include "support/test_support.h"
#include "unit/minisign/signing_tools.h"
#include "utils/errors.h"
#include "utils/json_read.h"
#include "utils/service_endpoints.h"

namespace kestrova::testing::update {

namespace fs = std::filesystem;

// --- archives ------------------------------------------------------------------------------

struct ArchiveEntry {
  // make_tar reads `data` by kind: content for File, target for Symlink and Hardlink, ignored for
  // Dir and Fifo.
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo };
  Kind kind = Kind::File;
  std::string path;
  std::string data;  // file content, or the target of a link
  int mode = 0644;
};

// libarchive calls this for each block of finished output, with `self` being the vector that
// make_tar passed to archive_write_open. It has to return the number of bytes taken, because a
// smaller count is not a full write and a negative one is an error.
inline la_ssize_t append_to_vector(archive*, void* self, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(self);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), p, p + length);
  return static_cast<la_ssize_t>(length);
}

// A tar archive of the entries, gzip-compressed unless `gzip` is false.
inline std::vector<std::uint8_t> make_tar(const std::vector<ArchiveEntry>& entries, bool gzip = true) {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // With a write callback libarchive would otherwise pad the last block to its full block size; a
  // value of 1 lets the output end where the data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append_to_vector, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    // A fixed time keeps the clock out of the entry headers.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header, which is written ahead of the content, so it must be set
        // here and match the bytes passed to archive_write_data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        // A tar hard link is a regular entry that names another path. No size is set and no
        // content follows, since the data belongs to the entry it points to.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::File && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the end of the archive through append_to_vector, so
  // `out` is complete only after this call and must outlive it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// An absent value leaves the key out altogether, while an empty string yields a key with an empty
// <string>. Nothing is escaped, so a value must already be valid XML text.
inline std::string plist_string(const std::string& key, const std::optional<std::string>& value) {
  return value ? "  <key>" + key + "</key>\n  <string>" + *value + "</string>\n" : std::string();
}

// An XML Info.plist with the keys that are given.
inline std::string info_plist(const std::optional<std::string>& executable,
                              const std::optional<std::string>& short_version,
                              const std::optional<std::string>& build_version = std::nullopt) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         plist_string("CFBundleExecutable", executable) +
         plist_string("CFBundleShortVersionString", short_version) +
         plist_string("CFBundleVersion", build_version) + "</dict>\n</plist>\n";
}

// The script that stands in for the application's executable: it writes its
// arguments, one a line, next to itself in "launched-args.txt".
inline std::string recording_script() {
  // Quoting "$@" keeps an argument with spaces on one line: `--flag` and `two words` give two
  // lines, not three. The redirection covers the whole loop, so a start without arguments still
  // creates an empty file. The directory comes from $0, which means the script must be started by
  // its path.
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/launched-args.txt\"\n";
}

// Entries of a bundle `root` (such as "Kestrova.app") of the given version.
inline std::vector<ArchiveEntry> bundle_entries(const std::string& root, const std::string& version,
                                                const std::string& marker = "new") {
  using K = ArchiveEntry::Kind;
  // Resources has no directory entry of its own, so whoever unpacks this has to create the parent
  // of marker.txt. The marker reads "new" by default against the "old" of make_installed_bundle,
  // which shows which of the two bundles is on disk after an install.
  return {
      {K::Dir, root, "", 0755},
      {K::Dir, root + "/Contents", "", 0755},
      {K::File, root + "/Contents/Info.plist", info_plist("Kestrova", version), 0644},
      {K::Dir, root + "/Contents/MacOS", "", 0755},
      {K::File, root + "/Contents/MacOS/Kestrova", recording_script(), 0755},
      {K::File, root + "/Contents/Resources/marker.txt", marker, 0644},
  };
}

// A fake installed bundle Kestrova.app below `parent`; returns the executable.
inline fs::path make_installed_bundle(const fs::path& parent, const std::string& version) {
  const fs::path bundle = parent / "Kestrova.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  write_file(bundle / "Contents" / "Info.plist", info_plist("Kestrova", version));
  write_file(bundle / "Contents" / "Resources" / "marker.txt", "old");
  const fs::path exe = bundle / "Contents" / "MacOS" / "Kestrova";
  write_file(exe, recording_script());
  // fs::permissions replaces the whole mode by default, giving 0750 here; without the execute bits
  // the script could not be started as a program.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return exe;
}

// --- keys and signatures -----------------------------------------------------------------

struct SigningKey {
  signing::KeyPair pair;
  // The form handed to override_updater_public_key, made from the public key file of `pair`.
  std::string wrapped_public;
};

// The name is part of the .wrap path, so several keys can share one directory, as "release" and
// "other" do in SetUpTestSuite.
inline SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
  SigningKey key{signing::make_key_pair(dir, name), {}};
  key.wrapped_public = signing::wrap_file(key.pair.public_file, dir / (name + ".wrap"));
  return key;
}

// The wrapped minisign signature of `bytes`.
inline std::string wrapped_signature(const SigningKey& key, const std::vector<std::uint8_t>& bytes,
                                     const fs::path& dir, bool legacy = false) {
  // The file names below are fixed, so a second call with the same directory reuses them. Earlier
  // results stay valid because they are returned as strings, but calls that may overlap need
  // directories of their own.
  fs::create_directories(dir);
  const fs::path file = dir / "payload.bin";
  write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const fs::path sig_file = dir / "payload.sig";
  write_file(sig_file, signing::sign(key.pair, file, legacy));
  return signing::wrap_file(sig_file, dir / "sig.wrap");
}

// --- the fake update service ---------------------------------------------------------------

class FakeUpdateService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  // Registers every route before the server starts, so no request can meet a half-built service.
  // The prefix applies to the feed and manifest routes only; the bundle lives at a fixed path,
  // which is why base_url() includes the prefix and bundle_url() does not.
  explicit FakeUpdateService(std::string prefix = "") : prefix_(std::move(prefix)) {
    auto& s = server_.server();
    s.Get(prefix_ + "/api/update", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      bool held = false;
      {
        std::lock_guard lock(mu_);
        feed_targets.push_back(req.target);
        // The placeholder tells a missing header from one sent empty, since get_header_value
        // returns an empty string for both.
        feed_user_agents.push_back(req.has_header("User-Agent") ? req.get_header_value("User-Agent")
                                                                : std::string("<none>"));
        r = feed;
        held = feed_held;
      }
      // Waits on copies taken under the lock and with the lock released. Waiting inside the block
      // above would stall the setters and the other routes for as long as the feed is held.
      if (held) release_.wait();
      res.status = r.status;
      res.set_content(r.body, r.content_type.c_str());
    });
    // Matches four further path segments, none containing a slash. The feed route matches its
    // whole path only, so the two do not compete.
    s.Get(prefix_ + R"(/api/update/([^/]+)/([^/]+)/([^/]+)/([^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            Reply r;
            {
              std::lock_guard lock(mu_);
              manifest_targets.push_back(req.target);
              r = manifest;
            }
            res.status = r.status;
            // A 204 reply carries no body, so whatever `manifest.body` holds is left out.
            if (r.status != 204) res.set_content(r.body, r.content_type.c_str());
          });
    s.Get("/downloads/Kestrova.app.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Logged before the status is looked at, so refused downloads count too. A request without
      // the header adds an empty string.
      bundle_accepts.push_back(req.get_header_value("Accept"));
      res.status = bundle_status;
      if (bundle_status < 200 || bundle_status > 299) {
        res.set_content("no such bundle", "text/plain");
        return;
      }
      // The providers below run after this handler has returned and dropped the lock. They
      // therefore work on their own copy, and a later set_bundle cannot change a transfer under
      // way. Of the modes that follow the first match wins: stall_after_head, endless, short_by,
      // then the missing length.
      const std::string body = bundle;
      if (stall_after_head) {
        // Sends the first bytes, then nothing until the service ends.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // The first call has offset 0 and sends ten bytes; the next has
                                   // offset 10 and blocks here. Returning false then ends the
                                   // transfer without the rest of the announced length. The bundle
                                   // must hold at least ten bytes.
                                   if (offset > 0) {
                                     release_.wait();
                                     return false;
                                   }
                                   return sink.write(body.data(), 10);
                                 });
      } else if (endless) {
        // Without a length and without an end.
        res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
          const std::string piece(64 * 1024, 'z');
          return !release_is_open() && sink.write(piece.data(), piece.size());
        });
      } else if (short_by > 0) {
        // Announces the whole length, sends less and closes the connection.
        const std::string part = body.substr(0, body.size() - short_by);
        // With a bundle of 1000 bytes and short_by 100, the header announces 1000, the first call
        // sends 900, and the second sees offset 900 and breaks off. short_by must stay below the
        // bundle size so that the first call moves the offset on.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [part](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   return sink.write(part.data(), part.size());
                                 });
      } else if (!announce_length) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [body](size_t offset, httplib::DataSink& sink) {
                                           if (offset >= body.size()) {
                                             sink.done();
                                             return true;
                                           }
                                           // A body of 10000 bytes goes out as 4096, 4096 and
                                           // 1808; the call at offset 10000 then ends the stream
                                           // with done(). The client never learns the total in
                                           // advance.
                                           const size_t n = std::min<size_t>(4096, body.size() - offset);
                                           return sink.write(body.data() + offset, n);
                                         });
      } else {
        res.set_content(body, "application/octet-stream");
      }
    });
    server_.start();
  }
  ~FakeUpdateService() {
    // Both signals are needed: the flag ends the endless download, which polls it, and the gate
    // wakes handlers blocked in wait(). This body runs before the members are destroyed, so no
    // handler is still held when server_ goes.
    released_ = true;
    release_.open();
  }
  bool release_is_open() const { return released_; }

  std::string base_url() const { return server_.origin() + prefix_; }
  std::string bundle_url() const { return server_.url("/downloads/Kestrova.app.tar.gz"); }

  // A held feed answers only once the service is released (at its end).
  void set_feed(Reply r, bool held = false) {
    std::lock_guard lock(mu_);
    feed = std::move(r);
    feed_held = held;
  }
  // Whether a held feed was let go by the gate's safety limit rather than by
  // the release: false means every call that met it ended while it was held.
  bool hold_ran_out() const { return release_.ran_out(); }
  void set_manifest(Reply r) {
    std::lock_guard lock(mu_);
    manifest = std::move(r);
  }
  void set_bundle(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mu_);
    bundle.assign(bytes.begin(), bytes.end());
  }
  // Changes the public settings below under the service's lock.
  template <class F>
  void configure(F&& change) {
    // The mutex is not recursive and is held during `change`. The callback must assign the public
    // fields directly, as calling set_feed, set_bundle or a *_copy method from it would lock the
    // mutex twice.
    std::lock_guard lock(mu_);
    change(*this);
  }

  // The manifest of a release with one platform entry.
  std::string manifest_json(const std::string& version, const std::string& signature,
                            const std::string& platform = "macos-aarch64") const {
    // The strings are joined without JSON escaping, so version, signature and platform must not
    // contain quotes, backslashes or line breaks. The URL always points at this service's own
    // bundle route.
    return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-03-01T00:00:00Z",)" +
           R"("platforms":{")" + platform + R"(":{"url":")" + bundle_url() + R"(","signature":")" +
           signature + R"("}}})";
  }

  // Returns a copy made under the lock, since a handler may append to the list while the test
  // reads it.
  std::vector<std::string> feed_targets_copy() {
    std::lock_guard lock(mu_);
    return feed_targets;
  }
  std::vector<std::string> manifest_targets_copy() {
    std::lock_guard lock(mu_);
    return manifest_targets;
  }
  std::vector<std::string> feed_user_agents_copy() {
    std::lock_guard lock(mu_);
    return feed_user_agents;
  }
  std::vector<std::string> bundle_accepts_copy() {
    std::lock_guard lock(mu_);
    return bundle_accepts;
  }

  // Guarded by the service's lock; set through the setters while requests run.
  Reply feed;
  bool feed_held = false;
  Reply manifest;
  std::string bundle;
  int bundle_status = 200;
  bool stall_after_head = false;
  bool endless = false;
  bool announce_length = true;
  // How many bytes to hold back from the announced length; 0 turns this mode off.
  std::size_t short_by = 0;

 private:
  // Guards the reply settings and the four request logs, not the gate or the atomic flag, which
  // are used without it.
  std::mutex mu_;
  std::string prefix_;
  std::vector<std::string> feed_targets;
  std::vector<std::string> feed_user_agents;
  std::vector<std::string> manifest_targets;
  std::vector<std::string> bundle_accepts;
  Gate release_;  // opened by the destructor
  std::atomic<bool> released_{false};
  // Declared last so that it is destroyed first, while the mutex, the gate and the logs its
  // handlers use still exist.
  LocalServer server_;
};

// A feed reply for the given status (absent: no status key).
inline std::string feed_json(const std::optional<std::string>& status, const std::string& latest = "1.2.0",
                             const std::string& channel = "stable") {
  // `latest` fills the version, the tag and the release URL alike, so "1.2.0" also gives "v1.2.0".
  // The URLs use the reserved .invalid domain, which does not resolve; a download can only succeed
  // through the manifest's URL. As in manifest_json, nothing is escaped.
  std::string out = R"({"latestVersion":")" + latest +
                    R"(","minimumSupportedVersion":"1.0.0","releaseNotes":"Notes","publishedAt":"2026-03-01T00:00:00Z",)"
                    R"("releaseTag":"v)" + latest + R"(","releaseUrl":"https://example.invalid/releases/v)" + latest +
                    R"(","channel":")" + channel + R"(",)"
                    R"("selectedAssetName":"Kestrova.app.tar.gz","selectedAssetReason":"macOS updater bundle",)"
                    R"("selectedAssetUrl":"https://example.invalid/Kestrova.app.tar.gz","selectedAssetSize":1234)";
  if (status) out += R"(,"status":")" + *status + R"(")";
  return out + "}";
}

// --- fixture -------------------------------------------------------------------------------

// Records what install_app_update starts instead of starting it.
struct StartRecord {
  // Guards all the fields below, because the hooks may be called from another thread than the
  // test's.
  std::mutex mu;
  std::vector<std::pair<fs::path, std::vector<std::string>>> starts;
  std::optional<std::string> fail_with;  // the starter throws this I/O error text
  bool writable = true;
};

class UpdateFixture : public ::testing::Test {
 protected:
  // Keys are made once per test suite and shared by its tests, which only get const access through
  // key() and other_key(). The directory is created first and deleted last because the key files
  // lie in it.
  static void SetUpTestSuite() {
    keys_dir_ = new TempDir();
    key_ = new SigningKey(make_signing_key(keys_dir_->path(), "release"));
    other_key_ = new SigningKey(make_signing_key(keys_dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete keys_dir_;
  }

  void SetUp() override {
    // Clearing comes first so that the two variables set up next are what the update code sees.
    clear_network_environment(env);
    env.set(commands::kUpdateBaseUrlVar, service.base_url());
    env.unset(commands::kUpdateBundleTypeVar);
    // Only signatures made with key() fit this public key; one made with other_key() stands for a
    // foreign signer.
    commands::override_updater_public_key(key_->wrapped_public);
    logging::install(t.app.folders.logs, t.app.product_name);

    t.app.arguments = {"/old/Kestrova", "--flag", "two words"};
    // Starts from the default hooks and replaces two of them, so the others keep their normal
    // behaviour. Both lambdas capture `this` and must be gone before the fixture is, which
    // TearDown sees to.
    auto hooks = commands::default_update_process_hooks();
    hooks.start_process = [this](const fs::path& program, const std::vector<std::string>& args) {
      std::lock_guard lock(starts.mu);
      // Thrown before anything is recorded, so a failed start leaves `starts.starts` unchanged.
      if (starts.fail_with) throw AppError(IoError{*starts.fail_with, {}});
      starts.starts.emplace_back(program, args);
    };
    hooks.folder_writable = [this](const fs::path&) {
      std::lock_guard lock(starts.mu);
      return starts.writable;
    };
    saved_hooks_ = commands::set_update_process_hooks(std::move(hooks));
  }

  void TearDown() override {
    // SetUp sets no limits; this clears those a test may have set, as the override is global and
    // would reach the next test.
    commands::override_update_download_limits(std::nullopt);
    commands::set_update_process_hooks(std::move(saved_hooks_));
    commands::override_updater_public_key(std::nullopt);
    logging::shutdown();
  }

  // A log file that does not exist yet reads as empty text, so a test can search the result
  // without checking first.
  std::string log_text() const {
    const fs::path p = t.app.folders.logs / (t.app.product_name + ".log");
    return fs::exists(p) ? read_file(p) : std::string();
  }

  // The progress events sent so far, read back as records.
  std::vector<models::AppUpdateProgressEvent> progress_events() const {
    std::vector<models::AppUpdateProgressEvent> out;
    for (const auto& [name, payload] : t.desktop.events()) {
      if (name == "app-update-progress")
        out.push_back(json::read_json<models::AppUpdateProgressEvent>(payload));
    }
    return out;
  }

  // True while the registry holds either the update record or its bytes, so false means that both
  // are gone.
  bool download_pending() {
    const auto contents = registry.read();
    return contents.pending != nullptr || contents.downloaded != nullptr;
  }

  // Puts a pending update with these bytes and this snapshot into the registry.
  void put_download(const std::vector<std::uint8_t>& bytes,
                    std::optional<models::AppUpdateSnapshot> snapshot) {
    // Skips the download and its signature check by writing straight to the registry. The version
    // follows the snapshot: with latest_version "1.3.0" it is "1.3.0", and without a snapshot or
    // without that field it is "1.2.0". It is read before the snapshot is moved into the registry.
    auto update = std::make_shared<PendingAppUpdate>();
    update->version = snapshot && snapshot->latest_version ? *snapshot->latest_version : "1.2.0";
    update->current_version = t.app.version;
    update->target = "macos-aarch64";
    registry.store({std::move(update), std::make_shared<const std::vector<std::uint8_t>>(bytes),
                    std::move(snapshot)});
  }

  static models::AppUpdateSnapshot ready_snapshot(std::optional<std::string> latest,
                                                  std::optional<std::string> asset = "Kestrova.app.tar.gz") {
    models::AppUpdateSnapshot s;
    s.status = "ready-to-restart";
    s.message = "Restart to finish updating.";
    s.current_version = "1.1.5";
    s.latest_version = std::move(latest);
    s.update_channel = "stable";
    s.selected_asset_name = std::move(asset);
    return s;
  }

  static const SigningKey& key() { return *key_; }
  static const SigningKey& other_key() { return *other_key_; }
  const fs::path& scratch() const { return t.home.path(); }

  TestApp t;
  // Refers into `t`, so it must be declared after it. The service is declared later still and is
  // thus shut down before the application state goes away.
  AppUpdateRegistry& registry = t.app.update_registry;
  ScopedEnv env;
  FakeUpdateService service;
  StartRecord starts;

 private:
  commands::UpdateProcessHooks saved_hooks_;
  static inline TempDir* keys_dir_ = nullptr;
  static inline SigningKey* key_ = nullptr;
  static inline SigningKey* other_key_ = nullptr;
};

}  // namespace kestrova::testing::update
