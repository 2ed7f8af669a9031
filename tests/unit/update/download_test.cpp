// The download command against the fake update service: the check step, the
// release manifest, the transfer with progress events and the signature.

#include <gtest/gtest.h>

#include "commands/update/check.h"
#include "commands/update/download.h"
#include "commands/update/update.h"
#include "support/calls.h"
#include "support/tls_server.h"
#include "unit/update/update_fixture.h"
#include "utils/json_write.h"

namespace kestrova::testing::update {
namespace {

using commands::download_app_update;

// The tests start from one consistent offer and then spoil a single part of it. offer_update sets
// the feed, the bundle and the manifest together, so a test makes its own change after that call,
// or the call would overwrite it.
class UpdateDownloadTest : public UpdateFixture {
 protected:
  // An update offered by the feed and the manifest, with a bundle signed by `signer`.
  std::vector<std::uint8_t> offer_update(const SigningKey& signer, bool legacy = false,
                                         const std::string& feed_channel = "stable") {
    auto entries = bundle_entries("Kestrova.app", "1.2.0");
    // Incompressible content, so that the body arrives in several chunks.
    std::string noise(300 * 1024, '\0');
    // A xorshift generator with a fixed seed gives the same bytes in every run. The seed must not
    // be zero, because the shifts and xors would then yield zeros for ever. The 307200 bytes also
    // put the bundle above the 262144-byte limit that a later test sets, so a smaller size would
    // break that test.
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    entries.push_back({ArchiveEntry::Kind::File, "Kestrova.app/Contents/Resources/data.bin", noise, 0644});
    auto bytes = make_tar(entries);
    service.set_feed({200, feed_json("update-available", "1.2.0", feed_channel)});
    service.set_bundle(bytes);
    // The signature covers the finished archive, so entries added after make_tar would not be part
    // of what is signed or served.
    service.set_manifest({200, service.manifest_json("1.2.0", wrapped_signature(signer, bytes, scratch() / "sig", legacy))});
    return bytes;
  }
};

TEST_F(UpdateDownloadTest, VerifiedDownloadIsKeptForTheInstall) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    const auto bytes = offer_update(key(), legacy);
    // Progress events pile up over both rounds of the loop; this count marks where the current
    // round begins.
    const std::size_t events_before = progress_events().size();

    const models::AppUpdateSnapshot reply = download_app_update(t.app);
    EXPECT_EQ(reply.status, "ready-to-restart");
    EXPECT_EQ(reply.message, "Restart to finish updating.");
    EXPECT_EQ(reply.latest_version, "1.2.0");
    EXPECT_EQ(reply.selected_asset_name, "Kestrova.app.tar.gz");
    EXPECT_EQ(reply.update_channel, "stable");

    const auto all = progress_events();
    const std::vector<models::AppUpdateProgressEvent> events(all.begin() + static_cast<long>(events_before), all.end());
    // One started, at least one progress and one finished event. Stopping here on fewer also keeps
    // the index events.size() - 2 below from wrapping.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(json::to_compact(events.front()),
              R"({"stage":"started","downloadedBytes":0,"totalBytes":null,"progressPercent":null,"message":"Downloading update..."})");
    // The closing event carries no totals, so the byte counts have to be taken from the progress
    // events between the two ends.
    EXPECT_EQ(json::to_compact(events.back()),
              R"({"stage":"finished","downloadedBytes":0,"totalBytes":null,"progressPercent":null,"message":"Update download complete."})");
    std::uint64_t last = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].stage, "progress");
      // The counts are cumulative and must grow with every event, so the last one equals the
      // bundle size.
      EXPECT_GT(events[i].downloaded_bytes, last);
      last = events[i].downloaded_bytes;
      EXPECT_EQ(events[i].total_bytes, bytes.size());
      EXPECT_EQ(events[i].message, "Downloading update...");
    }
    EXPECT_EQ(last, bytes.size());
    EXPECT_EQ(events[events.size() - 2].progress_percent, 100.0);

    {
      const auto stored = registry.read();
      // The install needs both parts: the release that was verified and the bytes that belong to
      // it.
      ASSERT_TRUE(stored.pending && stored.downloaded);
      EXPECT_EQ(stored.pending->version, "1.2.0");
      EXPECT_EQ(stored.pending->target, "macos-aarch64");
      EXPECT_EQ(*stored.downloaded, bytes);
    }
    // Comparing the JSON covers every serialised field, so the cache must hold the very snapshot
    // that was returned.
    EXPECT_EQ(json::to_compact(commands::cached_snapshot(t.app).value()), json::to_compact(reply));
  }

  const auto manifests = service.manifest_targets_copy();
  ASSERT_FALSE(manifests.empty());
  // The placeholders of the endpoint are filled from the running build, not from the version on
  // offer.
  EXPECT_EQ(manifests.back(), "/api/update/macos/aarch64/app/" + t.app.version + "?channel=stable");
  EXPECT_EQ(service.bundle_accepts_copy().back(), "application/octet-stream");
  // The asset and the reason appear in the form debug_text writes, hence Some and the quotes.
  EXPECT_NE(log_text().find("updater download: current_version=" + t.app.version +
                            " latest_version=1.2.0 target=macos-aarch64 asset=Some(\"Kestrova.app.tar.gz\") "
                            "reason=Some(\"macOS updater bundle\")"),
            std::string::npos)
      << log_text();
}

