#include "utils/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "utils/ascii.h"
#include "utils/curl_library.h"

namespace kestrova::http {

namespace {

using Clock = std::chrono::steady_clock;

// curl hands the body over in pieces of this size at most; a larger buffer
// means fewer hand-overs on fast links.
constexpr long kCurlBufferSize = 256 * 1024;
// Unread body bytes held for the caller before curl is told to pause the
// transfer until the caller catches up. Keeps memory flat for any body size;
// a few curl buffers' worth, so that a pause is rare on a fast link (each one
// costs a round of curl re-offering what it holds).
constexpr std::size_t kPauseAt = 2 * 1024 * 1024;

// The library, loaded and initialised by the first client made.
const CurlLibrary& curl() { return curl_library(); }

// An environment value, trimmed; empty counts as unset.
std::optional<std::string> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string_view v(raw);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
    v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return ascii::iequals(h.first, name); });
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

[[noreturn]] void fail(std::string text) { throw AppError(NetworkError{std::move(text)}); }

// Whether any proxy variable names a user ("http://user:secret@proxy:3128").
bool proxy_setting_has_login() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const auto value = env_value(name);
    if (!value) continue;
    const auto scheme = value->find("://");
    const std::string_view rest = std::string_view(*value).substr(scheme == std::string::npos ? 0 : scheme + 3);
    const auto at = rest.find('@');
    if (at != std::string_view::npos && rest.substr(0, at).find('/') == std::string_view::npos) return true;
  }
  return false;
}

std::string timed_out(std::chrono::milliseconds limit, std::string_view what) {
  return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds " +
         std::string(what);
}

}  // namespace

// ---------------------------------------------------------------------------
// One transfer: the curl handles, the head of the final response and the body
// bytes that curl has delivered but the caller has not read yet.

struct Response::State {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  curl_slist* connect_to = nullptr;
  std::string request_body;
  char error[CURL_ERROR_SIZE] = {};

  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds whole_body_timeout{0};
  Clock::time_point started = Clock::now();
  // Set by text() while it reads the body whole.
  std::optional<Clock::time_point> whole_deadline;
  bool fail_on_status = false;
  std::function<bool()> stop_requested;
  bool canceled = false;

  // Head of the response that curl is receiving now; moved to `headers` once
  // it is known to be the final one.
  Headers incoming;
  bool head_ready = false;
  int status = 0;
  std::string final_url;
  Headers headers;

  std::string pending;
  std::size_t pending_at = 0;
  bool paused = false;
  std::uint64_t received = 0;

