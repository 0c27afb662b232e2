/*
 * Runs the pricing engine against tables of worked cases, from single helpers up to a whole bill.
 * Segments go through computeGame, which gives a GameResult, and that goes with buffet, service
 * and discounts into buildQuote, which gives the Quote. Most tables hold wall-clock times, which
 * depend on the time zone of the process: useZone has to come before at() or build() turns them
 * into instants, and the fixture restores the zone afterwards. Billing settings start from a
 * common base that each case edits in its own copy. The last tests cover the JSON forms and values
 * at the 64-bit limits.
 */
#include "pricing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTehran = "Asia/Tehran";
constexpr const char* kNewYork = "America/New_York";

// Changes the zone of the whole process, not just of the caller. tzset makes the C library read TZ
// again, so that later conversions use the new zone.
void useZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// A local wall-clock time, turned into an instant in the current zone.
struct CT {
  // The month counts from 1 and the year is written in full; at() converts both to what the C
  // library expects. Seconds may be left out.
  int y, mo, d, h, mi, s = 0;
};

// Gives milliseconds since the epoch, in the zone that is set at the moment of the call. The same
// CT therefore means different instants before and after useZone.
int64_t at(const CT& c) {
  tm t{};
  // tm counts years from 1900 and months from 0, so May 2024 goes in as 124 and 4.
  t.tm_year = c.y - 1900;
  t.tm_mon = c.mo - 1;
  t.tm_mday = c.d;
  t.tm_hour = c.h;
  t.tm_min = c.mi;
  t.tm_sec = c.s;
  // Lets mktime work out whether daylight saving applies on that date. A fixed 0 or 1 would shift
  // the New York cases by an hour for part of the year.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

// The base of most cases: play under 2 minutes is free, the game amount is rounded up to the next
// 1000, and there is no time step and no minimum. A customer's percentage applies to the game part
// alone.
BillingCfg defaults() {
  BillingCfg b;
  b.FreeMinutes = 2;
  b.TimeStep = 0;
  b.TimeMode = "up";
  b.MinMinutes = 0;
  b.MinAmount = 0;
  b.AmountStep = 1000;
  b.AmountMode = "up";
  b.RoundTarget = "game";
  b.CustomerDiscountOn = "game";
  return b;
}

// Billing that leaves the exact price alone (no free time, no rounding).
BillingCfg exact() {
  // The time step and both minimums are already 0 in defaults(), so only the free minutes and the
  // amount step are left to switch off.
  BillingCfg b = defaults();
  b.FreeMinutes = 0;
  b.AmountStep = 0;
  return b;
}

// The configuration comes in by value, so the edit changes a copy and the shared base stays as it
// was for the next case. The auto parameter takes any lambda.
BillingCfg with(BillingCfg b, auto edit) {
  edit(b);
  return b;
}

Special rule(std::vector<Window> ws, bool enabled = true) {
  Special s;
  s.Enabled = enabled;
  s.Label = "شب";
  s.Windows = std::move(ws);
  return s;
}

// Runs past midnight, and its empty day list means every day. Many cases below share it.
const Special kNight = rule({{"22:00", "04:00", {}}});

// A segment described in wall-clock terms, built once the zone is set.
struct WallSeg {
  // Kept as wall-clock fields because a table may be written before its zone is set; build() does
  // the conversion.
  CT start;
  CT end;
  int64_t price = 0;
  int64_t special = 0;
  Special sp = {};
  // Milliseconds added to the end, for lengths that whole seconds can't express: start and end
  // both at 10:00 with 119900 here make a play of 119.9 s.
  int64_t endExtraMs = 0;
};

// Keeps the order of the input, which matters: the last segment decides the closing rate, and the
// tests match line i with segment i.
std::vector<Seg> build(const std::vector<WallSeg>& walls) {
  std::vector<Seg> out;
  for (const auto& s : walls) {
    Seg g;
    g.Start = at(s.start);
    g.End = at(s.end) + s.endExtraMs;
    // Every segment built here gets the same two names, which lets ComputeGame check that they
    // reach the lines.
    g.StationName = "PS5 ۱";
    g.PlanLabel = "۲ دسته";
    g.Price = s.price;
    g.SpecialPrice = s.special;
    g.Special = s.sp;
    out.push_back(std::move(g));
  }
  return out;
}

// Monday 6 May 2024; 10 May is a Friday.
constexpr CT kMon10{2024, 5, 6, 10, 0};

}  // namespace

