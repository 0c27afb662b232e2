// zarvo -check [-repair]: finds every place where a data folder's database
// disagrees with itself, and recomputes the derived figures from their
// sources.
//
//   zarvo -check -data DIR            report only (the file is opened read-only)
//   zarvo -check -repair -data DIR    backup first, then recompute in one transaction
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "db.h"

// One disagreement: the figure's key ("products.stock"), the row it is on
// and what it holds against what its source says.
struct Finding {
  std::string key;
  int64_t id = 0;
  std::string has, want;
};

// Every disagreement in the database on c, check by check in a fixed order.
std::vector<Finding> findProblems(sql::Database& c);

// Recomputes every derived figure on c from its source in one transaction:
// balances from the ledger, bills' paid, credit and status from their
// payments and ledger rows, stock from its movements, sold from the items of
// bills that count, the customers' statistics and bill_lines from the bills.
// Returns what it changed (the findings of those figures before).
std::vector<Finding> repairFigures(sql::Database& c);

// The command: prints a report in Persian and English lines to out and
// returns the exit status (0 when everything holds, 1 when something does
// not, 2 when the check could not run).
int runCheck(const std::string& dataDir, bool repair, std::FILE* out);
