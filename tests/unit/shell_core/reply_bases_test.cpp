/*
 * Tests how ReplyBases shortens a large reply to the part that differs from one the page already
 * holds. The helpers play the page: units_of turns UTF-8 into UTF-16 units, and rebuilt joins the
 * kept prefix and suffix of the base around the new middle. Each prepare call returns an id that
 * the next call must name to receive a change, so the tests thread ids from one call to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/reply_bases.h"

namespace kestrova {
namespace {

// UTF-8 to the UTF-16 code units a page's string holds (valid input only).
std::u16string units_of(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone decides the length, which is why the input must be valid: a stray
    // continuation byte would be taken for the start of a two-byte character.
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    // Characters past U+FFFF take two units. F0 9F 98 80 decodes to 0x1F600; less 0x10000 that is
    // 0xF600, which splits into D83D and DE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return out;
}

// What the page makes of an outgoing reply, given the base it holds.
std::u16string rebuilt(const std::u16string& base, const ReplyBases::Outgoing& out) {
  if (!out.as_change) return units_of(out.middle);
  // Prefix and suffix are counted in UTF-16 units of the base, not in bytes, while the middle
  // travels as UTF-8.
  return base.substr(0, out.prefix) + units_of(out.middle) + base.substr(base.size() - out.suffix);
}

TEST(ReplyBasesTest, UnitsAreCountedAsThePageCountsThem) {
  const std::vector<std::string> texts = {
      "",
      "plain ASCII text",
      "caf\xC3\xA9",                   // two-byte character
      "\xE2\x82\xAC 5",                // three bytes
      "\xF0\x9F\x98\x80 smile",        // four bytes: two units
      std::string(4000, 'a'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_EQ(utf16_units(text), units_of(text).size());
  }
  // More non-ASCII bytes than one pass of the word loop sums in a lane.
  std::string many;
  // The 3001 rounds make 10004 bytes but 5002 units, so counting bytes or characters instead would
  // show.
  for (int i = 0; i < 3001; ++i) many += i % 3 == 0 ? "\xF0\x9F\x98\x80" : i % 3 == 1 ? "\xC3\xA9" : "x\xE2\x82\xAC";
  EXPECT_EQ(utf16_units(many), units_of(many).size());
}

TEST(ReplyBasesTest, TheChangeRebuildsTheNewReplyFromTheBase) {
  // Long enough to be kept, with characters of every length before and after.
  const std::string filler = std::string(70 * 1024, 'f') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string base;
    std::string text;
  };
  // The cases that change a character share its leading bytes, such as C3 A9 against C3 A8. The
  // middle has to carry the whole character, since a part of one is not valid UTF-8. In the repeat
  // case the base is two fillers, so prefix and suffix can meet exactly but must not overlap, or
  // text would be doubled.
  const std::vector<Case> cases = {
      {"the same reply", "{\"a\":1," + filler + "}", "{\"a\":1," + filler + "}"},
      {"a change at the end", "[" + filler + "1]", "[" + filler + "12]"},
      {"a change at the start", "[1" + filler + "]", "[21" + filler + "]"},
      {"changes at both ends", "a" + filler + "b", "c" + filler + "d"},
      {"inside a two-byte character", "\xC3\xA9" + filler, "\xC3\xA8" + filler},
      {"inside a four-byte character", filler + "\xF0\x9F\x98\x80!", filler + "\xF0\x9F\x98\x81!"},
      {"inside a four-byte character at the end", "\xF0\x9F\x98\x80" + filler, "\xF0\x9F\x98\x81" + filler},
      {"the new reply is shorter", filler + "tail", filler},
      {"the new reply is longer", filler, filler + "tail"},
      {"a repeat that could overlap", filler + filler, filler + "x" + filler},
      {"nothing in common", std::string(70 * 1024, 'a'), std::string(70 * 1024, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyBases bases;
    // Id 0 says that the page holds no base, so the reply comes whole, and its own id names it as
    // the base for the next call.
    const auto first = bases.prepare("bootstrap", 0, c.base);
    ASSERT_NE(first.id, 0u);
    ASSERT_FALSE(first.as_change);
    const std::u16string page_base = rebuilt({}, first);
    const auto second = bases.prepare("bootstrap", first.id, c.text);
    // A change is expected even where nothing matches; the middle then has to bring the entire
    // text.
    EXPECT_TRUE(second.as_change);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(rebuilt(page_base, second), units_of(c.text));
  }
}

TEST(ReplyBasesTest, OnlyACallNamingTheKeptReplyGetsAChange) {
  const std::string big(100 * 1024, 'x');
  ReplyBases bases;
  const auto first = bases.prepare("bootstrap", 0, big);
  const auto second = bases.prepare("bootstrap", first.id, big);
  EXPECT_TRUE(second.as_change);
  EXPECT_TRUE(second.middle.empty());
  // The page still names the first: another call answered in between.
  const auto stale = bases.prepare("bootstrap", first.id, big);
  // The second reply has replaced the first as the kept base, even though their texts are equal,
  // so the id decides and not the content.
  EXPECT_FALSE(stale.as_change);
  EXPECT_EQ(stale.middle.size(), big.size());
  // A new page names none.
  EXPECT_FALSE(bases.prepare("bootstrap", 0, big).as_change);
  // Each command keeps its own.
  const auto latest = bases.prepare("bootstrap", 0, big);
  bases.prepare("list_installed", 0, big);
  EXPECT_FALSE(bases.prepare("list_installed", latest.id, big).as_change);
  // The list_installed calls in between have not displaced the reply kept for bootstrap.
  EXPECT_TRUE(bases.prepare("bootstrap", latest.id, big).as_change);
}

TEST(ReplyBasesTest, SmallOrUnreadableRepliesGoWholeAndAreNotKept) {
  ReplyBases bases;
  const auto small = bases.prepare("bootstrap", 0, "{\"ok\":true}");
  // Id 0 in an answer tells the page that there is nothing to name next time.
  EXPECT_EQ(small.id, 0u);
  EXPECT_FALSE(small.as_change);
  EXPECT_EQ(small.middle, "{\"ok\":true}");
  std::string broken(100 * 1024, 'x');
  // The byte FF never occurs in valid UTF-8. The text is as long as the one kept in the test
  // above, so this byte and not the size is what rules it out.
  broken[5000] = '\xFF';
  const auto unreadable = bases.prepare("bootstrap", 0, broken);
  EXPECT_EQ(unreadable.id, 0u);
  EXPECT_EQ(unreadable.middle, broken);
}

}  // namespace
}  // namespace kestrova
