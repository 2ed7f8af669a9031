/*
 * Tests that case folding and case-blind comparison touch ASCII letters only, leaving other bytes
 * as they are.
 */
#include "utils/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova {
namespace {

TEST(Ascii, OnlyAsciiLettersFold) {
  // The bytes C3 84 are a capital A with diaeresis in UTF-8; they stay, while the Z right after
  // them folds.
  EXPECT_EQ(ascii::lower("MixED-Case_09 \xC3\x84Z"), "mixed-case_09 \xC3\x84z");
  EXPECT_EQ(ascii::lower('Q'), 'q');
  EXPECT_EQ(ascii::lower('\xC3'), '\xC3');
  std::string text = "ABC.Plugin";
  ascii::lower_in_place(text);
  EXPECT_EQ(text, "abc.plugin");
}

TEST(Ascii, ComparisonsIgnoreAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
    // Checked in this direction only; a longer b, as in "abc" and "abcd", is never a prefix.
    bool a_starts_with_b;
  };
  const Case cases[] = {
      {"Location", "location", true, true},
      {"__MACOSX", "__macosx", true, true},
      {"HTTP://host", "http://", false, true},
      {"%2E%2e", "%2e%2e", true, true},
      {"abc", "abcd", false, false},
      {"\xC3\x84", "\xC3\xA4", false, false},  // not ASCII: no folding
      {"", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal);
    // Swapped arguments must give the same answer.
    EXPECT_EQ(ascii::iequals(c.b, c.a), c.equal);
    EXPECT_EQ(ascii::istarts_with(c.a, c.b), c.a_starts_with_b);
  }
}

}  // namespace
}  // namespace kestrova