  bool done = false;
  std::optional<std::string> failure;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (multi && easy) curl().multi_remove_handle(multi, easy);
    if (easy) curl().easy_cleanup(easy);
    if (multi) curl().multi_cleanup(multi);
    curl().slist_free_all(request_headers);
    curl().slist_free_all(connect_to);
  }

  std::size_t unread() const { return pending.size() - pending_at; }

  // The blank line after a head: decide whether this head is the final one.
  void end_of_head() {
    long code = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) {
      incoming.clear();  // informational; the real head follows
      return;
    }
    if (code >= 300 && code < 400) {
      // curl follows every 3xx that names a non-empty Location.
      for (const auto& [name, value] : incoming) {
        if (ascii::iequals(name, "Location") && !value.empty()) {
          incoming.clear();
          return;
        }
      }
    }
    if (fail_on_status && code >= 400) return;  // curl ends the transfer with its error
    head_ready = true;
    status = static_cast<int>(code);
    headers = std::move(incoming);
    incoming.clear();
    char* url = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) final_url = url;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<State*>(user);
    const std::size_t len = size * count;
    if (s.head_ready) return len;  // trailers of a chunked body
    std::string_view line(data, len);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      s.incoming.clear();  // status line of a new head
      return len;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      s.end_of_head();
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !s.incoming.empty()) {
      // obsolete line folding: continues the previous value
      std::string& value = s.incoming.back().second;
      value += ' ';
      value += trim_ows(line);
      return len;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    s.incoming.emplace_back(std::string(line.substr(0, colon)),
                            std::string(trim_ows(line.substr(colon + 1))));
    return len;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<State*>(user);
    const std::size_t len = size * count;
    if (s.unread() >= kPauseAt) {
      s.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again
    }
    if (s.pending_at > 0 && s.pending_at == s.pending.size()) {
      s.pending.clear();
      s.pending_at = 0;
    }
    s.pending.append(data, len);
    s.received += len;
    return len;
  }

  bool stop_now() {
    if (!canceled && stop_requested && stop_requested()) canceled = true;
    return canceled;
  }

  // Called by curl while it waits and while data moves: a nonzero answer
  // ends the transfer at once.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<State*>(user)->stop_now() ? 1 : 0;
  }

  std::string curl_failure(CURLcode code) const {
    std::string text;
    if (error[0] != '\0') {
      text = error;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    } else {
      text = curl().easy_strerror(code);
    }
    long connect_code = 0;
    curl().easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code >= 300) return proxy_refusal(connect_code, text);
    if (code == CURLE_PARTIAL_FILE) return "the connection closed before the download finished (" + text + ")";
    if (head_ready && (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING))
      return "the connection broke before the download finished (" + text + ")";
    return text;
  }

  // The proxy answered the tunnel request with `code` instead of opening it.
  std::string proxy_refusal(long code, const std::string& detail) const {
    if (code == 407) {
      return proxy_login_given()
                 ? "the proxy refused the login it was given (407 Proxy Authentication Required; " + detail + ")"
                 : "the proxy asks for a login, and none is set in the proxy settings (407 Proxy "
                   "Authentication Required; " +
                       detail + ")";
    }
    return "the proxy refused the connection (" + status_text(static_cast<int>(code)) + "; " + detail + ")";
  }

  // Whether the proxy setting carries a user name (user:password@host).
  bool proxy_login_given() const { return proxy_with_login; }
  bool proxy_with_login = false;

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        if (msg->data.result == CURLE_ABORTED_BY_CALLBACK && canceled) continue;
        if (msg->data.result != CURLE_OK) failure = curl_failure(msg->data.result);
      }
    }
  }

  [[noreturn]] static void throw_canceled() { throw AppError::canceled(std::string(kTransferCanceled)); }

  // Moves the transfer on until `ready()` holds or the transfer has ended.
  // A positive `limit` bounds the wait; `on_timeout` gives the failure text.
  template <class Ready, class OnTimeout>
  void drive(Ready ready, std::chrono::milliseconds limit, OnTimeout on_timeout) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (stop_now()) return;
      int running = 0;
      const CURLMcode mc = curl().multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        failure = curl().multi_strerror(mc);
        done = true;
      }
      collect_finished();
      if (done || ready() || canceled) return;
      // A stop request is looked at several times a second.
      int wait_ms = stop_requested ? 200 : 1000;
      if (limit.count() > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          failure = on_timeout();
          done = true;
          return;
        }
        wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
      }
      curl().multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  // Waits for more body bytes or the end of the body.
  void pull() {
    if (done) return;
    if (paused) {
      paused = false;
      curl().easy_pause(easy, CURLPAUSE_CONT);  // may hand over the held bytes at once
      if (unread() > 0) return;
    }
    std::chrono::milliseconds limit = read_timeout;
    bool whole_limit = false;
    if (whole_deadline) {
      const auto left = std::max<long long>(
          1, std::chrono::duration_cast<std::chrono::milliseconds>(*whole_deadline - Clock::now()).count());
      if (limit.count() <= 0 || left < limit.count()) {
        limit = std::chrono::milliseconds(left);
        whole_limit = true;
      }
    }
    drive([this] { return unread() > 0; }, limit, [this, whole_limit] {
      if (whole_limit)
        return fmt::format("the server did not send the whole response within {:g} seconds ({} bytes received)",
                           static_cast<double>(whole_body_timeout.count()) / 1000.0, received);
      return timed_out(read_timeout, "with " + std::to_string(received) + " bytes received");
    });
  }
};

