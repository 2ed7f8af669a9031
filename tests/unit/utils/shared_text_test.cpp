/*
 * Tests a string type whose copies share one block of bytes, or which views lasting bytes it
 * doesn't own. Equal data() pointers show that nothing was copied, while overwriting or
 * reassigning the source shows that each text keeps its value. The last test copies and drops one
 * text on four threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "utils/shared_text.h"

namespace kestrova {
namespace {

TEST(SharedText, CopiesShareOneCopyThatOutlivesTheSource) {
  std::string source = "a text longer than the short-string buffer";
  SharedText a = source;
  // Overwriting in place at the same length would show through if the text merely viewed the
  // source.
  source.assign(source.size(), 'x');  // the text holds its own copy
  SharedText b = a;
  EXPECT_EQ(a.data(), b.data());
  a = "other";
  EXPECT_EQ(b, "a text longer than the short-string buffer");
  SharedText moved = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT: a moved-from text is empty
  EXPECT_EQ(moved.size(), 42u);
}

TEST(SharedText, BorrowedTextViewsItsBytes) {
  // Static storage matters here: the borrowed text keeps no copy, so the bytes must outlive it and
  // its copies.
  static constexpr std::string_view kLasting = "compiled in";
  const SharedText t = SharedText::borrow(kLasting);
  EXPECT_EQ(t.data(), kLasting.data());
  const SharedText copy = t;
  EXPECT_EQ(copy.data(), kLasting.data());
}

TEST(SharedText, AssigningAViewOfItselfKeepsTheText) {
  SharedText t = std::string(40, 'q') + "tail";
  // The view points into the bytes t is about to let go, so they must be copied before the old
  // text is released.
  t = t.substr(40);
  EXPECT_EQ(t, "tail");
  const SharedText& same = t;
  t = same;
  EXPECT_EQ(t, "tail");
}

TEST(SharedText, ComparesAndJoinsLikeAString) {
  const SharedText t = "obs";
  EXPECT_TRUE(t == "obs" && t == std::string("obs") && t == std::string_view("obs"));
  EXPECT_TRUE(t < "obt" && SharedText("a") < t);
  EXPECT_EQ(t + "-studio", "obs-studio");
  EXPECT_EQ(std::string("lib") + t, "libobs");
  EXPECT_EQ(std::filesystem::path("plugins") / t, std::filesystem::path("plugins/obs"));
  EXPECT_EQ(fmt::format("[{}]", t), "[obs]");
  EXPECT_TRUE(SharedText().empty());
  EXPECT_EQ(SharedText(""), SharedText());
}

// Copies of one text are made and dropped on several threads at once.
TEST(SharedText, CopiesOnSeveralThreads) {
  const SharedText shared = std::string(100, 'z');
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 10000; ++n) {
        SharedText copy = shared;
        if (copy.size() != 100) std::abort();
      }
    });
  }
  // The threads use shared by reference, so they must end before it goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, std::string(100, 'z'));
}

}  // namespace
}  // namespace kestrova
