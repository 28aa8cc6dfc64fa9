// The time stamp in front of every line of the library's trace and of the
// driver's log, one format for both so that the two files can be read side
// by side: "2024-03-05T14:07:09.123456Z" (UTC, microseconds). Header-only.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace korvan {

inline std::string utcStamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us = time_point_cast<microseconds>(t);
    const auto day = floor<days>(us);
    const year_month_day ymd(day);
    const hh_mm_ss hms(us - day);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  static_cast<int>(hms.subseconds().count()));
    return stamp;
}

} // namespace korvan
