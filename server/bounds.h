// The bounds of what a request may carry and a saved record may hold: money,
// quantities, instants, list lengths, and the refusal texts that name a field
// outside them. Every module that checks input takes its bounds from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The save checks of tariffs, products and the billing settings refuse
// values outside these ranges with a 400 naming the field. The engine clamps
// whatever it is handed into the same ranges before any arithmetic: a value
// stored before the checks existed, or written behind the API's back, prices
// as the nearest value the checks allow instead of reaching an out-of-range
// double-to-integer conversion or an overflowing sum. Clamping keeps a live
// floor with one bad record working; the record is fixed on its next save.

// One money value an operator saves: an hourly price, a product's price or
// cost, billing.min_amount, billing.amount_step.
inline constexpr int64_t kMaxMoney = 1'000'000'000'000;  // 10^12
// Every amount the engine computes (a line, the game, a discount, a total) and
// every sum handed to buildQuote is held within ±kMaxAmount. That is below
// 2^53, so a double holds each such amount exactly, and a sum of a few of them
// stays far from the 64-bit limit.
inline constexpr int64_t kMaxAmount = 1'000'000'000'000'000;  // 10^15
// billing.free_minutes and billing.min_minutes: three days.
inline constexpr double kMaxBillingMinutes = 3 * 24 * 60;
// billing.time_step: a day.
inline constexpr double kMaxTimeStep = 24 * 60;
// Units of one product in one record (the initial stock, a line's quantity):
// kMaxQuantity × kMaxMoney = 10^18 still fits a 64-bit integer.
inline constexpr int64_t kMaxQuantity = 1'000'000;
// Instants the engine prices, Unix ms: from 1970 to 10^13 (November 2286).
inline constexpr int64_t kMaxInstantMs = 10'000'000'000'000;
// The longest stretch priced at once (366 days); a longer segment is priced,
// and its line reported, up to that length. This also bounds the days the
// special-hours scan visits.
inline constexpr int64_t kMaxSegmentMs = int64_t{366} * 86'400'000;
// List lengths a tariff may have. The engine reads at most kMaxWindows
// windows of a stored rule.
inline constexpr size_t kMaxPlans = 20;
inline constexpr size_t kMaxWindows = 16;
inline constexpr size_t kMaxDays = 7;  // each weekday once

// The largest amount of money or quantity a request may carry: far above any
// real bill, far below where sums of a few of them could wrap.
inline constexpr int64_t kMaxRequestMoney = kMaxMoney;

// The refusal of a saved value outside [lo, hi], naming the field:
//   rangeMessage("plans[0].price", 0, kMaxMoney)
//     == "مقدار plans[0].price باید بین 0 و 1000000000000 باشد"
std::string rangeMessage(std::string_view field, double lo, double hi);
// The refusal of a list longer than max, naming it.
std::string listMessage(std::string_view field, size_t max);
