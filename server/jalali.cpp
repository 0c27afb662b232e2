/*
 * Converts dates between the Gregorian and Jalali calendars and day counts, and turns Unix
 * milliseconds into local Jalali text or local midnight. The calendar converters build one running
 * day count, then peel off whole cycles, years and months. Both functions that take an instant go
 * through floorSecs first, which bounds the value before the C library sees it.
 */
#include "jalali.h"

#include <algorithm>
#include <cstdio>

#include "platform.h"

// The 33-year arithmetic of the solar hijri calendar: 8 leap years in every
// 33, a cycle of 12 053 days. Division truncates toward zero throughout.
JalaliDate gregorianToJalali(int gy, int gm, int gd) {
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t jy;
  int64_t y = gy;
  if (y > 1600) {
    jy = 979;
    y -= 1600;
  } else {
    jy = 0;
    y -= 621;
  }
  // The current year's leap day counts only once February is past.
  int64_t y2 = gm > 2 ? y + 1 : y;
  int64_t days = 365 * y + (y2 + 3) / 4 - (y2 + 99) / 100 + (y2 + 399) / 400 - 80 + gd + kDaysBefore[gm - 1];
  jy += 33 * (days / 12053);
  days %= 12053;
  jy += 4 * (days / 1461);
  days %= 1461;
  // The first year of a four-year group is the long one and keeps days 0 to 365. For 2025-03-21,
  // jy is 1403 with 366 days left, which gives 1404 and day 0, so 1404/1/1.
  if (days > 365) {
    jy += (days - 1) / 365;
    days = (days - 1) % 365;
  }
  JalaliDate out;
  out.y = static_cast<int>(jy);
  if (days < 186) {
    out.m = static_cast<int>(1 + days / 31);
    out.d = static_cast<int>(1 + days % 31);
  } else {
    out.m = static_cast<int>(7 + (days - 186) / 30);
    out.d = static_cast<int>(1 + (days - 186) % 30);
  }
  return out;
}

GregorianDate jalaliToGregorian(int jy, int jm, int jd) {
  int64_t y = jy + 1595;
  int64_t days = -355668 + 365 * y + (y / 33) * 8 + ((y % 33) + 3) / 4 + jd +
                 (jm < 7 ? (jm - 1) * 31 : (jm - 7) * 30 + 186);
  int64_t gy = 400 * (days / 146097);
  days %= 146097;
  // The first century of a 400-year cycle is one day longer than the others. The decrement takes
  // that day off, and the increment below steps over the leap day a later century's first year
  // lacks.
  if (days > 36524) {
    --days;
    gy += 100 * (days / 36524);
    days %= 36524;
    if (days >= 365) ++days;
  }
  gy += 4 * (days / 1461);
  days %= 1461;
  if (days > 365) {
    gy += (days - 1) / 365;
    days = (days - 1) % 365;
  }
  bool leap = (gy % 4 == 0 && gy % 100 != 0) || gy % 400 == 0;
  const int monthDays[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t gd = days + 1;
  int gm = 0;
  while (gm < 11 && gd > monthDays[gm]) gd -= monthDays[gm++];
  return {static_cast<int>(gy), gm + 1, static_cast<int>(gd)};
}

int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, so the leap day comes last and month offsets need no leap test.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int64_t floorSecs(int64_t ms) {
  ms = std::clamp(ms, -kSaneInstantMs, kSaneInstantMs);
  return floorDiv(ms, 1000);
}

std::string jalaliString(int64_t ms) {
  struct tm t = localTm(static_cast<time_t>(floorSecs(ms)));
  JalaliDate j = gregorianToJalali(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", j.y, j.m, j.d, t.tm_hour, t.tm_min);
  return buf;
}

int64_t localMidnight(int64_t ms) {
  struct tm t = localTm(static_cast<time_t>(floorSecs(ms)));
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  // Midnight may have another offset than ms, so mktime must work out daylight saving itself.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}
