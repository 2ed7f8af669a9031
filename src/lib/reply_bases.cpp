#include "lib/reply_bases.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrova {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Block by block with memcmp, then byte by byte inside the block that differs.
constexpr std::size_t kBlock = 4096;

std::size_t same_from_start(const char* a, const char* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + kBlock <= limit && std::memcmp(a + n, b + n, kBlock) == 0) n += kBlock;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// a_end and b_end point one past the last byte.
std::size_t same_from_end(const char* a_end, const char* b_end, std::size_t limit) {
  std::size_t n = 0;
  while (n + kBlock <= limit && std::memcmp(a_end - n - kBlock, b_end - n - kBlock, kBlock) == 0) n += kBlock;
  while (n < limit && a_end[-1 - static_cast<std::ptrdiff_t>(n)] == b_end[-1 - static_cast<std::ptrdiff_t>(n)]) ++n;
  return n;
}

}  // namespace

CommonEnds common_ends(std::string_view base, std::string_view text) {
  const std::size_t shorter = std::min(base.size(), text.size());
  std::size_t prefix = same_from_start(base.data(), text.data(), shorter);
  // Where the two first differ inside a character, both hold a continuation
  // byte there: back off to the character's first byte.
  while (prefix > 0 && ((prefix < text.size() && continuation(text[prefix])) ||
                        (prefix < base.size() && continuation(base[prefix])))) {
    --prefix;
  }
  std::size_t suffix = same_from_end(base.data() + base.size(), text.data() + text.size(), shorter - prefix);
  while (suffix > 0 && continuation(text[text.size() - suffix])) --suffix;
  return {prefix, suffix};
}

std::size_t utf16_units(std::string_view utf8) {
  // One unit per character, two for the four-byte ones: every byte but the
  // continuation bytes (10xxxxxx) counts, and the first bytes of four-byte
  // characters (11110xxx) count twice. Eight bytes at a time, each byte's
  // findings added up in its own lane of a word.
  constexpr std::uint64_t kTop = 0x8080808080808080ull;
  constexpr std::size_t kLaneLimit = 255;  // words a byte lane can sum
  const char* p = utf8.data();
  std::size_t left = utf8.size();
  std::size_t continuations = 0;
  std::size_t four_byte_leads = 0;
  auto lanes_sum = [](std::uint64_t lanes) {  // eight byte lanes of at most 255
    constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
    const std::uint64_t pairs = (lanes & kLow) + ((lanes >> 8) & kLow);  // four of at most 510
    return static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
  };
  while (left >= 8) {
    std::uint64_t cont_lanes = 0;
    std::uint64_t lead_lanes = 0;
    for (std::size_t words = 0; words < kLaneLimit && left >= 8; ++words, p += 8, left -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if ((w & kTop) == 0) continue;  // ASCII only
      cont_lanes += ((w & ~(w << 1)) & kTop) >> 7;
      lead_lanes += ((w & (w << 1) & (w << 2) & (w << 3)) & kTop) >> 7;
    }
    continuations += lanes_sum(cont_lanes);
    four_byte_leads += lanes_sum(lead_lanes);
  }
  for (; left > 0; ++p, --left) {
    const auto b = static_cast<unsigned char>(*p);
    continuations += static_cast<std::size_t>((b & 0xC0) == 0x80);
    four_byte_leads += static_cast<std::size_t>(b >= 0xF0);
  }
  return utf8.size() - continuations + four_byte_leads;
}

ReplyBases::Outgoing ReplyBases::prepare(const std::string& command, std::uint64_t base, std::string text) {
  Outgoing out;
  if (text.size() < kSmallestKept || !simdjson::validate_utf8(text.data(), text.size())) {
    last_small_ = std::move(text);
    out.middle = last_small_;
    return out;
  }
  Kept& kept = kept_[command];
  out.id = ++next_id_;
  if (base != 0 && kept.id == base) {
    const CommonEnds ends = common_ends(kept.text, text);
    out.as_change = true;
    out.prefix = utf16_units(std::string_view(text).substr(0, ends.prefix));
    out.suffix = utf16_units(std::string_view(text).substr(text.size() - ends.suffix));
    kept = Kept{out.id, std::move(text)};
    out.middle = std::string_view(kept.text).substr(ends.prefix, kept.text.size() - ends.prefix - ends.suffix);
    return out;
  }
  kept = Kept{out.id, std::move(text)};
  out.middle = kept.text;
  return out;
}

}  // namespace kestrova
