#pragma once
// Time stamps as the catalogue and the project records write them.

#include <chrono>
#include <cstdint>
#include <string>

namespace vellora {

// The time in UTC as RFC 3339 text: seconds, then ".mmm", ".uuuuuu" or ".nnnnnnnnn"
// only when the sub-second part is not zero, then "+00:00" (never "Z").
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string rfc3339_now();

// Today's date in the local time zone, "YYYY-MM-DD" (dates the user reads in names and notes).
std::string local_date_text();

// Whole Unix seconds.
int64_t unix_seconds(std::chrono::system_clock::time_point when);
int64_t unix_now();

// The generation a catalogue writer stamps its rows with: larger than every one handed out
// before in this process, and than any a run in an earlier second handed out (microseconds
// since the epoch, or one more than the last). Two scans in the same second must still be
// told apart, or the later one keeps the earlier one's rows for files that are gone.
int64_t next_generation();

}  // namespace vellora
