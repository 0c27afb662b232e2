// The Jalali calendar: known dates both ways, every day of 1900–2100 in
// sequence with the month lengths and leap years of the calendar, and the
// local date-time text.
#include "jalali.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ctime>
#include <string>

namespace {

// The Gregorian date of a day number.
GregorianDate civilFromDays(int64_t dn) {
  int64_t y;
  int m, d;
  ::civilFromDays(dn, y, m, d);
  return {static_cast<int>(y), m, d};
}

// Leap years of the solar hijri calendar in its current 33-year cycle
// arrangement: year mod 33 is one of these.
bool jalaliLeap(int jy) {
  switch (jy % 33) {
    case 1: case 5: case 9: case 13: case 17: case 22: case 26: case 30: return true;
    default: return false;
  }
}

}  // namespace

TEST(Jalali, KnownDatesBothWays) {
  struct Case {
    GregorianDate g;
    JalaliDate j;
  };
  const Case cases[] = {
      {{2024, 3, 20}, {1403, 1, 1}},   {{2024, 3, 19}, {1402, 12, 29}}, {{2025, 3, 20}, {1403, 12, 30}},
      {{2025, 3, 21}, {1404, 1, 1}},   {{2024, 9, 21}, {1403, 6, 31}},  {{2024, 9, 22}, {1403, 7, 1}},
      {{2000, 1, 1}, {1378, 10, 11}},  {{1979, 2, 11}, {1357, 11, 22}}, {{1900, 1, 1}, {1278, 10, 11}},
      {{2100, 12, 31}, {1479, 10, 10}}, {{2021, 3, 20}, {1399, 12, 30}}, {{2017, 3, 20}, {1395, 12, 30}},
      {{2020, 2, 29}, {1398, 12, 10}}, {{2000, 2, 29}, {1378, 12, 10}},  {{2026, 3, 20}, {1404, 12, 29}},
      {{2026, 3, 21}, {1405, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.g.y) + "-" + std::to_string(c.g.m) + "-" + std::to_string(c.g.d));
    EXPECT_EQ(gregorianToJalali(c.g.y, c.g.m, c.g.d), c.j);
    EXPECT_EQ(jalaliToGregorian(c.j.y, c.j.m, c.j.d), c.g);
  }
}

// Walks every day from 1900-01-01 to 2100-12-31: each Jalali date is the
// day after the previous one, months have 31 days (1–6), 30 (7–11) and 29
// or 30 (12, 30 exactly in leap years), and the inverse gives the day back.
TEST(Jalali, EveryDayOfTwoCenturiesInSequence) {
  int64_t first = daysFromCivil(1900, 1, 1), last = daysFromCivil(2100, 12, 31);
  GregorianDate g0 = civilFromDays(first);
  JalaliDate prev = gregorianToJalali(g0.y, g0.m, g0.d);
  int failures = 0;
  for (int64_t dn = first + 1; dn <= last && failures < 5; ++dn) {
    GregorianDate g = civilFromDays(dn);
    JalaliDate j = gregorianToJalali(g.y, g.m, g.d);
    int monthLen = prev.m <= 6 ? 31 : prev.m <= 11 ? 30 : (jalaliLeap(prev.y) ? 30 : 29);
    JalaliDate want = prev;
    if (prev.d < monthLen) {
      ++want.d;
    } else if (prev.m < 12) {
      ++want.m;
      want.d = 1;
    } else {
      want = {prev.y + 1, 1, 1};
    }
    if (!(j == want) || !(jalaliToGregorian(j.y, j.m, j.d) == g)) {
      ++failures;
      ADD_FAILURE() << g.y << "-" << g.m << "-" << g.d << " gives " << j.y << "/" << j.m << "/" << j.d
                    << ", expected " << want.y << "/" << want.m << "/" << want.d;
    }
    prev = j;
  }
}

