#include "pricing.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "jalali.h"
#include "platform.h"
#include "text.h"

// ---------------------------------------------------------------------------
// JSON

Json toJson(const Window& w) {
  Json j = Json::object();
  j["from"] = w.From;
  j["to"] = w.To;
  j["days"] = Json::array();
  for (int64_t d : w.Days) j["days"].push_back(d);
  return j;
}

Json toJson(const Special& s) {
  Json j = Json::object();
  j["enabled"] = s.Enabled;
  j["label"] = s.Label;
  j["windows"] = toJsonList(s.Windows);
  return j;
}

Json toJson(const Plan& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["label"] = p.Label;
  j["price"] = p.Price;
  j["special_price"] = p.SpecialPrice;
  return j;
}

void writeJson(JsonWriter& w, const Line& l) {
  w.begin();
  w.field("station_name", l.StationName).field("plan_label", l.PlanLabel).field("seconds", l.Seconds);
  w.field("normal_seconds", l.NormalSeconds).field("special_seconds", l.SpecialSeconds);
  w.field("price", l.Price).field("special_price", l.SpecialPrice).field("amount", l.Amount);
  w.field("started_at", l.StartedAt).field("ended_at", l.EndedAt);
  w.end();
}

void writeJson(JsonWriter& w, const Quote& q) {
  w.begin();
  w.field("at", q.At).field("played_seconds", q.PlayedSeconds).field("billed_minutes", q.BilledMinutes);
  w.field("free", q.Free).field("game_exact", q.GameExact).field("time_adjust", q.TimeAdjust);
  w.field("game_amount", q.GameAmount).field("buffet_amount", q.BuffetAmount);
  w.field("service_amount", q.ServiceAmount).field("customer_discount", q.CustomerDiscount);
  w.field("manual_discount", q.ManualDiscount).field("discount", q.Discount);
  w.field("round_adjust", q.RoundAdjust).field("rounding", q.Rounding).field("total", q.Total);
  w.field("rate_per_hour", q.RatePerHour).field("in_special", q.InSpecial).field("running", q.Running);
  writeJsonList(w.key("lines"), q.Lines);
  w.end();
}

Json toJson(const Line& l) { return jsonOf(l); }
Json toJson(const Quote& q) { return jsonOf(q); }

void readWindow(JsonIn& in, Window& w) {
  in.get("from", w.From);
  in.get("to", w.To);
  in.get("days", w.Days);
}

void readSpecial(JsonIn& in, Special& s) {
  in.get("enabled", s.Enabled);
  in.get("label", s.Label);
  in.list("windows", s.Windows, readWindow);
}

void readPlan(JsonIn& in, Plan& p) {
  in.get("id", p.ID);
  in.get("label", p.Label);
  in.get("price", p.Price);
  in.get("special_price", p.SpecialPrice);
}

void readLine(JsonIn& in, Line& l) {
  in.get("station_name", l.StationName);
  in.get("plan_label", l.PlanLabel);
  in.get("seconds", l.Seconds);
  in.get("normal_seconds", l.NormalSeconds);
  in.get("special_seconds", l.SpecialSeconds);
  in.get("price", l.Price);
  in.get("special_price", l.SpecialPrice);
  in.get("amount", l.Amount);
  in.get("started_at", l.StartedAt);
  in.get("ended_at", l.EndedAt);
}

// ---------------------------------------------------------------------------
// Rounding and parsing

