// The calendar: the Persian (Jalali, solar hijri) calendar, conversion of
// Gregorian calendar dates both ways and to a count of days, the local
// date-time text of an instant in Jalali form, and local midnight. Pure
// arithmetic on integers; the only outside input is the local time zone of
// jalaliString and localMidnight.
//
//   JalaliDate j = gregorianToJalali(2025, 3, 21);   // {1404, 1, 1}
//   jalaliString(ms) == "1404/01/01 00:07"
#pragma once

#include <cstdint>
#include <string>

struct JalaliDate {
  int y = 0, m = 0, d = 0;
  bool operator==(const JalaliDate&) const = default;
};
struct GregorianDate {
  int y = 0, m = 0, d = 0;
  bool operator==(const GregorianDate&) const = default;
};

// gm is 1–12. Exact for the Gregorian years 1900–2100 at least (checked
// day by day in the tests), the range a café's records live in.
JalaliDate gregorianToJalali(int gy, int gm, int gd);
// The inverse: jm is 1–12, jd 1–31.
GregorianDate jalaliToGregorian(int jy, int jm, int jd);

// Days since 1970-01-01 of a proleptic Gregorian date (m 1–12; any year), and
// back: civilFromDays(daysFromCivil(y, m, d)) gives y, m, d again.
int64_t daysFromCivil(int64_t y, int m, int d);
void civilFromDays(int64_t days, int64_t& y, int& m, int& d);

// The instant ms (Unix milliseconds) in local time as "yyyy/mm/dd hh:mm"
// with the Jalali date and ASCII digits, e.g. "1403/01/01 09:05". Instants
// are first held within ±kSaneInstantMs, as floorSecs does.
std::string jalaliString(int64_t ms);

// A day of 24 hours, in milliseconds.
inline constexpr int64_t kDayMs = 86400000;

// Integer division and remainder rounded towards minus infinity (b > 0), so
// that an instant before 1970 falls in its own second, hour or day.
constexpr int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Instants a stored row can sensibly carry: ±10^13 ms, the years 1653 to
// 2286. A row from a damaged or crafted file may hold anything; date
// arithmetic on it is done at this bound instead (no overflow, no calendar
// fields beyond what the C library can give).
inline constexpr int64_t kSaneInstantMs = 10'000'000'000'000;
// The whole seconds of ms, rounded down (instants before 1970 keep their
// minute), after holding ms within ±kSaneInstantMs.
int64_t floorSecs(int64_t ms);

// Local midnight (Unix ms) starting the day of ms; the C library picks the
// zone's offset, also on a day that daylight saving shortens.
int64_t localMidnight(int64_t ms);
