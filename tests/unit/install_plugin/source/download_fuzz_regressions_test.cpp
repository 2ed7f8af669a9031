// Cases found by fuzzing and probing the file-name cleaning.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/install_plugin/source/download.h"

namespace kestrova {
namespace {

// Escapes next to each other, broken escapes and a "%" before an escape
// decode as if each of the five escapes were replaced in turn.
TEST(CleanFilenameEscapes, DecodeAdjacentAndBrokenEscapesOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"%20%20%5B%5D%28%29", "  []()"},
           {"%%20", "% "},
           {"%2%200", "%2 0"},
           {"%%5B5D", "%[5D"},
           {"%2", "%2"},
           {"%", "%"},
           {"x%20", "x "},
           {"%205B", " 5B"},
       }) {
    EXPECT_EQ(commands::clean_filename(c.in), c.out) << c.in;
  }
}

// A name of a few MiB of escapes (a URL taken from a large page) is cleaned
// in linear time; replacing escapes in place moved the rest of the name once
// per escape and took minutes.
TEST(CleanFilenameEscapes, LongNameOfEscapesIsCleanedQuickly) {
  std::string name;
  while (name.size() < (std::size_t{4} << 20)) name += "%20%28";
  const auto start = std::chrono::steady_clock::now();
  const std::string cleaned = commands::clean_filename(name);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(cleaned.size(), name.size() / 3);
  EXPECT_EQ(cleaned.substr(0, 4), " ( (");
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

}  // namespace
}  // namespace kestrova
