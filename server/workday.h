// The cash-register workday: exactly one is open at any time, and every
// money row is stamped with its id.
#pragma once

#include <cstdint>
#include <string>

#include "util.h"

struct App;
class Q;
class Row;

struct Workday {
  int64_t ID = 0;
  int64_t OpenedAt = 0;
  int64_t ClosedAt = 0;
  int64_t OpeningCash = 0;
  int64_t CountedCash = 0;
  int64_t Expected = 0;
  int64_t Diff = 0;
  std::string Note;
  std::string User;
  int64_t TotalSales = 0;
  int64_t Received = 0;
  std::string SummaryText;  // frozen summary JSON; not serialised
};

// Columns a workday row is read with, in scanWorkday's order.
inline constexpr const char* kWorkdayCols =
    "id,opened_at,closed_at,opening_cash,counted_cash,expected_cash,note,user,summary";

Workday scanWorkday(Row& r);
Json toJson(const Workday& w);

// The open workday; opens one when none is. Never fails: on a failing insert
// the result has id 0 and rows get stamped with 0.
Workday currentWorkday(App& app, Q& q);
