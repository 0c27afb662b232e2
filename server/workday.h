// The cash-register workday: exactly one is open at any time, and every
// money row is stamped with its id.
#pragma once

#include <cstdint>
#include <optional>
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
// money row must never be stamped with a day that does not exist. A write:
// only in a write transaction, and where a day starts (start-up, close,
// restore) so that reads always find one.
Workday currentWorkday(Q& q, int64_t at);
// The open workday for a read, which never writes: none when there is none
// (a file changed behind the program's back).
std::optional<Workday> openWorkday(Q& q);

class Ctx;
struct Settings;

// ---- closing ----

struct CloseIn {
  int64_t CountedCash = 0;
  int64_t NextOpeningCash = 0;
  std::string Note;
  // The day the operator means to close; 0 closes whichever is open. Sent by
  // the client so a repeated press cannot close the day that press opened.
  int64_t WorkdayID = 0;
};
// Reads and checks the body (negative or oversized amounts are a 400).
void readClose(JsonIn& in, CloseIn& c);

struct Closed {
  Workday Day;   // as stored after the close
  Workday Next;  // the day opened in its place
};
// Closes the open day at `now` with its summary frozen and opens the next
// one at the same instant, all on q (one transaction). A WorkdayID that is
// not the open day is the 409 refusal and writes nothing.
Closed closeWorkday(Q& q, int64_t now, const CloseIn& in, const std::string& user, const Settings& s);

// ---- expenses ----

struct Expense {
  int64_t ID = 0;
  std::string Title;
  std::string Category;
  int64_t Amount = 0;
  std::string MethodID;
  std::string MethodName;
  std::string MethodType;  // not serialised
  std::string Note;
  int64_t CreatedAt = 0;
  int64_t WorkdayID = 0;
  std::string User;
  int64_t Day = 0;  // not serialised
};

extern const Table<Expense> kExpenses;
Json toJson(const Expense& e);

// Writes the expense at `at` on the open workday with its day key; the
// texts and the method are the caller's, already checked. Returns the id.
int64_t insertExpense(Q& q, int64_t at, Expense e);

// ---- endpoints ----

Json getWorkday(Ctx& c);
Json closeWorkdayRoute(Ctx& c);
Json listWorkdays(Ctx& c);
Json workdayDetail(Ctx& c);
Json getExpenses(Ctx& c);
Json createExpense(Ctx& c);
Json deleteExpense(Ctx& c);
