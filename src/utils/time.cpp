/*
 * Formats time points as UTC text, one form for timestamps and one without colons for file names.
 */
#include "utils/time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace kestrova {

namespace {

using std::chrono::system_clock;

std::tm utc_calendar(system_clock::time_point whole_seconds) {
  return fmt::gmtime(system_clock::to_time_t(whole_seconds));
}

}  // namespace

std::string rfc3339_utc(system_clock::time_point t) {
  using namespace std::chrono;
  // floor, unlike a plain cast, keeps the remainder non-negative before 1970: -0.25 s becomes
  // second -1 plus 750,000,000 ns.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", utc_calendar(secs));
  if (nanos != 0) {
    std::string digits = fmt::format("{:09d}", nanos);
    // Keeps the shortest of 3, 6 or 9 digits that loses nothing: 1,500,000 ns gives ".001500".
    std::size_t keep = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
    out += '.';
    out.append(digits, 0, keep);
  }
  out += "+00:00";
  return out;
}

std::string file_stamp_utc(system_clock::time_point t) {
  return fmt::format("{:%Y%m%d-%H%M%S}", utc_calendar(std::chrono::floor<std::chrono::seconds>(t)));
}

}  // namespace kestrova
