#pragma once

// A fake intake service on 127.0.0.1 (the support form's and the analytics
// events' collector): it answers every POST with the reply it was given and
// records what it got.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/local_server.h"

namespace kestrova::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Hold the head back this long (the service does not answer in time).
  std::chrono::milliseconds delay_head{0};
  // Send the head, then hold the body back this long before it ends.
  std::chrono::milliseconds stall_body{0};

  static FakeReply stalled_body(int status, std::chrono::milliseconds how_long) {
    FakeReply r;
    r.status = status;
    r.stall_body = how_long;
    return r;
  }
  static FakeReply late_head(std::chrono::milliseconds how_long) {
    FakeReply r;
    r.body = R"({"ok":true})";
    r.delay_head = how_long;
    return r;
  }
};

struct ReceivedRequest {
  std::string path;
  std::string body;
  std::optional<std::string> accept;
  std::optional<std::string> content_type;
  std::optional<std::string> user_agent;
};

class FakeIntake {
 public:
  FakeIntake() {
    server_.server().Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      FakeReply reply;
      {
        std::lock_guard lock(mu_);
        received_.push_back({req.path, req.body, header(req, "Accept"), header(req, "Content-Type"),
                             header(req, "User-Agent")});
        reply = reply_;
      }
      if (reply.delay_head.count() > 0) wait_or_release(reply.delay_head);
      res.status = reply.status;
      if (reply.stall_body.count() > 0) {
        res.set_chunked_content_provider(reply.content_type, [this, reply](size_t, httplib::DataSink& sink) {
          wait_or_release(reply.stall_body);
          sink.done();
          return true;
        });
      } else if (!reply.body.empty()) {
        res.set_content(reply.body, reply.content_type);
      }
    });
    server_.start();
  }
  ~FakeIntake() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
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

 private:
  static std::optional<std::string> header(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
  }
  // Sleeps, but lets the destructor end the wait early.
  void wait_or_release(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, how_long, [this] { return released_; });
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  FakeReply reply_;
  std::vector<ReceivedRequest> received_;
  LocalServer server_;
};

// A port on 127.0.0.1 that nothing listens on.
inline int closed_port() {
  LocalServer probe;
  probe.start();
  const int port = probe.port();
  probe.stop();
  return port;
}

}  // namespace kestrova::testing