// A compromised service: the feed announces an older build as required and
// the manifest names a high version for a genuine, correctly signed older
// bundle. Nothing is asked of the manifest, nothing is fetched or kept.
TEST_F(UpdateDownloadTest, AnOlderSignedBuildIsNeverDownloaded) {
  const auto bytes = make_tar(bundle_entries("Kestrova.app", "1.0.0"));
  std::string feed = feed_json("update-required", "1.0.0");
  const std::string min = R"("minimumSupportedVersion":"1.0.0")";
  // With the minimum raised to 9.0.0 the running build looks unsupported, the strongest case for
  // updating, and the version comparison must still win. If the feed text no longer held the
  // searched pair, replace would throw and the test would fail instead of passing by accident.
  feed.replace(feed.find(min), min.size(), R"("minimumSupportedVersion":"9.0.0")");
  service.set_feed({200, feed});
  service.set_bundle(bytes);
  // The manifest and signature would pass on their own, so only the comparison made after the feed
  // reply stands in the way.
  service.set_manifest({200, service.manifest_json("9.9.9", wrapped_signature(key(), bytes, scratch() / "sig"))});

  const models::AppUpdateSnapshot reply = download_app_update(t.app);
  EXPECT_EQ(reply.status, "no-update");
  EXPECT_EQ(reply.message, "The update service offers version 1.0.0, which is not newer than this build (" +
                               t.app.version + "). Nothing will be downloaded or installed.");
  // Empty request lists show that the command stopped right after the feed, before asking for the
  // manifest.
  EXPECT_TRUE(service.manifest_targets_copy().empty());
  EXPECT_TRUE(service.bundle_accepts_copy().empty());
  EXPECT_TRUE(progress_events().empty());
  EXPECT_FALSE(download_pending());
  EXPECT_EQ(commands::cached_snapshot(t.app).value().status, "no-update");
}