namespace {

// The only road from a double to an integer in the engine: NaN counts as 0
// and anything beyond ±lim is clamped first, so the conversion is always
// defined. lim must be exact as a double (every limit of pricing.h is).
int64_t toInt(double v, int64_t lim) {
  if (std::isnan(v)) return 0;
  const double l = static_cast<double>(lim);
  if (v >= l) return lim;
  if (v <= -l) return -lim;
  return static_cast<int64_t>(v);
}

// Round half away from zero, then to an integer within ±lim.
int64_t roundInt(double v, int64_t lim = kMaxAmount) { return toInt(std::round(v), lim); }

// A setting in [lo, hi]; NaN reads as lo (for the billing minutes: off).
double clampSetting(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

int64_t clampAmount(int64_t v) { return std::clamp(v, -kMaxAmount, kMaxAmount); }

int64_t clampInstant(int64_t t) { return std::clamp<int64_t>(t, 0, kMaxInstantMs); }

// Seconds of one line: a segment is never priced beyond kMaxSegmentMs.
constexpr int64_t kMaxLineSeconds = kMaxSegmentMs / 1000;

// Seconds from a to b (Unix ms) as whole seconds plus the fraction.
double secondsBetween(int64_t a, int64_t b) {
  int64_t d = b - a;
  return static_cast<double>(d / 1000) + static_cast<double>(d % 1000) / 1000.0;
}

// A decimal integer with an optional sign; no spaces. Values too large for
// any clock field saturate instead of overflowing and fail the range checks.
bool parseClockInt(std::string_view s, int& out) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  int v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    if (v < 1000000) v = v * 10 + (c - '0');
  }
  out = neg ? -v : v;
  return true;
}

}  // namespace

double stepRound(double v, double step, const std::string& mode) {
  if (mode == "down") return step * std::floor(v / step + 1e-9);
  if (mode == "nearest") return step * std::floor(v / step + 0.5);
  return step * std::ceil(v / step - 1e-9);
}

HM parseHM(std::string_view text) {
  std::string t = trimSpace(text);
  std::string_view s = t;
  size_t c1 = s.find(':');
  if (c1 == std::string_view::npos) return {};
  std::string_view hs = s.substr(0, c1);
  std::string_view rest = s.substr(c1 + 1);
  std::string_view ms = rest.substr(0, rest.find(':'));
  HM r;
  if (!parseClockInt(hs, r.Hour) || !parseClockInt(ms, r.Minute)) return {};
  if (r.Hour < 0 || r.Hour > 24 || r.Minute < 0 || r.Minute > 59) return {};
  r.Ok = true;
  return r;
}

// ---------------------------------------------------------------------------
// Local calendar

