/*
 * Checks the two UTC text forms of a time point, an RFC 3339 timestamp and a compact stamp,
 * against one table of cases. Rows are built with at() and reach TimeFormat as its parameter, and
 * the one test body compares both forms.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "utils/time.h"

namespace kestrova {
namespace {

using namespace std::chrono;

struct TimeCase {
  system_clock::time_point at;
  const char* rfc3339;
  const char* stamp;
};

system_clock::time_point at(year_month_day d, hours h, minutes m, seconds s,
                            nanoseconds frac = nanoseconds{0}) {
  // The sum may have finer ticks than system_clock, so it needs an explicit cast; on a clock with
  // microsecond ticks the 1ns row would be cut to a whole second.
  return time_point_cast<system_clock::duration>(sys_days{d} + h + m + s + frac);
}

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.rfc3339; }

class TimeFormat : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeFormat, WritesRfc3339AndStamp) {
  EXPECT_EQ(rfc3339_utc(GetParam().at), GetParam().rfc3339);
  EXPECT_EQ(file_stamp_utc(GetParam().at), GetParam().stamp);
}

constexpr year_month_day kDay{year{2025}, month{3}, day{1}};

// The fraction is left out or written with 3, 6 or 9 digits, the fewest that lose nothing: 517ms
// gives .517, 517100us gives .517100. The stamp drops it without rounding, so 59.999999999 s stays
// 235959.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeFormat,
    ::testing::Values(
        TimeCase{at(kDay, 9h, 15min, 42s), "2025-03-01T09:15:42+00:00", "20250301-091542"},
        TimeCase{at(kDay, 9h, 15min, 42s, 517ms), "2025-03-01T09:15:42.517+00:00",
                 "20250301-091542"},
        TimeCase{at(kDay, 9h, 15min, 42s, 500us), "2025-03-01T09:15:42.000500+00:00",
                 "20250301-091542"},
        TimeCase{at(kDay, 9h, 15min, 42s, 517100us), "2025-03-01T09:15:42.517100+00:00",
                 "20250301-091542"},
        TimeCase{at(kDay, 9h, 15min, 42s, 1ns), "2025-03-01T09:15:42.000000001+00:00",
                 "20250301-091542"},
        TimeCase{at(year{2024} / 2 / 29, 23h, 59min, 59s, 999999999ns),
                 "2024-02-29T23:59:59.999999999+00:00", "20240229-235959"},
        TimeCase{at(year{1970} / 1 / 1, 0h, 0min, 0s), "1970-01-01T00:00:00+00:00",
                 "19700101-000000"}));

}  // namespace
}  // namespace kestrova
