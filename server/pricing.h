// Pricing engine: the price of play time from a session's segments and the
// billing rules, and the assembly of a priced quote (discounts, whole-bill
// rounding). Everything here is a pure function: no database, no HTTP, no
// shared state, safe to call from any number of requests at once.
//
// Instants are Unix milliseconds. Calendar work (local midnight, a clock time
// on a given date, weekdays) uses the process time zone through the C library,
// so special hours follow the shop's wall clock across daylight-saving changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "bounds.h"
#include "settings.h"

// a + b and a × b, or nullopt when the result leaves int64.
inline std::optional<int64_t> checkedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<int64_t> checkedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
// The same, held at the int64 limit on the side it overflowed: for figures
// read from stored rows an older build may have written out of range, which
// must still load, price and be undone without a fault.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  if (auto r = checkedAdd(a, b)) return *r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t saturatingMul(int64_t a, int64_t b) {
  if (auto r = checkedMul(a, b)) return *r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// ---------------------------------------------------------------------------
// Tariff pieces the engine reads (the tariff module owns the Tariff record).

// One daily special-hours window. From/To are "hh:mm" (24-hour clock, 24:00
// allowed); To not after From means the window runs past midnight. Days are
// the weekdays on which the window starts (0 = Sunday … 6 = Saturday); empty
// means every day. Days are read as 64-bit values so that an out-of-range
// entry in a request is refused as it was sent, not narrowed into a weekday.
struct Window {
  std::string From;
  std::string To;
  std::vector<int64_t> Days;
};

// A tariff's special-hours rule.
struct Special {
  bool Enabled = false;
  std::string Label;
  std::vector<Window> Windows;
};

// One price mode of a tariff. SpecialPrice 0 means the normal price also
// applies inside special hours.
struct Plan {
  std::string ID;
  std::string Label;
  int64_t Price = 0;
  int64_t SpecialPrice = 0;
};

Json toJson(const Window& w);
Json toJson(const Special& s);
Json toJson(const Plan& p);

// Readers over JsonIn: strict for request bodies, lenient for stored JSON.
// Absent members leave the field as it was.
void readWindow(JsonIn& in, Window& w);
void readSpecial(JsonIn& in, Special& s);
void readPlan(JsonIn& in, Plan& p);

// ---------------------------------------------------------------------------
// Engine records.

// One stretch of a session as priced: fixed station and plan, prices and the
// special-hours rule copied when the stretch was opened.
struct Seg {
  int64_t Start = 0;  // Unix ms
  int64_t End = 0;    // Unix ms, never before Start
  std::string StationName;
  std::string PlanLabel;
  int64_t Price = 0;         // per hour
  int64_t SpecialPrice = 0;  // per hour inside special hours; <= 0: Price
  ::Special Special;
};

// One priced segment (part of a Quote and of a bill's stored lines).
struct Line {
  std::string StationName;
  std::string PlanLabel;
  int64_t Seconds = 0;
  int64_t NormalSeconds = 0;
  int64_t SpecialSeconds = 0;
  int64_t Price = 0;
  int64_t SpecialPrice = 0;  // effective: Price when the segment's is <= 0
  int64_t Amount = 0;
  int64_t StartedAt = 0;  // Unix ms
  int64_t EndedAt = 0;    // Unix ms, as priced
};

void writeJson(JsonWriter& w, const Line& l);
Json toJson(const Line& l);
void readLine(JsonIn& in, Line& l);

// The priced game time of a session.
struct GameResult {
  int64_t PlayedSeconds = 0;
  double BilledMinutes = 0;
  bool Free = false;
  int64_t GameExact = 0;
  int64_t TimeAdjust = 0;
  int64_t GameAmount = 0;
  std::vector<Line> Lines;
  int64_t RatePerHour = 0;
  bool InSpecial = false;
};