// The feed, the manifest and the bundle, each asked of https and answered
// with a redirect to plain http: none of the redirects is followed.
TEST_F(UpdateDownloadTest, NoUpdateRequestFollowsARedirectFromHttpsToHttp) {
  HttpsToPlainRedirect fakes(env, scratch());

  {
    SCOPED_TRACE("feed");
    ScopedEnv feed_env;
    // The base URL names the redirecting server in this block only; the bundle block below needs
    // the feed of the normal service.
    feed_env.set(commands::kUpdateBaseUrlVar, fakes.origin());
    const std::string text = rejection_of([&] { commands::metadata_snapshot(t.app); });
    EXPECT_TRUE(text.starts_with("Network error: ")) << text;
  }
  {
    SCOPED_TRACE("manifest");
    // The updater is built directly from settings, without the feed step, so the manifest request
    // is the one that meets the redirect.
    commands::UpdaterSettings settings = commands::configured_updater_settings(t.app);
    settings.public_key = key().wrapped_public;
    settings.endpoints = {fakes.url("/api/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}")};
    const commands::Updater updater(std::move(settings));
    const std::string text = rejection_of([&] { updater.check(); });
    EXPECT_TRUE(text.starts_with("Network error: ")) << text;
  }
  {
    SCOPED_TRACE("bundle");
    const auto bytes = offer_update(key());
    std::string manifest = service.manifest_json("1.2.0", wrapped_signature(key(), bytes, scratch() / "sig"));
    // Feed and manifest come from the normal service; just the bundle address inside the manifest
    // is swapped.
    manifest.replace(manifest.find(service.bundle_url()), service.bundle_url().size(),
                     fakes.url("/downloads/Kestrova.app.tar.gz"));
    service.set_manifest({200, manifest});
    const std::string text = rejection_of([&] { download_app_update(t.app); });
    EXPECT_TRUE(text.starts_with("Network error: ")) << text;
    EXPECT_FALSE(download_pending());
    EXPECT_TRUE(service.bundle_accepts_copy().empty());
  }
  // Three redirects served prove that each request reached the https server and failed at the
  // redirect, not earlier at the connection.
  EXPECT_EQ(fakes.redirects(), 3);
  EXPECT_EQ(fakes.plain_hits(), 0);
}

TEST_F(UpdateDownloadTest, EndpointAsksForTheChannelOfTheFeedReply) {
  // No beta setting is saved here. The channel comes with the feed reply and is carried on into
  // the query of the manifest request.
  offer_update(key(), false, "beta");
  EXPECT_EQ(download_app_update(t.app).update_channel, "beta");
  EXPECT_TRUE(service.manifest_targets_copy().back().ends_with("?channel=beta"));
}

TEST_F(UpdateDownloadTest, BodyWithoutLengthReportsNoTotal) {
  offer_update(key());
  // Without an announced length the transfer still succeeds, but neither a total nor a percentage
  // can be given.
  service.configure([](FakeUpdateService& s) { s.announce_length = false; });
  download_app_update(t.app);
  const auto events = progress_events();
  ASSERT_GE(events.size(), 3u);
  // The first and last events are skipped, since they carry no total even when the length is
  // known.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].total_bytes, std::nullopt);
    EXPECT_EQ(events[i].progress_percent, std::nullopt);
  }
}

TEST_F(UpdateDownloadTest, ProgressPercentIsClampedAndNeedsATotal) {
  using commands::progress_percent;
  EXPECT_EQ(progress_percent(10, std::nullopt), std::nullopt);
  // A total of zero counts as unknown, which avoids a division by zero.
  EXPECT_EQ(progress_percent(10, 0), std::nullopt);
  EXPECT_EQ(progress_percent(0, 200), 0.0);
  EXPECT_EQ(progress_percent(50, 200), 25.0);
  // 300 of 200 would be 150 percent and is cut to 100.
  EXPECT_EQ(progress_percent(300, 200), 100.0);
}

