#pragma once

// URLs as web browsers read them: the WHATWG URL parser (its basic parser
// state machine, without the setters' state overrides), the URL record and
// its serialisation.
//
// Input is UTF-8 text. Every non-ASCII byte is percent-encoded where the
// parser encodes code points, so a byte sequence that is not valid UTF-8 is
// kept byte for byte in paths, queries and fragments; in a domain it is read
// as U+FFFD, which no domain allows. The serialised form (href) is ASCII for
// every URL whose host is a domain, an address or empty.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::url {

enum class HostKind {
  None,    // no host at all (mailto:x, sc:/path)
  Domain,  // an ASCII domain after IDNA processing: "example.com"
  Ipv4,    // 192.168.0.1, also when written as 0xC0A80001
  Ipv6,    // [::1]
  Opaque,  // the host of a non-special URL, percent-encoded as written
  Empty,   // an empty host: file:///x, sc://
};

struct Host {
  HostKind kind = HostKind::Empty;
  std::string name;                    // Domain and Opaque
  std::uint32_t ipv4 = 0;              // Ipv4
  std::array<std::uint16_t, 8> ipv6{}; // Ipv6, the eight pieces in order

  // "example.com", "192.168.0.1", "[2001:db8::1]", "" for an empty host.
  std::string serialize() const;
};

class Url {
 public:
  // The record.
  const std::string& scheme() const { return scheme_; }  // "https", lower case
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::optional<Host>& host_record() const { return host_; }
  HostKind host_kind() const { return host_ ? host_->kind : HostKind::None; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The path's segments, percent-encoded as serialised; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

  // The serialised URL; without its "#fragment" when exclude_fragment is set.
  std::string href(bool exclude_fragment = false) const;

  // The getters of the URL API (all texts, "" when the part is missing).
  std::string protocol() const { return scheme_ + ":"; }  // "https:"
  std::string host() const;                                // "example.com:8080"
  std::string hostname() const;                            // "example.com"
  std::string port() const;                                // "8080", "" for the default
  std::string pathname() const;                            // "/a/b"
  std::string search() const;                              // "?q=1", "" for none or "?"
  std::string hash() const;                                // "#top", "" for none or "#"

  // The last segment of the path ("file.zip" for /dl/file.zip?x=1), still
  // percent-encoded; "" when the path ends with "/", is empty or is opaque.
  std::string_view last_path_segment() const;

 private:
  friend class Parser;
  Url() = default;  // only the parser makes URLs

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses input as an absolute URL, or as a URL relative to base. Returns
// nothing when the input is not a valid URL (or, in the text form, when the
// base itself is not one).
std::optional<Url> parse(std::string_view input);
std::optional<Url> parse(std::string_view input, const Url& base);
std::optional<Url> parse(std::string_view input, std::string_view base);

// The default port of a special scheme (80 for http and ws, 443 for https and
// wss, 21 for ftp); nothing for file and for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The percent-encode sets. Each holds the C0 controls and every byte above
// "~", and adds:
enum class EncodeSet {
  C0Control,       // nothing more
  Fragment,        // space " < > `
  Query,           // space " # < >
  SpecialQuery,    // Query + '
  Path,            // Query + ? ^ ` { }
  Userinfo,        // Path + / : ; = @ [ \ ] |
  Component,       // Userinfo + $ % & + ,
  FormUrlencoded,  // Component + ! ' ( ) ~
};

// Percent-encodes every byte of text that is in set ("%" and two upper-case
// hexadecimal digits); with space_as_plus a space becomes "+" (the
// application/x-www-form-urlencoded form).
std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus = false);

// Replaces every "%" followed by two hexadecimal digits with the byte they
// give; any other "%" stays.
std::string percent_decode(std::string_view text);

// The domain-to-ASCII step of the host parser: ASCII domains are lower-cased,
// others (and "xn--" labels) go through IDNA processing. Nothing when the
// domain is not valid or holds a code point that no domain may hold.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace kestrova::url
