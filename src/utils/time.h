#pragma once

#include <chrono>
#include <string>

namespace kestrova {

// The UTC time as RFC 3339 text with the offset "+00:00" (never "Z"); the
// fraction of a second is left out when zero, else written with 3, 6 or 9
// digits, the fewest that hold it exactly:
// 2025-03-01T09:15:42+00:00, 2025-03-01T09:15:42.517+00:00.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// The UTC time for file and folder names: "YYYYMMDD-HHMMSS".
std::string file_stamp_utc(std::chrono::system_clock::time_point t);

}  // namespace kestrova
