/*
 * Pins the texts and kinds of AppError and the repair of broken UTF-8 in the texts shown to users.
 * Errors are built from each source type or factory, then checked through kind(), display() and
 * what(), both bare and wrapped by with_context. The path tests lead into to_lossy_utf8, whose
 * handling of broken bytes is checked on its own at the end.
 */
#include <gtest/gtest.h>

#include "utils/errors.h"

namespace kestrova {
namespace {

TEST(AppErrorTest, DisplayTextsOfTheSevenKinds) {
  struct Case {
    AppError error;
    AppError::Kind kind;
    std::string text;
  };
  // Message and Canceled show the same "plain", so only the kind tells them apart. The
  // ShellError's own text doesn't appear in the display.
  const std::vector<Case> cases = {
      {AppError::message("plain"), AppError::Kind::Message, "plain"},
      {AppError(IoError{"No such file or directory (os error 2)", {}}), AppError::Kind::Io,
       "I/O error: No such file or directory (os error 2)"},
      {AppError(NetworkError{"timed out"}), AppError::Kind::Network, "Network error: timed out"},
      {AppError(JsonError{"expected value at line 1 column 1"}), AppError::Kind::Json,
       "JSON error: expected value at line 1 column 1"},
      {AppError(ArchiveError{"invalid Zip archive"}), AppError::Kind::Archive,
       "Archive error: invalid Zip archive"},
      {AppError(ShellError{"unknown home folder"}), AppError::Kind::PathResolution,
       "Path resolution failed"},
      {AppError::canceled("plain"), AppError::Kind::Canceled, "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.text);
    // what() must equal display(), so code that catches a plain std::exception reports the same
    // words.
    EXPECT_STREQ(c.error.what(), c.text.c_str());
  }
}

// A wider context goes before the whole display text, once, and the kind is
// the wrapped error's: a cancellation told in a wider context is still one.
TEST(AppErrorTest, ContextKeepsTheKindAndTheDisplayText) {
  struct Case {
    AppError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {AppError::message("plain"), "Could not unpack: plain"},
      {AppError(ArchiveError{"invalid Zip archive"}), "Could not unpack: Archive error: invalid Zip archive"},
      {AppError(ShellError{"unknown home folder"}), "Could not unpack: Path resolution failed"},
      {AppError::canceled("Install canceled."), "Could not unpack: Install canceled."},
  };
  for (const auto& c : cases) {
    const AppError wrapped = c.error.with_context("Could not unpack");
    // The original is read again after wrapping: with_context returns a new error.
    EXPECT_EQ(wrapped.kind(), c.error.kind()) << c.text;
    EXPECT_EQ(wrapped.display(), c.text);
    EXPECT_STREQ(wrapped.what(), c.text.c_str());
  }
}

TEST(AppErrorTest, InvalidPathShowsBrokenBytesAsReplacementCharacters) {
  EXPECT_EQ(AppError::invalid_path("/Applications/OBS.app", "missing Contents").display(),
            "/Applications/OBS.app is not a valid OBS location: missing Contents");
  // The literal is split because b is a hex digit and would be read as part of the \xFF escape.
  EXPECT_EQ(AppError::invalid_path(std::string("/tmp/a\xFF" "b"), "r").display(),
            "/tmp/a\xEF\xBF\xBD" "b is not a valid OBS location: r");
  EXPECT_EQ(AppError::invalid_path("/x", "r").kind(), AppError::Kind::Message);
}

TEST(AppErrorTest, LossyUtf8KeepsValidTextAndReplacesEachBrokenSequence) {
  // Bytes that begin a valid sequence are replaced together: E2 82 before x gives one replacement
  // character. Bytes that can't begin or continue one are replaced singly: A0 may not follow ED,
  // so ED A0 80 gives three, and C0 is never valid, so C0 AF gives two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xA5", "\xF0\x9F\x8E\xA5"},
      {"a\xC3", "a\xEF\xBF\xBD"},                   // truncated sequence
      {"\xE2\x82x", "\xEF\xBF\xBDx"},               // broken in the middle
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong form
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lossy_utf8(in), out);
}

}  // namespace
}  // namespace kestrova
