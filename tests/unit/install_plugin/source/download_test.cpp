/*
 * Drives the package download against local HTTP servers and checks the bytes on disk, the
 * progress events, the errors and the fate of a partial file, then tests the progress arithmetic
 * and the file-name cleaning on their own. PackageHost serves the bodies and notes each request;
 * the fixture DownloadTest holds the app, a temporary folder, that host and the cancel flag. A
 * test passes an address, a destination and the flag to download_url, then reads the file and the
 * recorded events. Cancellation goes through that shared flag, which a test sets up front or
 * CancelingDesktop sets from inside an event.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/install_plugin/source/download.h"
#include "support/local_server.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "utils/errors.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Repeats the alphabet, so byte i depends only on i: index 0 is 'a', 25 is 'z' and 26 is 'a'
// again. Tests rebuild the expected file from its size alone.
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// A package host: fixed-length bodies, bodies without a length, a body that
// stops short of its announced length, and failing statuses.
class PackageHost {
 public:
  PackageHost() {
    auto& s = server_.server();
    s.Get(R"(/fixed/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content(body_of(std::stoul(req.matches[1])), "application/zip");
    });
    s.Get(R"(/stream/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      const std::string body = body_of(std::stoul(req.matches[1]));
      // The provider runs after this handler has returned, so it holds its own copy of body. A
      // body of 200,000 bytes leaves as six pieces of 30,000 and one of 20,000; the call after
      // that finds offset at the end and finishes the stream.
      res.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min<std::size_t>(30'000, body.size() - offset);
        return sink.write(body.data() + offset, n);
      });
    });
    s.Get("/short", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content_provider(200'000, "application/zip",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= 100'000) return false;  // hang up early
                                 // Caps the piece so that offset stops at exactly 100,000,
                                 // whatever length is asked for; the next call then returns false.
                                 // Each piece starts again at 'a', so the whole need not equal
                                 // body_of(100'000).
                                 const std::string part = body_of(std::min<std::size_t>(length, 100'000 - offset));
                                 return sink.write(part.data(), part.size());
                               });
    });
    s.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.status = std::stoi(req.matches[1]);
      res.set_content("no", "text/plain");
    });
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> agents() const {
    std::lock_guard lock(mu_);
    return agents_;
  }
  // agents() takes the lock; taking it here as well would deadlock, as std::mutex is not
  // recursive.
  std::size_t requests() const { return agents().size(); }

 private:
  void note(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    agents_.push_back(req.get_header_value("User-Agent"));
  }

  testing::LocalServer server_;
  mutable std::mutex mu_;
  std::vector<std::string> agents_;
};

// Sets the cancel flag when the n-th event arrives, as a click on "cancel"
// while that chunk is written would.
class CancelingDesktop final : public Desktop {
 public:
  // cancel_at counts from 1, because the event is stored before the size is compared; 0 would
  // never match. The flag is held by reference and must be the one given to the download.
  CancelingDesktop(std::atomic<bool>& flag, std::size_t cancel_at) : flag_(flag), cancel_at_(cancel_at) {}
  void emit_event(std::string_view, std::string payload) override {
    events.push_back(json::parse(payload));
    if (events.size() == cancel_at_) flag_ = true;
  }
  std::optional<fs::path> choose_folder() override { return std::nullopt; }
  void open_with_system(const std::string&) override {}
  void exit(int) override {}

  std::vector<json> events;

 private:
  std::atomic<bool>& flag_;
  std::size_t cancel_at_;
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    testing::clear_network_environment(env);
    entry.id = "obs-x";
    entry.name = "X Plugin";
  }

  // A wrong event name is reported without stopping, since this helper returns a value and gtest's
  // fatal checks need a void function.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& [name, payload] : t.desktop.events()) {
      EXPECT_EQ(name, "install-progress");
      out.push_back(json::parse(payload));
    }
    return out;
  }

  // Runs a download that must fail and hands the error back for checking. If nothing is thrown,
  // the test is marked as failed and a blank error is returned, so the caller's own checks still
  // run.
  AppError download_error(const std::string& path, const fs::path& dest) {
    try {
      commands::download_url(t.app, entry, host.url(path), dest, flag);
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "expected a failure for " << path;
    return AppError::message("");
  }

  testing::ScopedEnv env;
  testing::TestApp t;
  testing::TempDir work;
  PackageHost host;
  models::PluginCatalogEntry entry;
  std::atomic<bool> flag{false};
};

TEST_F(DownloadTest, AKnownLengthIsWrittenWholeWithProgressUpTo42) {
  const fs::path dest = work.path() / "pkg.zip";
  commands::download_url(t.app, entry, host.url("/fixed/300000"), dest, flag);

  EXPECT_EQ(testing::read_file(dest), body_of(300'000));
  EXPECT_EQ(host.agents(), std::vector<std::string>{"kestrova/0.1"});

  const auto ev = events();
  // 300,000 / 65,536 is about 4.6, so at least five reads and five events are needed.
  ASSERT_GE(ev.size(), 5u);  // at most 64 KiB per read
  int last = 0;
  for (const json& e : ev) {
    EXPECT_EQ(e["pluginId"], "obs-x");
    EXPECT_EQ(e["stage"], "downloading");
    EXPECT_EQ(e["message"], "Downloading X Plugin");
    EXPECT_EQ(e["terminal"], false);
    EXPECT_GE(e["progress"].get<int>(), std::max(last, 8));
    last = e["progress"].get<int>();
  }
  EXPECT_EQ(ev.back()["progress"], 42);
  // 300,000 / 1,048,576 is 0.286, shown as 0.3.
  EXPECT_EQ(ev.back()["detail"], "0.3 MB of 0.3 MB downloaded");
}

TEST_F(DownloadTest, WithoutALengthEveryEventSays18AndHasNoDetail) {
  const fs::path dest = work.path() / "pkg.zip";
  commands::download_url(t.app, entry, host.url("/stream/200000"), dest, flag);

  EXPECT_EQ(testing::read_file(dest), body_of(200'000));
  const auto ev = events();
  ASSERT_FALSE(ev.empty());
  for (const json& e : ev) {
    EXPECT_EQ(e["progress"], 18);
    EXPECT_TRUE(e["detail"].is_null());
  }
}

// The old content shows that the destination is truncated even when no byte arrives; events come
// with chunks, so there is none here.
TEST_F(DownloadTest, AnEmptyBodyGivesAnEmptyFileAndNoEvent) {
  const fs::path dest = work.path() / "empty.zip";
  testing::write_file(dest, "old content");
  commands::download_url(t.app, entry, host.url("/fixed/0"), dest, flag);
  EXPECT_EQ(testing::read_file(dest), "");
  EXPECT_TRUE(events().empty());
}

struct FailureCase {
  const char* name;
  const char* path;  // "" for a port nothing listens on
  AppError::Kind kind;
  const char* display_start;
  // True where the failure comes after the file was created: the partial file then stays in place,
  // unlike after a cancellation, which removes it.
  bool file_left;
};

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, FailsWithTheKindAndLeavesTheFileAsDocumented) {
  const FailureCase& c = GetParam();
  const fs::path dest = work.path() / "pkg.zip";
  AppError e = AppError::message("");
  if (*c.path) {
    e = download_error(c.path, dest);
  } else {
    try {
      commands::download_url(t.app, entry, "http://127.0.0.1:1/x.zip", dest, flag);
      ADD_FAILURE() << "expected a failure";
    } catch (const AppError& err) {
      e = err;
    }
  }
  EXPECT_EQ(e.kind(), c.kind) << e.display();
  EXPECT_EQ(e.display().rfind(c.display_start, 0), 0u) << e.display();
  EXPECT_EQ(fs::exists(dest), c.file_left);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", "/status/404", AppError::Kind::Network,
                    "Network error: HTTP status client error (404 Not Found) for url (http://127.0.0.1:", false},
        FailureCase{"ServerError", "/status/503", AppError::Kind::Network,
                    "Network error: HTTP status server error (503 Service Unavailable)", false},
        FailureCase{"Refused", "", AppError::Kind::Network, "Network error: ", false},
        // The body stops at 100,000 of 200,000 announced bytes: the network
        // failed, not the disk.
        FailureCase{"ShortBody", "/short", AppError::Kind::Network,
                    "Network error: the connection closed before the download finished", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DownloadTest, AnHttpsAssetRedirectingToPlainHttpIsNotFollowedNorSaved) {
  testing::HttpsToPlainRedirect fakes(env, work.path());
  const fs::path dest = work.path() / "gradient.dmg";
  try {
    commands::download_url(t.app, entry, fakes.url("/gradient.dmg"), dest, flag);
    ADD_FAILURE() << "a redirect from https to http was followed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Network) << e.display();
  }
  // One redirect served and no plain hit: the first request did arrive, and the client stopped at
  // the redirect instead of asking the http address.
  EXPECT_EQ(fakes.redirects(), 1);
  EXPECT_EQ(fakes.plain_hits(), 0);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadTest, ADestinationThatCannotBeCreatedIsAnIoError) {
  const fs::path dest = work.path() / "no-such-folder" / "pkg.zip";
  const AppError e = download_error("/fixed/10", dest);
  EXPECT_EQ(e.kind(), AppError::Kind::Io);
  EXPECT_FALSE(fs::exists(dest.parent_path()));
}

// Were the link followed, the download would overwrite outside.txt; the call has to fail before
// anything is written through it.
TEST_F(DownloadTest, ALinkInTheDestinationsPlaceIsNotFollowed) {
  const fs::path outside = work.path() / "outside.txt";
  testing::write_file(outside, "keep me");
  const fs::path dest = work.path() / "pkg.zip";
  fs::create_symlink(outside, dest);
  EXPECT_EQ(download_error("/fixed/10", dest).kind(), AppError::Kind::Io);
  EXPECT_EQ(testing::read_file(outside), "keep me");
}

TEST_F(DownloadTest, AFlagSetBeforehandSendsNoRequestAndCreatesNoFile) {
  flag = true;
  const fs::path dest = work.path() / "pkg.zip";
  const AppError e = download_error("/fixed/10", dest);
  EXPECT_EQ(e.kind(), AppError::Kind::Canceled);
  EXPECT_EQ(e.display(), "The install was canceled before download started.");
  EXPECT_EQ(host.requests(), 0u);
  EXPECT_FALSE(fs::exists(dest));
}

// The flag is set while the first event is being sent. 1,000,000 bytes need at least 16 reads of
// 64 KiB, so a single event proves that the loop stopped after the first chunk.
TEST_F(DownloadTest, CancelingDuringTheFirstChunkStopsAfterItAndRemovesThePartialFile) {
  CancelingDesktop desktop(flag, 1);
  t.app.desktop = &desktop;
  const fs::path dest = work.path() / "pkg.zip";
  const AppError e = download_error("/fixed/1000000", dest);

  EXPECT_EQ(e.kind(), AppError::Kind::Canceled);
  EXPECT_EQ(e.display(), "The download was canceled and the partial file was removed.");
  EXPECT_FALSE(fs::exists(dest));
  ASSERT_EQ(desktop.events.size(), 1u);  // the chunk's own event is still sent
  EXPECT_EQ(desktop.events[0]["stage"], "downloading");
}

TEST_F(DownloadTest, AResponseIsCanceledRightAfterTheFileIsCreated) {
  http::Client client;
  // The response is fetched while the flag is still false and handed straight to
  // write_download_response. This skips download_url and its check before the request, leaving the
  // check that follows the file's creation.
  http::Response response = client.get(host.url("/fixed/1000"));
  flag = true;
  const fs::path dest = work.path() / "pkg.zip";
  try {
    commands::write_download_response(t.app, "obs-x", "X Plugin", response, dest, flag);
    FAIL() << "expected a cancellation";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "The download was canceled and the partial file was removed.");
  }
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(events().empty());
}

// --- progress numbers and names ---------------------------------------------------

TEST(DownloadProgress, FollowsTheAnnouncedLength) {
  struct Case {
    std::uint64_t written, total;
    int progress;
  };
  // Each expected value with a known total is written / total x 42, rounded, and held between 8
  // and 48. 1.5 times the announced length gives 63, cut to 48; a total of 0 also yields 48.
  for (const Case& c : std::vector<Case>{
           {23'810, 1'000'000, 8},     // 42 x 0.0238 rounds to 1, raised to 8
           {500'000, 1'000'000, 21},
           {1'000'000, 1'000'000, 42},
           {1'500'000, 1'000'000, 48},  // more than announced
           {17, 84, 9},                // 8.5: halves go up
           {19, 84, 10},               // 9.5
           {226'190, 1'000'000, 9},    // 9.49998 goes down
           {5, 0, 48},
       }) {
    EXPECT_EQ(commands::download_progress(c.written, c.total), c.progress) << c.written << "/" << c.total;
  }
  // A MB here is 1,048,576 bytes: 1,572,864 is 1.5 of them and 1,000,000,000 is 953.67.
  EXPECT_EQ(commands::download_detail(3'145'728, 10'485'760), "3.0 MB of 10.0 MB downloaded");
  EXPECT_EQ(commands::download_detail(1'572'864, 1'000'000'000), "1.5 MB of 953.7 MB downloaded");
}

TEST(CleanFilename, CutsTheQueryDecodesFiveEscapesAndKeepsTheLastComponent) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Both kinds of slash separate components, and a last component of . or .. counts as none, so
  // dir/, .. and a/.. leave nothing while ../../x.plist leaves x.plist.
  for (const Case& c : std::vector<Case>{
           {"My%20Plugin.zip?token=1&x=2", "My Plugin.zip"},
           {"%5Bbeta%5D%20tool%20%28mac%29.zip", "[beta] tool (mac).zip"},
           {"a%2Fb%5b%20.zip", "a%2Fb%5b .zip"},  // other and lower-case escapes stay
           {"?only-a-query", ""},
           {"plain.tar.xz", "plain.tar.xz"},
           {"../../x.plist", "x.plist"},
           {"/etc/passwd", "passwd"},
           {"..\\..\\evil.dll", "evil.dll"},
           {"dir/", ""},
           {"..", ""},
           {".", ""},
           {"a/..", ""},
           {"%2E%2E", "%2E%2E"},  // not decoded, so a plain name
           {"", ""},
       }) {
    EXPECT_EQ(commands::clean_filename(c.in), c.out) << c.in;
  }
}

TEST(CleanFilename, AnEmptyResultTakesTheFallback) {
  EXPECT_EQ(commands::clean_filename("..", "obs-x-1.0"), "obs-x-1.0");
  EXPECT_EQ(commands::clean_filename("", "obs-x-1.0"), "obs-x-1.0");
  EXPECT_EQ(commands::clean_filename("x.zip", "obs-x-1.0"), "x.zip");
  // The fallback is cleaned too: ../.. also leaves nothing, so the fixed name download is used.
  EXPECT_EQ(commands::clean_filename("../", "../.."), "download");
}

}  // namespace
}  // namespace kestrova
