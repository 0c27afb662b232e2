#include "workday.h"

#include "db.h"

// Derived figures of a closed day: the difference of the count, and the
// totals frozen in its summary.
static void finishWorkday(Workday& w) {
  if (w.ClosedAt <= 0) return;
  w.Diff = w.CountedCash - w.Expected;
  readStoredJson(w.SummaryText, [&](JsonIn& in) {
    in.object("v", [&](JsonIn& s) {
      s.get("sales_total", w.TotalSales);
      s.get("received_total", w.Received);
    });
  });
}

const Table<Workday> kWorkdays("workdays",
                               {
                                   key("id", &Workday::ID),
                                   field("opened_at", &Workday::OpenedAt),
                                   field("closed_at", &Workday::ClosedAt),
                                   field("opening_cash", &Workday::OpeningCash),
                                   field("counted_cash", &Workday::CountedCash),
                                   field("expected_cash", &Workday::Expected),
                                   field("note", &Workday::Note),
                                   field("user", &Workday::User),
                                   field("summary", &Workday::SummaryText),
                               },
                               {}, finishWorkday);

Json toJson(const Workday& w) {
  return Json{{"id", w.ID},
              {"opened_at", w.OpenedAt},
              {"closed_at", w.ClosedAt},
              {"opening_cash", w.OpeningCash},
              {"counted_cash", w.CountedCash},
              {"expected_cash", w.Expected},
              {"diff", w.Diff},
              {"note", w.Note},
              {"user", w.User},
              {"total_sales", w.TotalSales},
              {"received", w.Received}};
}

Workday currentWorkday(Q& q, int64_t at) {
  static const std::string kSelectOpen = kWorkdays.select("WHERE closed_at=0 ORDER BY id DESC LIMIT 1");
  try {
    return q.queryRow(kSelectOpen, {}, kWorkdays.scanner());
  } catch (const NoRow&) {
  }
  // Two callers outside a transaction may both find none open. The insert
  // carries its own "none open" check, and SQLite runs a writing statement
  // under its single write lock, so only one of them inserts; both then read
  // the same row.
  q.exec("INSERT INTO workdays(opened_at) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM workdays WHERE closed_at=0)", {at});
  return q.queryRow(kSelectOpen, {}, kWorkdays.scanner());
}