namespace {

// 0 = Sunday … 6 = Saturday; day 0 (1970-01-01) was a Thursday.
int weekdayOf(int64_t dn) { return static_cast<int>(((dn % 7) + 7 + 4) % 7); }

// The local calendar day number of an instant (Unix ms).
int64_t localDayOf(int64_t ms) {
  time_t secs = static_cast<time_t>(floorDiv(ms, 1000));
  tm t = localTm(secs);
  return daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// Local clock time h:m on civil day dn, resolved by mktime (tm_isdst = -1:
// the C library picks the offset, also inside a daylight-saving change).
time_t localMktime(int64_t dn, int h, int m, tm* out = nullptr) {
  int64_t y;
  int mo, d;
  civilFromDays(dn, y, mo, d);
  tm t{};
  t.tm_year = static_cast<int>(y - 1900);
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_isdst = -1;
  time_t r = mktime(&t);
  if (out) *out = t;
  return r;
}

// Turns (local day, clock time) into instants for one pricing call. Most days
// have one UTC offset from midnight to midnight; for those, a clock time is
// midnight plus its minutes, so a day costs one mktime instead of one per
// window bound. A day whose length or offset differs (a daylight-saving
// change, a skipped midnight) goes to mktime for every clock time.
class LocalDays {
 public:
  // Instant (Unix seconds) of local midnight starting day dn.
  int64_t midnight(int64_t dn) { return day(dn).mid; }

  // Instant (Unix seconds) of clock time h:m on day dn; h may be 24.
  int64_t at(int64_t dn, int h, int m) {
    int mins = h * 60 + m;
    dn += mins / 1440;
    mins %= 1440;
    if (plain(dn)) return day(dn).mid + int64_t{mins} * 60;
    return localMktime(dn, mins / 60, mins % 60);
  }

 private:
  struct Day {
    int64_t dn = INT64_MIN;
    int64_t mid = 0;
    long off = 0;
    bool exact = false;  // midnight exists on the wall clock
    int8_t plain = -1;   // -1: not yet known
  };

  Day& day(int64_t dn) {
    Day& e = cache_[static_cast<size_t>(dn) & (cache_.size() - 1)];
    if (e.dn != dn) {
      tm t{};
      e.dn = dn;
      e.mid = localMktime(dn, 0, 0, &t);
      // The UTC offset, as the wall clock minus the instant (tm_gmtoff is
      // not in every C library).
      e.off = static_cast<long>(daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * 86400 +
                                t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec - e.mid);
      e.exact = t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0 &&
                daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) == dn;
      e.plain = -1;
    }
    return e;
  }

  bool plain(int64_t dn) {
    Day& a = day(dn);
    if (a.plain < 0) {
      int64_t mid = a.mid;
      long off = a.off;
      bool exact = a.exact;
      const Day& b = day(dn + 1);  // another slot: dn and dn+1 never collide
      a.plain = exact && b.exact && b.off == off && b.mid - mid == 86400;
    }
    return a.plain > 0;
  }

  std::array<Day, 8> cache_{};
};

struct ParsedWindow {
  int fromH, fromM, toH, toM;
  unsigned days;  // bit n set: the window starts on weekday n
};

// Entries outside 0–6 (only in rules stored before the save check) never
// match; an empty list is every day.
unsigned dayMask(const std::vector<int64_t>& days) {
  if (days.empty()) return 0x7F;
  unsigned mask = 0;
  for (int64_t d : days) {
    if (d >= 0 && d <= 6) mask |= 1u << d;
  }
  return mask;
}

void collectIntervals(LocalDays& cal, const Special& sp, int64_t from, int64_t to,
                      std::vector<Interval>& out) {
  out.clear();
  // Any instant is accepted; the calendar works on the engine's range only,
  // so neither the day arithmetic nor the C library sees an absurd year.
  from = clampInstant(from);
  to = std::min(clampInstant(to), from + kMaxSegmentMs);
  if (!sp.Enabled || sp.Windows.empty() || to <= from) return;

  // Window bounds are parsed once per call; invalid windows are dropped. A
  // stored rule longer than a save allows is read up to kMaxWindows.
  std::array<ParsedWindow, kMaxWindows> wins;
  size_t nw = 0;
  for (size_t i = 0; i < sp.Windows.size() && i < kMaxWindows; ++i) {
    const Window& w = sp.Windows[i];
    HM f = parseHM(w.From), t = parseHM(w.To);
    if (!f.Ok || !t.Ok) continue;
    wins[nw++] = {f.Hour, f.Minute, t.Hour, t.Minute, dayMask(w.Days)};
  }
  if (nw == 0) return;

  // Start a day early so a window that began the evening before is found.
  int64_t dn = localDayOf(from) - 1;
  // Days are 23 to 25 hours long; the bound only guards against a failing
  // mktime keeping the loop alive.
  const int64_t lastDay = dn + (to - from) / 86400000 + 4;
  for (; dn <= lastDay && cal.midnight(dn) * 1000 < to; ++dn) {
    const int wd = weekdayOf(dn);
    for (size_t i = 0; i < nw; ++i) {
      const ParsedWindow& w = wins[i];
      if (!(w.days >> wd & 1u)) continue;
      int64_t s = cal.at(dn, w.fromH, w.fromM) * 1000;
      int64_t e = cal.at(dn, w.toH, w.toM) * 1000;
      if (e <= s) e = cal.at(dn + 1, w.toH, w.toM) * 1000;  // runs past midnight
      if (s < from) s = from;
      if (e > to) e = to;
      if (e > s) out.push_back({s, e});
    }
  }

  std::sort(out.begin(), out.end(), [](const Interval& a, const Interval& b) { return a.s < b.s; });
  size_t n = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (n > 0 && out[i].s <= out[n - 1].e) {
      out[n - 1].e = std::max(out[n - 1].e, out[i].e);
    } else {
      out[n++] = out[i];
    }
  }
  out.resize(n);
}

// A segment's instants within the engine's range and at most kMaxSegmentMs
// apart. An end before the start stays before it: a zero-length stretch.
struct Span {
  int64_t start, end;
};

Span spanOf(const Seg& seg) {
  Span s{clampInstant(seg.Start), clampInstant(seg.End)};
  if (s.end - s.start > kMaxSegmentMs) s.end = s.start + kMaxSegmentMs;
  return s;
}