// ---------------------------------------------------------------------------

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return state_->status; }
const std::string& Response::final_url() const { return state_->final_url; }
const Headers& Response::headers() const { return state_->headers; }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : state_->headers) {
    if (ascii::iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  // A body in transfer coding is delimited by the coding, not by the length.
  if (has_header(state_->headers, "Transfer-Encoding")) return std::nullopt;
  const auto value = header("Content-Length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::size_t Response::read(char* buffer, std::size_t size) {
  State& s = *state_;
  if (size == 0) return 0;
  if (s.canceled) State::throw_canceled();
  if (s.unread() == 0) s.pull();
  if (s.canceled) State::throw_canceled();
  if (const std::size_t available = s.unread(); available > 0) {
    const std::size_t n = std::min(size, available);
    std::memcpy(buffer, s.pending.data() + s.pending_at, n);
    s.pending_at += n;
    return n;
  }
  if (s.failure) fail(*s.failure);
  return 0;
}

std::string Response::text(std::size_t max_bytes) {
  const auto too_large = [&] {
    fail("response body is larger than the limit of " + std::to_string(max_bytes) + " bytes");
  };
  if (const auto length = content_length(); length && *length > max_bytes) too_large();
  if (state_->whole_body_timeout.count() > 0) state_->whole_deadline = state_->started + state_->whole_body_timeout;
  std::string out;
  constexpr std::size_t kStep = 64 * 1024;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + kStep);
    const std::size_t n = read(out.data() + at, kStep);
    out.resize(at + n);
    if (n == 0) break;
    if (out.size() > max_bytes) too_large();
  }
  return out;
}

// ---------------------------------------------------------------------------

