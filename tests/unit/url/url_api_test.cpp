// The parts of the URL interface that the shared URL cases do not reach:
// record access, the helpers around it and byte-level input.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "utils/url.h"

namespace kestrova::url {
namespace {

// `base` is given as text and parsed by the same call as `input`, so a bad base and a bad input
// both show up as a missing href.
struct ResolveCase {
  const char* base;
  const char* input;
  std::optional<std::string> href;  // nothing: the input does not parse
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.input << " against " << c.base; }

class UrlResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolve, ResolvesAgainstPageUrl) {
  const auto& c = GetParam();
  const auto url = parse(c.input, std::string_view(c.base));
  EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt, c.href);
}

// Relative inputs resolve against the directory /resources/tool.42/, because the last segment,
// `updates`, is dropped first. The query and fragment are there to show when each survives.
constexpr const char* kPage = "https://forum.example.org/resources/tool.42/updates?page=2#top";

// An empty input keeps the page's path and query but loses the fragment, and "?v=3" replaces the
// query alone. "../../x.tar.gz" climbs out of tool.42 and resources and ends at /x.tar.gz.
// "//cdn.example.net/..." takes only the scheme from the page, while a full URL ignores the page
// altogether.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlResolve,
    ::testing::Values(
        ResolveCase{kPage, "", "https://forum.example.org/resources/tool.42/updates?page=2"},
        ResolveCase{kPage, "/download/tool.zip", "https://forum.example.org/download/tool.zip"},
        ResolveCase{kPage, "download?file=1", "https://forum.example.org/resources/tool.42/download?file=1"},
        ResolveCase{kPage, "../../x.tar.gz", "https://forum.example.org/x.tar.gz"},
        ResolveCase{kPage, "//cdn.example.net/a b.zip", "https://cdn.example.net/a%20b.zip"},
        ResolveCase{kPage, "HTTPS://GitHub.COM/o/r/releases", "https://github.com/o/r/releases"},
        ResolveCase{kPage, "?v=3", "https://forum.example.org/resources/tool.42/updates?v=3"},
        ResolveCase{kPage, "https://exa mple.com/", std::nullopt},
        ResolveCase{kPage, "http://[::1", std::nullopt},
        // A base that is no URL makes every input fail.
        ResolveCase{"not a url", "/x", std::nullopt}));

struct HostCase {
  const char* input;
  HostKind kind;
  const char* hostname;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.input; }

class UrlHostKind : public ::testing::TestWithParam<HostCase> {};

// The kind is checked besides the name because Empty and None both give an empty hostname: a file
// URL has a host that is empty, a mailto URL has none.
TEST_P(UrlHostKind, ReportsKindAndHostname) {
  const auto url = parse(GetParam().input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host_kind(), GetParam().kind);
  EXPECT_EQ(url->hostname(), GetParam().hostname);
}

// In 0x7f.1 the last number fills the three remaining bytes, which gives 127.0.0.1. The IPv6
// address is shortened to [::1] and the port is not part of the hostname. The scheme `sc` is not
// special, so its host keeps its capitals and its %41 undecoded. For file URLs, localhost becomes
// the empty host.
INSTANTIATE_TEST_SUITE_P(Cases, UrlHostKind,
                         ::testing::Values(HostCase{"https://GitHub.com/o/r", HostKind::Domain, "github.com"},
                                           HostCase{"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1"},
                                           HostCase{"http://[0:0::1]:8080/", HostKind::Ipv6, "[::1]"},
                                           HostCase{"sc://Opaque%41/", HostKind::Opaque, "Opaque%41"},
                                           HostCase{"file:///tmp/x", HostKind::Empty, ""},
                                           HostCase{"file://localhost/tmp/x", HostKind::Empty, ""},
                                           HostCase{"mailto:someone@example.com", HostKind::None, ""}));