SegCost segCostWith(LocalDays& cal, std::vector<Interval>& scratch, const Seg& seg) {
  const Span span = spanOf(seg);
  const double d = secondsBetween(span.start, span.end);
  if (d <= 0) return {};
  collectIntervals(cal, seg.Special, span.start, span.end, scratch);
  double sp = 0;
  for (const auto& iv : scratch) sp += secondsBetween(iv.s, iv.e);
  if (sp > d) sp = d;
  const double normal = d - sp;
  const double cost = (static_cast<double>(normalPrice(seg)) * normal) / 3600 +
                      (static_cast<double>(effectiveSpecialPrice(seg)) * sp) / 3600;
  return {normal, sp, cost};
}

Rate rateAtWith(LocalDays& cal, std::vector<Interval>& scratch, int64_t t, const Seg& seg) {
  t = clampInstant(t);
  collectIntervals(cal, seg.Special, t - 1000, t + 1000, scratch);
  for (const auto& iv : scratch) {
    if (iv.s <= t && t < iv.e) return {effectiveSpecialPrice(seg), true};
  }
  return {normalPrice(seg), false};
}

}  // namespace

void windowIntervals(const Special& sp, int64_t from, int64_t to, std::vector<Interval>& out) {
  LocalDays cal;
  collectIntervals(cal, sp, from, to, out);
}

std::vector<Interval> windowIntervals(const Special& sp, int64_t from, int64_t to) {
  std::vector<Interval> out;
  windowIntervals(sp, from, to, out);
  return out;
}

SegCost segCost(const Seg& seg) {
  LocalDays cal;
  std::vector<Interval> scratch;
  return segCostWith(cal, scratch, seg);
}

Rate rateAt(int64_t t, const Seg& seg) {
  LocalDays cal;
  std::vector<Interval> scratch;
  return rateAtWith(cal, scratch, t, seg);
}

// ---------------------------------------------------------------------------
// Game and quote

GameResult computeGame(const std::vector<Seg>& segs, const BillingCfg& b) {
  GameResult g;
  g.Lines.reserve(segs.size());
  LocalDays cal;  // shared by all segments: they usually cover the same days
  std::vector<Interval> scratch;

  // Settings out of range (stored before the save checks) are clamped.
  const double freeMinutes = clampSetting(b.FreeMinutes, 0, kMaxBillingMinutes);
  const double timeStep = clampSetting(b.TimeStep, 0, kMaxTimeStep);
  const double minMinutes = clampSetting(b.MinMinutes, 0, kMaxBillingMinutes);
  const int64_t minAmount = std::clamp<int64_t>(b.MinAmount, 0, kMaxMoney);
  const int64_t amountStep = std::clamp<int64_t>(b.AmountStep, 0, kMaxMoney);

  double sum = 0;    // seconds
  double total = 0;  // money
  for (const auto& seg : segs) {
    const SegCost c = segCostWith(cal, scratch, seg);
    const Span span = spanOf(seg);
    sum += c.NormalSeconds + c.SpecialSeconds;
    total += c.Cost;
    Line& l = g.Lines.emplace_back();
    l.StationName = seg.StationName;
    l.PlanLabel = seg.PlanLabel;
    l.Seconds = roundInt(c.NormalSeconds + c.SpecialSeconds, kMaxLineSeconds);
    l.NormalSeconds = roundInt(c.NormalSeconds, kMaxLineSeconds);
    l.SpecialSeconds = roundInt(c.SpecialSeconds, kMaxLineSeconds);
    l.Price = normalPrice(seg);
    l.SpecialPrice = effectiveSpecialPrice(seg);
    l.Amount = roundInt(c.Cost);
    l.StartedAt = span.start;
    l.EndedAt = span.end;
  }
  g.PlayedSeconds = toInt(std::floor(sum + 1e-6), kMaxAmount);

  if (!segs.empty()) {
    const Seg& last = segs.back();
    const Rate r = rateAtWith(cal, scratch, spanOf(last).end - 1, last);
    g.RatePerHour = r.PerHour;
    g.InSpecial = r.InSpecial;
  }

  if (freeMinutes > 0 && sum < freeMinutes * 60) {
    g.Free = true;
    for (auto& l : g.Lines) l.Amount = 0;
    return g;
  }

  double m = sum / 60;
  if (timeStep > 1e-9) m = stepRound(m, timeStep, b.TimeMode);
  if (minMinutes > 0 && minMinutes > m) m = minMinutes;
  g.BilledMinutes = std::round(m * 100) / 100;

  // Billed time beyond (or short of) the played time, at the closing rate.
  const double adj = ((m * 60 - sum) * static_cast<double>(g.RatePerHour)) / 3600;
  g.GameExact = roundInt(total);
  g.TimeAdjust = roundInt(adj);

  int64_t amount = roundInt(total + adj);
  if (amount < 0) amount = 0;
  if (minAmount > 0 && minAmount > amount) amount = minAmount;
  if (b.RoundTarget != "total" && amountStep > 1) {
    amount = toInt(stepRound(static_cast<double>(amount), static_cast<double>(amountStep), b.AmountMode),
                   kMaxAmount);
  }
  g.GameAmount = amount;
  return g;
}

