#pragma once

// The HTTP layer under every outbound request of the program (libcurl).
//
//   http::Client client({.user_agent = "kestrova/0.1"});
//   http::Response res = client.get(url);          // status and headers known
//   std::array<char, 65536> buf;
//   while (std::size_t n = res.read(buf.data(), buf.size())) { ... }
//
// A client is built for one operation and may send several requests; each
// request owns its own transfer, so a Response outlives the Client that made
// it. Redirects are followed (at most 10) and only http and https are spoken,
// also after a redirect; a request that starts on https follows redirects to
// https only. Server certificates are checked against the Mozilla
// root set compiled into the program (built_in_root_certificates); no
// certificate file or folder of the system is read. The proxy variables HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
// NO_PROXY are honoured in upper and lower case. A redirected POST is sent
// again as a POST with its body (also after 301, 302 and 303), so a request
// is never turned into an empty GET on its way.
//
// For tests against local fakes under real host names two variables are read
// when a client is built:
//   KESTROVA_CONNECT_TO  comma-separated "host:port:address:port" entries: a
//                        connection to host:port goes to address:port instead
//   KESTROVA_EXTRA_CA    a PEM file of certificates trusted in addition to the
//                        built-in roots
//
// Every failure is AppError(NetworkError{text}) with libcurl's own description,
// told plainly where curl's words would puzzle a user: a body cut short, a
// proxy that refused. A transfer stopped through `stop_requested` throws
// AppError::canceled with kTransferCanceled instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/errors.h"
#include "utils/json_read.h"

namespace kestrova::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The Mozilla root certificates as PEM text, compiled in at build time from
// the build machine's ca-certificates package.
std::string_view built_in_root_certificates();

// The text of the cancellation that a stopped transfer throws; callers put
// their own words in its place.
inline constexpr std::string_view kTransferCanceled = "The transfer was canceled.";

// Largest body that text() reads unless told otherwise.
inline constexpr std::size_t kDefaultTextLimit = std::size_t{16} << 20;
// Largest HTML page that the resource resolver reads.
inline constexpr std::size_t kHtmlTextLimit = std::size_t{4} << 20;

struct ClientOptions {
  // Sent as User-Agent; none means the header is not sent at all.
  std::optional<std::string> user_agent{};
  // Longest wait from sending a request until the head of its final response
  // has arrived (connection, TLS and redirects included). Zero: no limit.
  std::chrono::milliseconds response_timeout{30'000};
  // Longest wait of one read() of the body for its next bytes. Zero: no limit.
  // There is no cap on the whole transfer unless total_timeout is set.
  std::chrono::milliseconds read_timeout{30'000};
  // Limit from sending until the body has been read completely.
  std::optional<std::chrono::milliseconds> total_timeout{};
  // Limit from sending until a body read whole through text() or json() has
  // arrived, besides the wait of each read: a server that trickles a page
  // byte by byte cannot hold the caller longer than this. Bodies pulled with
  // read() are not bound by it. Zero: no limit.
  std::chrono::milliseconds whole_body_timeout{60'000};
  // Asked while a request waits and while its body is read (at least a few
  // times a second); once it answers true the transfer stops and the call
  // throws AppError::canceled. Must stay callable as long as any Response of
  // this client is open.
  std::function<bool()> stop_requested{};
  // A final status of 400 or above fails the request instead of returning it.
  bool fail_on_status = false;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

// An open response: status, headers and final URL are known; the body is
// pulled by the caller. Dropping it unread closes the connection.
class Response {
 public:
  struct State;
  explicit Response(std::unique_ptr<State> state);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // The URL of the final request, after redirects.
  const std::string& final_url() const;
  // The headers of the final response in arrival order, values trimmed.
  const Headers& headers() const;
  // The first value of a header, the name compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
  // The announced Content-Length, when the response has a valid one.
  std::optional<std::uint64_t> content_length() const;

  // Reads up to `size` bytes of the body into `buffer`; returns 0 at the end
  // of the body. Waits at most the read timeout for the next bytes. A body
  // that ends before its announced length, a broken connection or a time-out
  // throws AppError(NetworkError).
  std::size_t read(char* buffer, std::size_t size);

  // Reads the rest of the body as bytes. A body larger than `max_bytes`
  // throws AppError(NetworkError) without being read further.
  std::string text(std::size_t max_bytes = kDefaultTextLimit);

  // Reads the rest of the body as one JSON record. A body that is not a
  // readable T throws AppError(NetworkError) with the reader's description.
  template <class T>
  T json(std::size_t max_bytes = kDefaultTextLimit) {
    std::string body = text(max_bytes);
    try {
      return kestrova::json::read_json<T>(body);
    } catch (const AppError& e) {
      throw AppError(NetworkError{"error decoding response body: " + e.inner_text()});
    }
  }

 private:
  std::unique_ptr<State> state_;
};

class Client {
 public:
  // Reads KESTROVA_CONNECT_TO and KESTROVA_EXTRA_CA; an extra CA file that
  // cannot be read throws AppError(NetworkError).
  explicit Client(ClientOptions options = {});

  const ClientOptions& options() const { return options_; }

  // Sends the request and waits for the head of the final response.
  Response send(Request request) const;
  Response get(std::string url, Headers headers = {}) const;
  // POST with `json_body` as the body and Content-Type application/json
  // (unless `headers` names a Content-Type of its own).
  Response post_json(std::string url, std::string json_body, Headers headers = {}) const;

 private:
  ClientOptions options_;
  std::vector<std::string> connect_to_;
  std::string ca_blob_;  // built-in roots plus the extra ones; empty: roots only
};

// The standard reason phrase of an HTTP status ("Not Found"); empty when the
// code has none.
std::string_view reason_phrase(int status);
// The status as number and reason phrase: "503 Service Unavailable", or
// "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status);

}  // namespace kestrova::http