TEST_F(UpdateDownloadTest, SignatureThatDoesNotVerifyKeepsNothing) {
  struct Case {
    const char* name;
    std::function<void()> tamper;
    const char* expected_start;
  };
  const std::vector<Case> cases = {
      {"signed by another key", [&] { offer_update(other_key()); },
       "The signature of the downloaded update could not be verified: the signature was made with key "},
      {"bundle changed after signing",
       [&] {
         // The order matters: the signature is made over the original archive, and the served
         // bundle is replaced afterwards, with the same version but other content.
         offer_update(key());
         auto other = make_tar(bundle_entries("Kestrova.app", "1.2.0", "tampered"));
         service.set_bundle(other);
       },
       "The signature of the downloaded update could not be verified: the signature does not match the data"},
      {"signature not Base64",
       [&] {
         offer_update(key());
         // The events checked below show that even this signature text is examined only once the
         // whole bundle has arrived.
         service.set_manifest({200, service.manifest_json("1.2.0", "not*base64")});
       },
       "The signature of the downloaded update could not be verified: not a wrapped minisign text: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With an older download in place, the empty registry at the end shows two things: the old one
    // was dropped and the new one was not stored.
    put_download({9, 9, 9}, ready_snapshot("1.1.9"));  // an earlier download, given up by the check
    c.tamper();
    const std::size_t before = progress_events().size();
    const std::string text = rejection_of([&] { download_app_update(t.app); });
    EXPECT_TRUE(text.starts_with(c.expected_start)) << text;
    const auto events = progress_events();
    ASSERT_GT(events.size(), before + 2);
    EXPECT_EQ(events[before].stage, "started");
    // finished marks the end of the transfer, not acceptance: the signature is checked after this
    // event.
    EXPECT_EQ(events.back().stage, "finished");
    EXPECT_FALSE(download_pending());
    // The snapshot written by the check step stays, so the update is still on offer after the
    // failure.
    EXPECT_EQ(commands::cached_snapshot(t.app).value().status, "update-available");
  }
}

TEST_F(UpdateDownloadTest, ShortBodyFailsWithoutFinishing) {
  offer_update(key());
  // The body ends 100 bytes before the announced length, so this is a transport error and the
  // signature is never reached.
  service.configure([](FakeUpdateService& s) { s.short_by = 100; });
  const std::string text = rejection_of([&] { download_app_update(t.app); });
  EXPECT_TRUE(text.starts_with("Network error: ")) << text;
  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().stage, "finished");
  EXPECT_FALSE(download_pending());
}

