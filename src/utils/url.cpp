#include "utils/url.h"

#include <idn2.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "utils/ascii.h"

namespace kestrova::url {

namespace {

// ---------------------------------------------------------------------------
// Code point classes (ASCII only; the parser looks at bytes, and every byte
// of a multi-byte UTF-8 sequence is above 0x7F)

constexpr int kEof = -1;

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(int c) {
  return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}
constexpr bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// ---------------------------------------------------------------------------
// Percent-encode sets, one 256-entry table per set

using ByteTable = std::array<bool, 256>;

constexpr ByteTable make_set(EncodeSet set) {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) t[b] = b < 0x20 || b > 0x7E;
  auto add = [&t](std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  };
  switch (set) {
    case EncodeSet::FormUrlencoded: add("!'()~"); [[fallthrough]];
    case EncodeSet::Component: add("$%&+,"); [[fallthrough]];
    case EncodeSet::Userinfo: add("/:;=@[\\]|"); [[fallthrough]];
    case EncodeSet::Path: add("?^`{}"); [[fallthrough]];
    case EncodeSet::Query: add(" \"#<>"); break;
    case EncodeSet::SpecialQuery: add(" \"#<>'"); break;
    case EncodeSet::Fragment: add(" \"<>`"); break;
    case EncodeSet::C0Control: break;
  }
  return t;
}

constexpr std::array<ByteTable, 8> kEncodeSets = {
    make_set(EncodeSet::C0Control), make_set(EncodeSet::Fragment),
    make_set(EncodeSet::Query),     make_set(EncodeSet::SpecialQuery),
    make_set(EncodeSet::Path),      make_set(EncodeSet::Userinfo),
    make_set(EncodeSet::Component), make_set(EncodeSet::FormUrlencoded),
};

const ByteTable& table_of(EncodeSet set) { return kEncodeSets[static_cast<std::size_t>(set)]; }

constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_encoded(std::string& out, unsigned char b, const ByteTable& set) {
  if (set[b]) {
    out += '%';
    out += kHexUpper[b >> 4];
    out += kHexUpper[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

// Host code points that make a host invalid; a domain also refuses the ones
// of kForbiddenDomain.
constexpr ByteTable make_forbidden(bool domain) {
  ByteTable t{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[static_cast<unsigned char>(c)] = true;
  if (domain) {
    for (int b = 0; b < 0x20; ++b) t[b] = true;
    t['%'] = true;
    t[0x7F] = true;
  }
  return t;
}
constexpr ByteTable kForbiddenHost = make_forbidden(false);
constexpr ByteTable kForbiddenDomain = make_forbidden(true);

bool contains_any(std::string_view s, const ByteTable& set) {
  return std::any_of(s.begin(), s.end(), [&set](char c) { return set[static_cast<unsigned char>(c)]; });
}

// ---------------------------------------------------------------------------
// Special schemes

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Text helpers

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, one per
// maximal invalid subpart, as a UTF-8 decoder does.
std::string utf8_with_replacement(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += in[i++];
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= in.size()) { ok = false; break; }
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lower || c > upper) { ok = false; break; }
      lower = 0x80;
      upper = 0xBF;
    }
    if (ok) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;  // the byte at j, if any, starts afresh
    }
    i = j;
  }
  return out;
}

std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---------------------------------------------------------------------------
// IPv4

// One part of an IPv4 address: decimal, octal with a leading "0" or
// hexadecimal with "0x". Values that do not fit 32 bits saturate above it,
// which every caller refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(kCap, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---------------------------------------------------------------------------
// IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&input](std::size_t i) {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHexLower[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

std::optional<std::string> idna_to_ascii(const std::string& domain) {
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<char, decltype(&idn2_free)> out(raw, &idn2_free);
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out.get());
}

std::optional<Host> parse_opaque_host(std::string_view input) {
  if (contains_any(input, kForbiddenHost)) return std::nullopt;
  Host host;
  host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
  host.name = percent_encode(input, EncodeSet::C0Control);
  return host;
}

std::optional<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    Host host;
    host.kind = HostKind::Ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (!special) return parse_opaque_host(input);

  auto ascii = domain_to_ascii(utf8_with_replacement(percent_decode(input)));
  if (!ascii) return std::nullopt;
  Host host;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    host.kind = HostKind::Ipv4;
    host.ipv4 = *address;
    return host;
  }
  host.kind = HostKind::Domain;
  host.name = std::move(*ascii);
  return host;
}

// ---------------------------------------------------------------------------
// Path helpers

// Two code points, an ASCII letter and ":" or "|" ("C:", "c|").
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || ascii::iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") || ascii::iequals(s, "%2e%2e");
}

}  // namespace

