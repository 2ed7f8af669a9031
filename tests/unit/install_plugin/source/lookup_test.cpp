/*
 * Checks the GitHub release lookup from catalog entry to record: which request goes out, how the
 * reply is read, what is logged, and which error text a failure gives. FakeCodeHost answers
 * locally with a status, body and headers that the test chooses, and start() points the given
 * NetworkHosts at it. A test prepares the host, starts it, runs the lookup, then compares the
 * result and the paths the host noted. Parameterised fixtures built on ReleaseLookupTest run the
 * tables of entries, statuses and broken replies; ReleaseCommandTest reaches the same lookup
 * through the command table with entries from load_plugin_catalog.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <any>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/install_plugin/source/github_release.h"
#include "lib/log_facility.h"
#include "support/local_server.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "models/catalog.h"
#include "utils/errors.h"
#include "utils/json_write.h"

namespace kestrova {
namespace {

using models::PluginCatalogEntry;
using testing::LocalServer;

// The reply used unless a test sets another. It carries awkward parts: a null name, no
// published_at, a null content_type and keys that do not show up in the record. The Windows asset
// comes first, so simply taking the first asset would be noticed.
constexpr const char* kRelease = R"({
  "url": "https://api.example/repos/o/r/releases/1",
  "tag_name": "v1.2.0",
  "name": null,
  "html_url": "https://github.com/o/r/releases/tag/v1.2.0",
  "draft": false,
  "author": {"login": "someone", "id": 7},
  "assets": [
    {"name": "tool-windows-x64.exe", "browser_download_url": "https://github.com/o/r/releases/download/v1.2.0/tool-windows-x64.exe",
     "content_type": null, "size": 900000, "uploader": {"login": "someone"}},
    {"name": "tool-macos-arm64.zip", "browser_download_url": "https://github.com/o/r/releases/download/v1.2.0/tool-macos-arm64.zip",
     "content_type": "application/zip", "size": 123456, "download_count": 3}
  ]
})";

// A code host answering every release request with one status and body and
// recording what it was asked.
class FakeCodeHost {
 public:
  FakeCodeHost() {
    // The path is noted before a redirect is sent and /final notes nothing, so paths() holds the
    // first request alone even when the client goes on to /final.
    server_.server().Get(R"(/repos/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      paths_.push_back(req.path);
      agents_.push_back(req.get_header_value("User-Agent"));
      if (redirect_) {
        res.status = 302;
        res.set_header("Location", "/final");
        return;
      }
      res.status = status;
      for (const auto& [name, value] : headers) res.set_header(name, value);
      res.set_content(body, "application/json");
    });
    server_.server().Get("/final", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // Kept apart from the constructor so that a test can set the reply first. The address is written
  // into hosts only here, so a test wanting another address has to set it after this call.
  void start(NetworkHosts& hosts) {
    server_.start();
    hosts.github_api = server_.origin();
  }
  void redirect() { redirect_ = true; }
  std::string origin() const { return server_.origin(); }

  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }
  std::vector<std::string> agents() {
    std::lock_guard lock(mu_);
    return agents_;
  }

  // The handlers read these three without the lock, so change them only before start() or between
  // finished lookups.
  int status = 200;
  std::string body = kRelease;
  std::vector<std::pair<std::string, std::string>> headers;

 private:
  LocalServer server_;
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::vector<std::string> agents_;
  bool redirect_ = false;
};

class ReleaseLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_network_environment(env_); }

  // Expects the lookup to throw. It starts no server: the caller must have started host_ or set
  // hosts_.github_api. If nothing is thrown, the test is marked as failed and a blank error comes
  // back, so that the caller's checks can still run.
  AppError lookup_error(const PluginCatalogEntry& entry) {
    try {
      commands::fetch_github_release_info(hosts_, entry);
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "the lookup did not fail";
    return AppError::message("");
  }

  // The log that one lookup of `entry` from the fake code host writes.
  std::string lookup_log(const PluginCatalogEntry& entry) {
    testing::TempDir logs;
    // The log is installed before the lookup and shut down before the file is read, so the text
    // holds what the lookup wrote. The host is started here too; tests that use this helper set
    // the reply first and do not call start() themselves.
    logging::install(logs.path(), "Kestrova");
    host_.start(hosts_);
    commands::fetch_github_release_info(hosts_, entry);
    logging::shutdown();
    return testing::read_file(logs.path() / "Kestrova.log");
  }

  testing::ScopedEnv env_;
  NetworkHosts hosts_;
  FakeCodeHost host_;
};

PluginCatalogEntry repo_entry() {
  PluginCatalogEntry entry;
  entry.id = "tool";
  entry.github_repo = "o/r";
  return entry;
}

// --- which release is asked for ------------------------------------------------------

// The fields of an entry the release request is read from; the ones not
// given keep their defaults.
struct Links {
  std::optional<std::string> repo = std::nullopt;
  std::optional<std::string> release_tag = std::nullopt;
  std::optional<std::string> release_url = std::nullopt;
  std::optional<std::string> source = std::nullopt;
  std::string homepage = {};
  std::optional<std::string> manual_install = std::nullopt;
};

struct RequestCase {
  const char* name;
  Links links;
  std::optional<std::string> path;  // none: no request at all
};

class ReleaseRequestTest : public ReleaseLookupTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ReleaseRequestTest, AsksForTheEntrysRelease) {
  const RequestCase& c = GetParam();
  PluginCatalogEntry entry;
  entry.id = "tool";
  entry.github_repo = c.links.repo;
  entry.github_release_tag = c.links.release_tag;
  entry.github_release_url = c.links.release_url;
  entry.source_url = c.links.source;
  entry.homepage_url = c.links.homepage;
  entry.manual_install_url = c.links.manual_install;
  host_.start(hosts_);
  const auto info = commands::fetch_github_release_info(hosts_, entry);
  // Without a repository the lookup returns an empty result instead of throwing, and it must not
  // have contacted the host.
  if (!c.path) {
    EXPECT_FALSE(info);
    EXPECT_TRUE(host_.paths().empty());
    return;
  }
  ASSERT_TRUE(info);
  EXPECT_EQ(host_.paths(), std::vector<std::string>{*c.path});
  EXPECT_EQ(host_.agents(), std::vector<std::string>{"kestrova/0.1"});
}

const std::string kLatest = "/repos/o/r/releases/latest";

// A repo field with a slash is used as it is; otherwise the URL fields are searched. In
// FirstUsableUrlDecides the www host and the single segment c are passed over, the homepage gives
// o/r, and x/y is not used. The tag is found separately: a pinned one wins over the release URL
// (v9 over v1), and otherwise the first link to a releases page decides. In
// OnlyTheFirstReleasesLinkIsLookedAt that is the source URL, which has no tag, so v3 in the
// homepage is ignored and latest is asked for.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReleaseRequestTest,
    ::testing::Values(
        RequestCase{"RepoFieldWinsOverUrls", {.repo = "owner/name", .source = "https://github.com/other/repo"},
                    "/repos/owner/name/releases/latest"},
        RequestCase{"RepoFieldWithoutSlashFallsBackToUrls",
                    {.repo = "name", .source = "https://github.com/o/r.git/"}, kLatest},
        RequestCase{"EveryTrailingGitRemoved", {.homepage = "https://github.com/o/r.git.git"}, kLatest},
        RequestCase{"EmptySegmentsSkipped", {.manual_install = "https://github.com//o//r"}, kLatest},
        RequestCase{"FirstUsableUrlDecides",
                    {.release_url = "https://www.github.com/a/b/releases",
                     .source = "https://github.com/c",
                     .homepage = "https://github.com/o/r",
                     .manual_install = "https://github.com/x/y"},
                    kLatest},
        RequestCase{"HostWithFurtherLabelIsNoRepository", {.homepage = "https://www.github.com/o/r"}, std::nullopt},
        RequestCase{"OneSegmentIsNoRepository", {.homepage = "https://github.com/o"}, std::nullopt},
        RequestCase{"NoFieldsIsNoRepository", {}, std::nullopt},
        RequestCase{"TagFromReleaseUrl", {.release_url = "https://github.com/o/r/releases/tag/v1.2"},
                    "/repos/o/r/releases/tags/v1.2"},
        RequestCase{"ReleasesPageMeansLatest", {.release_url = "https://github.com/o/r/releases"}, kLatest},
        RequestCase{"ReleaseUrlOnAnyHostGivesTheTag",
                    {.repo = "o/r", .release_url = "https://mirror.example/dl/tag/v5"},
                    "/repos/o/r/releases/tags/v5"},
        RequestCase{"PinnedTagWins",
                    {.repo = "o/r", .release_tag = "v9", .release_url = "https://github.com/o/r/releases/tag/v1"},
                    "/repos/o/r/releases/tags/v9"},
        RequestCase{"EmptyPinnedTagMeansLatest", {.repo = "o/r", .release_tag = ""}, kLatest},
        RequestCase{"EmptyTagSegmentMeansLatest", {.release_url = "https://github.com/o/r/releases/tag/"}, kLatest},
        RequestCase{"TagFromFirstReleasesLinkAmongOtherFields",
                    {.source = "https://github.com/o/r", .homepage = "https://github.com/o/r/releases/tag/v3"},
                    "/repos/o/r/releases/tags/v3"},
        RequestCase{"OnlyTheFirstReleasesLinkIsLookedAt",
                    {.source = "https://github.com/o/r/releases", .homepage = "https://github.com/o/r/releases/tag/v3"},
                    kLatest}),
    [](const auto& p) { return std::string(p.param.name); });

// --- the reply ------------------------------------------------------------------------

TEST_F(ReleaseLookupTest, ReadsTheReplyIntoTheRecord) {
  host_.start(hosts_);
  const auto info = commands::fetch_github_release_info(hosts_, repo_entry());
  ASSERT_TRUE(info);
  // The exact text fixes key order and explicit nulls as well as values. The null name is replaced
  // by the tag, and the missing published_at becomes null. The last literal uses the delimiter j
  // because its text holds a closing parenthesis followed by a quote, which would end a plain raw
  // string.
  EXPECT_EQ(json::to_compact(*info),
            R"({"repo":"o/r","releaseName":"v1.2.0","tagName":"v1.2.0",)"
            R"("releaseUrl":"https://github.com/o/r/releases/tag/v1.2.0","publishedAt":null,)"
            R"("selectedAsset":{"name":"tool-macos-arm64.zip",)"
            R"("downloadUrl":"https://github.com/o/r/releases/download/v1.2.0/tool-macos-arm64.zip",)"
            R"("label":"GitHub release archive","fileType":"zip","installType":"archive","score":147,)"
            R"("reason":"best match for macos arm64: matched macos, matched arm64"},"alternativeAssets":[],)"
            R"j("rejectedAssets":[{"name":"tool-windows-x64.exe","reason":"built for another platform (.exe file)"}]})j");
}

TEST_F(ReleaseLookupTest, LogsTheRequestTheCountRejectionsAndTheSelection) {
  const std::string text = lookup_log(repo_entry());
  const std::string prefix = "[app_lib::commands::install_plugin][INFO] ";
  for (const std::string& line :
       {"github release fetched: plugin=tool repo=o/r url=" + host_.origin() + "/repos/o/r/releases/latest",
        std::string("github assets found: plugin=tool repo=o/r count=2"),
        std::string("github asset rejected: plugin=tool asset=tool-windows-x64.exe reason=built for another platform (.exe file)"),
        std::string("github selected asset: plugin=tool asset=tool-macos-arm64.zip reason=best match for macos "
                    "arm64: matched macos, matched arm64")}) {
    EXPECT_NE(text.find(prefix + line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(ReleaseLookupTest, AnHttpsCodeHostRedirectingToPlainHttpIsNotFollowed) {
  testing::TempDir dir;
  testing::HttpsToPlainRedirect fakes(env_, dir.path());
  hosts_.github_api = fakes.origin();
  const AppError e = lookup_error(repo_entry());
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  EXPECT_EQ(fakes.redirects(), 1);
  EXPECT_EQ(fakes.plain_hits(), 0);
}

// An asset name holding a line break cannot forge a record of its own in
// the log (and so in the diagnostics export).
TEST_F(ReleaseLookupTest, AnAssetNameWithALineBreakStaysInItsOwnRecord) {
  // Shaped like a complete record from another part of the program. On a line of its own it would
  // fail the loop below, which demands install_plugin in every line.
  const std::string forged = "[2026-01-01][00:00:00][app_lib::commands::update][INFO] updater install: apply completed";
  // In this raw string \n stays a backslash and an n, which the JSON reader turns into a real line
  // break in the asset name. The log must write it back as those two characters, which is what \\n
  // in the second check stands for.
  host_.body = R"({"tag_name":"v1","html_url":"h","assets":[{"name":"x\n)" + forged +
               R"(","browser_download_url":"https://github.com/o/r/releases/download/v1/x","size":1}]})";
  const std::string text = lookup_log(repo_entry());
  EXPECT_EQ(text.find("\n" + forged), std::string::npos) << text;
  EXPECT_NE(text.find("asset=x\\n" + forged), std::string::npos) << text;
  // Walks the log line by line. A final line without a break gives npos, and substr then takes the
  // rest; after a final break start equals the size, so no empty line is tested.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(line.starts_with("[") && line.find("][app_lib::commands::install_plugin][") != std::string::npos)
        << line;
    start = end == std::string::npos ? text.size() : end + 1;
  }
}

TEST_F(ReleaseLookupTest, EmptyAssetListIsARelease) {
  host_.body = R"({"tag_name":"v1","name":"One","html_url":"h","published_at":"2026-01-01T00:00:00Z","assets":[]})";
  host_.start(hosts_);
  const auto info = commands::fetch_github_release_info(hosts_, repo_entry());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->release_name, "One");
  EXPECT_EQ(info->published_at, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(info->selected_asset);
  EXPECT_TRUE(info->alternative_assets.empty());
  EXPECT_TRUE(info->rejected_assets.empty());
}

TEST_F(ReleaseLookupTest, RedirectsAreFollowed) {
  host_.redirect();
  host_.start(hosts_);
  const auto info = commands::fetch_github_release_info(hosts_, repo_entry());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag_name, "v1.2.0");
}

struct StatusCase {
  int status;
  bool redirected;
  const char* text;  // the display text, with {} for the origin
};

class ReleaseStatusTest : public ReleaseLookupTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ReleaseStatusTest, ErrorStatusIsANetworkError) {
  host_.status = GetParam().status;
  host_.body = R"({"message":"Not Found"})";
  if (GetParam().redirected) host_.redirect();
  host_.start(hosts_);
  const AppError e = lookup_error(repo_entry());
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  std::string expected = GetParam().text;
  // The table cannot know the origin, so it is filled in here, after the start. Each text must
  // contain {}; without it find returns npos and replace throws.
  expected.replace(expected.find("{}"), 2, host_.origin());
  EXPECT_EQ(e.display(), expected);
}

// 404 is reported as a repository without a published release, naming the repo and the URL that
// answered; the other codes here get the general text. The 403 carries no rate-limit header, which
// keeps it apart from the limit tested below.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReleaseStatusTest,
    ::testing::Values(
        StatusCase{404, false,
                   "Network error: o/r has no published release on GitHub (404 Not Found for "
                   "{}/repos/o/r/releases/latest)"},
        StatusCase{403, false, "Network error: HTTP status client error (403 Forbidden) for url ({}/repos/o/r/releases/latest)"},
        StatusCase{500, false,
                   "Network error: HTTP status server error (500 Internal Server Error) for url ({}/repos/o/r/releases/latest)"},
        StatusCase{404, true, "Network error: o/r has no published release on GitHub (404 Not Found for {}/final)"}));

// The code host's limit for requests without signing in: said so, with the
// time it resets in the machine's time zone.
TEST_F(ReleaseLookupTest, TheRateLimitIsToldWithItsResetInLocalTime) {
  // 1767225600 is 2026-01-01 00:00 UTC, which is 19:00 on 2025-12-31 in this zone. A time shown in
  // UTC would fail the comparison.
  env_.set("TZ", "EST5");  // five hours behind UTC, all year
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;  // the display text, or its beginning with `prefix`
    bool prefix = false;
  };
  // A 403 counts as the limit when no requests remain; a 429 does so by itself. Retry-After is a
  // number of seconds from now, so that text depends on the clock and only its beginning and end
  // are compared. With neither header the text gives no time.
  const Case cases[] = {
      {"403_with_reset", 403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1767225600"}},
       "Network error: GitHub's limit for requests without signing in was reached (403 Forbidden); it resets at "
       "2025-12-31 19:00 (local time)."},
      {"429_retry_after", 429, {{"Retry-After", "60"}},
       "Network error: GitHub's limit for requests without signing in was reached (429 Too Many Requests); it "
       "resets at ",
       true},
      {"429_without_a_time", 429, {}, "Network error: GitHub's limit for requests without signing in was reached "
                                      "(429 Too Many Requests); try again later."},
  };
  host_.body = R"({"message":"API rate limit exceeded for 127.0.0.1."})";
  host_.start(hosts_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.status = c.status;
    host_.headers = c.headers;
    const AppError e = lookup_error(repo_entry());
    EXPECT_EQ(e.kind(), AppError::Kind::Network);
    if (c.prefix) {
      EXPECT_TRUE(e.display().starts_with(c.expected)) << e.display();
      EXPECT_TRUE(e.display().ends_with(" (local time).")) << e.display();
    } else {
      EXPECT_EQ(e.display(), c.expected);
    }
  }
  // A 403 that leaves requests over is another refusal.
  host_.status = 403;
  host_.headers = {{"X-RateLimit-Remaining", "42"}};
  EXPECT_EQ(lookup_error(repo_entry()).display().rfind("Network error: HTTP status client error (403 Forbidden)", 0),
            0u);
}

TEST_F(ReleaseLookupTest, UnreachableHostIsANetworkError) {
  host_.start(hosts_);
  // Must follow start(), which would otherwise overwrite it with the working server's address.
  hosts_.github_api = "http://127.0.0.1:1";
  const AppError e = lookup_error(repo_entry());
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  EXPECT_EQ(e.display().rfind("Network error: ", 0), 0u) << e.display();
}

struct MalformedCase {
  const char* name;
  const char* body;
  const char* fault;  // part of the reader's message
};

class MalformedReplyTest : public ReleaseLookupTest, public ::testing::WithParamInterface<MalformedCase> {};

// The status is 200 throughout, so each error comes from reading the body. The fault text is
// looked for anywhere in the message, as the wording around it belongs to the reader.
TEST_P(MalformedReplyTest, UnreadableReplyIsANetworkError) {
  host_.body = GetParam().body;
  host_.start(hosts_);
  const AppError e = lookup_error(repo_entry());
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  EXPECT_EQ(e.display().rfind("Network error: error decoding response body: ", 0), 0u) << e.display();
  EXPECT_NE(e.display().find(GetParam().fault), std::string::npos) << e.display();
}

// A repeated key is refused rather than letting the last one win, in the release and in an asset
// alike. size must be a number that is not negative: the text "1" has the wrong type, -1 the wrong
// value. A null tag_name is an error, although a null name is accepted in kRelease.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReplyTest,
    ::testing::Values(
        MalformedCase{"DuplicateKey", R"({"tag_name":"v1","tag_name":"v2","html_url":"h","assets":[]})",
                      "duplicate field `tag_name`"},
        MalformedCase{"DuplicateAssetKey",
                      R"({"tag_name":"v1","html_url":"h","assets":[{"name":"a","name":"b","browser_download_url":"u","size":1}]})",
                      "duplicate field `name`"},
        MalformedCase{"MissingAssets", R"({"tag_name":"v1","html_url":"h"})", "missing field `assets`"},
        MalformedCase{"AssetWithoutSize",
                      R"({"tag_name":"v1","html_url":"h","assets":[{"name":"a","browser_download_url":"u"}]})",
                      "missing field `size`"},
        MalformedCase{"SizeAsText",
                      R"({"tag_name":"v1","html_url":"h","assets":[{"name":"a","browser_download_url":"u","size":"1"}]})",
                      "invalid type"},
        MalformedCase{"NegativeSize",
                      R"({"tag_name":"v1","html_url":"h","assets":[{"name":"a","browser_download_url":"u","size":-1}]})",
                      "invalid value"},
        MalformedCase{"AssetsAsObject", R"({"tag_name":"v1","html_url":"h","assets":{}})", "invalid type"},
        MalformedCase{"NullTag", R"({"tag_name":null,"html_url":"h","assets":[]})", "invalid type"},
        MalformedCase{"NotJson", "<html>rate limited</html>", "line 1"},
        MalformedCase{"Empty", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// --- the command ------------------------------------------------------------------------

class ReleaseCommandTest : public ReleaseLookupTest {
 protected:
  // Looks the command up by name and passes the id as a std::string inside std::any. The table has
  // to stay alive until the handler returns, as the handler is reached through a pointer found in
  // it.
  std::string call(const std::string& plugin_id) {
    std::vector<CommandSpec> table = commands::release_commands();
    std::vector<std::any> args = {plugin_id};
    return find_command(table, "get_github_release_info")->handler(t_.app, args);
  }

  // Picks an entry by property, so the tests do not depend on a particular id in the catalog. The
  // pointer leads into entries_ and stays valid while that vector is unchanged; it is null when no
  // entry fits, which callers check first.
  const PluginCatalogEntry* first_entry(bool with_repository) {
    const std::string domain = commands::github_web_domain(t_.app.hosts);
    for (const auto& e : entries_) {
      if (commands::github_repository(e, domain).has_value() == with_repository) return &e;
    }
    return nullptr;
  }

  testing::TestApp t_;
  std::vector<PluginCatalogEntry> entries_ = catalog::load_plugin_catalog();
};

TEST_F(ReleaseCommandTest, AnswersWithTheReleaseOfTheCatalogEntry) {
  const PluginCatalogEntry* entry = first_entry(true);
  ASSERT_NE(entry, nullptr);
  host_.start(t_.app.hosts);
  const auto reply = nlohmann::json::parse(call(entry->id.str()));
  const std::string repo = *commands::github_repository(*entry, "github.com");
  EXPECT_EQ(reply["repo"], repo);
  EXPECT_EQ(reply["tagName"], "v1.2.0");
  ASSERT_EQ(host_.paths().size(), 1u);
  // Only the start of the path is fixed, because the catalog entry may name a tag and then ask for
  // tags/ instead of latest.
  EXPECT_EQ(host_.paths()[0].rfind("/repos/" + repo + "/releases/", 0), 0u) << host_.paths()[0];
}

TEST_F(ReleaseCommandTest, EntryWithoutRepositoryAnswersNull) {
  const PluginCatalogEntry* entry = first_entry(false);
  ASSERT_NE(entry, nullptr);
  host_.start(t_.app.hosts);
  EXPECT_EQ(call(entry->id.str()), "null");
  EXPECT_TRUE(host_.paths().empty());
}

TEST_F(ReleaseCommandTest, UnknownIdFails) {
  const PluginCatalogEntry* entry = first_entry(true);
  ASSERT_NE(entry, nullptr);
  // The upper-case copy of a real id shows that ids are matched with their case. The cast to
  // unsigned char is needed because toupper is undefined for negative char values.
  std::string upper = entry->id.str();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& id : {std::string("no-such-plugin"), upper}) {
    try {
      call(id);
      ADD_FAILURE() << id << " was found";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), "The requested plugin is not part of the current catalog.");
    }
  }
}

// The handler lets the lookup's AppError through with its text, rather than answering null as it
// does for an entry without a repository.
TEST_F(ReleaseCommandTest, LookupFailureRejectsWithTheNetworkText) {
  const PluginCatalogEntry* entry = first_entry(true);
  ASSERT_NE(entry, nullptr);
  host_.status = 500;
  host_.start(t_.app.hosts);
  try {
    call(entry->id.str());
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display().rfind("Network error: HTTP status server error (500 Internal Server Error)", 0), 0u)
        << e.display();
  }
}

}  // namespace
}  // namespace kestrova