// The tests switch the process zone; the fixture puts the original back so
// other suites in the same binary see the zone they started with.
class Pricing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer belongs to the environment and may be invalid after the first setenv, so the
    // text is copied into savedTz_ at once.
    const char* tz = getenv("TZ");
    // An unset TZ and an empty one are different things to the C library, so it is remembered
    // whether there was one at all.
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
  }
  void TearDown() override {
    // A TZ that was not there before is removed rather than set to empty text. The tzset below is
    // needed in both cases, or the library would go on using the last test's zone.
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

// Every worked example of game pricing and quote assembly, through
// computeGame and buildQuote together.
TEST_F(Pricing, WorkedExamples) {
  // Has to come before build(), which converts the wall-clock times of the cases.
  useZone(kTehran);
  // The fields up to inSpecial are checked against the GameResult and its single line, the last
  // row against the Quote.
  struct Want {
    int64_t played;
    double billed;
    bool free;
    int64_t exact, adjust, game;
    int64_t normalSec, specialSec, lineAmount;
    int64_t rate;
    bool inSpecial;
    int64_t custDisc, manualDisc, discount, roundAdjust, rounding, total;
  };
  struct Case {
    const char* name;
    std::vector<WallSeg> segs;
    BillingCfg b;
    int64_t buffet, manual;
    // The customer's discount in percent. The manual discount before it is a plain amount.
    double percent;
    Want want;
  };
  const BillingCfg d = defaults();
  const WallSeg g3720{kMon10, {2024, 5, 6, 10, 37, 20}, 120000};
  const WallSeg g37{kMon10, {2024, 5, 6, 10, 37}, 120000};
  // 2240 s at 120000 an hour is 74666.67, rounded to 74667. Up to the next 1000 that makes 75000,
  // and the 333 between the two is reported as rounding. The billed time of 37.33 is 2240 / 60 to
  // two decimals.
  const Want w3720{2240, 37.33, false, 74667, 0, 75000, 2240, 0, 74667, 120000, false,
                   0, 0, 0, 0, 333, 75000};
  // At 120000 an hour a minute costs 2000. Going from 37 to 45 minutes adds 8 × 2000 = 16000, and
  // going down to 30 takes off 7 × 2000 = 14000. Nearest also gives 30, since 37 is 7 away from 30
  // and 8 away from 45.
  auto step15 = [&](const char* mode) {
    return with(d, [&](BillingCfg& b) { b.TimeStep = 15, b.TimeMode = mode; });
  };
  // A minimum time shows up as a time adjustment: 10 minutes billed as 30 add 20 × 2000 = 40000. A
  // minimum amount does not: 8333 raised to 20000 leaves the adjustment at 0 and puts 11667 into
  // rounding. In the special-hours case half an hour at 100000 and half an hour at 150000 make
  // 50000 + 75000 = 125000. Free time ends just before its limit, so exactly 120 s is charged.
  const std::vector<Case> cases = {
      {"37m20s at 120000, defaults", {g3720}, d, 0, 0, 0, w3720},
      {"37m, time_step 15 up", {g37}, step15("up"), 0, 0, 0,
       {2220, 45, false, 74000, 16000, 90000, 2220, 0, 74000, 120000, false, 0, 0, 0, 0, 16000, 90000}},
      {"37m, time_step 15 down", {g37}, step15("down"), 0, 0, 0,
       {2220, 30, false, 74000, -14000, 60000, 2220, 0, 74000, 120000, false, 0, 0, 0, 0, -14000, 60000}},
      {"37m, time_step 15 nearest", {g37}, step15("nearest"), 0, 0, 0,
       {2220, 30, false, 74000, -14000, 60000, 2220, 0, 74000, 120000, false, 0, 0, 0, 0, -14000, 60000}},
      {"10m, min_minutes 30", {{kMon10, {2024, 5, 6, 10, 10}, 120000}},
       with(d, [](BillingCfg& b) { b.MinMinutes = 30; }), 0, 0, 0,
       {600, 30, false, 20000, 40000, 60000, 600, 0, 20000, 120000, false, 0, 0, 0, 0, 40000, 60000}},
      {"10m at 50000, min_amount 20000", {{kMon10, {2024, 5, 6, 10, 10}, 50000}},
       with(d, [](BillingCfg& b) { b.MinAmount = 20000; }), 0, 0, 0,
       {600, 10, false, 8333, 0, 20000, 600, 0, 8333, 50000, false, 0, 0, 0, 0, 11667, 20000}},
      {"21:30-22:30, window 22:00-04:00", {{{2024, 5, 6, 21, 30}, {2024, 5, 6, 22, 30}, 100000, 150000, kNight}},
       d, 0, 0, 0,
       {3600, 60, false, 125000, 0, 125000, 1800, 1800, 125000, 150000, true, 0, 0, 0, 0, 0, 125000}},
      {"119.9 s is free", {{kMon10, kMon10, 120000, 0, {}, 119900}}, d, 0, 0, 0,
       {119, 0, true, 0, 0, 0, 120, 0, 0, 120000, false, 0, 0, 0, 0, 0, 0}},
      {"120 s is not free", {{kMon10, {2024, 5, 6, 10, 2}, 120000}}, d, 0, 0, 0,
       {120, 2, false, 4000, 0, 4000, 120, 0, 4000, 120000, false, 0, 0, 0, 0, 0, 4000}},
      {"quote: 10% on game", {g3720}, d, 30000, 0, 10,
       {2240, 37.33, false, 74667, 0, 75000, 2240, 0, 74667, 120000, false, 7500, 0, 7500, 0, 333, 97500}},
      {"quote: 10% on all", {g3720}, with(d, [](BillingCfg& b) { b.CustomerDiscountOn = "all"; }), 30000, 0, 10,
       {2240, 37.33, false, 74667, 0, 75000, 2240, 0, 74667, 120000, false, 10500, 0, 10500, 0, 333, 94500}},
      {"quote: 10% on all, manual 200000", {g3720},
       with(d, [](BillingCfg& b) { b.CustomerDiscountOn = "all"; }), 30000, 200000, 10,
       {2240, 37.33, false, 74667, 0, 75000, 2240, 0, 74667, 120000, false, 10500, 94500, 105000, 0, 333, 0}},
      {"quote: round_target total", {g3720}, with(d, [](BillingCfg& b) { b.RoundTarget = "total"; }), 30000, 0, 0,
       {2240, 37.33, false, 74667, 0, 74667, 2240, 0, 74667, 120000, false, 0, 0, 0, 333, 333, 105000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Seg> segs = build(c.segs);
    const GameResult g = computeGame(segs, c.b);
    const Want& w = c.want;
    // Whole seconds, cut and not rounded: 119.9 s counts as 119 played, while the line's seconds
    // round to 120.
    EXPECT_EQ(g.PlayedSeconds, w.played);
    EXPECT_DOUBLE_EQ(g.BilledMinutes, w.billed);
    EXPECT_EQ(g.Free, w.free);
    EXPECT_EQ(g.GameExact, w.exact);
    EXPECT_EQ(g.TimeAdjust, w.adjust);
    EXPECT_EQ(g.GameAmount, w.game);
    EXPECT_EQ(g.RatePerHour, w.rate);
    EXPECT_EQ(g.InSpecial, w.inSpecial);
    // Stops the test here if there is no line, as the next checks index it.
    ASSERT_EQ(g.Lines.size(), 1u);
    EXPECT_EQ(g.Lines[0].NormalSeconds, w.normalSec);
    EXPECT_EQ(g.Lines[0].SpecialSeconds, w.specialSec);
    EXPECT_EQ(g.Lines[0].Amount, w.lineAmount);

    // The 12000 is the buffet's cost: it is carried into the quote but is no part of the total.
    // With 10% on everything, 75000 + 30000 gives a discount of 10500 and a total of 94500. A
    // manual discount of 200000 on top is cut to those 94500, so the total ends at 0 and not
    // below.
    const Quote q = buildQuote(c.buffet, 0, 12000, c.manual, c.percent, g, c.b);
    EXPECT_EQ(q.CustomerDiscount, w.custDisc);
    EXPECT_EQ(q.ManualDiscount, w.manualDisc);
    EXPECT_EQ(q.Discount, w.discount);
    // What whole-bill rounding added: 74667 + 30000 = 104667 goes up to 105000, so 333. It is 0
    // when the game is what gets rounded.
    EXPECT_EQ(q.RoundAdjust, w.roundAdjust);
    // The gap between game amount and exact price, plus the whole-bill adjustment. It is therefore
    // 333 whether the game or the bill was rounded.
    EXPECT_EQ(q.Rounding, w.rounding);
    EXPECT_EQ(q.Total, w.total);
    EXPECT_EQ(q.GameAmount, w.game);
    EXPECT_EQ(q.BuffetAmount, c.buffet);
    EXPECT_EQ(q.BuffetCost, 12000);
    EXPECT_EQ(q.Lines.size(), 1u);
  }
}

TEST_F(Pricing, StepRound) {
  struct Case {
    double v, step;
    const char* mode;
    double want;
  };
  // One second over a step is enough to go up a whole step, so this sits well outside the
  // tolerance for floating-point noise tested below.
  const double m30s1 = 30 + 1.0 / 60;  // 30 min 1 s
  // A value within a tiny distance of a multiple counts as that multiple: 30 - 1e-12 stays 30
  // going up, and 45 - 1e-12 gives 45, not 30, going down. Halves go up in nearest mode: 37.5 / 15
  // = 2.5 becomes 3 steps, or 45. The mode is matched exactly, and any unknown one, "DOWN"
  // included, works as "up".
  const std::vector<Case> cases = {
      {30, 15, "up", 30},
      {30, 15, "down", 30},
      {30, 15, "nearest", 30},
      {m30s1, 15, "up", 45},
      {m30s1, 15, "down", 30},
      {m30s1, 15, "nearest", 30},
      {30 - 1e-12, 15, "up", 30},
      {45 - 1e-12, 15, "down", 45},
      {37.5, 15, "nearest", 45},
      {37.4, 15, "nearest", 30},
      {0, 15, "up", 0},
      {0, 15, "down", 0},
      {74667, 1000, "up", 75000},
      {74667, 1000, "down", 74000},
      {74667, 1000, "nearest", 75000},
      {74500, 1000, "nearest", 75000},
      {74499, 1000, "nearest", 74000},
      {75000, 1000, "up", 75000},
      {75001, 1000, "up", 76000},
      {75999, 1000, "down", 75000},
      {10, 2.5, "down", 10},
      {11, 2.5, "up", 12.5},
      {31, 15, "Up", 45},
      {31, 15, "DOWN", 45},
      {31, 15, "", 45},
      {31, 15, "floor", 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " step " << c.step << " '" << c.mode << "'");
    EXPECT_DOUBLE_EQ(stepRound(c.v, c.step, c.mode), c.want);
  }
}

TEST_F(Pricing, ParseHM) {
  struct Case {
    const char* text;
    bool ok;
    int hour, minute;
  };
  // White space is allowed around the whole text but not inside it, a third part such as seconds
  // is ignored, and a sign is accepted as long as the value stays in range, so "-0:30" is half
  // past midnight. 24:00 is valid because a window may end there. Only ASCII digits count.
  const std::vector<Case> cases = {
      {"22:00", true, 22, 0},
      {"00:00", true, 0, 0},
      {"07:05", true, 7, 5},
      {"24:00", true, 24, 0},
      {"23:59", true, 23, 59},
      {"10:30:45", true, 10, 30},
      {" 9:05 ", true, 9, 5},
      {"\t07:5\n", true, 7, 5},
      {"+1:00", true, 1, 0},
      {"-0:30", true, 0, 30},
      {"25:00", false, 0, 0},
      {"-1:00", false, 0, 0},
      {"12:60", false, 0, 0},
      {"12:-1", false, 0, 0},
      {"22", false, 0, 0},
      {"", false, 0, 0},
      {":", false, 0, 0},
      {"12:", false, 0, 0},
      {":30", false, 0, 0},
      {"1 2:00", false, 0, 0},
      {"12: 30", false, 0, 0},
      {"12:30 :00", false, 0, 0},
      {"a:b", false, 0, 0},
      {"0x1:00", false, 0, 0},
      {"+:00", false, 0, 0},
      {"99999999999999999999:00", false, 0, 0},
      {"۱۲:۰۰", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const HM r = parseHM(c.text);
    EXPECT_EQ(r.Ok, c.ok);
    // Hour and minute are not checked after a failed parse; a caller has to look at Ok before
    // using them.
    if (c.ok) {
      EXPECT_EQ(r.Hour, c.hour);
      EXPECT_EQ(r.Minute, c.minute);
    }
  }
}

// Expectations are wall-clock times, so the same table must hold in any zone;
// New York adds daylight-saving days (10 March and 3 November 2024).
TEST_F(Pricing, WindowIntervals) {
  struct Case {
    const char* name;
    Special sp;
    // The range asked about. Intervals are clipped to it: 10:00-18:00 asked from 12:00 to 13:00
    // gives just that hour.
    CT from, to;
    // Expected intervals in rising order, with overlapping or touching ones joined, so that no
    // moment is charged twice.
    std::vector<std::pair<CT, CT>> want;
  };
  // Days count from Sunday as 0, and a window belongs to the day it starts on: Friday (5)
  // 22:00-02:00 covers early Saturday but not early Friday. Equal times mean 24 hours, not
  // nothing. A start of 24:00 on Monday (1) is Tuesday 00:00. On New York's clock-change days the
  // bounds stay at wall-clock times, so a whole day there lasts 23 or 25 hours.
  const std::vector<Case> cases = {
      {"disabled", rule({{"22:00", "04:00", {}}}, false), {2024, 5, 6, 0, 0}, {2024, 5, 8, 0, 0}, {}},
      {"no windows", rule({}), {2024, 5, 6, 0, 0}, {2024, 5, 8, 0, 0}, {}},
      {"empty range", kNight, {2024, 5, 6, 23, 0}, {2024, 5, 6, 23, 0}, {}},
      {"reversed range", kNight, {2024, 5, 6, 23, 0}, {2024, 5, 6, 22, 0}, {}},
      {"past midnight", kNight, {2024, 5, 6, 20, 0}, {2024, 5, 7, 6, 0},
       {{{2024, 5, 6, 22, 0}, {2024, 5, 7, 4, 0}}}},
      {"begun the evening before", kNight, {2024, 5, 7, 2, 0}, {2024, 5, 7, 5, 0},
       {{{2024, 5, 7, 2, 0}, {2024, 5, 7, 4, 0}}}},
      {"clipped both ends", rule({{"10:00", "18:00", {}}}), {2024, 5, 6, 12, 0}, {2024, 5, 6, 13, 0},
       {{{2024, 5, 6, 12, 0}, {2024, 5, 6, 13, 0}}}},
      {"from == to is 24 hours", rule({{"10:00", "10:00", {1}}}), {2024, 5, 5, 0, 0}, {2024, 5, 9, 0, 0},
       {{{2024, 5, 6, 10, 0}, {2024, 5, 7, 10, 0}}}},
      {"00:00-24:00 is the whole day", rule({{"00:00", "24:00", {1}}}), {2024, 5, 5, 12, 0}, {2024, 5, 8, 12, 0},
       {{{2024, 5, 6, 0, 0}, {2024, 5, 7, 0, 0}}}},
      {"whole days every day merge", rule({{"00:00", "24:00", {}}}), {2024, 5, 6, 8, 0}, {2024, 5, 8, 8, 0},
       {{{2024, 5, 6, 8, 0}, {2024, 5, 8, 8, 0}}}},
      {"24:00 start belongs to the day before", rule({{"24:00", "02:00", {1}}}), {2024, 5, 5, 0, 0},
       {2024, 5, 9, 0, 0}, {{{2024, 5, 7, 0, 0}, {2024, 5, 7, 2, 0}}}},
      {"Friday 22:00-02:00 into Saturday only", rule({{"22:00", "02:00", {5}}}), {2024, 5, 9, 12, 0},
       {2024, 5, 12, 6, 0}, {{{2024, 5, 10, 22, 0}, {2024, 5, 11, 2, 0}}}},
      {"Friday window not on Thursday evening", rule({{"22:00", "02:00", {5}}}), {2024, 5, 9, 20, 0},
       {2024, 5, 10, 3, 0}, {}},
      {"overlapping windows counted once", rule({{"20:00", "23:00", {}}, {"22:00", "01:00", {}}}),
       {2024, 5, 6, 12, 0}, {2024, 5, 7, 12, 0}, {{{2024, 5, 6, 20, 0}, {2024, 5, 7, 1, 0}}}},
      {"touching windows merge", rule({{"20:00", "22:00", {}}, {"18:00", "20:00", {}}}), {2024, 5, 6, 12, 0},
       {2024, 5, 6, 23, 0}, {{{2024, 5, 6, 18, 0}, {2024, 5, 6, 22, 0}}}},
      {"invalid windows ignored", rule({{"25:00", "04:00", {}}, {"22", "23:00", {}}, {"10:00", "11:00", {}}}),
       {2024, 5, 6, 0, 0}, {2024, 5, 6, 23, 0}, {{{2024, 5, 6, 10, 0}, {2024, 5, 6, 11, 0}}}},
      {"many windows", rule(std::vector<Window>(9, Window{"10:00", "11:00", {}})), {2024, 5, 6, 0, 0},
       {2024, 5, 6, 23, 0}, {{{2024, 5, 6, 10, 0}, {2024, 5, 6, 11, 0}}}},
      {"out-of-range days never match", rule({{"10:00", "11:00", {7, -1}}}), {2024, 5, 5, 0, 0},
       {2024, 5, 13, 0, 0}, {}},
      {"separate days stay separate", rule({{"10:00", "11:00", {1, 3}}}), {2024, 5, 5, 0, 0},
       {2024, 5, 9, 0, 0},
       {{{2024, 5, 6, 10, 0}, {2024, 5, 6, 11, 0}}, {{2024, 5, 8, 10, 0}, {2024, 5, 8, 11, 0}}}},
      {"spring-forward Sunday, whole day", rule({{"00:00", "24:00", {0}}}), {2024, 3, 9, 0, 0},
       {2024, 3, 12, 0, 0}, {{{2024, 3, 10, 0, 0}, {2024, 3, 11, 0, 0}}}},
      {"spring-forward night window", rule({{"22:00", "04:00", {6}}}), {2024, 3, 9, 12, 0},
       {2024, 3, 10, 12, 0}, {{{2024, 3, 9, 22, 0}, {2024, 3, 10, 4, 0}}}},
      {"spring-forward 01:00-03:00", rule({{"01:00", "03:00", {}}}), {2024, 3, 10, 0, 0},
       {2024, 3, 10, 12, 0}, {{{2024, 3, 10, 1, 0}, {2024, 3, 10, 3, 0}}}},
      {"spring-forward skipped start", rule({{"02:30", "04:00", {}}}), {2024, 3, 10, 0, 0},
       {2024, 3, 10, 12, 0}, {{{2024, 3, 10, 2, 30}, {2024, 3, 10, 4, 0}}}},
      {"fall-back Sunday, whole day", rule({{"00:00", "24:00", {0}}}), {2024, 11, 2, 0, 0},
       {2024, 11, 5, 0, 0}, {{{2024, 11, 3, 0, 0}, {2024, 11, 4, 0, 0}}}},
      {"fall-back evening window", rule({{"18:00", "20:00", {}}}), {2024, 11, 3, 0, 0},
       {2024, 11, 4, 0, 0}, {{{2024, 11, 3, 18, 0}, {2024, 11, 3, 20, 0}}}},
  };
  // Shared by all cases on purpose, so the buffer form is tested with memory left over from the
  // case before.
  std::vector<Interval> buf;
  for (const char* zone : {kTehran, kNewYork}) {
    useZone(zone);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      std::vector<Interval> want;
      // Converted inside the zone loop: the same wall-clock bounds are other instants in each
      // zone, so the list can't be built once for both.
      for (const auto& [s, e] : c.want) want.push_back({at(s), at(e)});
      EXPECT_EQ(windowIntervals(c.sp, at(c.from), at(c.to)), want);
      buf.assign(3, Interval{1, 2});  // a reused buffer is refilled, not appended to
      // The three filler intervals must be gone afterwards, also in the cases where the right
      // answer is an empty list.
      windowIntervals(c.sp, at(c.from), at(c.to), buf);
      EXPECT_EQ(buf, want);
    }
  }
}

TEST_F(Pricing, RateAt) {
  useZone(kTehran);
  struct Case {
    const char* name;
    Special sp;
    int64_t price, special;
    CT t;
    // Milliseconds added to t, to stand just before a boundary.
    int64_t tExtraMs;
    int64_t wantRate;
    bool wantIn;
  };
  // A window includes its start and excludes its end: 22:00 pays the special rate and 04:00 the
  // normal one, with 1 ms before each giving the opposite. A special price of 0 means none is set,
  // so the normal price applies, yet the moment still counts as inside special hours.
  const std::vector<Case> cases = {
      {"inside", kNight, 100000, 150000, {2024, 5, 6, 23, 0}, 0, 150000, true},
      {"at window start", kNight, 100000, 150000, {2024, 5, 6, 22, 0}, 0, 150000, true},
      {"just before start", kNight, 100000, 150000, {2024, 5, 6, 22, 0}, -1, 100000, false},
      {"at window end", kNight, 100000, 150000, {2024, 5, 7, 4, 0}, 0, 100000, false},
      {"last ms of window", kNight, 100000, 150000, {2024, 5, 7, 4, 0}, -1, 150000, true},
      {"special price 0", kNight, 100000, 0, {2024, 5, 6, 23, 0}, 0, 100000, true},
      {"disabled", rule({{"22:00", "04:00", {}}}, false), 100000, 150000, {2024, 5, 6, 23, 0}, 0, 100000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seg s;
    // The segment runs two days around the night in question, so all the instants tried lie within
    // it and only the window decides.
    s.Start = at({2024, 5, 6, 12, 0});
    s.End = at({2024, 5, 8, 12, 0});
    s.Price = c.price;
    s.SpecialPrice = c.special;
    s.Special = c.sp;
    const Rate r = rateAt(at(c.t) + c.tExtraMs, s);
    EXPECT_EQ(r.PerHour, c.wantRate);
    EXPECT_EQ(r.InSpecial, c.wantIn);
  }
}

// Edge cases of segCost and computeGame; lines are checked one by one.
TEST_F(Pricing, ComputeGame) {
  // Seconds and prices of one line. The special price is the one in effect: where a segment has 0,
  // the line shows the normal price.
  struct WantLine {
    int64_t seconds, normal, special, specialPrice, amount;
  };
  struct Case {
    const char* name;
    // Named per case, as some depend on the clock changes of one zone.
    const char* zone;
    std::vector<WallSeg> segs;
    BillingCfg b;
    int64_t played;
    double billed;
    bool free;
    // The exact price plus the adjustment is the amount before minimums and rounding; rate is the
    // price per hour at the end of the last segment.
    int64_t exact, adjust, game, rate;
    bool inSpecial;
    std::vector<WantLine> lines;
  };
  const BillingCfg ex = exact();
  // 2240 s at 120000, the 74667 of the worked examples, reused to show what each rounding setting
  // does to it.
  const WallSeg s3720{kMon10, {2024, 5, 6, 10, 37, 20}, 120000};
  // Time added or removed is priced at the closing rate: an hour at 60000 and half an hour at
  // 120000, billed as two hours, add 30 minutes at 120000, or 60000. Taking 14 minutes off at 2000
  // each gives 11333 - 28000, which is held at 0. A zero-length last segment costs nothing but
  // still sets that rate. With no segments the rate is 0, so a minimum time adds no money, while a
  // minimum amount still applies.
  const std::vector<Case> cases = {
      {"zero-length segment adds nothing", kTehran,
       {{kMon10, {2024, 5, 6, 11, 0}, 60000}, {{2024, 5, 6, 11, 0}, {2024, 5, 6, 11, 0}, 90000}}, ex,
       3600, 60, false, 60000, 0, 60000, 90000, false,
       {{3600, 3600, 0, 60000, 60000}, {0, 0, 0, 90000, 0}}},
      {"no segments, free minutes", kTehran, {}, defaults(), 0, 0, true, 0, 0, 0, 0, false, {}},
      {"no segments, minimums still apply", kTehran, {},
       with(ex, [](BillingCfg& b) { b.MinMinutes = 30, b.MinAmount = 5000; }), 0, 30, false, 0, 0, 5000, 0,
       false, {}},
      {"special price 0 charges the normal price", kTehran,
       {{{2024, 5, 6, 21, 0}, {2024, 5, 6, 23, 0}, 80000, 0, kNight}}, ex, 7200, 120, false, 160000, 0, 160000,
       80000, true, {{7200, 3600, 3600, 80000, 160000}}},
      {"special hours disabled", kTehran,
       {{{2024, 5, 6, 21, 0}, {2024, 5, 6, 23, 0}, 80000, 160000, rule({{"22:00", "04:00", {}}}, false)}}, ex,
       7200, 120, false, 160000, 0, 160000, 80000, false, {{7200, 7200, 0, 160000, 160000}}},
      {"amount_step 0", kTehran, {s3720}, ex, 2240, 37.33, false, 74667, 0, 74667, 120000, false,
       {{2240, 2240, 0, 120000, 74667}}},
      {"amount_step 1", kTehran, {s3720}, with(ex, [](BillingCfg& b) { b.AmountStep = 1; }), 2240, 37.33, false,
       74667, 0, 74667, 120000, false, {{2240, 2240, 0, 120000, 74667}}},
      {"round_target total leaves the game unrounded", kTehran, {s3720},
       with(defaults(), [](BillingCfg& b) { b.RoundTarget = "total", b.AmountMode = "down"; }), 2240, 37.33,
       false, 74667, 0, 74667, 120000, false, {{2240, 2240, 0, 120000, 74667}}},
      {"amount_mode down", kTehran, {s3720}, with(defaults(), [](BillingCfg& b) { b.AmountMode = "down"; }),
       2240, 37.33, false, 74667, 0, 74000, 120000, false, {{2240, 2240, 0, 120000, 74667}}},
      {"time_step 15 up, exactly 30 min", kTehran, {{kMon10, {2024, 5, 6, 10, 30}, 60000}},
       with(ex, [](BillingCfg& b) { b.TimeStep = 15; }), 1800, 30, false, 30000, 0, 30000, 60000, false,
       {{1800, 1800, 0, 60000, 30000}}},
      {"time_step 15 up, 30 min 1 s", kTehran, {{kMon10, {2024, 5, 6, 10, 30, 1}, 60000}},
       with(ex, [](BillingCfg& b) { b.TimeStep = 15; }), 1801, 45, false, 30017, 14983, 45000, 60000, false,
       {{1801, 1801, 0, 60000, 30017}}},
      {"amount never below 0", kTehran,
       {{kMon10, {2024, 5, 6, 10, 10}, 20000}, {{2024, 5, 6, 10, 10}, {2024, 5, 6, 10, 14}, 120000}},
       with(ex, [](BillingCfg& b) { b.TimeStep = 15, b.TimeMode = "down", b.MinAmount = 0; }), 840, 0, false,
       11333, -28000, 0, 120000, false, {{600, 600, 0, 20000, 3333}, {240, 240, 0, 120000, 8000}}},
      {"fractional seconds round half away from zero", kTehran, {{kMon10, kMon10, 3600, 0, {}, 1500}}, ex, 1,
       0.03, false, 2, 0, 2, 3600, false, {{2, 2, 0, 3600, 2}}},
      {"time billed beyond play at the closing rate", kTehran,
       {{kMon10, {2024, 5, 6, 11, 0}, 60000}, {{2024, 5, 6, 11, 0}, {2024, 5, 6, 11, 30}, 120000}},
       with(ex, [](BillingCfg& b) { b.TimeStep = 60; }), 5400, 120, false, 120000, 60000, 180000, 120000,
       false, {{3600, 3600, 0, 60000, 60000}, {1800, 1800, 0, 120000, 60000}}},
      {"two nights in one segment", kTehran,
       {{{2024, 5, 6, 20, 0}, {2024, 5, 8, 2, 0}, 100000, 150000, kNight}}, ex, 108000, 1800, false, 3500000, 0,
       3500000, 150000, true, {{108000, 72000, 36000, 150000, 3500000}}},
      {"skipped midnight (Tehran 2021)", kTehran,
       {{{2021, 3, 21, 22, 0}, {2021, 3, 22, 3, 0}, 36000, 72000, rule({{"23:00", "01:00", {}}})}}, ex, 14400,
       240, false, 180000, 0, 180000, 36000, false, {{14400, 10800, 3600, 72000, 180000}}},
      {"23-hour day (New York)", kNewYork,
       {{{2024, 3, 10, 0, 0}, {2024, 3, 11, 0, 0}, 36000, 72000, rule({{"00:00", "24:00", {0}}})}}, ex, 82800,
       1380, false, 1656000, 0, 1656000, 72000, true, {{82800, 0, 82800, 72000, 1656000}}},
      {"25-hour day (New York)", kNewYork,
       {{{2024, 11, 3, 0, 0}, {2024, 11, 4, 0, 0}, 36000, 72000, rule({{"00:00", "24:00", {0}}})}}, ex, 90000,
       1500, false, 1800000, 0, 1800000, 72000, true, {{90000, 0, 90000, 72000, 1800000}}},
      {"window over the skipped hour (New York)", kNewYork,
       {{{2024, 3, 10, 0, 0}, {2024, 3, 10, 4, 0}, 36000, 72000, rule({{"01:00", "03:00", {}}})}}, ex, 10800,
       180, false, 144000, 0, 144000, 36000, false, {{10800, 7200, 3600, 72000, 144000}}},
  };
  // Clock changes are charged by the time that really passed. On 22 March 2021 Tehran skipped
  // midnight, so 22:00 to 03:00 lasted 4 hours and the 23:00-01:00 window only 1: 3 × 36000 +
  // 72000 = 180000. New York's 23-hour day costs 23 × 72000 = 1656000 and its 25-hour day 1800000.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each case and before build(), as neighbouring cases may use different zones.
    useZone(c.zone);
    const std::vector<Seg> segs = build(c.segs);
    const GameResult g = computeGame(segs, c.b);
    EXPECT_EQ(g.PlayedSeconds, c.played);
    EXPECT_DOUBLE_EQ(g.BilledMinutes, c.billed);
    EXPECT_EQ(g.Free, c.free);
    EXPECT_EQ(g.GameExact, c.exact);
    EXPECT_EQ(g.TimeAdjust, c.adjust);
    EXPECT_EQ(g.GameAmount, c.game);
    EXPECT_EQ(g.RatePerHour, c.rate);
    EXPECT_EQ(g.InSpecial, c.inSpecial);
    // Even a segment of no length gets its line, so the counts must agree before the lines are
    // compared by index.
    ASSERT_EQ(g.Lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "line " << i);
      const Line& l = g.Lines[i];
      const WantLine& w = c.lines[i];
      EXPECT_EQ(l.Seconds, w.seconds);
      EXPECT_EQ(l.NormalSeconds, w.normal);
      EXPECT_EQ(l.SpecialSeconds, w.special);
      // The price is carried over as it stands in the segment, unlike the special price, which may
      // be replaced by the normal one.
      EXPECT_EQ(l.Price, segs[i].Price);
      EXPECT_EQ(l.SpecialPrice, w.specialPrice);
      EXPECT_EQ(l.Amount, w.amount);
      EXPECT_EQ(l.StartedAt, segs[i].Start);
      EXPECT_EQ(l.EndedAt, segs[i].End);
      EXPECT_EQ(l.StationName, segs[i].StationName);
      EXPECT_EQ(l.PlanLabel, segs[i].PlanLabel);
      const SegCost sc = segCost(segs[i]);
      // segCost keeps fractions of a second and the line holds them rounded, with halves away from
      // zero: 1.5 s becomes 2. At 3600 an hour, or 1 a second, the amount is likewise 1.5 and
      // becomes 2.
      EXPECT_EQ(std::llround(sc.NormalSeconds), w.normal);
      EXPECT_EQ(std::llround(sc.SpecialSeconds), w.special);
    }
  }
}

TEST_F(Pricing, BuildQuote) {
  struct Case {
    const char* name;
    // Fed straight into a GameResult, so the quote is tested apart from the pricing of segments
    // and may combine figures that no real play would give.
    int64_t exact, adjust, game;
    int64_t buffet, service, manual;
    double percent;
    // Only "all" widens the customer's discount to buffet and service; any other text leaves it on
    // the game.
    const char* discountOn;
    // Compared exactly: "Total" is not "total" and gives no whole-bill rounding.
    const char* target;
    int64_t step;
    const char* mode;
    int64_t custDisc, manualDisc, discount, roundAdjust, rounding, total;
  };
  // The percentage is held between 0 and 100. When discounts exceed the bill, the manual one gives
  // way first: half of 60000 is 30000 for the customer, so a manual 100000 is cut to the other
  // 30000. The customer's own part is cut only when it is too large by itself: with 10000 for the
  // game and -4000 for service the bill is 6000, and so is the discount.
  const std::vector<Case> cases = {
      {"negative manual counts as 0", 50000, 0, 50000, 0, 0, -5000, 0, "game", "game", 1000, "up",
       0, 0, 0, 0, 0, 50000},
      {"150% on game is 100%", 50000, 0, 50000, 20000, 0, 0, 150, "game", "game", 1000, "up",
       50000, 0, 50000, 0, 0, 20000},
      {"150% on all is 100%", 50000, 0, 50000, 20000, 0, 0, 150, "all", "game", 1000, "up",
       70000, 0, 70000, 0, 0, 0},
      {"unknown base discounts the game", 50000, 0, 50000, 20000, 0, 0, 10, "everything", "game", 1000, "up",
       5000, 0, 5000, 0, 0, 65000},
      {"negative percent gives nothing", 50000, 0, 50000, 0, 0, 0, -10, "all", "game", 1000, "up",
       0, 0, 0, 0, 0, 50000},
      {"discount rounds half away from zero", 12345, 0, 12345, 0, 0, 0, 10, "game", "game", 0, "up",
       1235, 0, 1235, 0, 0, 11110},
      {"manual over the bill is cut back", 50000, 0, 50000, 10000, 0, 100000, 0, "game", "game", 1000, "up",
       0, 60000, 60000, 0, 0, 0},
      {"customer part kept, manual cut first", 50000, 0, 50000, 10000, 0, 100000, 50, "all", "game", 1000,
       "up", 30000, 30000, 60000, 0, 0, 0},
      {"customer part alone over the bill", 10000, 0, 10000, 0, -4000, 0, 100, "game", "game", 1000, "up",
       6000, 0, 6000, 0, 0, 0},
      {"total down", 74667, 0, 74667, 30000, 0, 0, 0, "game", "total", 1000, "down",
       0, 0, 0, -667, -667, 104000},
      {"total nearest", 74500, 0, 74500, 30000, 0, 0, 0, "game", "total", 1000, "nearest",
       0, 0, 0, 500, 500, 105000},
      {"total down never below 0", 400, 0, 400, 0, 0, 0, 0, "game", "total", 1000, "down",
       0, 0, 0, -400, -400, 0},
      {"total with step 1", 74667, 0, 74667, 30000, 0, 0, 0, "game", "total", 1, "up",
       0, 0, 0, 0, 0, 104667},
      {"total with step 0", 74667, 0, 74667, 30000, 0, 0, 0, "game", "total", 0, "up",
       0, 0, 0, 0, 0, 104667},
      {"Total is not total", 74667, 0, 74667, 30000, 0, 0, 0, "game", "Total", 1000, "up",
       0, 0, 0, 0, 0, 104667},
      {"game rounding leaves buffet and service exact", 74667, 0, 75000, 1234, 567, 0, 0, "game", "game", 1000,
       "up", 0, 0, 0, 0, 333, 76801},
      {"rounding includes the time adjustment", 74000, 16000, 90000, 0, 0, 0, 0, "game", "game", 1000, "up",
       0, 0, 0, 0, 16000, 90000},
      {"no game part", 0, 0, 0, 30000, 5000, 0, 10, "all", "total", 1000, "up",
       3500, 0, 3500, 500, 500, 32000},
  };
  // Rounding the whole bill comes after the discounts: 30000 + 5000 less 10% is 31500, which goes
  // up to 32000 and reports 500. Going down, 400 becomes 0 and reports -400. With a step of 0 or 1
  // there is nothing to round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameResult g;
    // These figures have no tie to the amounts; they only have to come out of the quote as they
    // went in.
    g.PlayedSeconds = 2220;
    g.BilledMinutes = 45;
    g.GameExact = c.exact;
    g.TimeAdjust = c.adjust;
    g.GameAmount = c.game;
    g.RatePerHour = 120000;
    g.InSpecial = true;
    // Two lines, the second marked with an amount of 7, show that the list is carried over whole
    // and in order.
    g.Lines.resize(2);
    g.Lines[1].Amount = 7;
    BillingCfg b = defaults();
    b.CustomerDiscountOn = c.discountOn;
    b.RoundTarget = c.target;
    b.AmountStep = c.step;
    b.AmountMode = c.mode;
    const Quote q = buildQuote(c.buffet, c.service, 999, c.manual, c.percent, g, b);
    EXPECT_EQ(q.CustomerDiscount, c.custDisc);
    EXPECT_EQ(q.ManualDiscount, c.manualDisc);
    EXPECT_EQ(q.Discount, c.discount);
    EXPECT_EQ(q.RoundAdjust, c.roundAdjust);
    EXPECT_EQ(q.Rounding, c.rounding);
    EXPECT_EQ(q.Total, c.total);
    // Copied through unchanged.
    EXPECT_EQ(q.At, 0);
    // Neither the time nor the running flag is among the arguments, so both keep their defaults.
    EXPECT_FALSE(q.Running);
    EXPECT_EQ(q.BuffetAmount, c.buffet);
    EXPECT_EQ(q.ServiceAmount, c.service);
    EXPECT_EQ(q.BuffetCost, 999);
    EXPECT_EQ(q.PlayedSeconds, 2220);
    EXPECT_DOUBLE_EQ(q.BilledMinutes, 45);
    EXPECT_FALSE(q.Free);
    EXPECT_EQ(q.GameExact, c.exact);
    EXPECT_EQ(q.TimeAdjust, c.adjust);
    EXPECT_EQ(q.GameAmount, c.game);
    EXPECT_EQ(q.RatePerHour, 120000);
    EXPECT_TRUE(q.InSpecial);
    // The list must have its two entries before the second one is read.
    ASSERT_EQ(q.Lines.size(), 2u);
    EXPECT_EQ(q.Lines[1].Amount, 7);
  }
}

TEST_F(Pricing, JsonForms) {
  // The figures fit together: the two times lie 3600000 ms apart, which is the 3600 s, and half an
  // hour at each price makes 50000 + 75000 = 125000.
  Line l;
  l.StationName = "PC 3";
  l.PlanLabel = "عادی";
  l.Seconds = 3600;
  l.NormalSeconds = 1800;
  l.SpecialSeconds = 1800;
  l.Price = 100000;
  l.SpecialPrice = 150000;
  l.Amount = 125000;
  l.StartedAt = 1715014800000;
  l.EndedAt = 1715018400000;
  Quote withLine;
  withLine.BilledMinutes = 37.33;
  // Set to something other than 0, so that its absence from the JSON can't be put down to an empty
  // value.
  withLine.BuffetCost = 5;
  withLine.Lines = {l};
  // A sale without play is a quote over an empty game result. The game amount of 0 stays 0 when
  // rounded, and the total is the buffet alone.
  const Quote sale = buildQuote(30000, 0, 18000, 0, 0, GameResult{}, defaults());

  struct Case {
    const char* name;
    Json got;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"window", toJson(Window{"22:00", "04:00", {5, 6}}), R"({"from":"22:00","to":"04:00","days":[5,6]})"},
      {"window without days", toJson(Window{"22:00", "04:00", {}}), R"({"from":"22:00","to":"04:00","days":[]})"},
      {"special", toJson(rule({{"22:00", "04:00", {}}})),
       R"({"enabled":true,"label":"شب","windows":[{"from":"22:00","to":"04:00","days":[]}]})"},
      {"special without windows", toJson(Special{}), R"({"enabled":false,"label":"","windows":[]})"},
      {"plan", toJson(Plan{"p1", "۱ دسته", 80000, 0}), R"({"id":"p1","label":"۱ دسته","price":80000,"special_price":0})"},
      {"line", toJson(l),
       R"({"station_name":"PC 3","plan_label":"عادی","seconds":3600,"normal_seconds":1800,"special_seconds":1800,)"
       R"("price":100000,"special_price":150000,"amount":125000,"started_at":1715014800000,"ended_at":1715018400000})"},
      {"direct sale quote", toJson(sale),
       R"({"at":0,"played_seconds":0,"billed_minutes":0.0,"free":false,"game_exact":0,"time_adjust":0,)"
       R"("game_amount":0,"buffet_amount":30000,"service_amount":0,"customer_discount":0,"manual_discount":0,)"
       R"("discount":0,"round_adjust":0,"rounding":0,"total":30000,"rate_per_hour":0,"in_special":false,)"
       R"("running":false,"lines":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing text and not values fixes the order of the members as well, along with the form of
    // numbers (0 minutes is written 0.0) and Persian letters left unescaped.
    EXPECT_EQ(dumpJson(c.got), c.want);
  }
  // A quote's lines are the line form; its buffet cost stays out.
  const Json q = toJson(withLine);
  EXPECT_EQ(q["lines"], Json::array({toJson(l)}));
  EXPECT_EQ(q["billed_minutes"], 37.33);
  EXPECT_FALSE(q.contains("buffet_cost"));
}

TEST_F(Pricing, Readers) {
  struct Case {
    const char* name;
    const char* text;
    // A strict reader refuses a value of the wrong type. A lenient one skips it and keeps the
    // default, so one bad member does not lose the rest of the record.
    bool strict;
    bool throws;
    const char* wantSpecial;  // toJson of what was read
  };
  const std::vector<Case> cases = {
      {"full rule", R"({"enabled":true,"label":"شب","windows":[{"from":"22:00","to":"04:00","days":[5]}]})", true,
       false, R"({"enabled":true,"label":"شب","windows":[{"from":"22:00","to":"04:00","days":[5]}]})"},
      {"nulls read as empty", R"({"enabled":null,"windows":null})", true, false,
       R"({"enabled":false,"label":"","windows":[]})"},
      {"window without days", R"({"windows":[{"from":"1:00","to":"2:00"}]})", true, false,
       R"({"enabled":false,"label":"","windows":[{"from":"1:00","to":"2:00","days":[]}]})"},
      {"wrong types, lenient", R"({"enabled":"yes","label":"x","windows":[{"from":22,"to":"04:00"}]})", false,
       false, R"({"enabled":false,"label":"x","windows":[{"from":"","to":"04:00","days":[]}]})"},
      {"wrong types, strict", R"({"enabled":"yes"})", true, true, ""},
      {"wrong window type, strict", R"({"windows":[{"from":22}]})", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json j = Json::parse(c.text);
    JsonIn in(j, c.strict);
    Special s;
    if (c.throws) {
      EXPECT_THROW(readSpecial(in, s), apiErr);
      // After a throw the rule may be half filled, so there is nothing to compare.
      continue;
    }
    readSpecial(in, s);
    // Writing the result out again checks all members at once, including those the input left out.
    EXPECT_EQ(dumpJson(toJson(s)), c.wantSpecial);
  }

  // Plans and lines read back what they write.
  const Plan p{"p2", "۴ دسته", 150000, 200000};
  // Each field of the plan has its own value, so two fields swapped in the reader or the writer
  // would show.
  const Json pj = toJson(p);
  JsonIn pin(pj, true);
  Plan p2;
  readPlan(pin, p2);
  EXPECT_EQ(toJson(p2), pj);
  Line l;
  // Only some fields are set; the others have to come back as their empty defaults.
  l.StationName = "VR";
  l.Seconds = 10;
  l.Amount = 3;
  l.EndedAt = 42;
  const Json lj = toJson(l);
  JsonIn lin(lj, false);
  Line l2;
  readLine(lin, l2);
  EXPECT_EQ(toJson(l2), lj);
}

namespace {

// Takes instants in milliseconds directly, because a CT passed through mktime can't express the
// ends of the 64-bit range. Without a rule the segment has no special hours.
Seg rawSeg(int64_t start, int64_t end, int64_t price, int64_t special = 0, Special sp = {}) {
  Seg s;
  s.Start = start;
  s.End = end;
  s.StationName = "PC 1";
  s.PlanLabel = "عادی";
  s.Price = price;
  s.SpecialPrice = special;
  s.Special = std::move(sp);
  return s;
}

// Every figure the engine hands out is inside the limits the save checks use.
void expectWithinLimits(const GameResult& g, const Quote& q, size_t segs) {
  // The longest one segment may count for; the played total is bounded by this times the number of
  // segments.
  const int64_t maxSeconds = kMaxSegmentMs / 1000;
  EXPECT_GE(g.PlayedSeconds, 0);
  EXPECT_LE(g.PlayedSeconds, maxSeconds * static_cast<int64_t>(segs));
  // Needed beside the check against 0, which infinity would pass.
  EXPECT_TRUE(std::isfinite(g.BilledMinutes));
  EXPECT_GE(g.BilledMinutes, 0);
  for (int64_t v : {g.GameExact, g.GameAmount, q.GameExact, q.GameAmount, q.Total}) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, kMaxAmount);
  }
  // Discounts go negative only with a negative buffet sum, as the quote
  // rules have it.
  for (int64_t v : {g.TimeAdjust, q.BuffetAmount, q.ServiceAmount, q.BuffetCost, q.CustomerDiscount,
                    q.ManualDiscount, q.Discount}) {
    EXPECT_GE(v, -kMaxAmount);
    EXPECT_LE(v, kMaxAmount);
  }
  // Rounding moves the total by no more than one step, and the step itself is capped at kMaxMoney.
  EXPECT_LE(std::abs(q.RoundAdjust), kMaxMoney);
  // Wider than the other bounds because it is a sum: the difference of two amounts, each up to
  // kMaxAmount, plus the whole-bill adjustment.
  EXPECT_LE(std::abs(q.Rounding), 2 * kMaxAmount + kMaxMoney);
  EXPECT_GE(g.RatePerHour, 0);
  EXPECT_LE(g.RatePerHour, kMaxMoney);
  for (const Line& l : g.Lines) {
    for (int64_t v : {l.Seconds, l.NormalSeconds, l.SpecialSeconds}) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, maxSeconds);
    }
    for (int64_t v : {l.Price, l.SpecialPrice}) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, kMaxMoney);
    }
    EXPECT_GE(l.Amount, 0);
    EXPECT_LE(l.Amount, kMaxAmount);
    EXPECT_GE(l.StartedAt, 0);
    EXPECT_LE(l.EndedAt, kMaxInstantMs);
    // With the start at 0 or later, the difference can't overflow.
    EXPECT_LE(l.EndedAt - l.StartedAt, kMaxSegmentMs);
  }
}

}  // namespace

