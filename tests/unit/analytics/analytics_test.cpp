/*
 * Checks how an analytics event is validated, turned into a JSON body, posted and reported, using
 * a fake service as the receiver. The fixture clears the network settings and offers an event that
 * would be accepted; a test alters that event or the service's reply, runs it through capture(),
 * and compares the outcome, the text on stderr and the requests the service received. Table-driven
 * suites cover bodies and replies, single tests cover sends that fail without a reply, and the
 * last group calls the command by name with its arguments as JSON text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/analytics/analytics.h"
#include "commands/support/support.h"
#include "support/calls.h"
#include "support/fake_intake.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "utils/errors.h"
#include "utils/json_read.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using commands::AnalyticsEventRequest;
using testing::FakeIntake;
using testing::FakeReply;

// What one call did. The error stays empty when the call returned normally.
struct Outcome {
  bool ok;
  std::string error;   // the rejection's text
  std::string stderr_text;
};

Outcome capture(const AnalyticsEventRequest& request, std::chrono::milliseconds limit = 5s) {
  ::testing::internal::CaptureStderr();
  Outcome out{true, {}, {}};
  try {
    commands::capture_analytics_event(request, limit);
  } catch (const AppError& e) {
    out.ok = false;
    out.error = e.display();
  }
  // This ends the capture as well as returning the text, so it must run after a rejection too. The
  // catch block therefore only stores its findings and falls through.
  out.stderr_text = ::testing::internal::GetCapturedStderr();
  return out;
}

class AnalyticsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so env is ready here. A test that needs a variable
  // sets it on the same env afterwards, and its value then stands.
  AnalyticsTest() { testing::clear_network_environment(env); }

  // Acceptable as it is, with the remaining fields at their defaults, so a test that changes one
  // field knows what caused the result.
  AnalyticsEventRequest event() const {
    AnalyticsEventRequest r;
    r.api_key = "phc_key";
    r.api_host = service.origin();
    r.event_name = "plugin_viewed";
    r.distinct_id = "install-1";
    return r;
  }

  testing::ScopedEnv env;
  FakeIntake service;
};

// --- events that are dropped ---------------------------------------------------------

TEST_F(AnalyticsTest, EventsWithoutAUsableKeyHostNameOrIdAreDroppedSilently) {
  struct Case {
    const char* what;
    void (*change)(AnalyticsEventRequest&);
  };
  // Blankness is judged after trimming, and U+00A0 counts as white space. The placeholder is also
  // recognised after trimming, but only in upper case: body_cases() shows the lower-case form
  // being sent. A host of "///" has nothing left once its trailing slashes are removed.
  const std::vector<Case> cases = {
      {"empty key", [](AnalyticsEventRequest& r) { r.api_key = ""; }},
      {"blank key", [](AnalyticsEventRequest& r) { r.api_key = " \u00a0"; }},
      {"placeholder key", [](AnalyticsEventRequest& r) { r.api_key = "  POSTHOG_PROJECT_KEY\t"; }},
      {"slashes-only host", [](AnalyticsEventRequest& r) { r.api_host = "///"; }},
      {"blank host", [](AnalyticsEventRequest& r) { r.api_host = "  "; }},
      {"blank event name", [](AnalyticsEventRequest& r) { r.event_name = "\n"; }},
      {"blank distinct id", [](AnalyticsEventRequest& r) { r.distinct_id = " "; }},
  };
  for (const auto& c : cases) {
    AnalyticsEventRequest r = event();
    c.change(r);
    const Outcome got = capture(r);
    EXPECT_TRUE(got.ok) << c.what << ": " << got.error;
    EXPECT_EQ(got.stderr_text, "") << c.what;
  }
  // The two unusable hosts could not reach this service anyway. For them the proof of dropping is
  // that capture() succeeded, because an attempted send that fails is reported as an error.
  EXPECT_TRUE(service.received().empty());
}

// --- what is posted -----------------------------------------------------------------

struct BodyCase {
  const char* name;
  AnalyticsEventRequest request;  // api_host is prefixed with the service origin
  std::string path;
  std::string body;
};

// Expected bodies have their object keys sorted at every depth while arrays keep their order: z,
// a, m becomes a, distinct_id, m, z. The inputs are ordered_json, which keeps insertion order, so
// the sorting must come from the command. Key, event name and id are sent trimmed; the timestamp
// and person profile are only tested for blankness and keep their spaces. Properties that are not
// an object are replaced by one holding just distinct_id, and a distinct_id already among the
// properties wins, as 42 does over "d".
std::vector<BodyCase> body_cases() {
  using J = nlohmann::ordered_json;
  return {
      {"trimmed_and_sorted",
       {" phc_key ", "", " plugin_viewed\t", " id-1 ", "  2026-03-04T05:06:07Z ", " identified_only ",
        J::parse(R"({"z":1,"a":{"y":true,"b":null},"m":[3,{"k":2,"c":1}]})")},
       "/capture/",
       R"({"api_key":"phc_key","distinct_id":"id-1","event":"plugin_viewed",)"
       R"("person_profiles":" identified_only ","properties":{"a":{"b":null,"y":true},"distinct_id":"id-1",)"
       R"("m":[3,{"c":1,"k":2}],"z":1},"timestamp":"  2026-03-04T05:06:07Z "})"},
      {"lower_case_placeholder_is_a_key",
       {"posthog_project_key", "", "e", "d", std::nullopt, std::nullopt, J()},
       "/capture/",
       R"({"api_key":"posthog_project_key","distinct_id":"d","event":"e","properties":{"distinct_id":"d"}})"},
      {"blank_optionals_left_out",
       {"k", "", "e", "d", "  ", "\t", J::array({1, 2})},
       "/capture/",
       R"({"api_key":"k","distinct_id":"d","event":"e","properties":{"distinct_id":"d"}})"},
      {"text_properties_dropped",
       {"k", "", "e", "d", std::nullopt, std::nullopt, J("text")},
       "/capture/",
       R"({"api_key":"k","distinct_id":"d","event":"e","properties":{"distinct_id":"d"}})"},
      {"own_distinct_id_kept",
       {"k", "", "e", " d ", std::nullopt, std::nullopt, J::parse(R"({"distinct_id":42,"x":"y"})")},
       "/capture/",
       R"({"api_key":"k","distinct_id":"d","event":"e","properties":{"distinct_id":42,"x":"y"}})"},
      {"host_path_and_slashes",
       {"k", "/ingest///  ", "e", "d", std::nullopt, std::nullopt, J::object()},
       "/ingest/capture/",
       R"({"api_key":"k","distinct_id":"d","event":"e","properties":{"distinct_id":"d"}})"},
  };
}

class AnalyticsBodies : public AnalyticsTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(AnalyticsBodies, PostTheCaptureBody) {
  service.reply_with({200, R"({"status":1})"});
  AnalyticsEventRequest r = GetParam().request;
  // The leading spaces test trimming at the front of the host. In the last case the origin is
  // followed by "/ingest///  ", so spaces and then slashes must go before "/capture/" is appended.
  r.api_host = "  " + service.origin() + r.api_host;
  const Outcome got = capture(r);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.stderr_text, "");
  const auto received = service.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, GetParam().path);
  EXPECT_EQ(received[0].body, GetParam().body);
  EXPECT_EQ(received[0].content_type, "application/json");
  // No User-Agent header may be sent at all, not even an empty one.
  EXPECT_EQ(received[0].user_agent, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, AnalyticsBodies, ::testing::ValuesIn(body_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// --- replies and failures ------------------------------------------------------------

struct ReplyCase {
  const char* name;
  FakeReply reply;
  bool ok;
  std::string error;
};

class AnalyticsReplies : public AnalyticsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(AnalyticsReplies, ResolveOrRejectAndPrint) {
  service.reply_with(GetParam().reply);
  const Outcome got = capture(event());
  EXPECT_EQ(got.ok, GetParam().ok);
  EXPECT_EQ(got.error, GetParam().error);
  // The thrown text and the printed line must agree: stderr gets the same message behind a tag and
  // ends with one newline.
  EXPECT_EQ(got.stderr_text, got.ok ? "" : "[analytics] " + GetParam().error + "\n");
  // One request even after a 503 shows that a refused event is not sent again.
  EXPECT_EQ(service.received().size(), 1u);
}

// The message keeps its closing ": " when the reply has no body. A byte that is not valid UTF-8 is
// replaced, not refused: \xff comes out as U+FFFD, which is the three bytes ef bf bd.
INSTANTIATE_TEST_SUITE_P(
    Table, AnalyticsReplies,
    ::testing::Values(
        ReplyCase{"accepted", {200, R"({"status":1})"}, true, ""},
        ReplyCase{"accepted_whatever_the_body", {202, "<html>not json</html>", "text/html"}, true, ""},
        // A 2xx reply is not read: a body that never ends does not matter.
        ReplyCase{"accepted_body_hangs", FakeReply::stalled_body(200), true, ""},
        ReplyCase{"rejected_with_text", {400, "invalid api key", "text/plain"}, false,
                  "PostHog rejected event with status 400 Bad Request: invalid api key"},
        ReplyCase{"rejected_without_body", {503, ""}, false,
                  "PostHog rejected event with status 503 Service Unavailable: "},
        ReplyCase{"rejected_not_utf8", {500, "bad \xff byte", "text/plain"}, false,
                  "PostHog rejected event with status 500 Internal Server Error: bad \xef\xbf\xbd byte"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AnalyticsTest, NoReplyRejectsWithTheSendFailure) {
  struct Case {
    const char* what;
    std::string host;
    FakeReply reply;
  };
  const testing::ClosedPort closed;
  // The first two hosts fail before the service is involved, so their replies are left empty. The
  // third reaches the service, whose answer comes too late.
  const std::vector<Case> cases = {
      {"closed port", "http://127.0.0.1:" + std::to_string(closed.port()), {}},
      {"not an http url", "ftp://127.0.0.1", {}},
      {"no answer in time", service.origin(), FakeReply::late_head()},
  };
  for (const auto& c : cases) {
    service.reply_with(c.reply);
    AnalyticsEventRequest r = event();
    r.api_host = c.host;
    // A short limit keeps the late-answer case quick; the default would make it wait 5 seconds.
    const Outcome got = capture(r, 300ms);
    // The time limit ended the call, not the service.
    EXPECT_FALSE(service.hold_ran_out()) << c.what;
    ASSERT_FALSE(got.ok) << c.what;
    // The rest of the message depends on the cause, so only the prefix is fixed, and the size
    // check below demands that some reason follows it.
    const std::string prefix = "Could not send analytics event: ";
    EXPECT_EQ(got.error.rfind(prefix, 0), 0u) << got.error;
    EXPECT_GT(got.error.size(), prefix.size()) << c.what;
    EXPECT_EQ(got.stderr_text, "[analytics] " + got.error + "\n");
  }
}

TEST_F(AnalyticsTest, AnHttpsIntakeRedirectingToPlainHttpIsNotFollowed) {
  testing::TempDir dir;
  // Its constructor sets the connection and certificate variables on env, so it must come after
  // the fixture has cleared them. dir is declared first so that the certificate files outlive the
  // server.
  testing::HttpsToPlainRedirect fakes(env, dir.path());
  AnalyticsEventRequest r = event();
  r.api_host = fakes.origin();
  const Outcome got = capture(r);
  ASSERT_FALSE(got.ok);
  EXPECT_EQ(got.error.rfind("Could not send analytics event: ", 0), 0u) << got.error;
  // One redirect proves that the request reached the https host; without that, zero hits on the
  // plain server would prove nothing.
  EXPECT_EQ(fakes.redirects(), 1);
  EXPECT_EQ(fakes.plain_hits(), 0);
}

TEST_F(AnalyticsTest, AClientThatCannotBeBuiltRejectsAndPrints) {
  // The certificate file does not exist, so the failure comes while the client is being built and
  // nothing reaches the service.
  env.set("KESTROVA_EXTRA_CA", "/nonexistent/extra-ca.pem");
  const Outcome got = capture(event());
  ASSERT_FALSE(got.ok);
  EXPECT_EQ(got.error.rfind("Could not build PostHog client: ", 0), 0u) << got.error;
  EXPECT_EQ(got.stderr_text, "[analytics] " + got.error + "\n");
  EXPECT_TRUE(service.received().empty());
}

// --- through the command table -------------------------------------------------------

using Reply = testing::CommandReply;

class AnalyticsCommandTest : public AnalyticsTest {
 protected:
  Reply call(std::string args) { return harness.call("capture_analytics_event", std::move(args)); }

  // Built after the base fixture's constructor has finished, hence with the network settings
  // already cleared.
  testing::CommandHarness harness;
};

TEST_F(AnalyticsCommandTest, RepliesNullOrTheFailureMessage) {
  const std::string args = R"({"request":{"apiKey":"k","apiHost":")" + service.origin() +
                           R"(","eventName":"e","distinctId":"d","timestamp":null}})";
  service.reply_with({200, "{}"});
  Reply r = call(args);
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");

  service.reply_with({400, "nope", "text/plain"});
  ::testing::internal::CaptureStderr();
  // Captured only to keep the expected "[analytics]" line out of the test output. The reply
  // carries the message without that tag.
  r = call(args);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "PostHog rejected event with status 400 Bad Request: nope");
  ASSERT_EQ(service.received().size(), 2u);
  // The null timestamp was read as absent, so the body has no such key.
  EXPECT_EQ(service.received()[0].body,
            R"({"api_key":"k","distinct_id":"d","event":"e","properties":{"distinct_id":"d"}})");
}

TEST_F(AnalyticsCommandTest, ReadsThePositionalFormAndRefusesUnreadableRequests) {
  service.reply_with({200, "{}"});
  // The array gives the fields in declared order: key, host, event name, distinct id, two optional
  // texts, then the properties.
  const Reply ok = call(R"({"request":["k",")" + service.origin() + R"(","e","d",null,null,{"p":1}]})");
  EXPECT_TRUE(ok.ok) << ok.text;
  ASSERT_EQ(service.received().size(), 1u);
  EXPECT_EQ(service.received()[0].body,
            R"({"api_key":"k","distinct_id":"d","event":"e","properties":{"distinct_id":"d","p":1}})");

  struct Case {
    std::string args;
    std::string message_start;
  };
  // The repeated apiKey is reported although required fields are absent too. Six positional values
  // are too few: the properties may be omitted from an object but not from the array.
  const std::vector<Case> cases = {
      {R"({"request":{"apiKey":"k","apiHost":"h","eventName":"e"}})", "missing field `distinctId`"},
      {R"({"request":{"apiKey":"k","apiKey":"k"}})", "duplicate field `apiKey`"},
      {R"({"request":{"apiKey":"k","apiHost":"h","eventName":"e","distinctId":"d","timestamp":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"request":["k","h","e","d",null,null]})", "invalid length 6, expected struct AnalyticsEventRequest"},
  };
  for (const auto& c : cases) {
    const Reply r = call(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("invalid args `request` for command `capture_analytics_event`: " + c.message_start, 0),
              0u)
        << r.text;
  }
  // Still the one request from the good call above; an unreadable request is refused before
  // anything is sent.
  EXPECT_EQ(service.received().size(), 1u);
}

}  // namespace
}  // namespace kestrova
