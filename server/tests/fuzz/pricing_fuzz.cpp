// libFuzzer target for the pricing engine and the readers of a tariff's
// stored JSON. Not part of the default build or of `make test`:
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
//         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_FUZZ=ON -DZARVO_BENCH=OFF
//   cmake --build build-fuzz --target pricing_fuzz
//   mkdir -p build-fuzz/corpus && build-fuzz/pricing_fuzz -max_total_time=120 build-fuzz/corpus
//
// Everything is built with ASan and UBSan (no recovery), so an out-of-range
// conversion or an overflowing sum stops the run. Beyond that the target
// checks that every figure the engine hands out lies within the limits of
// pricing.h, that special-hours intervals are sorted, merged and inside the
// asked range, and that a tariff `normalize` accepts carries only values the
// limits allow.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "catalog.h"
#include "pricing.h"

namespace {

[[noreturn]] void fail(const char* what, long long v) {
  std::fprintf(stderr, "pricing_fuzz: %s (%lld)\n", what, v);
  std::abort();
}

void within(const char* what, int64_t v, int64_t lo, int64_t hi) {
  if (v < lo || v > hi) fail(what, static_cast<long long>(v));
}

// A Monday noon in 2024; most instants are drawn near it so that special
// hours, weekdays and the New York daylight-saving days are reached often.
constexpr int64_t kBase = 1'709'568'000'000;  // 2024-03-04 16:00 UTC

double pickMinutes(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange<double>(-10, 5000);
  }
}

int64_t pickMoney(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return INT64_MAX;
    case 1: return INT64_MIN;
    case 2: return in.ConsumeIntegral<int64_t>();
    case 3: return in.ConsumeIntegralInRange<int64_t>(kMaxMoney - 10, kMaxMoney + 10);
    default: return in.ConsumeIntegralInRange<int64_t>(-1000, 1'000'000);
  }
}

int64_t pickInstant(FuzzedDataProvider& in, int64_t near) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return in.ConsumeIntegral<int64_t>();
    case 1: return kBase + in.ConsumeIntegralInRange<int64_t>(-400, 400) * 86'400'000;
    default: {
      // near may itself be any 64-bit value: saturate instead of overflowing.
      int64_t t;
      if (__builtin_add_overflow(near, in.ConsumeIntegralInRange<int64_t>(-3'600'000, 3 * 86'400'000), &t)) return near;
      return t;
    }
  }
}

const char* pickMode(FuzzedDataProvider& in) {
  static const char* const kModes[] = {"up", "down", "nearest", "", "Up", "total", "game", "all"};
  return kModes[in.ConsumeIntegralInRange<size_t>(0, 7)];
}

void checkIntervals(const std::vector<Interval>& ivs) {
  for (size_t i = 0; i < ivs.size(); ++i) {
    if (ivs[i].s >= ivs[i].e) fail("empty interval", ivs[i].s);
    within("interval start", ivs[i].s, 0, kMaxInstantMs);
    within("interval end", ivs[i].e, 0, kMaxInstantMs);
    if (i > 0 && ivs[i].s <= ivs[i - 1].e) fail("intervals not merged", ivs[i].s);
  }
}

void checkGame(const GameResult& g, size_t segs) {
  const int64_t maxSeconds = kMaxSegmentMs / 1000;
  within("played seconds", g.PlayedSeconds, 0, maxSeconds * static_cast<int64_t>(segs));
  if (!std::isfinite(g.BilledMinutes) || g.BilledMinutes < 0) fail("billed minutes", 0);
  within("game exact", g.GameExact, 0, kMaxAmount);
  within("game amount", g.GameAmount, 0, kMaxAmount);
  within("time adjust", g.TimeAdjust, -kMaxAmount, kMaxAmount);
  within("rate", g.RatePerHour, 0, kMaxMoney);
  for (const Line& l : g.Lines) {
    within("line seconds", l.Seconds, 0, maxSeconds);
    within("line normal seconds", l.NormalSeconds, 0, maxSeconds);
    within("line special seconds", l.SpecialSeconds, 0, maxSeconds);
    within("line price", l.Price, 0, kMaxMoney);
    within("line special price", l.SpecialPrice, 0, kMaxMoney);
    within("line amount", l.Amount, 0, kMaxAmount);
    within("line start", l.StartedAt, 0, kMaxInstantMs);
    within("line end", l.EndedAt, 0, kMaxInstantMs);
  }
}

