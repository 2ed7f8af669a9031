#pragma once

// A fake intake service on 127.0.0.1 (the support form's and the analytics
// events' collector): it answers every POST with the reply it was given and
// records what it got.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/local_server.h"

namespace kestrova::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Hold the head back until the service is released (it does not answer
  // in time).
  bool hold_head = false;
  // Send the head, then hold the body back until the service is released.
  bool hold_body = false;
  // Answer a request for any other path with 301 to this one.
  std::optional<std::string> moved_to = std::nullopt;

  static FakeReply stalled_body(int status) {
    FakeReply r;
    r.status = status;
    r.hold_body = true;
    return r;
  }
  static FakeReply late_head() {
    FakeReply r;
    r.body = R"({"ok":true})";
    r.hold_head = true;
    return r;
  }
};

struct ReceivedRequest {
  std::string path;
  std::string body;
  std::optional<std::string> accept;
  std::optional<std::string> content_type;
  std::optional<std::string> user_agent;
  std::string method = "POST";
};

class FakeIntake {
 public:
  FakeIntake() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      FakeReply reply;
      {
        std::lock_guard lock(mu_);
        received_.push_back({req.path, req.body, header(req, "Accept"), header(req, "Content-Type"),
                             header(req, "User-Agent"), req.method});
        reply = reply_;
      }
      if (reply.moved_to && req.path != *reply.moved_to) {
        res.status = 301;
        res.set_header("Location", *reply.moved_to);
        return;
      }
      if (reply.hold_head) release_.wait();
      res.status = reply.status;
      if (reply.hold_body) {
        res.set_chunked_content_provider(reply.content_type, [this](size_t, httplib::DataSink& sink) {
          release_.wait();
          sink.done();
          return true;
        });
      } else if (!reply.body.empty()) {
        res.set_content(reply.body, reply.content_type);
      }
    };
    server_.server().Post(R"(.*)", handle);
    server_.server().Get(R"(.*)", handle);
    server_.start();
  }
  ~FakeIntake() {
    release_.open();
    server_.stop();
  }

  void reply_with(FakeReply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  std::vector<ReceivedRequest> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::string origin() const { return server_.origin(); }
  // Whether a held reply was let go by the gate's safety limit rather than by
  // the release: false means every call that met a held reply ended while the
  // reply was still held.
  bool hold_ran_out() const { return release_.ran_out(); }

 private:
  static std::optional<std::string> header(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
  }
  mutable std::mutex mu_;
  Gate release_;  // opened by the destructor
  FakeReply reply_;
  std::vector<ReceivedRequest> received_;
  LocalServer server_;
};

// A port on 127.0.0.1 that nothing listens on: it stays bound, without
// listening, for the object's lifetime, so that no other program can take it
// meanwhile and a connection to it is refused.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("could not bind a local port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace kestrova::testing