// A priced bill: game, buffet and service sums, discounts, rounding, total.
struct Quote {
  int64_t At = 0;
  int64_t PlayedSeconds = 0;
  double BilledMinutes = 0;
  bool Free = false;
  int64_t GameExact = 0;
  int64_t TimeAdjust = 0;
  int64_t GameAmount = 0;
  int64_t BuffetAmount = 0;
  int64_t ServiceAmount = 0;
  int64_t BuffetCost = 0;  // not sent to the client
  int64_t CustomerDiscount = 0;
  int64_t ManualDiscount = 0;
  int64_t Discount = 0;
  int64_t RoundAdjust = 0;
  int64_t Rounding = 0;
  int64_t Total = 0;
  int64_t RatePerHour = 0;
  bool InSpecial = false;
  bool Running = false;
  std::vector<Line> Lines;
};

// `lines` is always an array; BuffetCost is left out.
void writeJson(JsonWriter& w, const Quote& q);
Json toJson(const Quote& q);

// A half-open stretch [s, e) of Unix ms with s < e.
struct Interval {
  int64_t s = 0;
  int64_t e = 0;
  bool operator==(const Interval&) const = default;
};

struct HM {
  int Hour = 0;
  int Minute = 0;
  bool Ok = false;
};

struct SegCost {
  double NormalSeconds = 0;
  double SpecialSeconds = 0;
  double Cost = 0;
};

struct Rate {
  int64_t PerHour = 0;
  bool InSpecial = false;
};

// ---------------------------------------------------------------------------
// Functions.

// Rounds a non-negative v to a multiple of step (step > 0): "down",
// "nearest", and "up" for every other mode (names compared exactly). A value
// already on a step stays there (1e-9 slack).
double stepRound(double v, double step, const std::string& mode);

// Reads "hh:mm" (surrounding white space trimmed, extra ":…" parts ignored,
// hour 0–24, minute 0–59).
HM parseHM(std::string_view text);

// The occurrences of the rule's windows overlapping [from, to), clipped to
// it, sorted and merged. from and to are first brought into [0,
// kMaxInstantMs] and to no further than kMaxSegmentMs after from. The second form refills out (cleared first), so a
// caller pricing many segments can reuse one buffer.
std::vector<Interval> windowIntervals(const Special& sp, int64_t from, int64_t to);
void windowIntervals(const Special& sp, int64_t from, int64_t to, std::vector<Interval>& out);

// The hourly price a segment charges outside special hours, within
// [0, kMaxMoney].
inline int64_t normalPrice(const Seg& s) { return std::clamp<int64_t>(s.Price, 0, kMaxMoney); }

// The hourly price a segment charges inside special hours: its special
// price when positive, otherwise its normal price; within [0, kMaxMoney].
inline int64_t effectiveSpecialPrice(const Seg& s) {
  return s.SpecialPrice > 0 ? std::min(s.SpecialPrice, kMaxMoney) : normalPrice(s);
}

// Normal seconds, special seconds and the exact cost of one segment.
SegCost segCost(const Seg& seg);

// The hourly price of the segment at instant t (Unix ms) and whether t lies
// inside special hours.
Rate rateAt(int64_t t, const Seg& seg);

// Prices a whole session; segs in the session's order, possibly empty.
// Values outside the limits above are clamped to them, never refused: the
// lines report the prices and instants as priced.
GameResult computeGame(const std::vector<Seg>& segs, const BillingCfg& b);

// Adds buffet and service sums, discounts and whole-bill rounding to a priced
// game. game is taken by value so a temporary's lines move into the quote.
// customerPercent is 0 when there is no customer. The sums (and the game's
// amounts) are held within ±kMaxAmount and the manual discount within
// [0, kMaxAmount] before they are added.
Quote buildQuote(int64_t buffetAmount, int64_t serviceAmount, int64_t buffetCost,
                 int64_t manualDiscount, double customerPercent, GameResult game,
                 const BillingCfg& b);