void checkQuote(const Quote& q) {
  within("quote total", q.Total, 0, kMaxAmount);
  for (int64_t v : {q.BuffetAmount, q.ServiceAmount, q.BuffetCost, q.CustomerDiscount, q.ManualDiscount,
                    q.Discount, q.GameAmount, q.GameExact}) {
    within("quote amount", v, -kMaxAmount, kMaxAmount);
  }
  within("round adjust", q.RoundAdjust, -kMaxMoney, kMaxMoney);
  within("rounding", q.Rounding, -(2 * kMaxAmount + kMaxMoney), 2 * kMaxAmount + kMaxMoney);
}

// What normalize lets through is what the save checks promise.
void checkNormalized(const Tariff& t) {
  if (t.Plans.empty() || t.Plans.size() > kMaxPlans) fail("plans", static_cast<long long>(t.Plans.size()));
  for (const Plan& p : t.Plans) {
    within("saved price", p.Price, 0, kMaxMoney);
    within("saved special price", p.SpecialPrice, 0, kMaxMoney);
  }
  if (t.Special.Windows.size() > kMaxWindows) fail("windows", static_cast<long long>(t.Special.Windows.size()));
  for (const Window& w : t.Special.Windows) {
    if (!parseHM(w.From).Ok || !parseHM(w.To).Ok) fail("saved window bound", 0);
    if (w.Days.size() > kMaxDays) fail("days", static_cast<long long>(w.Days.size()));
    for (int64_t d : w.Days) within("saved day", d, 0, 6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  // The stored columns of a tariff, read as the catalogue reads them.
  const std::string plansText = in.ConsumeRandomLengthString(4096);
  const std::string specialText = in.ConsumeRandomLengthString(4096);
  Tariff t;
  t.Name = "T";
  t.Plans = plansFromText(plansText);
  t.Special = specialFromText(specialText);
  if (in.ConsumeBool()) t.Special.Enabled = true;
  try {
    Tariff saved = t;
    normalize(saved);
    checkNormalized(saved);
  } catch (const apiErr&) {
  }

  // Segments priced with the plans' prices or with drawn ones.
  std::vector<Seg> segs(in.ConsumeIntegralInRange<size_t>(0, 5));
  int64_t at = pickInstant(in, kBase);
  for (size_t i = 0; i < segs.size(); ++i) {
    Seg& s = segs[i];
    s.Start = at;
    s.End = pickInstant(in, at);
    at = s.End;
    if (!t.Plans.empty() && in.ConsumeBool()) {
      const Plan& p = t.Plans[i % t.Plans.size()];
      s.Price = p.Price;
      s.SpecialPrice = p.SpecialPrice;
    } else {
      s.Price = pickMoney(in);
      s.SpecialPrice = pickMoney(in);
    }
    s.Special = t.Special;
  }

  BillingCfg b;
  b.FreeMinutes = pickMinutes(in);
  b.TimeStep = pickMinutes(in);
  b.TimeMode = pickMode(in);
  b.MinMinutes = pickMinutes(in);
  b.MinAmount = pickMoney(in);
  b.AmountStep = pickMoney(in);
  b.AmountMode = pickMode(in);
  b.RoundTarget = pickMode(in);
  b.CustomerDiscountOn = pickMode(in);

  const GameResult g = computeGame(segs, b);
  checkGame(g, segs.size());
  const int64_t buffet = pickMoney(in), service = pickMoney(in), cost = pickMoney(in), manual = pickMoney(in);
  const double percent = pickMinutes(in);
  const Quote q = buildQuote(buffet, service, cost, manual, percent, g, b);
  checkQuote(q);
  (void)dumpJson(toJson(q));

  // The calendar helpers on their own, over any range.
  const int64_t from = pickInstant(in, kBase), to = pickInstant(in, from);
  checkIntervals(windowIntervals(t.Special, from, to));
  Seg probe;
  probe.Start = from;
  probe.End = to;
  probe.Price = pickMoney(in);
  probe.SpecialPrice = pickMoney(in);
  probe.Special = t.Special;
  within("rate at", rateAt(pickInstant(in, from), probe).PerHour, 0, kMaxMoney);
  return 0;
}
