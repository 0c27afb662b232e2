// The cash-register workday: exactly one is open at any time, and every
// money row is stamped with its id.
#pragma once

#include <cstdint>
#include <string>

#include "record.h"
#include "json.h"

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

// The workdays table; reading a closed day fills in its derived figures.
extern const Table<Workday> kWorkdays;

Json toJson(const Workday& w);

// The open workday; opens one at `at` when none is. A failure throws: a
// money row must never be stamped with a day that does not exist.
Workday currentWorkday(Q& q, int64_t at);
