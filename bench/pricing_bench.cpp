// Cost of quoting one running session, as the live floor does for every
// session on every poll: computeGame followed by buildQuote.
#include "pricing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// Turns a local wall-clock time into epoch milliseconds. mktime reads the process time zone, so
// callers set TZ first. Month is 1 to 12: May is passed as 5 and stored as 4.
int64_t localMs(int y, int mo, int d, int h, int mi) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  // A negative value makes mktime work out from the zone's rules whether daylight saving applies.
  t.tm_isdst = -1;
  // The cast comes before the multiplication, so the product is computed in 64 bits.
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

BillingCfg billing() {
  BillingCfg b;
  b.FreeMinutes = 2;
  b.TimeStep = 15;
  b.TimeMode = "up";
  b.AmountStep = 1000;
  b.AmountMode = "up";
  b.RoundTarget = "game";
  b.CustomerDiscountOn = "game";
  return b;
}

Seg segment(int64_t start, int64_t end, const Special& sp) {
  Seg s;
  s.Start = start;
  s.End = end;
  s.StationName = "پلی استیشن ۵ شماره ۳";
  s.PlanLabel = "۲ دسته";
  s.Price = 120000;
  s.SpecialPrice = 150000;
  s.Special = sp;
  return s;
}

// Segments and billing settings are built before the loop, so their setup stays out of the timing.
void quote(benchmark::State& state, const std::vector<Seg>& segs) {
  const BillingCfg b = billing();
  for (auto _ : state) {
    Quote q = buildQuote(30000, 5000, 18000, 0, 10, computeGame(segs, b), b);
    benchmark::DoNotOptimize(q);
  }
}

// (a) One two-hour segment, no special hours.
void BM_QuoteOneSegmentPlain(benchmark::State& state) {
  setenv("TZ", "Asia/Tehran", 1);
  tzset();
  const int64_t start = localMs(2024, 5, 6, 18, 0);
  const std::vector<Seg> segs = {segment(start, start + 2 * 3600 * 1000, Special{})};
  quote(state, segs);
}
BENCHMARK(BM_QuoteOneSegmentPlain);

// (b) Ten segments over three days, two special-hours windows.
void BM_QuoteTenSegmentsSpecial(benchmark::State& state) {
  setenv("TZ", "Asia/Tehran", 1);
  tzset();
  Special sp;
  sp.Enabled = true;
  sp.Label = "شب";
  sp.Windows = {{"22:00", "04:00", {}}, {"12:00", "14:00", {4, 5}}};
  const int64_t start = localMs(2024, 5, 8, 9, 0);
  // 259,200,000 ms / 10 = 25,920,000 ms, or 7.2 hours per segment; the product still fits a 32-bit
  // int.
  const int64_t step = 72 * 3600 * 1000 / 10;
  std::vector<Seg> segs;
  // Each segment ends exactly where the next starts: the first runs 09:00 to 16:12.
  for (int i = 0; i < 10; ++i) segs.push_back(segment(start + i * step, start + (i + 1) * step, sp));
  quote(state, segs);
}
BENCHMARK(BM_QuoteTenSegmentsSpecial);

}  // namespace

BENCHMARK_MAIN();
