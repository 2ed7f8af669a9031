/*
 * Runs the HTTP client against a real TLS server on the loopback address and checks which
 * certificates it accepts and which redirects it follows. The fixture makes a self-signed
 * certificate and serves it on a local port; KESTROVA_CONNECT_TO then leads requests for the
 * made-up host there, so the URLs look ordinary. KESTROVA_EXTRA_CA is read while a client is being
 * built, so the tests set it first and build a new client per request. Refusals arrive as
 * AppError, and the tests look inside its text to tell a certificate refusal from other network
 * trouble.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/local_server.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "utils/http.h"

namespace kestrova {
namespace {

using testing::LocalServer;
using testing::ScopedEnv;

constexpr const char* kHost = "downloads.kestrova-fake.test";

// A local TLS server under a made-up host name, with a throwaway self-signed
// certificate made for this test run.
class HttpTlsTest : public ::testing::Test {
 protected:
  // The order matters: the certificate and key must be on disk before SSLServer is built from
  // them, and the first route is in place before the server starts. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    testing::clear_network_environment(env_);
    cert_ = dir_.path() / "cert.pem";
    key_ = dir_.path() / "key.pem";
    // The host name also goes into subjectAltName, where TLS clients look for it. -nodes leaves
    // the key without a passphrase, which nobody could type during a test run, and the single
    // quotes keep a temporary path with blanks in one piece.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=" + std::string(kHost) + " -addext subjectAltName=DNS:" + kHost +
        " -keyout '" + key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";

    server_ = std::make_unique<LocalServer>(
        std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str()));
    // SSLServer does not throw on a bad certificate or key; it reports it here, before a request
    // could fail for a less obvious reason.
    ASSERT_TRUE(server_->server().is_valid());
    server_->server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello over tls", "text/plain");
    });
    server_->start();
  }

  std::string connect_to() const {
    return std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server_->port());
  }
  std::string url() const { return std::string("https://") + kHost + "/hello"; }

  ScopedEnv env_;
  testing::TempDir dir_;
  std::filesystem::path cert_, key_;
  // Declared last, so it is destroyed first: the server stops before the folder with its
  // certificate and key is removed.
  std::unique_ptr<LocalServer> server_;
};

TEST_F(HttpTlsTest, ExtraCaAndConnectToReachAFakeUnderARealName) {
  // A second, unrelated entry and blanks around the entries are allowed.
  env_.set("KESTROVA_CONNECT_TO", " other.kestrova-fake.test:80:127.0.0.1:9 , " + connect_to());
  env_.set("KESTROVA_EXTRA_CA", cert_.string());
  http::Response res = http::Client().get(url());
  EXPECT_EQ(res.status(), 200);
  EXPECT_EQ(res.final_url(), url());
  EXPECT_EQ(res.text(), "hello over tls");
}

// ADD_FAILURE does not throw, so an accepted certificate is recorded and the loop still tries the
// second value. The text must mention the certificate, or a refused connection would pass as well.
TEST_F(HttpTlsTest, CertificateOutsideTheTrustedRootsIsRefused) {
  env_.set("KESTROVA_CONNECT_TO", connect_to());
  for (const std::optional<std::string>& extra : {std::optional<std::string>(), std::optional<std::string>("")}) {
    env_.set("KESTROVA_EXTRA_CA", extra);  // unset, or empty (counts as unset)
    try {
      http::Client().get(url());
      ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Network);
      EXPECT_NE(e.inner_text().find("certificate"), std::string::npos) << e.inner_text();
    }
  }
}

// The places where the TLS library looks for the system's certificates
// (SSL_CERT_FILE, SSL_CERT_DIR) are pointed at the fake's certificate or at
// nothing: the client trusts the built-in roots and KESTROVA_EXTRA_CA alone.
struct TrustCase {
  const char* name;
  bool system_trusts_fake;  // else the system locations are absent
  bool extra_ca;
  // Equal to extra_ca in all four rows, whatever system_trusts_fake says: the system locations
  // must make no difference in either direction.
  bool reached;
};

TEST_F(HttpTlsTest, TrustsOnlyTheBuiltInRootsAndTheExtraOnes) {
  env_.set("KESTROVA_CONNECT_TO", connect_to());
  const std::filesystem::path nowhere = dir_.path() / "no-such-certificates";
  for (const TrustCase& c : {TrustCase{"system locations trust the fake", true, false, false},
                             TrustCase{"system locations absent, no extra", false, false, false},
                             TrustCase{"system locations absent, extra", false, true, true},
                             TrustCase{"both", true, true, true}}) {
    SCOPED_TRACE(c.name);
    env_.set("SSL_CERT_FILE", (c.system_trusts_fake ? cert_ : nowhere).string());
    env_.set("SSL_CERT_DIR", (c.system_trusts_fake ? dir_.path() : nowhere).string());
    env_.set("KESTROVA_EXTRA_CA", c.extra_ca ? std::optional<std::string>(cert_.string()) : std::nullopt);
    try {
      http::Response res = http::Client().get(url());
      EXPECT_TRUE(c.reached) << "an untrusted certificate was accepted";
      EXPECT_EQ(res.text(), "hello over tls");
    } catch (const AppError& e) {
      EXPECT_FALSE(c.reached) << e.display();
      EXPECT_NE(e.inner_text().find("certificate"), std::string::npos) << e.inner_text();
    }
  }
}

// Certificates in a PEM text, each read as X.509; -1 when one does not parse.
int parsed_certificates(std::string_view pem) {
  // The BIO reads straight from the caller's bytes without copying them, so pem must stay alive
  // until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  ERR_clear_error();  // the read past the last certificate leaves an error behind
  // The loop above stops alike at the end of the text and at a broken certificate, so the BEGIN
  // markers are counted as a check. With three markers and a broken second certificate, count is 1
  // and marked is 3, giving -1. A text without certificates gives 0.
  const std::string_view begin = "-----BEGIN CERTIFICATE-----";
  int marked = 0;
  for (auto at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at + 1)) ++marked;
  return count == marked ? count : -1;
}

TEST(BuiltInRoots, HoldEveryCertificateOfTheBuildsMozillaList) {
  int in_source = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KESTROVA_ROOT_CERTIFICATES_DIR)) {
    if (entry.path().extension() != ".crt") continue;
    const int n = parsed_certificates(testing::read_file(entry.path()));
    ASSERT_GE(n, 1) << entry.path();
    in_source += n;
  }
  // Without this, a folder holding no .crt files would let an empty built-in list pass as 0 == 0.
  ASSERT_GT(in_source, 0);
  EXPECT_EQ(parsed_certificates(http::built_in_root_certificates()), in_source);
}

// A request that starts on https follows redirects to https only; one that
// starts on plain http may go on to https.
TEST(HttpSchemeRedirects, HttpsNeverFallsBackToPlainHttp) {
  ScopedEnv env;
  testing::clear_network_environment(env);
  testing::TempDir dir;
  testing::HttpsToPlainRedirect fakes(env, dir.path());
  try {
    http::Client().get(fakes.url("/gradient.dmg"));
    ADD_FAILURE() << "a redirect from https to http was followed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Network);
    EXPECT_NE(e.inner_text().find("http"), std::string::npos) << e.inner_text();
  }
  // One redirect served shows that the https side was reached and did answer; no plain hits shows
  // that the client stopped before asking the http address for anything.
  EXPECT_EQ(fakes.redirects(), 1);
  EXPECT_EQ(fakes.plain_hits(), 0);
}

TEST_F(HttpTlsTest, HttpsToHttpsAndHttpToHttpsRedirectsAreFollowed) {
  env_.set("KESTROVA_EXTRA_CA", cert_.string());
  LocalServer plain;
  plain.server().Get("/up", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(url(), 302);
  });
  plain.start();
  env_.set("KESTROVA_CONNECT_TO", connect_to());
  server_->server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(url(), 301);
  });
  for (const std::string& start : {std::string("https://") + kHost + "/moved", plain.url("/up")}) {
    SCOPED_TRACE(start);
    http::Response res = http::Client().get(start);
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.final_url(), url());
    EXPECT_EQ(res.text(), "hello over tls");
  }
}

TEST_F(HttpTlsTest, UnreadableExtraCaFailsBuildingTheClient) {
  env_.set("KESTROVA_EXTRA_CA", (dir_.path() / "missing.pem").string());
  // Building the client is enough to fail; no request is made.
  EXPECT_THROW(http::Client(), AppError);
}

}  // namespace
}  // namespace kestrova
