/*
 * Checks which environment variables send the requests of http::Client through a proxy, which ones
 * exempt a host, and what the error says when a proxy refuses. A test clears the network
 * environment, sets variables, and only then builds a client. The evidence is the list of request
 * lines kept by RecordingProxy, the body that came back, or the opening of the error text. The
 * proxies are local servers, so the invented origin names are never contacted.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/local_server.h"
#include "utils/http.h"

namespace kestrova {
namespace {

using testing::LocalServer;
using testing::ScopedEnv;

// A forward proxy that records each request line it receives. Plain-http
// requests arrive in absolute form and get an answer; CONNECT is refused.
class RecordingProxy {
 public:
  RecordingProxy() {
    // The handler runs before route lookup, so it sees each request whatever its method or target
    // and no routes are needed. Returning Handled sends `res` as it stands.
    server_.server().set_pre_routing_handler([this](const httplib::Request& req,
                                                    httplib::Response& res) {
      {
        // Server threads append while a test may read, so both sides lock; the inner block
        // releases the lock before the answer is made up.
        std::lock_guard lock(mu_);
        lines_.push_back(req.method + " " + req.target);
      }
      if (req.method == "CONNECT") {
        res.status = 403;
      } else {
        res.set_content("from the proxy", "text/plain");
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    // Started last, with the handler in place, so address() can be used as soon as the object
    // exists.
    server_.start();
  }
  std::string address() const { return server_.origin(); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  LocalServer server_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class HttpProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_network_environment(env_); }
  ScopedEnv env_;
  RecordingProxy proxy_;
};

struct ProxyCase {
  const char* variable;
  const char* url;
  const char* request_line;  // what the proxy must see
};

class HttpProxyVariableTest : public HttpProxyTest,
                              public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(HttpProxyVariableTest, RequestGoesThroughTheProxy) {
  const ProxyCase c = GetParam();
  env_.set(c.variable, proxy_.address());
  // The host name is never resolved here: the proxy is asked for it.
  http::Client client({.response_timeout = std::chrono::seconds(5)});
  // The expected request line also decides the outcome: https needs a CONNECT tunnel, which this
  // proxy refuses, while plain http gets its answer from the proxy itself.
  if (std::string(c.request_line).rfind("CONNECT", 0) == 0) {
    // The tunnel is refused, which is enough to show where the request went.
    EXPECT_THROW(client.get(c.url), AppError);
  } else {
    http::Response res = client.get(c.url);
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.text(), "from the proxy");
  }
  // Comparing the whole list also rules out a second attempt or a stray request.
  EXPECT_EQ(proxy_.lines(), std::vector<std::string>{c.request_line});
}

// libcurl by itself reads http_proxy only in lower case, so the HTTP_PROXY row does not follow
// from its defaults. An https address without a port becomes a tunnel to port 443. The variable
// names serve as test names and must therefore differ from row to row.
INSTANTIATE_TEST_SUITE_P(
    Variables, HttpProxyVariableTest,
    ::testing::Values(
        ProxyCase{"HTTP_PROXY", "http://origin.kestrova-fake.test/a?b=1",
                  "GET http://origin.kestrova-fake.test/a?b=1"},
        ProxyCase{"http_proxy", "http://origin.kestrova-fake.test/a", "GET http://origin.kestrova-fake.test/a"},
        ProxyCase{"ALL_PROXY", "http://origin.kestrova-fake.test/a", "GET http://origin.kestrova-fake.test/a"},
        ProxyCase{"all_proxy", "http://origin.kestrova-fake.test/a", "GET http://origin.kestrova-fake.test/a"},
        ProxyCase{"HTTPS_PROXY", "https://origin.kestrova-fake.test/a",
                  "CONNECT origin.kestrova-fake.test:443"},
        ProxyCase{"https_proxy", "https://origin.kestrova-fake.test/a",
                  "CONNECT origin.kestrova-fake.test:443"}),
    [](const ::testing::TestParamInfo<ProxyCase>& p) { return std::string(p.param.variable); });

struct NoProxyCase {
  const char* proxy_variable;
  const char* no_proxy_variable;
};

class HttpNoProxyTest : public HttpProxyTest, public ::testing::WithParamInterface<NoProxyCase> {};

TEST_P(HttpNoProxyTest, ListedHostsAreReachedDirectly) {
  const NoProxyCase c = GetParam();
  LocalServer origin;
  origin.server().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from the origin", "text/plain");
  });
  origin.start();
  // The proxy works and would answer with a different body, so the text below shows which server
  // was reached, and the empty list confirms it.
  env_.set(c.proxy_variable, proxy_.address());
  env_.set(c.no_proxy_variable, "localhost,127.0.0.1");
  http::Response res = http::Client().get(origin.url("/direct"));
  EXPECT_EQ(res.text(), "from the origin");
  EXPECT_TRUE(proxy_.lines().empty());
}

// Both names go into the test name because HTTP_PROXY occurs twice and would not be unique alone.
INSTANTIATE_TEST_SUITE_P(Variables, HttpNoProxyTest,
                         ::testing::Values(NoProxyCase{"HTTP_PROXY", "NO_PROXY"},
                                           NoProxyCase{"HTTP_PROXY", "no_proxy"},
                                           NoProxyCase{"http_proxy", "NO_PROXY"},
                                           NoProxyCase{"ALL_PROXY", "no_proxy"}),
                         [](const ::testing::TestParamInfo<NoProxyCase>& p) {
                           return std::string(p.param.proxy_variable) + "_" +
                                  p.param.no_proxy_variable;
                         });

// A proxy that asks for a login: every request, tunnel or not, gets 407.
TEST(HttpProxyRefusal, SaysThatTheProxyRefusedAndWhetherItAskedForALogin) {
  ScopedEnv env;
  testing::clear_network_environment(env);
  LocalServer proxy;
  proxy.server().set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 407;
    res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  const std::string host = "127.0.0.1:" + std::to_string(proxy.port());

  struct Case {
    const char* variable;
    std::string proxy;
    const char* url;
    // Only the opening of the message, which is why the bracket is left unclosed.
    const char* start;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", "http://" + host, "https://origin.kestrova-fake.test/a",
       "the proxy asks for a login, and none is set in the proxy settings (407 Proxy Authentication Required"},
      {"http_proxy", "http://" + host, "http://origin.kestrova-fake.test/a",
       "the proxy asks for a login, and none is set in the proxy settings (407 Proxy Authentication Required"},
      {"HTTPS_PROXY", "http://user:wrong@" + host, "https://origin.kestrova-fake.test/a",
       "the proxy refused the login it was given (407 Proxy Authentication Required"},
  };
  // The proxy answers 407 with or without a login, so the difference in wording must come from the
  // settings. In the http_proxy case the 407 is a plain reply, not a refused tunnel, yet it must
  // still be an error although fail_on_status is not set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + " " + c.url);
    ScopedEnv scoped;
    scoped.set(c.variable, c.proxy);
    try {
      http::Client({.response_timeout = std::chrono::seconds(5)}).get(c.url);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Network);
      EXPECT_EQ(e.inner_text().rfind(c.start, 0), 0u) << e.inner_text();
    }
  }
}

TEST_F(HttpProxyTest, ATunnelRefusedForAnotherReasonSaysSo) {
  env_.set("HTTPS_PROXY", proxy_.address());
  try {
    http::Client({.response_timeout = std::chrono::seconds(5)}).get("https://origin.kestrova-fake.test/a");
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    // RecordingProxy answers CONNECT with 403, which has nothing to do with a login, so the
    // message must give the status and not ask for one.
    EXPECT_EQ(e.inner_text().rfind("the proxy refused the connection (403 Forbidden; ", 0), 0u) << e.inner_text();
  }
}

}  // namespace
}  // namespace kestrova
