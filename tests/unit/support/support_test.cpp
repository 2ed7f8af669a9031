/*
 * Runs support submissions against a fake HTTP service and checks what is posted, how replies and
 * failures become results, how the time limit acts, and how the command table passes arguments and
 * results. The fixture points the support base URL at the fake service; a test sets the reply,
 * submits, and then reads the requests the service recorded. A rejection normally carries a JSON
 * record as its text, so most checks compare whole JSON strings. The reply has to be set before
 * the call, since the call blocks until it has a result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/support/support.h"
#include "models/support.h"
#include "support/calls.h"
#include "support/fake_intake.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "utils/errors.h"
#include "utils/json_read.h"
#include "utils/json_write.h"
#include "utils/service_endpoints.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using commands::submit_support_request;
using models::SupportSubmissionRequest;
using testing::FakeIntake;
using testing::FakeReply;

// Sets the texts that are posted even when blank and leaves subject, plugin_url and obs_version
// unset. The values have no outer white space, so trimming does not change them.
SupportSubmissionRequest sample_request() {
  SupportSubmissionRequest r;
  r.kind = "problem-report";
  r.email = "user@example.com";
  r.message = "It broke.";
  r.app_version = "1.1.5";
  r.install_id = "install-1";
  r.platform = "macOS";
  return r;
}

// Expected texts go through the same JSON writer as the real rejection, so key order and nulls
// agree by construction. The key names themselves are pinned by the closed port test, which
// searches for them literally.
std::string error_json(std::string message, std::optional<std::string> field = std::nullopt,
                       std::optional<std::string> email = std::nullopt,
                       std::optional<std::string> mailto = std::nullopt) {
  return json::to_compact(models::DesktopSupportSubmissionError{std::move(message), std::move(field),
                                                                std::move(email), std::move(mailto)});
}

struct Outcome {
  bool ok;
  std::string text;  // the receipt's or the rejection's JSON text
};

// Folds the two endings of a submission, a returned receipt or a thrown AppError, into one value
// that a table can hold. An exception of another type is not caught and fails the test.
Outcome submit(const SupportSubmissionRequest& request, std::chrono::milliseconds limit = 5s) {
  try {
    return {true, json::to_compact(submit_support_request(request, limit))};
  } catch (const AppError& e) {
    return {false, e.display()};
  }
}

class SupportTest : public ::testing::Test {
 protected:
  SupportTest() {
    testing::clear_network_environment(env);
    // The support URL can fall back to the update variable, so a value left in the environment
    // could otherwise decide where a request goes.
    env.unset(commands::kUpdateBaseUrlVar);
    env.set(commands::kSupportBaseUrlVar, service.origin());
  }

  // Both members exist before the constructor body runs, which is why the body can already ask the
  // service for its origin.
  testing::ScopedEnv env;
  FakeIntake service;
};

// --- replies and what the page gets --------------------------------------------------

struct ReplyCase {
  const char* name;
  FakeReply reply;
  Outcome expected;
};

// Used for a 2xx reply that has no boolean ok, or that has ok false and no message. Other statuses
// without a usable message name the status instead.
const std::string kDefaultFailure = "Support request did not return a valid success response.";

// A receipt needs both a 2xx status and ok true. For a failure, the body counts only if it has a
// boolean ok; then error.message wins over the outer message, and a text made from the status is
// the last resort. So 422_field_error reports the inner text and not "outer", an empty inner
// message still wins, and 422_error_without_ok loses its inner text altogether. Messages keep
// their blanks; a field of blanks only becomes null.
std::vector<ReplyCase> reply_cases() {
  const std::string html = "<!doctype html><html><body>Welcome</body></html>";
  return {
      {"ok_with_message", {200, R"({"ok":true,"message":"Thanks, we got it."})"},
       {true, R"({"ok":true,"message":"Thanks, we got it."})"}},
      {"ok_without_message", {201, R"({"ok":true})"}, {true, R"({"ok":true,"message":null})"}},
      // Only the service's success record counts as sent: a 2xx that is not
      // that record (a portal page, a proxy's empty answer) is a failure.
      {"empty_2xx", {204, ""}, {false, error_json(kDefaultFailure)}},
      {"html_2xx", {200, html, "text/html"}, {false, error_json(kDefaultFailure)}},
      {"object_without_ok", {200, R"({"message":"hi"})"}, {false, error_json(kDefaultFailure)}},
      {"ok_of_wrong_type", {200, R"({"ok":"yes","message":"hi"})"}, {false, error_json(kDefaultFailure)}},
      {"2xx_ok_false_bare", {200, R"({"ok":false})"}, {false, error_json(kDefaultFailure)}},
      {"2xx_ok_false_top_message", {200, R"({"ok":false,"message":"Try later."})"},
       {false, error_json("Try later.")}},
      {"422_error_without_ok",
       {422, R"({"error":{"message":"Bad e-mail","field":"email"}})"},
       {false, error_json("Support request failed with status 422 Unprocessable Entity.")}},
      {"422_field_error",
       {422,
        R"({"ok":false,"message":"outer","error":{"message":"Enter a valid e-mail address.","field":"email",)"
        R"("fallbackEmail":"help@example.com","fallbackMailto":"mailto:help@example.com?subject=Help"}})"},
       {false, error_json("Enter a valid e-mail address.", "email", "help@example.com",
                          "mailto:help@example.com?subject=Help")}},
      {"400_blank_field", {400, R"({"ok":false,"error":{"message":"m","field":" \t "}})"},
       {false, error_json("m")}},
      {"400_field_kept_with_blanks", {400, R"({"ok":false,"error":{"message":"m","field":" email "}})"},
       {false, error_json("m", " email ")}},
      {"400_empty_error_message_wins", {400, R"({"ok":false,"message":"outer","error":{"message":""}})"},
       {false, error_json("")}},
      {"400_top_message_when_error_has_none",
       {400, R"({"ok":false,"message":"outer","error":{"fallbackEmail":"help@example.com"}})"},
       {false, error_json("outer", std::nullopt, "help@example.com")}},
      {"400_top_message_without_error", {400, R"({"ok":false,"message":"  spaced  "})"},
       {false, error_json("  spaced  ")}},
      {"400_ok_true_is_still_a_failure", {400, R"({"ok":true,"message":"fine?"})"},
       {false, error_json("fine?")}},
      {"500_no_body", {500, ""}, {false, error_json("Support request failed with status 500 Internal Server Error.")}},
      {"503_html", {503, html, "text/html"},
       {false, error_json("Support request failed with status 503 Service Unavailable.")}},
      {"unknown_status", {599, ""}, {false, error_json("Support request failed with status 599 <unknown status code>.")}},
  };
}

class SupportReplies : public SupportTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SupportReplies, DecideTheResult) {
  service.reply_with(GetParam().reply);
  const Outcome got = submit(sample_request());
  EXPECT_EQ(got.ok, GetParam().expected.ok);
  EXPECT_EQ(got.text, GetParam().expected.text);
  // One request per submission, whatever the reply: a 500 or 503 is not retried.
  ASSERT_EQ(service.received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, SupportReplies, ::testing::ValuesIn(reply_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The reply at the final address decides the result, so an HTML page with status 200 behind a
// redirect fails just as it does without one.
TEST_F(SupportTest, ARedirectedRequestArrivesWholeOrIsNotCountedAsSent) {
  struct Case {
    const char* name;
    FakeReply at_the_new_place;
    Outcome expected;
  };
  const Case cases[] = {
      {"success_record", {200, R"({"ok":true,"message":"Got it."})"}, {true, R"({"ok":true,"message":"Got it."})"}},
      {"html_page", {200, "<html><body>Moved here</body></html>", "text/html"}, {false, error_json(kDefaultFailure)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReply reply = c.at_the_new_place;
    reply.moved_to = "/intake/v2";
    service.reply_with(reply);
    // One service handles both rows and may still hold the requests of the first, so the count is
    // taken relative to this point. The entry at this index is the original request and the last
    // one is the redirected request.
    const std::size_t before = service.received().size();
    const Outcome got = submit(sample_request());
    EXPECT_EQ(got.ok, c.expected.ok);
    EXPECT_EQ(got.text, c.expected.text);
    const auto received = service.received();
    // Fatal on purpose: the lines below index into the list and would read past its end if a
    // request were missing.
    ASSERT_EQ(received.size(), before + 2);
    // The second request is the same POST with the same body.
    EXPECT_EQ(received.back().path, "/intake/v2");
    EXPECT_EQ(received.back().method, "POST");
    EXPECT_EQ(received.back().body, received[before].body);
    // Two empty bodies would also be equal, so the comparison above proves nothing without this.
    EXPECT_FALSE(received.back().body.empty());
  }
}

// --- time limit ----------------------------------------------------------------------

struct SlowCase {
  const char* name;
  FakeReply reply;
  bool ok;
  // Compared as a beginning in each row. A complete record is given where the text is fixed, and
  // only its start where the cause of a transport error follows.
  std::string text_or_prefix;
};

class SupportTimeLimit : public SupportTest, public ::testing::WithParamInterface<SlowCase> {};

// The limit covers both the wait for the head and the reading of the body. What has arrived when
// it runs out decides the message: with a head the status is known, without one the service counts
// as unreachable.
TEST_P(SupportTimeLimit, EndsTheCallWithinTheLimit) {
  service.reply_with(GetParam().reply);
  const Outcome got = submit(sample_request(), 300ms);
  // The time limit ended the call while the service still held its reply.
  EXPECT_FALSE(service.hold_ran_out());
  EXPECT_EQ(got.ok, GetParam().ok);
  // Starting at position 0, rfind can match only at the very beginning, so a result of 0 means
  // "starts with". The other prefix checks in these tests work the same way.
  EXPECT_EQ(got.text.rfind(GetParam().text_or_prefix, 0), 0u) << got.text;
}

// The start of the JSON text itself, quotes included, which works because message is the first key
// written. The endpoint URL comes next.
const std::string kUnreachablePrefix = R"({"message":"Support submission could not reach )";

INSTANTIATE_TEST_SUITE_P(
    Table, SupportTimeLimit,
    ::testing::Values(
        // Head in time, body hangs: no success record arrived, so a 2xx
        // rejects as well; anything else rejects with the status message.
        SlowCase{"2xx_body_hangs", FakeReply::stalled_body(200), false, error_json(kDefaultFailure)},
        SlowCase{"500_body_hangs",
                 FakeReply::stalled_body(500),
                 false,
                 error_json("Support request failed with status 500 Internal Server Error.")},
        // No head in time: the service counts as unreachable.
        SlowCase{"head_never_comes", FakeReply::late_head(), false,
                 kUnreachablePrefix}),
    [](const auto& p) { return std::string(p.param.name); });

// --- what is posted -----------------------------------------------------------------

TEST_F(SupportTest, PostsTrimmedValuesUnderSortedKeysWithAcceptAndNoUserAgent) {
  // The values mix a line feed, a tab, a no-break space and an ideographic space, so trimming
  // ASCII white space alone would not pass.
  service.reply_with({200, R"({"ok":true})"});
  SupportSubmissionRequest r;
  r.kind = " plugin-request\n";
  r.email = "\u00a0user@example.com ";
  r.subject = "  Please add it  ";
  r.message = "\t";  // blank required text: still posted, as ""
  r.plugin_url = " https://example.com/p ";
  r.obs_version = "\u3000 ";  // blank optional text: left out
  r.app_version = " 1.1.5";
  r.install_id = "id ";
  r.platform = " macOS ";
  ASSERT_TRUE(submit(r).ok);

  const auto got = service.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/api/support");
  EXPECT_EQ(got[0].accept, "application/json");
  EXPECT_EQ(got[0].content_type, "application/json");
  // nullopt, not an empty text: the header is absent from the request.
  EXPECT_EQ(got[0].user_agent, std::nullopt);
  // Compared as text, so alphabetical key order and the compact form both matter, not just the
  // values.
  EXPECT_EQ(got[0].body,
            R"({"appVersion":"1.1.5","email":"user@example.com","installId":"id","kind":"plugin-request",)"
            R"("message":"","platform":"macOS","pluginUrl":"https://example.com/p","subject":"Please add it"})");
}

TEST_F(SupportTest, OptionalTextsComeInTheirSortedPlaces) {
  service.reply_with({200, R"({"ok":true})"});
  SupportSubmissionRequest r = sample_request();
  r.obs_version = " 30.1.2 ";
  r.subject = std::nullopt;
  // An empty text and an unset one have the same effect here: the key is left out.
  r.plugin_url = "";
  ASSERT_TRUE(submit(r).ok);
  const auto got = service.received();
  ASSERT_EQ(got.size(), 1u);
  // ordered_json keeps the keys in the order of the text. The default json type sorts them while
  // parsing, so the check below would pass for any order.
  const auto body = nlohmann::ordered_json::parse(got[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "email", "installId", "kind", "message",
                                            "obsVersion", "platform"}));
  EXPECT_EQ(body["obsVersion"], "30.1.2");
}

TEST_F(SupportTest, ABaseUrlWithAPathPrefixAndTrailingSlashesKeepsThePrefix) {
  // Trimming the blanks first uncovers the slashes; stripping those leaves the origin with
  // /intake, to which /api/support is added.
  env.set(commands::kSupportBaseUrlVar, "  " + service.origin() + "/intake///  ");
  service.reply_with({200, R"({"ok":true})"});
  ASSERT_TRUE(submit(sample_request()).ok);
  ASSERT_EQ(service.received().size(), 1u);
  EXPECT_EQ(service.received()[0].path, "/intake/api/support");
}

// --- no reply, no client -------------------------------------------------------------

TEST_F(SupportTest, AClosedPortIsReportedAsUnreachableWithTheEndpoint) {
  const testing::ClosedPort closed;
  const std::string base = "http://127.0.0.1:" + std::to_string(closed.port());
  env.set(commands::kSupportBaseUrlVar, base);
  const Outcome got = submit(sample_request());
  ASSERT_FALSE(got.ok);
  const auto record = json::read_json<models::DesktopSupportSubmissionError>(got.text);
  // The message names the full endpoint and not just the configured base URL.
  const std::string head = "Support submission could not reach " + base + "/api/support. ";
  const std::string tail = ". This is usually a network or support server configuration issue.";
  EXPECT_EQ(record.message.rfind(head, 0), 0u) << record.message;
  // Strictly longer, so some cause must stand between head and tail. It also keeps the subtraction
  // below from wrapping around, which would make substr throw.
  ASSERT_GT(record.message.size(), head.size() + tail.size());
  EXPECT_EQ(record.message.substr(record.message.size() - tail.size()), tail);
  EXPECT_EQ(record.field, std::nullopt);
  EXPECT_EQ(record.fallback_email, std::nullopt);
  EXPECT_EQ(record.fallback_mailto, std::nullopt);
  // Every key is written, the absent ones as null.
  EXPECT_NE(got.text.find(R"("field":null,"fallbackEmail":null,"fallbackMailto":null})"), std::string::npos);
}

TEST_F(SupportTest, AnHttpsServiceRedirectingToPlainHttpIsNotFollowed) {
  testing::TempDir dir;
  // Declared after dir, so it is destroyed first and the directory outlives it.
  testing::HttpsToPlainRedirect fakes(env, dir.path());
  env.set(commands::kSupportBaseUrlVar, fakes.origin());
  const Outcome got = submit(sample_request());
  ASSERT_FALSE(got.ok);
  const auto record = json::read_json<models::DesktopSupportSubmissionError>(got.text);
  EXPECT_EQ(record.message.rfind("Support submission could not reach " + fakes.origin() + "/api/support. ", 0), 0u)
      << record.message;
  // A failed TLS handshake would give the same message. This count proves that the HTTPS side was
  // reached and did send its redirect.
  EXPECT_EQ(fakes.redirects(), 1);
  // The plain server saw no request, so the support text never travelled unencrypted.
  EXPECT_EQ(fakes.plain_hits(), 0);
}

TEST_F(SupportTest, ABaseUrlOfSlashesOnlyGivesTheRelativeEndpointAndRejects) {
  // Slashes count as a set value, so no later source in the chain is tried. The base becomes empty
  // and the endpoint has neither scheme nor host, which means that no request can go out.
  env.set(commands::kSupportBaseUrlVar, "///");
  EXPECT_EQ(commands::support_api_url(), "/api/support");
  const Outcome got = submit(sample_request());
  ASSERT_FALSE(got.ok);
  EXPECT_EQ(got.text.rfind(kUnreachablePrefix + "/api/support. ", 0), 0u) << got.text;
  EXPECT_TRUE(service.received().empty());
}

TEST_F(SupportTest, AClientThatCannotBeBuiltRejectsWithPlainText) {
  // The client reads this variable when it is built, so a path to a file that does not exist stops
  // the call before any network traffic.
  env.set("KESTROVA_EXTRA_CA", "/nonexistent/extra-ca.pem");
  const Outcome got = submit(sample_request());
  ASSERT_FALSE(got.ok);
  // This rejection is plain text and not the JSON record, so a caller that parses rejections has
  // to cope with both.
  EXPECT_EQ(got.text.rfind("Could not build support client: ", 0), 0u) << got.text;
  EXPECT_NE(got.text.find("/nonexistent/extra-ca.pem"), std::string::npos) << got.text;
  EXPECT_TRUE(service.received().empty());
}

// --- through the command table -------------------------------------------------------

using Reply = testing::CommandReply;

class SupportCommandTest : public SupportTest {
 protected:
  // args is a JSON object keyed by argument name; this command takes a single argument, request.
  Reply call(std::string args) { return harness.call("submit_support_request", std::move(args)); }

  testing::CommandHarness harness;
};

TEST_F(SupportCommandTest, ResolvesWithTheReceiptAndRejectsWithTheRecordText) {
  // The null subject reads as unset, and the unknown key extra is ignored rather than refused.
  const std::string args =
      R"({"request":{"kind":"general-feedback","email":"a@b.c","subject":null,"message":"Hi",)"
      R"("appVersion":"1.1.5","installId":"i","platform":"macOS","extra":1}})";
  service.reply_with({200, R"({"ok":true,"message":"Thanks"})"});
  Reply r = call(args);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"({"ok":true,"message":"Thanks"})");

  service.reply_with({500, ""});
  r = call(args);
  EXPECT_FALSE(r.ok);
  // The record's JSON arrives as it is, without being quoted or wrapped a second time.
  EXPECT_EQ(r.text, error_json("Support request failed with status 500 Internal Server Error."));
}

TEST_F(SupportCommandTest, ReadsThePositionalFormOfTheRequest) {
  service.reply_with({200, R"({"ok":true})"});
  // The array is matched to the fields by position: kind, email, subject, message, plugin_url,
  // obs_version, app_version, install_id, platform. Reordering the fields of the struct would
  // silently change the meaning of requests in this form.
  const Reply r = call(R"({"request":["problem-report","a@b.c",null,"m","u",null,"1.1.5","i","macOS"]})");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(service.received().size(), 1u);
  EXPECT_EQ(service.received()[0].body,
            R"({"appVersion":"1.1.5","email":"a@b.c","installId":"i","kind":"problem-report",)"
            R"("message":"m","platform":"macOS","pluginUrl":"u"})");
}

TEST_F(SupportCommandTest, AnUnreadableRequestIsRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string args;
    std::string message_start;
  };
  // Reading stops at the first fault. The second and third rows lack most fields too, yet they
  // report the duplicate key and the wrong type, because missing fields are noticed only once the
  // object has been read to its end.
  const std::vector<Case> cases = {
      {R"({"request":{"kind":"k","subject":"s","message":"m","appVersion":"v","installId":"i","platform":"p"}})",
       "missing field `email`"},
      {R"({"request":{"kind":"k","kind":"k"}})", "duplicate field `kind`"},
      {R"({"request":{"kind":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"request":"text"})", "invalid type: string \"text\", expected struct SupportSubmissionRequest"},
  };
  for (const auto& c : cases) {
    const Reply r = call(c.args);
    EXPECT_FALSE(r.ok);
    // The prefix names both the argument and the command; the reader's own message follows it.
    EXPECT_EQ(r.text.rfind("invalid args `request` for command `submit_support_request`: " + c.message_start, 0),
              0u)
        << r.text;
  }
  EXPECT_TRUE(service.received().empty());
}

}  // namespace
}  // namespace kestrova