Client::Client(ClientOptions options) : options_(std::move(options)) {
  (void)curl();  // loads the library, or fails this client with the reason
  if (const auto entries = env_value("KESTROVA_CONNECT_TO")) {
    std::string_view rest(*entries);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view entry = trim_ows(rest.substr(0, comma));
      if (!entry.empty()) connect_to_.emplace_back(entry);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (const auto extra_path = env_value("KESTROVA_EXTRA_CA")) {
    const auto extra = read_whole_file(*extra_path);
    if (!extra) fail("could not read the certificate file " + *extra_path);
    ca_blob_ = built_in_root_certificates();
    ca_blob_ += '\n';
    ca_blob_ += *extra;
  }
}

Response Client::get(std::string url, Headers headers) const {
  return send(Request{"GET", std::move(url), std::move(headers), std::nullopt});
}

Response Client::post_json(std::string url, std::string json_body, Headers headers) const {
  if (!has_header(headers, "Content-Type")) headers.emplace_back("Content-Type", "application/json");
  return send(Request{"POST", std::move(url), std::move(headers), std::move(json_body)});
}

Response Client::send(Request request) const {
  auto state = std::make_unique<Response::State>();
  Response::State& s = *state;
  s.read_timeout = options_.read_timeout;
  s.whole_body_timeout = options_.whole_body_timeout;
  s.fail_on_status = options_.fail_on_status;
  s.stop_requested = options_.stop_requested;
  s.multi = curl().multi_init();
  s.easy = curl().easy_init();
  if (!s.multi || !s.easy) fail("could not create an HTTP transfer");
  CURL* e = s.easy;

  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, s.error);
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // A transfer that starts on https stays on https: a redirect to plain http
  // would hand the body to whoever sits on the network path.
  const bool starts_secure = ascii::istarts_with(request.url, "https:");
#if LIBCURL_VERSION_NUM >= 0x075500
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, starts_secure ? "https" : "http,https");
#else
  curl().easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(starts_secure ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif
  curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl().easy_setopt(e, CURLOPT_BUFFERSIZE, kCurlBufferSize);
  if (options_.fail_on_status) curl().easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  if (options_.user_agent) curl().easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent->c_str());
  if (options_.response_timeout.count() > 0)
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.response_timeout.count()));
  if (options_.total_timeout && options_.total_timeout->count() > 0)
    curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));

  // Certificates: the built-in Mozilla roots only, plus KESTROVA_EXTRA_CA
  // when given. The file and folder that libcurl was built to read are
  // switched off, for the server and for an https proxy alike.
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl().easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl().easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl().easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl().easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  // The built-in text lives as long as the program; a combined one is copied
  // because the transfer may outlive this client.
  const bool built_in_only = ca_blob_.empty();
  const std::string_view roots = built_in_only ? built_in_root_certificates() : std::string_view(ca_blob_);
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(),
                 static_cast<unsigned int>(built_in_only ? CURL_BLOB_NOCOPY : CURL_BLOB_COPY)};
  curl().easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  curl().easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);

  for (const auto& entry : connect_to_) s.connect_to = curl().slist_append(s.connect_to, entry.c_str());
  if (s.connect_to) curl().easy_setopt(e, CURLOPT_CONNECT_TO, s.connect_to);

  // curl reads http_proxy, HTTPS_PROXY/https_proxy, ALL_PROXY/all_proxy and
  // NO_PROXY/no_proxy itself, but never the upper-case HTTP_PROXY. Hand that
  // one over for plain-http requests when the lower-case one is absent;
  // NO_PROXY still applies to a proxy given this way.
  if (request.url.size() >= 7 && ascii::iequals(std::string_view(request.url).substr(0, 7), "http://") &&
      !env_value("http_proxy")) {
    if (const auto proxy = env_value("HTTP_PROXY")) curl().easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
  }

  if (request.method == "GET") {
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST") {
    curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    s.request_body = std::move(*request.body);
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, s.request_body.data());
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.request_body.size()));
    // No "Expect: 100-continue" round trip for bodies.
    if (!has_header(request.headers, "Expect")) request.headers.emplace_back("Expect", "");
  } else if (request.method == "POST") {
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
  // A redirected POST stays a POST with its body.
  if (request.method == "POST") curl().easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value; "Name:"
    // removes one that curl would add.
    std::string line;
    if (value.empty())
      line = ascii::iequals(name, "Expect") ? name + ":" : name + ";";
    else
      line = name + ": " + value;
    s.request_headers = curl().slist_append(s.request_headers, line.c_str());
  }
  if (s.request_headers) curl().easy_setopt(e, CURLOPT_HTTPHEADER, s.request_headers);

  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::State::on_header);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::State::on_body);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, &s);
  if (s.stop_requested) {
    curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Response::State::on_progress);
    curl().easy_setopt(e, CURLOPT_XFERINFODATA, &s);
    curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  s.proxy_with_login = proxy_setting_has_login();
  if (curl().multi_add_handle(s.multi, e) != CURLM_OK) fail("could not start the HTTP transfer");

  const auto limit = options_.response_timeout;
  s.drive([&s] { return s.head_ready; }, limit,
          [&] { return timed_out(limit, "waiting for the response"); });
  if (s.canceled) Response::State::throw_canceled();
  if (!s.head_ready) {
    if (s.failure) fail(*s.failure);
    // Finished without a head that qualified (cannot normally happen): take
    // the last one curl saw.
    s.end_of_head();
    if (!s.head_ready) fail("the server sent no usable response");
  }
  // Only a proxy answers 407: a plain-http request that it would not pass on.
  if (s.status == 407) fail(s.proxy_refusal(407, "the proxy answered the request itself"));
  return Response(std::move(state));
}

// ---------------------------------------------------------------------------

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(int status) {
  const auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace kestrova::http