TEST_F(UpdateDownloadTest, ABundleLargerThanTheLimitIsRefusedBeforeItIsHeldWhole) {
  commands::override_update_download_limits(commands::UpdateDownloadLimits{.max_bytes = 256 * 1024});
  struct Case {
    const char* name;
    std::function<void(FakeUpdateService&)> serve;
    std::string detail;
  };
  // The first case is refused on the announced length. The second is caught by counting the bytes
  // as they arrive, which is the only guard when the body has no end.
  const Case cases[] = {
      {"announced", [](FakeUpdateService&) {}, "(it announces "},
      {"endless", [](FakeUpdateService& s) { s.endless = true; }, "(more bytes arrived)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer_update(key());
    service.configure(c.serve);
    const std::string text = rejection_of([&] { download_app_update(t.app); });
    EXPECT_TRUE(text.starts_with("The update download is larger than the limit of 262144 bytes " + c.detail))
        << text;
    EXPECT_NE(progress_events().back().stage, "finished");
    EXPECT_FALSE(download_pending());
    service.configure([](FakeUpdateService& s) { s.endless = false; });
  }
}

TEST_F(UpdateDownloadTest, AStalledBundleEndsAtTheDeadlineOrWhenTheUserCancels) {
  offer_update(key());
  // The server answers with the head and then falls silent, so no arriving chunk can wake the
  // transfer to notice a cancel or a deadline.
  service.configure([](FakeUpdateService& s) { s.stall_after_head = true; });
  EXPECT_FALSE(commands::cancel_app_update_download(t.app));  // nothing runs yet

  // The user cancels.
  std::atomic<bool> canceled{false};
  // This needs no atomic: the user thread writes it, and it is read only after join, which orders
  // the two accesses.
  std::chrono::steady_clock::time_point canceled_at;
  // The download blocks the calling thread, so the cancel must come from another one. Waiting for
  // the first event makes sure that a transfer is running, and the pause lets it reach the silent
  // body.
  std::thread user([&] {
    while (progress_events().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before the call, so the bound below covers the cancel itself as well as the return of
    // the download.
    canceled_at = std::chrono::steady_clock::now();
    canceled = commands::cancel_app_update_download(t.app);
  });
  std::string text = rejection_of([&] { download_app_update(t.app); });
  const auto ended_at = std::chrono::steady_clock::now();
  user.join();
  EXPECT_TRUE(canceled);
  EXPECT_EQ(text, "The update download was canceled.");
  EXPECT_LT(ended_at - canceled_at, std::chrono::milliseconds(1200));
  EXPECT_FALSE(download_pending());

  // The deadline of the whole transfer.
  commands::override_update_download_limits(commands::UpdateDownloadLimits{.deadline = std::chrono::milliseconds(500)});
  const auto start = std::chrono::steady_clock::now();
  // The service still stalls. Ending with the deadline text also shows that the earlier cancel
  // does not carry over to a new download.
  text = rejection_of([&] { download_app_update(t.app); });
  EXPECT_EQ(text, "The update download did not finish within 0.5 seconds; it was not kept.");
  // The measured time includes the feed and manifest requests, so the bound is wider than the 500
  // milliseconds of the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(download_pending());
}

TEST_F(UpdateDownloadTest, RefusalsOfTheUpdaterKeepTheCheckSnapshot) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string expected;
  };
  // Some texts are complete and others are only the beginning, because the rest varies. The
  // manifests signed with a mere x are refused for their version or platform, before the signature
  // matters.
  const std::vector<Case> cases = {
      {"endpoint has nothing newer", [&] { service.set_manifest({204, ""}); },
       "No update is available for this build."},
      {"manifest names an older release",
       [&] { service.set_manifest({200, service.manifest_json("1.0.0", "x")}); },
       "No update is available for this build."},
      {"manifest without this platform",
       [&] { service.set_manifest({200, service.manifest_json("1.2.0", "x", "windows-x86_64")}); },
       "The update manifest offers no download for the platform macos-aarch64."},
      {"manifest that is not JSON", [&] { service.set_manifest({200, "<html></html>", "text/html"}); },
       "Could not read the update manifest: "},
      {"manifest request fails", [&] { service.set_manifest({503, "down", "text/plain"}); },
       "The update manifest request to "},
      {"bundle missing", [&] { service.configure([](FakeUpdateService& s) { s.bundle_status = 404; }); },
       "The update download from " + service.bundle_url() + " failed with status 404 Not Found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer_update(key());
    // Reset before setup runs: a 404 left from an earlier case would hide the expected error, and
    // a reset after setup would undo the case for the missing bundle.
    service.configure([](FakeUpdateService& s) { s.bundle_status = 200; });
    c.setup();
    put_download({9, 9, 9}, ready_snapshot("1.1.9"));
    const std::string text = rejection_of([&] { download_app_update(t.app); });
    EXPECT_TRUE(text.starts_with(c.expected)) << text;
    EXPECT_FALSE(download_pending());
    // It is the check's own snapshot that remains, neither the earlier ready one nor a failed one.
    EXPECT_EQ(commands::cached_snapshot(t.app).value().status, "update-available");
  }
}

TEST_F(UpdateDownloadTest, NoUpdateRepliesWithTheCheckAndSendsNothing) {
  for (const char* status : {"no-update", "failed", "ambiguous"}) {
    SCOPED_TRACE(status);
    service.set_feed({200, feed_json(std::string(status))});
    const auto reply = download_app_update(t.app);
    // A status the command does not know, here ambiguous, is reported as failed; the two known
    // ones pass through unchanged.
    EXPECT_EQ(reply.status, std::string(status) == "ambiguous" ? "failed" : status);
  }
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(service.manifest_targets_copy().empty());
}

// The constructor itself validates the settings. Each step spoils one thing and leaves the rest
// valid, so every throw has a single cause: the ftp scheme, the empty endpoint list, then the key.
TEST_F(UpdateDownloadTest, UpdaterRefusesBadSettings) {
  commands::UpdaterSettings s;
  s.public_key = key().wrapped_public;
  s.current_version = "1.1.5";
  s.endpoints = {"ftp://example.com/{{target}}"};
  EXPECT_THROW(commands::Updater{s}, AppError);
  s.endpoints = {};
  EXPECT_THROW(commands::Updater{s}, AppError);
  s.endpoints = {"https://u.example.com/api/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?channel=stable"};
  s.public_key = "bm90IGEga2V5";
  EXPECT_THROW(commands::Updater{s}, AppError);
  s.public_key = key().wrapped_public;
  s.current_version = "1.1.5+7";
  // The version is percent-encoded as it enters the path, so 1.1.5+7 becomes 1.1.5%2B7, and the
  // query of the endpoint is left as it was.
  EXPECT_EQ(commands::Updater{s}.endpoint_url(),
            "https://u.example.com/api/update/macos/aarch64/app/1.1.5%2B7?channel=stable");
}

}  // namespace
}  // namespace kestrova::testing::update