// ---------------------------------------------------------------------------
// The basic URL parser

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go
    // wherever they are.
    std::size_t begin = 0, end = input.size();
    while (begin < end && is_c0_control_or_space(static_cast<unsigned char>(input[begin]))) ++begin;
    while (end > begin && is_c0_control_or_space(static_cast<unsigned char>(input[end - 1]))) --end;
    input_.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      if (!is_tab_or_newline(input[i])) input_ += input[i];
    }
  }

  std::optional<Url> run() {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (p_ = 0;; ++p_) {
      const int c = p_ < n ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p_)]) : kEof;
      if (!step(c)) return std::nullopt;
      if (p_ >= n) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // The text after the current code point.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view{};
  }
  // The text from the current code point on.
  std::string_view from_here() const {
    const auto at = static_cast<std::size_t>(p_);
    return at < input_.size() ? std::string_view(input_).substr(at) : std::string_view{};
  }

  bool special() const { return find_special(url_.scheme_) != nullptr; }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  // The end of the authority, the host or the port.
  bool ends_authority(int c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }
  void back() { --p_; }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority: return special_relative_or_authority(c);
      case State::PathOrAuthority: return path_or_authority(c);
      case State::Relative: return relative(c);
      case State::RelativeSlash: return relative_slash(c);
      case State::SpecialAuthoritySlashes: return special_authority_slashes(c);
      case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: return file(c);
      case State::FileSlash: return file_slash(c);
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment: return fragment(c);
    }
    return false;
  }

  bool scheme_start(int c) {
    if (is_alpha(c)) {
      buffer_ += ascii::lower(static_cast<char>(c));
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      back();
    }
    return true;
  }

  bool scheme(int c) {
    if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii::lower(static_cast<char>(c));
      return true;
    }
    if (c == ':') {
      url_.scheme_ = std::move(buffer_);
      buffer_.clear();
      if (url_.scheme_ == "file") {
        state_ = State::File;
      } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
        state_ = State::SpecialRelativeOrAuthority;
      } else if (special()) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (!remaining().empty() && remaining().front() == '/') {
        state_ = State::PathOrAuthority;
        ++p_;
      } else {
        url_.opaque_path_ = std::string();
        state_ = State::OpaquePath;
      }
      return true;
    }
    // Not a scheme after all: read the input again as a relative URL.
    buffer_.clear();
    state_ = State::NoScheme;
    p_ = -1;
    return true;
  }

  bool no_scheme(int c) {
    if (!base_ || (base_->has_opaque_path() && c != '#')) return false;
    if (base_->has_opaque_path()) {
      url_.scheme_ = base_->scheme_;
      url_.opaque_path_ = base_->opaque_path_;
      url_.query_ = base_->query_;
      url_.fragment_ = std::string();
      state_ = State::Fragment;
    } else if (base_->scheme_ != "file") {
      state_ = State::Relative;
      back();
    } else {
      state_ = State::File;
      back();
    }
    return true;
  }

  bool special_relative_or_authority(int c) {
    if (c == '/' && !remaining().empty() && remaining().front() == '/') {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++p_;
    } else {
      state_ = State::Relative;
      back();
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      back();
    }
    return true;
  }

  bool relative(int c) {
    url_.scheme_ = base_->scheme_;
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return true;
    }
    copy_authority_from_base();
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      url_.query_ = std::string();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::Fragment;
    } else if (c != kEof) {
      url_.query_.reset();
      shorten_path();
      state_ = State::Path;
      back();
    }
    return true;
  }

  bool relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      copy_authority_from_base();
      state_ = State::Path;
      back();
    }
    return true;
  }

  bool special_authority_slashes(int c) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && !remaining().empty() && remaining().front() == '/') {
      ++p_;
    } else {
      back();
    }
    return true;
  }

  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::Authority;
      back();
    }
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      const ByteTable& set = table_of(EncodeSet::Userinfo);
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        std::string& part = password_token_seen_ ? url_.password_ : url_.username_;
        append_encoded(part, static_cast<unsigned char>(b), set);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      auto h = parse_host(buffer_, special());
      if (!h) return false;
      url_.host_ = std::move(*h);
      buffer_.clear();
      state_ = State::Port;
    } else if (ends_authority(c)) {
      back();
      if (special() && buffer_.empty()) return false;
      auto h = parse_host(buffer_, special());
      if (!h) return false;
      url_.host_ = std::move(*h);
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        if (value > 65535) return false;
      }
      const auto port = static_cast<std::uint16_t>(value);
      if (port == default_port(url_.scheme_)) {
        url_.port_.reset();
      } else {
        url_.port_ = port;
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    back();
    return true;
  }

  bool file(int c) {
    url_.scheme_ = "file";
    url_.host_ = Host{};
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else if (base_ && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        url_.query_.reset();
        if (!starts_with_windows_drive_letter(from_here())) {
          shorten_path();
        } else {
          url_.path_.clear();
        }
        state_ = State::Path;
        back();
      }
    } else {
      state_ = State::Path;
      back();
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return true;
    }
    if (base_ && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      if (!starts_with_windows_drive_letter(from_here()) && !base_->path_.empty() &&
          is_normalized_windows_drive_letter(base_->path_[0])) {
        url_.path_.push_back(base_->path_[0]);
      }
    }
    state_ = State::Path;
    back();
    return true;
  }

  bool file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return true;
    }
    back();
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter is the first path segment, not a
      // host; the buffer is carried over into the path state.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host_ = Host{};
      state_ = State::PathStart;
    } else {
      auto h = parse_host(buffer_, true);
      if (!h) return false;
      if (h->kind == HostKind::Domain && h->name == "localhost") h = Host{};
      url_.host_ = std::move(*h);
      buffer_.clear();
      state_ = State::PathStart;
    }
    return true;
  }

  bool path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') back();
    } else if (c == '?') {
      url_.query_ = std::string();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::Fragment;
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') back();
    }
    return true;
  }

  bool path(int c) {
    if (c == kEof || is_slash(c) || c == '?' || c == '#') {
      const bool slash = is_slash(c);
      if (is_double_dot(buffer_)) {
        shorten_path();
        if (!slash) url_.path_.emplace_back();
      } else if (is_single_dot(buffer_)) {
        if (!slash) url_.path_.emplace_back();
      } else {
        if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
          buffer_[1] = ':';  // "c|" becomes "c:"
        }
        url_.path_.push_back(std::move(buffer_));
      }
      buffer_.clear();
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      }
      return true;
    }
    append_encoded(buffer_, static_cast<unsigned char>(c), table_of(EncodeSet::Path));
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      url_.query_ = std::string();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::Fragment;
    } else if (c == ' ') {
      // A space right before the query or fragment is encoded so that it
      // survives when those are later taken off.
      const std::string_view rest = remaining();
      const bool before_query_or_fragment = !rest.empty() && (rest.front() == '?' || rest.front() == '#');
      *url_.opaque_path_ += before_query_or_fragment ? "%20" : " ";
    } else if (c != kEof) {
      append_encoded(*url_.opaque_path_, static_cast<unsigned char>(c), table_of(EncodeSet::C0Control));
    }
    return true;
  }

  bool query(int c) {
    if (c == '#' || c == kEof) {
      const ByteTable& set = table_of(special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      for (char b : buffer_) append_encoded(*url_.query_, static_cast<unsigned char>(b), set);
      buffer_.clear();
      if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      }
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool fragment(int c) {
    if (c != kEof) {
      append_encoded(*url_.fragment_, static_cast<unsigned char>(c), table_of(EncodeSet::Fragment));
    }
    return true;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// ---------------------------------------------------------------------------
// Public functions

std::optional<Url> parse(std::string_view input) { return Parser(input, nullptr).run(); }

std::optional<Url> parse(std::string_view input, const Url& base) { return Parser(input, &base).run(); }

std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, *base_url);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* s = find_special(scheme);
  return s ? s->port : std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus) {
  const ByteTable& table = table_of(set);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (space_as_plus && c == ' ') {
      out += '+';
    } else {
      append_encoded(out, static_cast<unsigned char>(c), table);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII code point that no domain may hold stays through IDNA
  // processing, so such a domain fails whatever else it holds.
  if (contains_any(domain, kForbiddenDomain)) return std::nullopt;

  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode = false;
  for (std::string_view label : split_on_dots(domain)) punycode = punycode || ascii::istarts_with(label, "xn--");

  std::string result;
  if (ascii && !punycode) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii::lower(c);
  } else {
    auto mapped = idna_to_ascii(std::string(domain));
    if (!mapped) return std::nullopt;
    result = std::move(*mapped);
  }
  if (result.empty() || contains_any(result, kForbiddenDomain)) return std::nullopt;
  return result;
}

// ---------------------------------------------------------------------------
// Serialisation

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::Ipv4: return serialize_ipv4(ipv4);
    case HostKind::Ipv6: return "[" + serialize_ipv6(ipv6) + "]";
    case HostKind::Domain:
    case HostKind::Opaque: return name;
    case HostKind::Empty:
    case HostKind::None: return {};
  }
  return {};
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host_->serialize();
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without "/." the path "//x" would read back as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (!exclude_fragment && fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::host() const {
  if (!host_) return {};
  std::string out = host_->serialize();
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

std::string Url::hostname() const { return host_ ? host_->serialize() : std::string(); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

std::string_view Url::last_path_segment() const {
  if (opaque_path_ || path_.empty()) return {};
  return path_.back();
}

}  // namespace kestrova::url