// Day numbers of known dates (checked against another calendar library),
// across leap days, century years and before 1970, and back again; then
// every day of eight centuries round trip and follow each other.
TEST(Calendar, DayNumbersBothWays) {
  struct Case {
    GregorianDate g;
    int64_t days;
  } cases[] = {
      {{1970, 1, 1}, 0},       {{1969, 12, 31}, -1},      {{2000, 2, 29}, 11016},   {{2000, 3, 1}, 11017},
      {{1900, 3, 1}, -25508},  {{2100, 3, 1}, 47541},     {{1600, 1, 1}, -135140},  {{1, 1, 1}, -719162},
      {{2025, 3, 21}, 20168},  {{9999, 12, 31}, 2932896},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.g.y) + "-" + std::to_string(c.g.m) + "-" + std::to_string(c.g.d));
    EXPECT_EQ(daysFromCivil(c.g.y, c.g.m, c.g.d), c.days);
    EXPECT_EQ(civilFromDays(c.days), c.g);
  }
  int failures = 0;
  GregorianDate prev = civilFromDays(daysFromCivil(1600, 1, 1) - 1);
  for (int64_t dn = daysFromCivil(1600, 1, 1); dn <= daysFromCivil(2400, 12, 31) && failures < 5; ++dn) {
    const GregorianDate g = civilFromDays(dn);
    const bool next = (g.y == prev.y && g.m == prev.m && g.d == prev.d + 1) ||
                      (g.y == prev.y && g.m == prev.m + 1 && g.d == 1) || (g.y == prev.y + 1 && g.m == 1 && g.d == 1);
    if (!next || daysFromCivil(g.y, g.m, g.d) != dn) {
      ++failures;
      ADD_FAILURE() << "day " << dn << " is " << g.y << "-" << g.m << "-" << g.d;
    }
    prev = g;
  }
}

TEST(Jalali, LocalDateTimeText) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tehran", 1);
  tzset();
  auto local = [](int y, int mo, int d, int h, int mi) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = 59;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000 + 999;
  };
  EXPECT_EQ(jalaliString(local(2025, 3, 21, 0, 7)), "1404/01/01 00:07");
  EXPECT_EQ(jalaliString(local(2024, 3, 20, 9, 5)), "1403/01/01 09:05");
  EXPECT_EQ(jalaliString(local(2025, 3, 20, 23, 59)), "1403/12/30 23:59");
  // 2025-03-20 20:30 UTC is already the new year in Tehran (+03:30).
  EXPECT_EQ(jalaliString(1742502600000), "1404/01/01 00:00");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Instants a damaged or crafted row may hold, up to the ends of int64, are
// held at ±kSaneInstantMs before any date arithmetic (without the bound the
// floor division itself overflowed within 1 000 ms of the smallest value).
TEST(Jalali, InstantsBeyondTheSaneRangeAreHeldAtItsEnds) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  const std::string low = jalaliString(-kSaneInstantMs), high = jalaliString(kSaneInstantMs);
  EXPECT_NE(low, high);
  struct Case {
    int64_t ms;
    int64_t secs;
    const std::string& text;
  } cases[] = {
      {kMin, -kSaneInstantMs / 1000, low},       {kMin + 1, -kSaneInstantMs / 1000, low},
      {kMin + 500, -kSaneInstantMs / 1000, low}, {kMin + 999, -kSaneInstantMs / 1000, low},
      {-kSaneInstantMs - 1, -kSaneInstantMs / 1000, low},
      {kMax, kSaneInstantMs / 1000, high},       {kMax - 999, kSaneInstantMs / 1000, high},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(floorSecs(c.ms), c.secs);
    EXPECT_EQ(jalaliString(c.ms), c.text);
  }
  // Inside the range nothing changes: floor division keeps a minute before 1970.
  EXPECT_EQ(floorSecs(-1), -1);
  EXPECT_EQ(floorSecs(-1000), -1);
  EXPECT_EQ(floorSecs(-1001), -2);
  EXPECT_EQ(floorSecs(1999), 1);
}