// Stored records and settings with values no save check lets through any
// more: the engine clamps them to the limits instead of converting
// out-of-range doubles or overflowing its sums (the sanitizer build turns
// either into a failure), and says what it priced.
TEST_F(Pricing, ExtremeValuesStayWithinLimits) {
  useZone(kTehran);
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  // Two plain hours, one in the morning and one inside kNight, so a case can choose whether the
  // special price applies.
  const int64_t h10 = at(kMon10), h11 = at({2024, 5, 6, 11, 0});
  const int64_t h22 = at({2024, 5, 6, 22, 0}), h23 = at({2024, 5, 6, 23, 0});
  const BillingCfg ex = exact();
  struct Case {
    const char* name;
    std::vector<Seg> segs;
    BillingCfg b;
    int64_t buffet = 0, service = 0, cost = 0, manual = 0;
    double percent = 0;
    // Checks the exact figures of the case, on top of the general limits; it gets both results and
    // may ignore either.
    std::function<void(const GameResult&, const Quote&)> check;
    std::optional<GameResult> game = {};  // handed to buildQuote instead of the priced one
  };
  const std::vector<Case> cases = {
      {"price 5e18 for an hour", {rawSeg(h10, h11, 5'000'000'000'000'000'000)}, ex, 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // The price is capped before it is used, so one hour costs exactly the cap and the line
         // shows the capped price, not the stored one.
         EXPECT_EQ(g.GameExact, kMaxMoney);
         EXPECT_EQ(g.GameAmount, kMaxMoney);
         EXPECT_EQ(g.RatePerHour, kMaxMoney);
         EXPECT_EQ(g.Lines[0].Price, kMaxMoney);
         EXPECT_EQ(g.Lines[0].Amount, kMaxMoney);
       }},
      {"largest prices, default rounding", {rawSeg(h10, h11, kMax, kMax)}, defaults(), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) { EXPECT_EQ(g.GameAmount, kMaxMoney); }},
      {"largest special price in special hours", {rawSeg(h22, h23, 1000, kMax, kNight)}, ex, 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // The cap holds for the special price on its own; the normal price of 1000 plays no part
         // in this hour.
         EXPECT_EQ(g.GameExact, kMaxMoney);
         EXPECT_EQ(g.Lines[0].SpecialPrice, kMaxMoney);
         EXPECT_TRUE(g.InSpecial);
       }},
      {"smallest prices count as 0", {rawSeg(h22, h23, kMin, kMin, kNight)}, ex, 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // Negative prices are raised to 0, so no play can earn the customer money.
         EXPECT_EQ(g.Lines[0].Price, 0);
         EXPECT_EQ(g.Lines[0].SpecialPrice, 0);
         EXPECT_EQ(g.Lines[0].Amount, 0);
       }},
      {"min_minutes 1e60 bills three days", {rawSeg(h10, h11, 60000)},
       with(ex, [](BillingCfg& b) { b.MinMinutes = 1e60; }), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // 60000 an hour is 1000 a minute. Three days are 4320 minutes, or 4320000; the 60 minutes
         // really played are the exact price, which leaves 4260 × 1000 = 4260000 as the
         // adjustment.
         EXPECT_DOUBLE_EQ(g.BilledMinutes, kMaxBillingMinutes);
         EXPECT_EQ(g.TimeAdjust, 4'260'000);
         EXPECT_EQ(g.GameAmount, 4'320'000);
       }},
      {"time_step 1e308 bills a day, not 0", {rawSeg(h10, h11, 60000)},
       with(ex, [](BillingCfg& b) { b.TimeStep = 1e308; }), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // The step is capped at one day, so an hour goes up to 1440 minutes, and 1440 × 1000 =
         // 1440000.
         EXPECT_DOUBLE_EQ(g.BilledMinutes, kMaxTimeStep);
         EXPECT_EQ(g.GameAmount, 1'440'000);
       }},
      {"time_step NaN is no step", {rawSeg(h10, h11, 60000)},
       with(ex, [](BillingCfg& b) { b.TimeStep = NAN; }), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) { EXPECT_EQ(g.GameAmount, 60000); }},
      {"free_minutes 1e60 frees three days, not four", {rawSeg(h10, h10 + 4 * 86'400'000, 1000)},
       with(ex, [](BillingCfg& b) { b.FreeMinutes = 1e60; }), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // The free time is capped at three days, so four days of play are charged in full: 96
         // hours × 1000 = 96000.
         EXPECT_FALSE(g.Free);
         EXPECT_EQ(g.GameAmount, 96'000);
       }},
      {"free_minutes NaN frees nothing", {rawSeg(h10, h11, 60000)},
       with(ex, [](BillingCfg& b) { b.FreeMinutes = NAN; }), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) { EXPECT_EQ(g.GameAmount, 60000); }},
      {"min_amount at the 64-bit limit", {rawSeg(h10, h11, 60000)},
       with(defaults(), [](BillingCfg& b) { b.MinAmount = kMax; }), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) { EXPECT_EQ(g.GameAmount, kMaxMoney); }},
      {"amount_step at the 64-bit limit", {rawSeg(h10, h11, 60000)},
       with(defaults(), [](BillingCfg& b) { b.AmountStep = kMax; }), 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) { EXPECT_EQ(g.GameAmount, kMaxMoney); }},
      {"segment over the whole 64-bit range", {rawSeg(kMin, kMax, 1000, 0, kNight)}, ex, 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // The start is raised to 0 first and the end then limited to the longest segment from
         // there, so the length is never computed from the raw values, whose difference does not
         // fit in 64 bits.
         EXPECT_EQ(g.Lines[0].StartedAt, 0);
         EXPECT_EQ(g.Lines[0].EndedAt, kMaxSegmentMs);
         EXPECT_EQ(g.PlayedSeconds, kMaxSegmentMs / 1000);
       }},
      {"end before start at the extremes", {rawSeg(kMax, kMin, 1000, 0, kNight)}, ex, 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // A reversed segment counts as no time at all, not as negative time.
         EXPECT_EQ(g.PlayedSeconds, 0);
         EXPECT_EQ(g.Lines[0].Amount, 0);
       }},
      {"two thousand year-long segments at the top price",
       std::vector<Seg>(2000, rawSeg(h10, h10 + kMaxSegmentMs, kMaxMoney)), ex, 0, 0, 0, 0, 0,
       [](const GameResult& g, const Quote&) {
         // A single line already reaches the cap, and adding up 2000 of them has to stop there too
         // instead of wrapping round.
         EXPECT_EQ(g.Lines[0].Amount, kMaxAmount);
         EXPECT_EQ(g.GameExact, kMaxAmount);
         EXPECT_EQ(g.GameAmount, kMaxAmount);
       }},
      {"quote sums at the 64-bit limit", {rawSeg(h10, h11, 60000)}, ex, kMax, kMax, kMin, kMax, INFINITY,
       [](const GameResult&, const Quote& q) {
         EXPECT_EQ(q.BuffetAmount, kMaxAmount);
         // An infinite percentage acts as 100, and the discount applies to the game alone, so it
         // is the 60000 of the hour.
         EXPECT_EQ(q.CustomerDiscount, 60000);
         // The manual discount takes whatever the capped bill has left, so the two together equal
         // the bill and the total is 0.
         EXPECT_EQ(q.Discount, kMaxAmount);
         EXPECT_EQ(q.Total, 0);
       }},
      {"negative sums and a NaN percent", {rawSeg(h10, h11, 60000)}, ex, kMin, kMin, 0, kMin, NAN,
       [](const GameResult&, const Quote& q) {
         // Negative sums are capped as well, and a bill below zero is charged as 0.
         EXPECT_EQ(q.BuffetAmount, -kMaxAmount);
         EXPECT_EQ(q.Total, 0);
       }},
      {"whole-bill rounding at the limits", {rawSeg(h10, h11, 60000)},
       with(ex, [](BillingCfg& b) { b.RoundTarget = "total", b.AmountStep = kMax; }), 5'000'000'000'000'000'000,
       0, 0, 0, 0, [](const GameResult&, const Quote& q) { EXPECT_EQ(q.Total, kMaxAmount); }},
      {"a game result at the limits", {}, defaults(), 0, 0, 0, 0, 0,
       [](const GameResult&, const Quote& q) {
         // Handed in directly, since computeGame would not return such figures; buildQuote has to
         // cap what it is given by itself.
         EXPECT_EQ(q.GameAmount, kMaxAmount);
         EXPECT_EQ(q.GameExact, -kMaxAmount);
       },
       GameResult{0, 0, false, kMin, kMin, kMax, {}, kMax, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GameResult g = computeGame(c.segs, c.b);
    // One line per segment, whatever its values: an odd record is clamped, not dropped.
    ASSERT_EQ(g.Lines.size(), c.segs.size());
    const Quote q = buildQuote(c.buffet, c.service, c.cost, c.manual, c.percent, c.game ? *c.game : g, c.b);
    // Skipped for a result handed in, whose exact price is negative on purpose and would fail the
    // check for values of at least 0.
    if (!c.game) expectWithinLimits(g, q, c.segs.size());
    c.check(g, q);
  }

  // The calendar helpers take any instant without overflowing.
  for (const auto& [from, to] : std::vector<std::pair<int64_t, int64_t>>{{kMin, kMax}, {kMax - 1, kMax}, {kMin, kMin + 1}}) {
    SCOPED_TRACE(testing::Message() << from << " .. " << to);
    for (const Interval& iv : windowIntervals(kNight, from, to)) {
      // Clipping must not leave empty or reversed intervals behind, even for a range of a single
      // millisecond at either end of the 64-bit range.
      EXPECT_LT(iv.s, iv.e);
      EXPECT_GE(iv.s, 0);
      EXPECT_LE(iv.e, kMaxInstantMs);
    }
    // Asked at both ends of the range, with both prices at the largest value, so the cap has to
    // hold whether or not the instant falls in special hours.
    EXPECT_LE(rateAt(to, rawSeg(from, to, kMax, kMax, kNight)).PerHour, kMaxMoney);
    EXPECT_LE(rateAt(from, rawSeg(from, to, kMax, kMax, kNight)).PerHour, kMaxMoney);
  }
}
