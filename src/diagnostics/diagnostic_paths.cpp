/*
 * Builds the names of a batch's diagnostic files from a Unix time. diagnostic_timestamp() adds the
 * nine hours, splits the result into whole days and a second of the day, and civil_from_days()
 * turns the days into a date by integer arithmetic alone. The three names share one timestamp,
 * which ties them to the same batch.
 */
#include "diagnostics/diagnostic_paths.h"

#include <chrono>
#include <cstdio>

namespace pixlane {
namespace {

// The file names carry Japan Standard Time so that names from every machine
// sort the same way; JST has no daylight saving, so a fixed offset is exact.
constexpr std::uint64_t kUtcPlus9Seconds = 9 * 3600;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01.
CivilDate civil_from_days(std::int64_t days) {
    // Moves day 0 to 0000-03-01. Years that start in March have the leap day at their end, which
    // keeps the month formula regular. Traced for 1970-01-01: era 4, doe 135080, yoe 369, doy 306,
    // mp 10, hence day 1, month 1, year 369 + 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March as 0; five months from there last 153 days.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// An input of 0 gives "19700101-090000".
std::string diagnostic_timestamp(std::uint64_t unix_seconds) {
    const std::uint64_t local = unix_seconds + kUtcPlus9Seconds;
    const CivilDate date = civil_from_days(static_cast<std::int64_t>(local / 86400));
    const std::uint64_t second_of_day = local % 86400;
    char text[40];
    std::snprintf(text, sizeof text, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<unsigned>(second_of_day / 3600), static_cast<unsigned>(second_of_day / 60 % 60),
                  static_cast<unsigned>(second_of_day % 60));
    return text;
}

DiagnosticPaths diagnostic_paths(const std::filesystem::path& folder, const std::string& timestamp) {
    return {folder / ("diagnostic-" + timestamp + ".csv"), folder / ("summary-" + timestamp + ".txt"),
            folder / ("activity-" + timestamp + ".csv")};
}

}  // namespace pixlane
