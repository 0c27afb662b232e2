#include "workday.h"

#include "app.h"
#include "db.h"

Workday scanWorkday(Row& r) {
  Workday w;
  w.ID = r.i64(0);
  w.OpenedAt = r.i64(1);
  w.ClosedAt = r.i64(2);
  w.OpeningCash = r.i64(3);
  w.CountedCash = r.i64(4);
  w.Expected = r.i64(5);
  w.Note = r.str(6);
  w.User = r.str(7);
  w.SummaryText = r.str(8);
  if (w.ClosedAt > 0) {
    w.Diff = w.CountedCash - w.Expected;
    readStoredJson(w.SummaryText, [&](JsonIn& in) {
      in.object("v", [&](JsonIn& s) {
        s.get("sales_total", w.TotalSales);
        s.get("received_total", w.Received);
      });
    });
  }
  return w;
}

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

static const std::string kSelectOpen =
    std::string("SELECT ") + kWorkdayCols + " FROM workdays WHERE closed_at=0 ORDER BY id DESC LIMIT 1";

Workday currentWorkday(App& app, Q& q) {
  auto findOpen = [&]() -> std::optional<Workday> {
    try {
      return q.queryRow(kSelectOpen, {}, scanWorkday);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  if (auto w = findOpen()) return *w;
  // Two readers may both find none open. The insert carries its own
  // "none open" check, and SQLite runs a writing statement under its single
  // write lock, so only one of them inserts; both then read the same row.
  int64_t at = app.nowMs();
  try {
    q.exec("INSERT INTO workdays(opened_at) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM workdays WHERE closed_at=0)",
           {at});
  } catch (const std::exception&) {
  }
  if (auto w = findOpen()) return *w;
  Workday w;
  w.OpenedAt = at;
  return w;
}
