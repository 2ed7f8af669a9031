/*
 * Checks http::Client and http::Response with real requests: a test registers handlers on a
 * LocalServer, starts it, then compares the status, headers, body or error text that comes back.
 * Handlers run on server threads, so what they record is shared under a mutex, and handlers that
 * are held back wait on a gate. Routes are registered before start(), and url() is called after
 * it. get() hands over a Response once the head has arrived; the body is pulled afterwards by
 * read(), text() or json(), so an error can come from either step.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/gate.h"
#include "support/local_server.h"
#include "utils/http.h"
#include "utils/json_record.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LocalServer;
using testing::ScopedEnv;

// A body with a recognisable pattern, so a misplaced or lost piece shows.
std::string pattern_body(std::size_t size) {
  std::string s(size, '\0');
  // The letters step by 7 and would repeat every 26 bytes; the i / 251 term moves them on by one
  // every 251 bytes, so a shift by 26 bytes shows too. Byte 0 is 'a', byte 1 is 'h', and byte 251
  // gives (1757 + 1) % 26 = 16, a 'q' where the plain step would give 'p'.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Pulls until read() returns 0, which marks the end of the body. An error thrown by read() passes
// through, and the bytes gathered so far are lost with `out`. `chunk` bounds a single read, not
// the total.
std::string read_all(http::Response& res, std::size_t chunk = 64 * 1024) {
  std::string out;
  std::vector<char> buf(chunk);
  while (std::size_t n = res.read(buf.data(), buf.size())) out.append(buf.data(), n);
  return out;
}

// Runs `f`, expecting AppError(NetworkError), and returns its text.
template <class F>
std::string network_error_of(F&& f) {
  // Only AppError is caught; another exception type passes through to the test. If `f` returns
  // normally, the failure is recorded and an empty string comes back, so a caller that searches
  // the text for a word fails there too.
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Network) << e.display();
    return e.inner_text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

class HttpClientTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides SetUp must call this one, as HttpRedirectTest does, so that
  // the environment is cleared before the first request.
  void SetUp() override { testing::clear_network_environment(env_); }
  // Lets held replies go on, so that the server can stop.
  ~HttpClientTest() override {
    // The two kinds of waiting handler need different signals: those of trickle_route poll this
    // flag, the held ones wait on the gate.
    ended_ = true;
    release_.open();
  }
  // The order of these members matters. They are destroyed in reverse, so server_ goes first,
  // while release_ and ended_, which its handlers use by reference, still exist.
  ScopedEnv env_;
  Gate release_;
  std::atomic<bool> ended_{false};
  LocalServer server_;
};

// --- status ---------------------------------------------------------------

struct StatusCase {
  int status;
  bool fail_on_status;
  // Whether get() must throw. In the table below this holds only for 404 and 500 with
  // fail_on_status on; a 200 passes with either setting.
  bool fails;
};

class HttpStatusTest : public HttpClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusTest, FinalStatusIsReportedOrFails) {
  const StatusCase c = GetParam();
  server_.server().Get("/status", [&](const httplib::Request&, httplib::Response& res) {
    res.status = c.status;
    res.set_content("body of " + std::to_string(c.status), "text/plain");
  });
  server_.start();
  http::Client client({.fail_on_status = c.fail_on_status});
  if (c.fails) {
    const std::string text = network_error_of([&] { client.get(server_.url("/status")); });
    EXPECT_NE(text.find(std::to_string(c.status)), std::string::npos) << text;
  } else {
    // Without fail_on_status an error status is an ordinary response: get() returns it, and its
    // body can be read like that of a 200.
    http::Response res = client.get(server_.url("/status"));
    EXPECT_EQ(res.status(), c.status);
    EXPECT_EQ(res.text(), "body of " + std::to_string(c.status));
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest,
                         ::testing::Values(StatusCase{200, false, false}, StatusCase{200, true, false},
                                           StatusCase{404, false, false}, StatusCase{500, false, false},
                                           StatusCase{404, true, true}, StatusCase{500, true, true}));

TEST_F(HttpClientTest, ConnectionRefusedIsANetworkError) {
  // Starting and then stopping the server yields a port that was in use a moment ago and has no
  // listener now. The address is built in between, while the server still runs.
  server_.start();
  const std::string url = server_.url("/gone");
  server_.stop();
  const std::string text = network_error_of([&] { http::Client().get(url); });
  EXPECT_NE(text.find("connect"), std::string::npos) << text;
}

TEST(HttpStatusText, NumberAndReasonPhrase) {
  EXPECT_EQ(http::status_text(200), "200 OK");
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  // 599 has no standard reason phrase, so a fixed text takes its place and the number is kept.
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

// --- redirects ------------------------------------------------------------

class HttpRedirectTest : public HttpClientTest {
 protected:
  // The server is already running when a test body begins, so the routes of this fixture belong
  // here, ahead of start().
  void SetUp() override {
    HttpClientTest::SetUp();
    // /chain/N answers with a relative redirect to N-1 and /chain/0 with the
    // body; every hop carries a header that the final response must not show.
    server_.server().Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The route pattern admits digits only, so stoi is given a number.
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
        return;
      }
      res.status = 302;
      // A bare number is resolved against the request path and replaces its last segment: at
      // /chain/10 the value "9" leads to /chain/9.
      res.set_header("Location", std::to_string(n - 1));
      res.set_header("X-Hop", "yes");
    });
    // Redirects to whatever address the query names, which lets a test choose the scheme of the
    // target.
    server_.server().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", req.get_param_value("target"));
    });
    server_.start();
  }
};

TEST_F(HttpRedirectTest, FollowsRelativeRedirectsUpToTen) {
  // One hop is the simplest case and ten is the last count that is still followed.
  for (int hops : {1, 10}) {
    http::Response res = http::Client().get(server_.url("/chain/" + std::to_string(hops)));
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.final_url(), server_.url("/chain/0"));
    EXPECT_FALSE(res.header("X-Hop")) << "a header of a redirect hop leaked into the final response";
    EXPECT_EQ(res.text(), "arrived");
  }
}

// Reaching /chain/0 from /chain/11 takes eleven redirects: the tenth leads to /chain/1, whose
// answer is the eleventh and goes over the limit.
TEST_F(HttpRedirectTest, EleventhRedirectFails) {
  const std::string text = network_error_of([&] { http::Client().get(server_.url("/chain/11")); });
  EXPECT_NE(text.find("redirect"), std::string::npos) << text;
}

TEST_F(HttpRedirectTest, OnlyHttpAndHttpsAreSpoken) {
  for (const std::string target : {"file:///etc/hostname", "ftp://127.0.0.1:1/x"}) {
    SCOPED_TRACE(target);
    // Each address is tried as a redirect target and then as the address asked for, because a
    // limit on one of these does not by itself cover the other.
    network_error_of([&] { http::Client().get(server_.url("/to?target=" + target)); });
    network_error_of([&] { http::Client().get(target); });
  }
}

// --- headers and bodies ---------------------------------------------------

TEST_F(HttpClientTest, HeadersAreFoundWithoutLetterCase) {
  server_.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"plugin.zip\"");
    res.set_header("x-raw-download", "https://example.invalid/real.zip");
    res.set_content("PK", "application/zip");
  });
  server_.start();
  http::Response res = http::Client().get(server_.url("/file"));
  EXPECT_EQ(res.header("content-disposition"), "attachment; filename=\"plugin.zip\"");
  EXPECT_EQ(res.header("CONTENT-DISPOSITION"), "attachment; filename=\"plugin.zip\"");
  EXPECT_EQ(res.header("X-Raw-Download"), "https://example.invalid/real.zip");
  EXPECT_EQ(res.header("Content-Type"), "application/zip");
  EXPECT_EQ(res.content_length(), 2u);
  // An absent header is nullopt, which keeps it apart from a header with an empty value.
  EXPECT_EQ(res.header("X-Absent"), std::nullopt);
}

TEST_F(HttpClientTest, BodiesWithAndWithoutAnnouncedLength) {
  // Larger than what the layer holds before pausing the transfer, so the
  // pause and resume path is part of the check.
  const std::string body = pattern_body(3 * 1024 * 1024 + 123);
  server_.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server_.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       // The provider is called again with the number of bytes
                                       // written so far. With 3,145,851 bytes it sends 31 pieces
                                       // of 100,000 and one of 45,851, and the call after that
                                       // ends the body with done().
                                       if (offset >= body.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       const size_t n = std::min<size_t>(100'000, body.size() - offset);
                                       return sink.write(body.data() + offset, n);
                                     });
  });
  server_.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  server_.start();

  http::Client client;
  http::Response sized = client.get(server_.url("/sized"));
  EXPECT_EQ(sized.content_length(), body.size());
  EXPECT_EQ(read_all(sized), body);

  http::Response chunked = client.get(server_.url("/chunked"));
  // A chunked reply carries no Content-Length, so the length is unknown rather than zero; the
  // empty reply below does announce 0.
  EXPECT_EQ(chunked.content_length(), std::nullopt);
  // The 1000-byte buffer is far smaller than the pieces sent, so a read must keep what did not fit
  // for the next one.
  EXPECT_EQ(read_all(chunked, 1000), body);

  http::Response empty = client.get(server_.url("/empty"));
  EXPECT_EQ(empty.content_length(), 0u);
  char c;
  // The end of the body is a lasting state: a second read after it gives 0 again and does not
  // throw or wait.
  EXPECT_EQ(empty.read(&c, 1), 0u);
  EXPECT_EQ(empty.read(&c, 1), 0u);
}

TEST_F(HttpClientTest, BodyShorterThanAnnouncedIsAnError) {
  const std::string part(100, 'x');
  server_.server().Get("/short", [&](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes, sends 100 and closes the connection.
    res.set_content_provider(1000, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // The second call comes with offset 100. Returning false makes the
                               // server give up on the reply, 900 bytes short of what it
                               // announced.
                               if (offset > 0) return false;
                               return sink.write(part.data(), part.size());
                             });
  });
  server_.start();
  // The head is complete, so get() succeeds and reports the announced 1000 bytes; the shortfall
  // only comes to light while the body is read.
  http::Response res = http::Client().get(server_.url("/short"));
  EXPECT_EQ(res.content_length(), 1000u);
  std::string got;
  const std::string text = network_error_of([&] { got = read_all(res); });
  // Told as a network failure in plain words, curl's own text kept after it.
  EXPECT_EQ(text.rfind("the connection closed before the download finished (", 0), 0u) << text;
}

TEST_F(HttpClientTest, TextIsCappedAndJsonIsReadAsARecord) {
  const std::string big(2000, 'x');
  server_.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/html");
  });
  server_.server().Get("/big-chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= big.size()) {
        sink.done();
        return true;
      }
      // Twenty pieces of 100 bytes make up the 2000. The piece size is fixed, so the length of
      // `big` must stay a multiple of 100, or the last write would run past its end.
      return sink.write(big.data() + offset, 100);
    });
  });
  // Echoes the decoded query value, so a test can put any JSON text in the address: %22hello%22
  // arrives as a quoted string and %7Bnot as a brace with no valid object after it.
  server_.server().Get("/json", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_param_value("body"), "application/json");
  });
  server_.start();
  http::Client client;

  // The cap is inclusive: 2000 bytes pass with a cap of 2000 and fail with 1999. The chunked route
  // repeats the failing case without an announced length, where the excess shows only as bytes
  // arrive.
  EXPECT_EQ(client.get(server_.url("/big")).text(2000), big);
  for (const char* path : {"/big", "/big-chunked"}) {
    const std::string text = network_error_of([&] { client.get(server_.url(path)).text(1999); });
    EXPECT_NE(text.find("1999"), std::string::npos) << text;
  }

  EXPECT_EQ(client.get(server_.url("/json?body=%22hello%22")).json<std::string>(), "hello");
  const std::string text =
      network_error_of([&] { client.get(server_.url("/json?body=%7Bnot")).json<std::string>(); });
  EXPECT_EQ(text.rfind("error decoding response body: ", 0), 0u) << text;
}

// --- time limits ----------------------------------------------------------

TEST_F(HttpClientTest, ResponseTimeLimit) {
  // The handler sends nothing until the fixture's destructor opens the gate, so the client sees a
  // connection that is accepted but stays silent.
  server_.server().Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
    release_.wait();
    res.set_content("late", "text/plain");
  });
  server_.start();
  const std::string text = network_error_of(
      [&] { http::Client({.response_timeout = 200ms}).get(server_.url("/slow-head")); });
  // The limit ended the call while the head was still held back.
  EXPECT_FALSE(release_.ran_out());
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

// A chunked body of six one-byte pieces, each sent once the reader opens its
// gate.
using PieceGates = std::array<Gate, 6>;

std::shared_ptr<PieceGates> paced_route(LocalServer& server, const std::string& path) {
  // The gates are shared with the handler by value, because a server thread may still be waiting
  // on one after the test function has returned and dropped its own pointer.
  auto gates = std::make_shared<PieceGates>();
  server.server().Get(path, [gates](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [gates](size_t offset, httplib::DataSink& sink) {
      // Each piece is one byte, so the offset is also the index of the gate to wait for: offset 3
      // waits for the fourth gate, and offset 6 ends the body.
      if (offset >= gates->size()) {
        sink.done();
        return true;
      }
      (*gates)[offset].wait();
      return sink.write("x", 1);
    });
  });
  return gates;
}

// Reads a paced body, asking for each piece `pause` after the one before:
// the body takes longer than six pauses in all, however fast the machine,
// while each read waits only for one piece on its way.
std::string read_paced(http::Response& res, PieceGates& gates, std::chrono::milliseconds pause) {
  std::string out;
  char buf[16];
  for (auto& gate : gates) {
    std::this_thread::sleep_for(pause);
    gate.open();
    // read() runs before append() copies anything, since arguments are evaluated before the call,
    // and the address of buf does not change meanwhile.
    out.append(buf, res.read(buf, sizeof buf));
  }
  // Reading on to the end also checks that the body finishes properly after the sixth piece.
  return out + read_all(res);
}

TEST_F(HttpClientTest, ReadTimeLimitAppliesToEachReadNotToTheWholeBody) {
  // /stall sends one piece and then nothing until the test ends: longer than
  // the read limit. /steady and /capped are paced bodies that take longer in
  // total than every limit, but no single read waits long.
  server_.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
      // Offset 0 sends "first" at once. The next call has offset 5 and waits here; after the
      // release it sends the word once more, and offset 10 then ends the body.
      if (offset > 0) release_.wait();
      if (offset > 5) {
        sink.done();
        return true;
      }
      return sink.write("first", 5);
    });
  });
  const auto steady_gates = paced_route(server_, "/steady");
  const auto capped_gates = paced_route(server_, "/capped");
  server_.start();
  http::Client client({.response_timeout = 1s, .read_timeout = 1s});

  http::Response stall = client.get(server_.url("/stall"));
  char buf[64];
  // This has to stop the test on failure, as the next line relies on five bytes being in buf.
  ASSERT_EQ(stall.read(buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "first");
  const std::string text = network_error_of([&] { stall.read(buf, sizeof buf); });
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;

  http::Response steady = client.get(server_.url("/steady"));
  // Six pauses of 200 ms add up to 1.2 s, more than either 1 s limit of this client, so the body
  // arrives whole only if the limits are not applied to the transfer as a whole.
  EXPECT_EQ(read_paced(steady, *steady_gates, 200ms), "xxxxxx");

  // With a total limit the same paced body fails.
  http::Response capped = http::Client({.total_timeout = 300ms}).get(server_.url("/capped"));
  // The 300 ms run out during the second pause at the latest, as two pauses already make 400 ms.
  network_error_of([&] { read_paced(capped, *capped_gates, 200ms); });
  // The failed read left most gates shut, and the handler may still be waiting on one. Opening
  // them all lets it finish so that the server can stop.
  for (auto& gate : *capped_gates) gate.open();
}

// --- requests -------------------------------------------------------------

TEST_F(HttpClientTest, PostsJsonWithHeaders) {
  std::mutex mu;
  std::string method, content_type, accept, body;
  server_.server().Post("/api/support", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    method = req.method;
    content_type = req.get_header_value("Content-Type");
    accept = req.get_header_value("Accept");
    body = req.body;
    res.status = 201;
    res.set_content(R"({"ok":true})", "application/json");
  });
  server_.start();
  // Large enough that curl would otherwise ask for "100 Continue" first.
  const std::string payload = R"({"message":")" + std::string(5000, 'm') + R"("})";
  http::Response res = http::Client({.response_timeout = 2s}).post_json(
      server_.url("/api/support"), payload, {{"Accept", "application/json"}});
  EXPECT_EQ(res.status(), 201);
  EXPECT_EQ(res.text(), R"({"ok":true})");
  // Taken only after the reply has arrived. Holding the lock during the request would block the
  // handler, which needs it to record what it received.
  std::lock_guard lock(mu);
  EXPECT_EQ(method, "POST");
  EXPECT_EQ(content_type, "application/json");
  EXPECT_EQ(accept, "application/json");
  EXPECT_EQ(body, payload);
}

TEST_F(HttpClientTest, UserAgentIsSentOnlyWhenGiven) {
  std::mutex mu;
  // An optional tells a request with no User-Agent header from one that sends it empty.
  std::vector<std::optional<std::string>> seen;
  server_.server().Get("/ua", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.has_header("User-Agent")
                       ? std::optional<std::string>(req.get_header_value("User-Agent"))
                       : std::nullopt);
    res.set_content("ok", "text/plain");
  });
  server_.start();
  http::Client({.user_agent = "kestrova/0.1"}).get(server_.url("/ua")).text();
  http::Client().get(server_.url("/ua")).text();
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "kestrova/0.1");
  EXPECT_EQ(seen[1], std::nullopt);
}

TEST_F(HttpClientTest, ResponseOutlivesItsClientAndMayBeDroppedUnread) {
  const std::string body = pattern_body(2 * 1024 * 1024);
  server_.server().Get("/data", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server_.start();
  std::optional<http::Response> kept;
  {
    http::Client client;
    kept.emplace(client.get(server_.url("/data")));
    // Never read: it is destroyed with its body pending, just before the client, as locals go in
    // reverse order. `kept` comes from the same client and must stay usable after both are gone.
    http::Response dropped = client.get(server_.url("/data"));
  }
  // Moving the response before reading it checks that the transfer does not depend on the address
  // of the object.
  http::Response moved = std::move(*kept);
  EXPECT_EQ(read_all(moved), body);
}

// --- stopping a transfer and the whole-body limit ---------------------------------

// A route that sends its head and then one byte every `pause` until the
// reader hangs up or `ended` is set: a server that never finishes.
void trickle_route(LocalServer& server, const std::string& path, const std::atomic<bool>& ended,
                   std::chrono::milliseconds pause) {
  // `ended` is captured by reference and must outlive the server. The handler looks at it after
  // each sleep, so it can take up to one `pause` to finish. A write that fails because the reader
  // has gone ends it as well.
  server.server().Get(path, [&ended, pause](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [&ended, pause](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(pause);
      return !ended && sink.write("x", 1);
    });
  });
}

// Runs `f`, expecting AppError::canceled, and returns how long it took.
template <class F>
std::chrono::milliseconds canceled_after(F&& f) {
  // The clock covers the whole of `f`, and the time is returned even if no error came, so the
  // caller can still compare it.
  const auto start = std::chrono::steady_clock::now();
  try {
    f();
    ADD_FAILURE() << "no cancellation";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Canceled) << e.display();
    EXPECT_EQ(e.display(), http::kTransferCanceled);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(HttpClientTest, AStopRequestEndsAWaitForTheHeadOrTheBodyWithinASecond) {
  server_.server().Get("/held-head", [this](const httplib::Request&, httplib::Response& res) {
    release_.wait();
    res.set_content("late", "text/plain");
  });
  trickle_route(server_, "/trickle", ended_, 1s);
  server_.start();

  struct Case {
    const char* path;
    bool read_body;
  };
  for (const Case c : {Case{"/held-head", false}, Case{"/trickle", true}}) {
    SCOPED_TRACE(c.path);
    std::atomic<bool> stop{false};
    // The callback refers to `stop`, which is declared before the client and so outlives it.
    http::Client client({.stop_requested = [&stop] { return stop.load(); }});
    std::thread canceler([&stop] {
      std::this_thread::sleep_for(300ms);
      stop = true;
    });
    const auto took = canceled_after([&] {
      http::Response res = client.get(server_.url(c.path));
      // For the held head, get() must not return at all; if it does, this fails and leaves only
      // the lambda, so the thread below is still joined.
      ASSERT_TRUE(c.read_body);
      read_all(res);
    });
    // A std::thread must be joined before it is destroyed, and this one writes to `stop`, a local
    // of the same loop pass.
    canceler.join();
    // 300 ms until the stop request, then at most one look at it later.
    EXPECT_LT(took, 1300ms);
  }
}

TEST_F(HttpClientTest, ABodyReadWholeHasALimitBesidesTheWaitOfEachRead) {
  // One byte every 50 ms: no single read waits long, but the whole never ends.
  trickle_route(server_, "/trickle", ended_, 50ms);
  server_.server().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("all of it", "text/plain");
  });
  server_.start();
  http::Client client({.read_timeout = 5s, .whole_body_timeout = 400ms});

  // A reply that arrives in time is not disturbed by the limit.
  EXPECT_EQ(client.get(server_.url("/quick")).text(), "all of it");
  const auto start = std::chrono::steady_clock::now();
  const std::string text = network_error_of([&] { client.get(server_.url("/trickle")).text(); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(text.rfind("the server did not send the whole response within 0.4 seconds (", 0), 0u) << text;

  // A body pulled piece by piece is bound only by the wait of each read.
  http::Response pulled = client.get(server_.url("/trickle"));
  char buf[8];
  // Twelve bytes need eleven pauses of 50 ms, at least 550 ms, which is past the 400 ms limit. If
  // that limit applied here too, a read would throw before the loop ends.
  std::size_t got = 0;
  while (got < 12) got += pulled.read(buf, sizeof buf);
  EXPECT_GE(got, 12u);
}

// --- a redirected POST -------------------------------------------------------------

TEST_F(HttpClientTest, ARedirectedPostStaysAPostWithItsBody) {
  std::mutex mu;
  std::vector<std::string> seen;
  // Clients commonly turn a POST into a GET on 301, 302 and 303, while 307 and 308 keep the
  // method. Here the method and body must survive all five.
  for (int code : {301, 302, 303, 307, 308}) {
    server_.server().Post("/moved/" + std::to_string(code), [code](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_header("Location", "/intake");
    });
  }
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.method + " " + req.body);
    res.set_content(R"({"ok":true})", "application/json");
  };
  server_.server().Post("/intake", record);
  // Answering GET as well means a request that changed its method is recorded as "GET" and shows
  // in the comparison, instead of ending in a 404.
  server_.server().Get("/intake", record);
  server_.start();
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    http::Response res = http::Client().post_json(server_.url("/moved/" + std::to_string(code)), R"({"m":1})");
    EXPECT_EQ(res.status(), 200);
    // Held only to the end of this loop pass, so the handler can take the lock again for the next
    // request.
    std::lock_guard lock(mu);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), R"(POST {"m":1})");
  }
}

}  // namespace
}  // namespace kestrova