// The IPv4 value has its first part in the highest byte: C0 A8 00 01 is 192.168.0.1. An IPv6
// address is eight 16-bit pieces in written order, so [0] is 2001 and [7] is the final 1, with the
// zeros of "::" between them.
TEST(UrlHost, KeepsAddressValues) {
  const auto v4 = parse("http://192.168.0.1/");
  ASSERT_TRUE(v4 && v4->host_record());
  EXPECT_EQ(v4->host_record()->ipv4, 0xC0A80001u);
  const auto v6 = parse("http://[2001:db8::1]/");
  ASSERT_TRUE(v6 && v6->host_record());
  EXPECT_EQ(v6->host_record()->ipv6[0], 0x2001);
  EXPECT_EQ(v6->host_record()->ipv6[7], 1);
}

struct SegmentCase {
  const char* input;
  // Expected pieces still percent-encoded, in path order, after dot segments have been resolved.
  std::vector<std::string> segments;
  const char* last;
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.input; }

class UrlSegments : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(UrlSegments, SplitsPathAndTakesLastSegment) {
  const auto url = parse(GetParam().input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path_segments(), GetParam().segments);
  EXPECT_EQ(url->last_path_segment(), GetParam().last);
}

// A slash in the query does not split, as `token=a/b` shows. A trailing slash adds an empty last
// segment, and a bare host has the path "/" and thus one empty segment, whereas mailto has none.
// The last segment is empty in all three, so only the list tells them apart. For /a/./b/../c the
// dots leave a and c.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSegments,
    ::testing::Values(
        SegmentCase{"https://github.com/o/r/blob/main/dir/x.lua",
                    {"o", "r", "blob", "main", "dir", "x.lua"},
                    "x.lua"},
        SegmentCase{"https://h.example/dl/My%20Plugin%20(mac).ZIP?token=a/b#f",
                    {"dl", "My%20Plugin%20(mac).ZIP"},
                    "My%20Plugin%20(mac).ZIP"},
        SegmentCase{"https://h.example/a/b/", {"a", "b", ""}, ""},
        SegmentCase{"https://h.example", {""}, ""},
        SegmentCase{"https://h.example/a/./b/../c", {"a", "c"}, "c"},
        SegmentCase{"mailto:x@example.com", {}, ""}));

// What follows `mailto:` does not begin with a slash, so it is kept as one string and not as a
// list of segments. The query is still split off from it.
TEST(UrlRecord, OpaquePathHasNoSegments) {
  const auto url = parse("mailto:x@example.com?subject=hi");
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->has_opaque_path());
  EXPECT_FALSE(url->is_special());
  EXPECT_EQ(url->pathname(), "x@example.com");
  EXPECT_EQ(url->query(), "subject=hi");
}

// Passing true leaves out "#frag" and nothing else: credentials, port and query stay. Port 8443 is
// kept because it is not the default for https.
TEST(UrlRecord, HrefCanLeaveOutFragment) {
  const auto url = parse("https://u:p@h.example:8443/p?q#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(true), "https://u:p@h.example:8443/p?q");
  EXPECT_EQ(url->href(), "https://u:p@h.example:8443/p?q#frag");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_TRUE(url->includes_credentials());
}

// An empty query is not the same as no query, so href must write both marks back. search() and
// hash() return an empty string here, without the "?" or "#" they would otherwise start with.
TEST(UrlRecord, EmptyQueryAndFragmentAreKeptButNotShown) {
  const auto url = parse("https://h.example/p?#");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://h.example/p?#");
  EXPECT_EQ(url->query(), "");
  EXPECT_EQ(url->search(), "");
  EXPECT_EQ(url->hash(), "");
}

// Bytes that are not UTF-8 are escaped one by one in path, query and fragment, so FF becomes %FF
// and no replacement character appears. A domain has to decode as UTF-8, and since escapes are
// decoded first, the raw byte and %FF are refused alike.
TEST(UrlBytes, KeepsInvalidUtf8InPathAndRefusesItInDomain) {
  const auto url = parse("https://h.example/a\xFF\xC3?\xE9#\x80");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://h.example/a%FF%C3?%E9#%80");
  EXPECT_FALSE(parse("https://h\xFF.example/").has_value());
  EXPECT_FALSE(parse("https://h%FF.example/").has_value());
}

TEST(UrlBytes, EncodesNonAsciiAsUtf8) {
  const auto url = parse("https://h.example/\xC3\xA9t\xC3\xA9?q=\xE2\x82\xAC");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://h.example/%C3%A9t%C3%A9?q=%E2%82%AC");
}

// `file` is a special scheme without a default port, so neither answer can be derived from the
// other.
TEST(UrlSchemes, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("sc"), std::nullopt);
  EXPECT_TRUE(is_special_scheme("file"));
  EXPECT_FALSE(is_special_scheme("HTTP"));  // schemes are compared in lower case
}

