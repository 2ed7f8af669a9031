// The URL parser and its serialisation.
//
// The input is parsed as an absolute URL; when it holds a line feed, the text
// before it is also parsed against the text after it as the base. For every
// URL that parses, the serialisation must parse again to a URL with the same
// serialisation and the same parts (the parser reads back what it writes),
// and it must be ASCII whenever the host is a domain, an address or empty.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "utils/url.h"

namespace {

using kestrova::fuzz::printable;
using kestrova::url::HostKind;
using kestrova::url::Url;

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string parts_of(const Url& u) {
  return u.protocol() + " | " + u.username() + " | " + u.password() + " | " + u.host() + " | " +
         u.hostname() + " | " + u.port() + " | " + u.pathname() + " | " + u.search() + " | " +
         u.hash();
}

void check_round_trip(const Url& u, std::string_view input) {
  const std::string href = u.href();
  const std::optional<Url> again = kestrova::url::parse(href);
  KFUZZ_CHECK(again.has_value(), "href does not parse: " + printable(href) + "\n  from input " + printable(input));
  KFUZZ_CHECK(again->href() == href,
              "href " + printable(href) + " parses to " + printable(again->href()) + "\n  from input " + printable(input));
  KFUZZ_CHECK(parts_of(*again) == parts_of(u),
              "parts differ after the round trip of " + printable(href) + ":\n  " + printable(parts_of(u)) + "\n  " +
                  printable(parts_of(*again)));
  KFUZZ_CHECK(again->host_kind() == u.host_kind(), "host kind changed for " + printable(href));
  KFUZZ_CHECK(again->has_opaque_path() == u.has_opaque_path(), "opaque path changed for " + printable(href));

  const HostKind kind = u.host_kind();
  if (kind == HostKind::Domain || kind == HostKind::Ipv4 || kind == HostKind::Ipv6 || kind == HostKind::Empty) {
    KFUZZ_CHECK(is_ascii(href), "non-ASCII href " + printable(href));
  }
  const std::string without_fragment = u.href(true);
  KFUZZ_CHECK(href.starts_with(without_fragment), "href(true) is not a prefix of href: " + printable(href));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kestrova::fuzz::as_text(data, size);
  if (const auto u = kestrova::url::parse(text)) check_round_trip(*u, text);

  if (const std::size_t lf = text.find('\n'); lf != std::string_view::npos) {
    const std::string_view input = text.substr(0, lf);
    const std::string_view base_text = text.substr(lf + 1);
    if (const auto base = kestrova::url::parse(base_text)) {
      if (const auto u = kestrova::url::parse(input, *base)) check_round_trip(*u, text);
    }
  }
  return 0;
}
