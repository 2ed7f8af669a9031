/*
 * Exercises the resolver that starts at a resource URL and ends at a downloadable package, with
 * local servers standing in for the real sites. Typically a test sets up pages on a FakeSite,
 * calls resolve() or failure() from the ResolverTest fixture, and compares the outcome with the
 * list of paths the server saw, which shows what was tried and in which order. The resolver
 * follows page links, redirects, a download header and code-host file views, and the visited set
 * it fills keeps it from going round in circles. The last test also writes a response to disk to
 * check where it lands.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/install_plugin/source/download.h"
#include "commands/install_plugin/source/resource_resolver.h"
#include "support/local_server.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "utils/errors.h"
#include "utils/url.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using commands::ResourceDownloadKind;
using models::PluginPackageFileType;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// A web site whose pages are set per test; every request is recorded.
class FakeSite {
 public:
  FakeSite() {
    // One catch-all route looks pages up at request time, so tests can add pages after the server
    // has started.
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        // Requests are handled on the server's threads while the test thread adds routes and reads
        // the records, so both sides take the lock.
        std::lock_guard lock(mu_);
        // Recorded before the lookup, so a path without a page, answered with 404, is listed as
        // well.
        requested_.push_back(req.path);
        agents_.push_back(req.get_header_value("User-Agent"));
        if (const auto it = routes_.find(req.path); it != routes_.end()) handler = it->second;
      }
      // Runs on a copy and outside the lock: a long streamed page does not hold up the accessors,
      // and a handler that called one of them would otherwise deadlock on the non-recursive mutex.
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
        res.set_content("missing", "text/plain");
      }
    });
    server_.start();
  }

  // `path` as it appears in a URL; the server matches the decoded path.
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mu_);
    routes_[url::percent_decode(path)] = std::move(handler);
  }
  void page(const std::string& path, const std::string& html, const std::string& type = "text/html") {
    // Captures copies, because the handler runs long after the caller's strings are gone.
    on(path, [html, type](const httplib::Request&, httplib::Response& res) { res.set_content(html, type); });
  }
  void file(const std::string& path, const std::string& type, const std::string& body = "PK\x03\x04 package") {
    on(path, [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
  }
  // The location is sent as given, so it may be a path on this site or a full URL with another
  // scheme.
  void redirect(const std::string& path, const std::string& location) {
    on(path, [location](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", location);
    });
  }

  std::string origin() const { return server_.origin(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  // Returns a copy taken under the lock, so a caller can walk it while requests still arrive.
  std::vector<std::string> requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }
  std::vector<std::string> agents() const {
    std::lock_guard lock(mu_);
    return agents_;
  }
  // Takes the decoded path, as recorded, not the percent-encoded form used in a URL.
  bool was_requested(const std::string& path) const {
    for (const auto& p : requested())
      if (p == path) return true;
    return false;
  }

 private:
  testing::LocalServer server_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> requested_;
  std::vector<std::string> agents_;
};

// Each link has the same text, so the resolver can tell them apart by address alone. The addresses
// are inserted without HTML escaping.
std::string link_page(const std::vector<std::string>& hrefs) {
  std::string html = "<html><body>";
  for (const auto& h : hrefs) html += "<a href=\"" + h + "\">next</a>\n";
  return html + "</body></html>";
}

class ResolverTest : public ::testing::Test {
 protected:
  ResolverTest() {
    testing::clear_network_environment(env);
    // The .invalid top-level domain is reserved and does not resolve, so a test that reaches for
    // the code host by mistake fails instead of going out to the network.
    hosts.github_web = "https://github.invalid";
    hosts.github_raw = "https://raw.invalid";
  }

  commands::ResolvedResourceDownload resolve(const std::string& path) {
    // The resolver adds to this set and treats what is in it as already seen, so leftovers from an
    // earlier call in the same test would change the result. It is kept as a member so that tests
    // can inspect it afterwards.
    visited.clear();
    return commands::resolve_resource_download_recursive(client, site.url(path), kFallback, 0, visited, hosts);
  }

  // Returns the error for the caller to examine. If nothing is thrown the test is marked failed
  // but goes on with an empty message, and an exception of another type passes through to
  // GoogleTest.
  AppError failure(const std::string& path) {
    try {
      resolve(path);
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "expected " << path << " to fail";
    return AppError::message("");
  }

  // The name expected when neither the header nor the URL yields a usable one. Its ending is no
  // known file type, so the kind must then come from the content type.
  static constexpr const char* kFallback = "obs-x-1.2.0";

  testing::ScopedEnv env;
  FakeSite site;
  http::Client client;  // as the install builds it: no user agent
  NetworkHosts hosts;
  commands::VisitedUrls visited;
};

// --- chains -------------------------------------------------------------------------

struct ChainCase {
  const char* name;
  int pages;  // HTML pages before the package link
  bool resolves;
};

// ResolverTest already derives from testing::Test, so the parameter comes in through the interface
// class; TestWithParam would bring in a second Test base.
class ResolverChainTest : public ResolverTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ResolverChainTest, PagesDeeperThanEightAreNotFollowed) {
  const ChainCase& c = GetParam();
  for (int i = 0; i < c.pages; ++i) {
    // Each page links to the next and the last one to the package, so there is a single way
    // through.
    const std::string next = i + 1 < c.pages ? "/p" + std::to_string(i + 1) : "/pkg.zip";
    site.page("/p" + std::to_string(i), link_page({next}));
  }
  site.file("/pkg.zip", "application/octet-stream");

  if (c.resolves) {
    const auto found = resolve("/p0");
    EXPECT_EQ(found.file_name, "pkg.zip");
    EXPECT_EQ(found.kind, ResourceDownloadKind::archive(PluginPackageFileType::Zip));
  } else {
    const AppError e = failure("/p0");
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    EXPECT_EQ(e.display(), commands::kTooManyPagesMessage);
    // The depth is checked before the request, so the package one step too deep is not even asked
    // for.
    EXPECT_FALSE(site.was_requested("/pkg.zip"));
  }
  // Pages at depths 0 to 8 are fetched, nothing below.
  EXPECT_EQ(site.requested().size(), static_cast<std::size_t>(std::min(c.pages + 1, 9)));
}

INSTANTIATE_TEST_SUITE_P(Depths, ResolverChainTest,
                         ::testing::Values(ChainCase{"PackageAtDepth8", 8, true},
                                           ChainCase{"NinePagesThenPackage", 9, false},
                                           ChainCase{"TenPagesThenPackage", 10, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ResolverTest, AnHttpsResourcePageRedirectingToPlainHttpIsNotFollowed) {
  testing::TempDir dir;
  testing::HttpsToPlainRedirect fakes(env, dir.path());
  const http::Client secure_client;  // made after the fake is reachable
  visited.clear();
  try {
    commands::resolve_resource_download_recursive(secure_client, fakes.url("/resources/gradient"), kFallback, 0,
                                                  visited, hosts);
    ADD_FAILURE() << "a redirect from https to http was followed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Network) << e.display();
  }
  // Shows that the exchange got as far as the redirect. A failed TLS handshake would also give a
  // network error and no plain hits, and the test would then prove nothing.
  EXPECT_GE(fakes.redirects(), 1);
  EXPECT_EQ(fakes.plain_hits(), 0);
}

// A link to a page already visited is skipped, not reported as a loop, so the page simply has no
// candidates left. Download headers are stricter, as the loop tests below show.
TEST_F(ResolverTest, APageLinkingOnlyToItselfExposesNoPackage) {
  site.page("/self", link_page({"/self"}));
  const AppError e = failure("/self");
  EXPECT_EQ(e.display(), commands::kNoDirectPackageMessage);
  EXPECT_EQ(site.requested(), std::vector<std::string>{"/self"});
}

TEST_F(ResolverTest, ScriptAndDataLinksAreNeverRequested) {
  site.page("/page", R"(<a href="javascript:location='/pkg.zip'">x</a> <a href="data:text/html,hi">y</a>
                        <a href="mailto:a@b.c">z</a> <a href="#top">t</a>)");
  // Served for real, so that a resolver picking the path out of the script text would succeed and
  // be noticed.
  site.file("/pkg.zip", "application/zip");
  EXPECT_EQ(failure("/page").display(), commands::kNoDirectPackageMessage);
  EXPECT_EQ(site.requested(), std::vector<std::string>{"/page"});
}

TEST_F(ResolverTest, TheLastFailureOfAPageIsTheResult) {
  // Both links score alike, so they are tried in text order.
  site.page("/page", link_page({"/b-unknown", "/a-missing"}));
  site.file("/b-unknown", "application/octet-stream");
  const AppError e = failure("/page");
  EXPECT_EQ(e.display(), "Kestrova does not support the downloaded format for b-unknown yet.");
  EXPECT_EQ(site.requested(), (std::vector<std::string>{"/page", "/a-missing", "/b-unknown"}));
}

TEST_F(ResolverTest, TheFirstCandidateThatResolvesWins) {
  // The package link is last on the page, and the other two have no page behind them. The request
  // list below shows it was tried first, so candidates are ranked and not taken in page order.
  site.page("/page", link_page({"/docs/readme.md", "/other", "/pkg.zip"}));
  site.file("/pkg.zip", "application/zip");
  const auto found = resolve("/page");
  EXPECT_EQ(found.file_name, "pkg.zip");
  EXPECT_EQ(site.requested(), (std::vector<std::string>{"/page", "/pkg.zip"}));
  // The set holds full URLs, the page's as well as the package's.
  EXPECT_TRUE(visited.count(site.url("/page")) && visited.count(site.url("/pkg.zip")));
}

TEST_F(ResolverTest, RequestsCarryNoUserAgent) {
  site.file("/pkg.zip", "application/zip");
  resolve("/pkg.zip");
  // The server reads a missing header as an empty string, hence one empty entry for the single
  // request.
  EXPECT_EQ(site.agents(), std::vector<std::string>{""});
}

// --- header and redirects -------------------------------------------------------------

TEST_F(ResolverTest, ADownloadHeaderPointingBackToTheStartIsALoop) {
  // The loop is seen only if the address before the redirect is remembered too, not just the final
  // one. The header also takes precedence over the link in the body, which leads to a 404 and
  // would give a network error instead.
  site.redirect("/start", "/final");
  site.on("/final", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("x-raw-download", site.url("/start"));
    res.set_content("<a href='/pkg.zip'>", "text/html");
  });
  const AppError e = failure("/start");
  EXPECT_EQ(e.kind(), AppError::Kind::Message);
  EXPECT_EQ(e.display(), commands::kDownloadLoopMessage);
}

TEST_F(ResolverTest, DownloadHeadersThatCycleAreALoop) {
  site.on("/a", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("x-raw-download", site.url("/b"));
    res.set_content("", "text/html");
  });
  site.on("/b", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("x-raw-download", site.url("/a"));
    res.set_content("", "text/html");
  });
  EXPECT_EQ(failure("/a").display(), commands::kDownloadLoopMessage);
  // The second visit to /a is refused before it is requested.
  EXPECT_EQ(site.requested(), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(ResolverTest, ADownloadHeaderIsFollowedUnlessItNamesTheResponseItself) {
  site.on("/get", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("x-raw-download", site.url("/files/tool.dmg"));
    res.set_content("<html></html>", "text/html");
  });
  site.on("/files/tool.dmg", [this](const httplib::Request&, httplib::Response& res) {
    // This response names its own address. If that were treated as a further step, the visited set
    // would report a loop and the file could not be used.
    res.set_header("x-raw-download", site.url("/files/tool.dmg"));
    res.set_content("disk image", "application/octet-stream");
  });
  const auto found = resolve("/get");
  EXPECT_EQ(found.kind, ResourceDownloadKind::installer());
  EXPECT_EQ(found.file_name, "tool.dmg");
}

TEST_F(ResolverTest, ARedirectToAFileUrlIsANetworkError) {
  site.redirect("/dl", "file:///etc/passwd");
  const AppError e = failure("/dl");
  EXPECT_EQ(e.kind(), AppError::Kind::Network) << e.display();
}

TEST_F(ResolverTest, AFailingStatusIsANetworkErrorWithTheFinalUrl) {
  site.redirect("/moved", "/gone");
  const AppError e = failure("/moved");
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  // The URL in the message is the one that returned 404, after the redirect, not the one that was
  // asked for.
  EXPECT_EQ(e.display(),
            "Network error: HTTP status client error (404 Not Found) for url (" + site.url("/gone") + ")");
}

// --- oversized pages ----------------------------------------------------------------

TEST_F(ResolverTest, AHugeHtmlPageIsRefusedWhetherOrNotItAnnouncesItsLength) {
  // 50 MiB, or 52'428'800 bytes, which has to stay above the resolver's page limit for the test to
  // mean anything.
  constexpr std::size_t kSize = 50u << 20;
  // Sends at most 64 KiB per call and is called again until the body is complete, so the test
  // never holds the whole page. When the client hangs up, write() returns false and the transfer
  // ends.
  const auto filler = [](std::size_t, std::size_t length, httplib::DataSink& sink) {
    const std::string chunk(std::min<std::size_t>(length, 64 * 1024), 'x');
    return sink.write(chunk.data(), chunk.size());
  };
  site.on("/big", [filler](const httplib::Request&, httplib::Response& res) {
    // Given the total size, the server sends a Content-Length, so the page can be refused by its
    // header.
    res.set_content_provider(kSize, "text/html", filler);
  });
  site.on("/big-stream", [filler](const httplib::Request&, httplib::Response& res) {
    // Chunked, so no length is announced and the limit has to be applied while reading. `offset`
    // counts the bytes sent so far, and done() closes the body.
    res.set_chunked_content_provider("text/html", [filler](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= kSize) {
        sink.done();
        return true;
      }
      return filler(offset, kSize - offset, sink);
    });
  });
  for (const char* path : {"/big", "/big-stream"}) {
    const AppError e = failure(path);
    EXPECT_EQ(e.kind(), AppError::Kind::Network) << path;
    EXPECT_NE(e.display().find("larger than the limit"), std::string::npos) << e.display();
  }
}

// --- names and kinds ----------------------------------------------------------------

struct NameCase {
  const char* name;
  const char* path;
  const char* content_type;
  const char* disposition;  // "" for none
  const char* file_name;
  // Chosen from the name first, then from the content type, which must match as a whole:
  // "application/zip; charset=binary" is not recognised.
  std::optional<ResourceDownloadKind> kind;  // nothing: unsupported format
};

class ResolverNameTest : public ResolverTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ResolverNameTest, TheNameComesFromTheHeaderOrTheUrlAndTheKindFromNameThenType) {
  const NameCase& c = GetParam();
  // The server matches the path without its query. When there is no '?', find() gives npos and the
  // whole string is kept.
  const std::string route = std::string(c.path).substr(0, std::string(c.path).find('?'));
  site.on(route, [c](const httplib::Request&, httplib::Response& res) {
    // Tests the first character, so an empty string sends no header at all.
    if (*c.disposition) res.set_header("Content-Disposition", c.disposition);
    res.set_content("bytes", c.content_type);
  });
  if (c.kind) {
    const auto found = resolve(c.path);
    EXPECT_EQ(found.file_name, c.file_name);
    EXPECT_EQ(found.kind, *c.kind);
  } else {
    const AppError e = failure(c.path);
    EXPECT_EQ(e.display(), "Kestrova does not support the downloaded format for " + std::string(c.file_name) + " yet.");
  }
}

const auto kZip = ResourceDownloadKind::archive(PluginPackageFileType::Zip);

// Only the last component of a header name is kept, so "../../x.plist" becomes "x.plist", and ".."
// leaves nothing and gives the fallback. A header with just the extended form "filename*" is
// passed over for the URL name, which is how tool.pkg stays an installer. URL names are
// percent-decoded and lose their query, and endings match in any case, whereas "TEXT/HTML" does
// not count as a page.
INSTANTIATE_TEST_SUITE_P(
    Names, ResolverNameTest,
    ::testing::Values(
        NameCase{"QuotedDisposition", "/dl/1", "text/plain", "attachment; filename=\"plugin.zip\"", "plugin.zip", kZip},
        NameCase{"BareDisposition", "/dl/1", "text/plain", "attachment;filename=plugin.zip", "plugin.zip", kZip},
        NameCase{"ExtendedOnly", "/dl/tool.pkg", "text/plain", "attachment; filename*=UTF-8''x.zip", "tool.pkg",
                 ResourceDownloadKind::installer()},
        NameCase{"ClimbingName", "/dl/1", "application/zip", "attachment; filename=\"../../x.plist\"", "x.plist", kZip},
        NameCase{"AbsoluteName", "/dl/1", "text/plain", "attachment; filename=/tmp/evil.lua", "evil.lua",
                 ResourceDownloadKind::script()},
        NameCase{"DotDotName", "/dl/1", "application/zip", "attachment; filename=\"..\"", "obs-x-1.2.0", kZip},
        NameCase{"EscapedUrlName", "/files/My%20Plugin%20(mac).ZIP?token=abc", "text/plain", "",
                 "My Plugin (mac).ZIP", kZip},
        NameCase{"TrailingSlashTakesFallback", "/files/", "application/zip", "", "obs-x-1.2.0", kZip},
        NameCase{"FallbackWithoutKnownType", "/files/", "application/octet-stream", "", "obs-x-1.2.0", std::nullopt},
        NameCase{"TypeWithParameter", "/dl/package", "application/zip; charset=binary", "", "package", std::nullopt},
        NameCase{"TarIsTakenAsXz", "/dl/package", "application/x-tar", "", "package",
                 ResourceDownloadKind::archive(PluginPackageFileType::TarXz)},
        NameCase{"Tgz", "/dl/a.TGZ", "text/plain", "", "a.TGZ",
                 ResourceDownloadKind::archive(PluginPackageFileType::TarGz)},
        NameCase{"UpperCaseHtmlIsNoPage", "/dl/page", "TEXT/HTML", "", "page", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ResolverTest, HtmlWithACharsetIsAPageDecodedInThatCharset) {
  // "café" in Latin-1; the link resolves to the UTF-8 percent-encoding.
  site.page("/page", "<a href=\"/caf\xE9.zip\">get</a>", "text/html; charset=ISO-8859-1");
  // The dot after the last escape matters: a hex digit there would be read as part of it.
  site.file("/caf\xC3\xA9.zip", "application/zip");
  const auto found = resolve("/page");
  // The non-ASCII escapes stay in the name, unlike the %20 in the EscapedUrlName case.
  EXPECT_EQ(found.file_name, "caf%C3%A9.zip");
  EXPECT_EQ(found.kind, kZip);
}

// --- code-host file views -----------------------------------------------------------

class FileViewTest : public ResolverTest {
 protected:
  // Replaces the unreachable hosts with two local sites, so requests for the view and for the raw
  // file are recorded apart. The trailing slash checks that joining does not produce a double one.
  FileViewTest() {
    hosts.github_web = site.origin();
    hosts.github_raw = raw.origin() + "/";
  }
  FakeSite raw;
};

TEST_F(FileViewTest, AFileViewPageIsFollowedToItsRawContent) {
  // The view page has no links, so success can come only from the raw site.
  site.page("/owner/repo/blob/main/scripts/My%20Tool.lua", "<html>view</html>");
  raw.file("/owner/repo/main/scripts/My Tool.lua", "text/plain", "print('hi')");
  const auto found = resolve("/owner/repo/blob/main/scripts/My%20Tool.lua");
  EXPECT_EQ(found.kind, ResourceDownloadKind::script());
  EXPECT_EQ(found.file_name, "My Tool.lua");
  EXPECT_EQ(raw.requested(), std::vector<std::string>{"/owner/repo/main/scripts/My Tool.lua"});
}

TEST_F(FileViewTest, AViewEndingAtTheRefIsSearchedAsAPage) {
  site.page("/owner/repo/blob/main", link_page({"/pkg.zip"}));
  site.file("/pkg.zip", "application/zip");
  EXPECT_EQ(resolve("/owner/repo/blob/main").file_name, "pkg.zip");
  // With nothing after the ref there is no file to form a raw address for, so the raw site must
  // not be contacted.
  EXPECT_TRUE(raw.requested().empty());
}

TEST(GithubRawUrl, IsFormedOnlyForFileViewsOnTheWebDomain) {
  NetworkHosts hosts;
  struct Case {
    const char* url;
    std::optional<std::string> raw;
  };
  for (const Case& c : std::vector<Case>{
           {"https://github.com/o/r/blob/v1/a/b.lua", "https://raw.githubusercontent.com/o/r/v1/a/b.lua"},
           {"https://github.com/o/r/tree/x/blob/v1/b.py?plain=1", "https://raw.githubusercontent.com/o/r/v1/b.py"},
           {"https://github.com/o/r/blob/v1", std::nullopt},
           {"https://github.com/blob/r/v1/x", std::nullopt},  // "blob" at index 0
           {"https://www.github.com/o/r/blob/v1/x", std::nullopt},
           {"https://example.com/o/r/blob/v1/x", std::nullopt},
       }) {
    EXPECT_EQ(commands::github_raw_url(c.url, hosts), c.raw) << c.url;
  }
}

// --- nothing outside the workspace -------------------------------------------------

TEST_F(ResolverTest, AClimbingNameIsSavedInsideTheWorkspace) {
  site.on("/dl", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"../../x.plist\"");
    res.set_content("<plist/>", "application/zip");
  });
  testing::TestApp t;
  testing::TempDir root;
  // Nested this deep so that an unstripped "../../x.plist" would land in root/a, still under the
  // directory that is searched below.
  const fs::path workspace = root.path() / "a" / "b" / "workspace";
  fs::create_directories(workspace);

  auto found = resolve("/dl");
  std::atomic<bool> flag{false};
  commands::write_download_response(t.app, "obs-x", "X", found.response, workspace / found.file_name, flag);

  EXPECT_EQ(testing::read_file(workspace / "x.plist"), "<plist/>");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root.path()))
    if (e.is_regular_file()) ++files;
  // One regular file in the whole tree means nothing was written beside the workspace and no
  // partial file was left behind.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace kestrova