struct EncodeCase {
  const char* text;
  EncodeSet set;
  // Whether a space becomes "+" instead of "%20".
  bool plus;
  const char* encoded;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.text; }

class UrlPercentEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlPercentEncode, EncodesTheSetsBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(percent_encode(c.text, c.set, c.plus), c.encoded);
}

// The same characters fare differently by set. "~" is escaped for forms but not for components,
// "/" is kept only in paths, and the apostrophe is escaped in the query of a special URL but not
// in others. A literal "+" becomes %2B in a component, so it cannot be mistaken for an encoded
// space.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPercentEncode,
    ::testing::Values(EncodeCase{"a b&c=d/\xC3\xA9~", EncodeSet::FormUrlencoded, true, "a+b%26c%3Dd%2F%C3%A9%7E"},
                      EncodeCase{"a b&c=d/~", EncodeSet::Component, false, "a%20b%26c%3Dd%2F~"},
                      EncodeCase{"1.2.3-beta+4", EncodeSet::Component, false, "1.2.3-beta%2B4"},
                      EncodeCase{"/p a/?#{}", EncodeSet::Path, false, "/p%20a/%3F%23%7B%7D"},
                      EncodeCase{"'\"", EncodeSet::SpecialQuery, false, "%27%22"},
                      EncodeCase{"'\"", EncodeSet::Query, false, "'%22"},
                      EncodeCase{"\x1F\x7F", EncodeSet::C0Control, false, "%1F%7F"}));

// A "%" without two hex digits after it stays as it is, whether it is last, followed by "zz" or
// followed by a single digit. Hex digits work in either case, and the result is raw bytes, so
// %C3%A9 gives the two bytes of "é".
TEST(UrlPercentDecode, DecodesOnlyWholeEscapes) {
  EXPECT_EQ(percent_decode("a%20b%2fc"), "a b/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
}

struct DomainCase {
  const char* domain;
  std::optional<std::string> ascii;
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.domain; }

class UrlDomainToAscii : public ::testing::TestWithParam<DomainCase> {};

TEST_P(UrlDomainToAscii, MapsOrRefuses) { EXPECT_EQ(domain_to_ascii(GetParam().domain), GetParam().ascii); }

// The sharp s is kept and encoded as xn--fa-hia, not turned into "ss". An ASCII form in capitals
// is lowered, and "xn--" with nothing after it is refused. In the last case the literal is split
// because "b" is a hex digit and would otherwise be read as part of the \x85 escape.
INSTANTIATE_TEST_SUITE_P(Cases, UrlDomainToAscii,
                         ::testing::Values(DomainCase{"Example.COM", "example.com"},
                                           DomainCase{"fa\xC3\x9F.example", "xn--fa-hia.example"},
                                           DomainCase{"\xE4\xBE\x8B\xE3\x81\x88.JP", "xn--r8jz45g.jp"},
                                           DomainCase{"XN--NXA.example", "xn--nxa.example"},
                                           DomainCase{"xn--.example", std::nullopt},
                                           DomainCase{"a b.example", std::nullopt},
                                           DomainCase{"a%b.example", std::nullopt},
                                           // U+FF05 FULLWIDTH PERCENT SIGN maps to "%", which no domain holds.
                                           DomainCase{"a\xEF\xBC\x85" "b.example", std::nullopt}));

}  // namespace
}  // namespace kestrova::url