Quote buildQuote(int64_t buffetAmount, int64_t serviceAmount, int64_t buffetCost,
                 int64_t manualDiscount, double customerPercent, GameResult game,
                 const BillingCfg& b) {
  // Every sum is held within ±kMaxAmount (see pricing.h), so the integer
  // arithmetic below adds and subtracts a few such values and cannot
  // overflow. computeGame's own results are already inside.
  buffetAmount = clampAmount(buffetAmount);
  serviceAmount = clampAmount(serviceAmount);
  game.GameAmount = clampAmount(game.GameAmount);
  game.GameExact = clampAmount(game.GameExact);
  game.TimeAdjust = clampAmount(game.TimeAdjust);
  const int64_t amountStep = std::clamp<int64_t>(b.AmountStep, 0, kMaxMoney);

  Quote q;
  q.BuffetAmount = buffetAmount;
  q.ServiceAmount = serviceAmount;
  q.BuffetCost = clampAmount(buffetCost);

  const int64_t sub = clampAmount(game.GameAmount + buffetAmount + serviceAmount);

  if (customerPercent > 0) {
    const int64_t base = b.CustomerDiscountOn == "all" ? sub : game.GameAmount;
    const double pct = std::min(customerPercent, 100.0);
    q.CustomerDiscount = roundInt((static_cast<double>(base) * pct) / 100);
  }
  q.ManualDiscount = std::clamp<int64_t>(manualDiscount, 0, kMaxAmount);

  q.Discount = q.CustomerDiscount + q.ManualDiscount;
  if (q.Discount > sub) {
    // Cut back to the bill, taking from the manual part first.
    q.Discount = sub;
    q.ManualDiscount = std::min(q.ManualDiscount, sub - q.CustomerDiscount);
    if (q.ManualDiscount < 0) {
      q.ManualDiscount = 0;
      q.CustomerDiscount = sub;
    }
  }
  const int64_t net = sub - q.Discount;

  if (b.RoundTarget == "total" && amountStep > 1) {
    // Both terms are below 2^53, so the difference is exact; it is at most
    // one step.
    const double netD = static_cast<double>(net);
    q.RoundAdjust = toInt(stepRound(netD, static_cast<double>(amountStep), b.AmountMode) - netD, kMaxMoney);
  }
  q.Total = std::clamp<int64_t>(net + q.RoundAdjust, 0, kMaxAmount);
  q.Rounding = game.GameAmount - game.GameExact + q.RoundAdjust;

  q.PlayedSeconds = game.PlayedSeconds;
  q.BilledMinutes = game.BilledMinutes;
  q.Free = game.Free;
  q.GameExact = game.GameExact;
  q.TimeAdjust = game.TimeAdjust;
  q.GameAmount = game.GameAmount;
  q.RatePerHour = game.RatePerHour;
  q.InSpecial = game.InSpecial;
  q.Lines = std::move(game.Lines);
  return q;
}
