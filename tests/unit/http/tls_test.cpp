#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/local_server.h"
#include "support/test_support.h"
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
  void SetUp() override {
    testing::clear_network_environment(env_);
    cert_ = dir_.path() / "cert.pem";
    key_ = dir_.path() / "key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=" + std::string(kHost) + " -addext subjectAltName=DNS:" + kHost +
        " -keyout '" + key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";

    server_ = std::make_unique<LocalServer>(
        std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str()));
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

TEST_F(HttpTlsTest, UnreadableExtraCaFailsBuildingTheClient) {
  env_.set("KESTROVA_EXTRA_CA", (dir_.path() / "missing.pem").string());
  EXPECT_THROW(http::Client(), AppError);
}

}  // namespace
}  // namespace kestrova
