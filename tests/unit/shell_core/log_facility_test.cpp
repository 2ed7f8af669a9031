/*
 * Pins down the log's text format and the file's size rule. format_line is tested as a pure
 * function of time, target, level and message; CappedLogFile is tested for when it discards old
 * content, both at open and before an append. The last test goes through install, the level
 * functions and shutdown, then reads the resulting file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/log_facility.h"
#include "support/test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using logging::Level;

TEST(LogLineTest, FormatIsUtcDateTimeTargetLevelMessage) {
  using namespace std::chrono;
  // The 999 milliseconds must vanish: the expected time is 07:05:03, so the fraction is cut off
  // and not rounded up to 07:05:04.
  const auto t = sys_days{year{2026} / 1 / 9} + hours{7} + minutes{5} + seconds{3} + milliseconds{999};
  struct Case {
    Level level;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {Level::Info, "[2026-01-09][07:05:03][app_lib::commands::update][INFO] hello world\n"},
           {Level::Warn, "[2026-01-09][07:05:03][app_lib::commands::update][WARN] hello world\n"},
           {Level::Error, "[2026-01-09][07:05:03][app_lib::commands::update][ERROR] hello world\n"}}) {
    EXPECT_EQ(logging::format_line(t, "app_lib::commands::update", c.level, "hello world"), c.expected);
  }
}

TEST(LogLineTest, LineBreaksAndControlCharactersAreEscapedSoARecordIsOneLine) {
  using namespace std::chrono;
  const auto t = sys_days{year{2026} / 1 / 9};
  struct Case {
    std::string message;
    std::string written;
  };
  // The NUL case passes an explicit length of 5, since a string built from the bare literal would
  // end at the NUL. Quotes, backslashes and accented letters stay as they are; the separators
  // U+0085, U+2028 and U+2029 are escaped because some readers treat them as line ends.
  for (const auto& c : std::vector<Case>{
           {"plain text, a \\ and \"quotes\" and caf\u00e9", "plain text, a \\ and \"quotes\" and caf\u00e9"},
           {"a\nb", "a\\nb"},
           {"a\r\nb", "a\\r\\nb"},
           {"tab\there", "tab\\there"},
           {std::string("nul\0x", 5), "nul\\u{0}x"},
           {"esc\x1b[31mred", "esc\\u{1b}[31mred"},
           {"del\x7f", "del\\u{7f}"},
           {"next line\u0085here", "next line\\u{85}here"},
           {"line\u2028sep\u2029para", "line\\u{2028}sep\\u{2029}para"},
           {"\n", "\\n"},
       }) {
    EXPECT_EQ(logging::format_line(t, "app_lib::x", Level::Info, c.message),
              "[2026-01-09][00:00:00][app_lib::x][INFO] " + c.written + "\n")
        << c.written;
  }
  // The target goes through the same escaping as the message, so it cannot split a record either.
  EXPECT_EQ(logging::format_line(t, "app\nlib", Level::Warn, "m"), "[2026-01-09][00:00:00][app\\nlib][WARN] m\n");
}

TEST(CappedLogFileTest, FileAtOrOverTheLimitIsStartedAfreshAtOpen) {
  testing::TempDir dir;
  struct Case {
    std::uintmax_t size;
    std::uintmax_t size_after_open;
  };
  // These sizes fix the default limit at 40000 bytes: 39999 is kept, while exactly 40000 already
  // counts as full.
  for (const auto& c : std::vector<Case>{{100, 100}, {39999, 39999}, {40000, 0}, {50000, 0}}) {
    const auto path = dir.path() / "Kestrova.log";
    testing::write_file(path, std::string(c.size, 'x'));
    // Nothing is appended, so a changed size can come from the constructor alone.
    logging::CappedLogFile file(path);
    EXPECT_EQ(fs::file_size(path), c.size_after_open) << c.size;
    fs::remove(path);
  }
}

TEST(CappedLogFileTest, AppendsUntilARecordWouldPassTheLimit) {
  testing::TempDir dir;
  const auto path = dir.path() / "Kestrova.log";
  testing::write_file(path, std::string(100, 'a'));
  logging::CappedLogFile file(path, 120);
  file.append(std::string(20, 'b'));  // exactly 120: still fits
  EXPECT_EQ(fs::file_size(path), 120u);
  file.append("c");  // 121 would pass the limit: the file is deleted and restarted
  EXPECT_EQ(testing::read_file(path), "c");
  file.append(std::string(200, 'd'));  // restarts, and a record larger than the limit is still written whole
  EXPECT_EQ(testing::read_file(path), std::string(200, 'd'));
  // The file holds 200 bytes against a limit of 120, so even a single byte forces another restart.
  file.append("e");
  EXPECT_EQ(testing::read_file(path), "e");
}

TEST(LogFacilityTest, RecordsAtInfoAndAboveReachTheFile) {
  testing::TempDir dir;
  const auto logs = dir.path() / "Library" / "Logs" / "com.kestrova.desktop";
  logging::install(logs, "Kestrova");
  logging::info("app_lib::commands::install_plugin", "first");
  logging::error("app_lib::commands::update", "second");
  // The file is read after shutdown, so the checks do not depend on when a record reaches the
  // disk.
  logging::shutdown();
  const auto content = testing::read_file(logs / "Kestrova.log");
  // The time of day varies from run to run, so the search starts at the bracket that closes it.
  EXPECT_NE(content.find("][app_lib::commands::install_plugin][INFO] first\n"), std::string::npos);
  EXPECT_NE(content.find("][app_lib::commands::update][ERROR] second\n"), std::string::npos);
  EXPECT_EQ(content.front(), '[');
}

}  // namespace
}  // namespace kestrova
