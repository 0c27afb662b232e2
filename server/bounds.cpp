/*
 * Builds the Persian refusal texts for values and lists outside their limits, writing whole limits
 * as plain digits.
 */
#include "bounds.h"

#include <cmath>
#include <cstdio>

namespace {

// Whole limits print without a fraction or an exponent (1000000000000).
std::string limitText(double v) {
  char buf[64];
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e18) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    // Fractions, very large values and non-finite ones end up here: 0.5 prints as "0.5".
    std::snprintf(buf, sizeof buf, "%g", v);
  }
  return buf;
}

}  // namespace

std::string rangeMessage(std::string_view field, double lo, double hi) {
  return "مقدار " + std::string(field) + " باید بین " + limitText(lo) + " و " + limitText(hi) + " باشد";
}

std::string listMessage(std::string_view field, size_t max) {
  return "تعداد " + std::string(field) + " نباید بیش از " + std::to_string(max) + " باشد";
}
