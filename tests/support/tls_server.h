#pragma once

// Local https fakes: an httplib TLS server on 127.0.0.1 under a made-up host
// name, with a throwaway self-signed certificate, which the HTTP layer reaches
// through KESTROVA_CONNECT_TO and trusts through KESTROVA_EXTRA_CA.
//
// HttpsToPlainRedirect pairs one with a plain http server: every request to
// the https host is answered with a 302 to the same path on the plain server,
// which counts what reaches it. A client that keeps to https never reaches it.

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/local_server.h"

namespace kestrova::testing {

class LocalTlsServer {
 public:
  // Makes the certificate for `host` in `dir`; routes are set on server()
  // before start().
  LocalTlsServer(std::string host, const std::filesystem::path& dir) : host_(std::move(host)) {
    cert_ = dir / (host_ + ".cert.pem");
    key_ = dir / (host_ + ".key.pem");
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + host_ +
        " -addext subjectAltName=DNS:" + host_ + " -keyout '" + key_.string() + "' -out '" + cert_.string() +
        "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    server_ = std::make_unique<LocalServer>(std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str()));
    if (!server_->server().is_valid()) throw std::runtime_error("the TLS server could not be set up");
  }

  httplib::Server& server() { return server_->server(); }
  void start() { server_->start(); }
  int port() const { return server_->port(); }
  const std::string& host() const { return host_; }
  const std::filesystem::path& certificate() const { return cert_; }

  std::string origin() const { return "https://" + host_; }
  std::string url(const std::string& path) const { return origin() + path; }
  // The KESTROVA_CONNECT_TO entry that sends host:443 to this server.
  std::string connect_to() const { return host_ + ":443:127.0.0.1:" + std::to_string(port()); }

  // Points the HTTP layer at this server and trusts its certificate.
  void reach_through(ScopedEnv& env) const {
    env.set("KESTROVA_CONNECT_TO", connect_to());
    env.set("KESTROVA_EXTRA_CA", cert_.string());
  }

 private:
  std::string host_;
  std::filesystem::path cert_, key_;
  std::unique_ptr<LocalServer> server_;
};

class HttpsToPlainRedirect {
 public:
  HttpsToPlainRedirect(ScopedEnv& env, const std::filesystem::path& dir,
                       std::string host = "secure.kestrova-fake.test")
      : tls_(std::move(host), dir) {
    const auto count = [this](const httplib::Request&, httplib::Response& res) {
      ++plain_hits_;
      res.set_content("{}", "application/json");
    };
    plain_.server().Get(".*", count);
    plain_.server().Post(".*", count);
    plain_.start();
    const auto bounce = [this](const httplib::Request& req, httplib::Response& res) {
      ++redirects_;
      res.set_redirect(plain_.url(req.path), 302);
    };
    tls_.server().Get(".*", bounce);
    tls_.server().Post(".*", bounce);
    tls_.start();
    tls_.reach_through(env);
  }

  // An https URL on the redirecting host.
  std::string url(const std::string& path) const { return tls_.url(path); }
  std::string origin() const { return tls_.origin(); }
  const std::string& host() const { return tls_.host(); }
  int redirects() const { return redirects_.load(); }
  int plain_hits() const { return plain_hits_.load(); }

 private:
  std::atomic<int> redirects_{0};
  std::atomic<int> plain_hits_{0};
  LocalServer plain_;
  LocalTlsServer tls_;
};

}  // namespace kestrova::testing
