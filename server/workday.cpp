/*
 * Keeps cash-register days and their expenses in SQLite and answers the API calls about them. Rows
 * pass through two Table mappings; for days, finishWorkday adds the figures that have no column.
 * Writers find their day through currentWorkday, which opens one if needed, while getWorkday uses
 * openWorkday, which writes nothing. A day counts as open while closed_at is 0, so closing stamps
 * the open row, freezes its summary and only then inserts the next day. The endpoints work on the
 * Q of their Ctx, so they run inside whatever transaction the wrapper opened.
 */
#include "workday.h"

#include <fmt/format.h>

#include "app.h"
#include "bounds.h"
#include "ctx.h"
#include "db.h"
#include "payments.h"
#include "replies.h"
#include "pricing.h"
#include "settings.h"
#include "summary.h"
#include "text.h"

// Derived figures of a closed day: the difference of the count, and the
// totals frozen in its summary.
static void finishWorkday(Workday& w) {
  // An open day has no count yet, so Diff, TotalSales and Received keep their zero defaults.
  if (w.ClosedAt <= 0) return;
  // Negative means cash is missing: 950 counted against 1000 expected gives -50.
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

// Built from kWorkdays during static initialisation, so it must stay below that definition in this
// file. Should several rows be open, the highest id wins.
static const std::string kSelectOpen = kWorkdays.select("WHERE closed_at=0 ORDER BY id DESC LIMIT 1");

// The callback runs only for a found row, so no match leaves the optional empty instead of
// throwing NoRow.
std::optional<Workday> openWorkday(Q& q) {
  std::optional<Workday> out;
  q.query(kSelectOpen, {}, [&](Row& r) { out = kWorkdays.scan(r); });
  return out;
}

Workday currentWorkday(Q& q, int64_t at) {
  try {
    return q.queryRow(kSelectOpen, {}, kWorkdays.scanner());
  } catch (const NoRow&) {
  }
  // Two callers outside a transaction may both find none open. The insert
  // carries its own "none open" check, and SQLite runs a writing statement
  // under its single write lock, so only one of them inserts; both then read
  // the same row.
  q.exec("INSERT INTO workdays(opened_at) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM workdays WHERE closed_at=0)", {at});
  // Read back by query, not by last insert id: the insert adds no row when another caller got in
  // first, and the day wanted is then the other caller's.
  return q.queryRow(kSelectOpen, {}, kWorkdays.scanner());
}

// ---- closing ----

namespace {

const char* kDayNotFound = "روز کاری یافت نشد";
const char* kBadAmounts = "مبالغ نامعتبر است";
const char* kNotOpenDay = "این روز کاری دیگر باز نیست؛ صفحه را تازه کنید";
constexpr size_t kCloseNoteMax = 500;

// Throws NoRow for an unknown id; workdayDetail relies on that for its not-found reply.
Workday workdayByID(Q& q, int64_t id) {
  static const std::string kSql = kWorkdays.select("WHERE id=?");
  return q.queryRow(kSql, {id}, kWorkdays.scanner());
}

// The summary of a day as the API shows it: the frozen text of a closed day
// as it was stored, a live one otherwise.
Json daySummary(Q& q, const Workday& w, const Settings& s, int64_t now) {
  if (w.ClosedAt > 0 && !w.SummaryText.empty()) {
    Json v = parseJsonLenient(w.SummaryText);
    // Stored text that does not parse to an object falls through to a freshly computed summary.
    if (v.is_object()) return v;
  }
  return toJson(summarize(q, w.ID, 0, 0, s, now));
}

}  // namespace

void readClose(JsonIn& in, CloseIn& c) {
  in.get("counted_cash", c.CountedCash);
  in.get("next_opening_cash", c.NextOpeningCash);
  in.get("note", c.Note);
  in.get("workday_id", c.WorkdayID);
  // The upper bound keeps the differences and sums of the day in range.
  for (int64_t v : {c.CountedCash, c.NextOpeningCash}) {
    // Both ends are allowed: 0 and kMaxMoney pass, -1 and kMaxMoney + 1 are refused.
    if (v < 0 || v > kMaxMoney) throw badRequest(kBadAmounts);
  }
}

Closed closeWorkday(Q& q, int64_t now, const CloseIn& in, const std::string& user, const Settings& s) {
  const Workday w = currentWorkday(q, now);
  // Checked before the closing updates. If day 7 was closed and day 8 opened, a repeated request
  // still naming 7 stops here instead of closing 8.
  if (in.WorkdayID > 0 && in.WorkdayID != w.ID) throw apiErr(409, kNotOpenDay);
  // Stamped before summarize runs, so the summary is taken from a day already closed at this
  // instant, and before the insert below, so two days are never open together.
  q.exec("UPDATE workdays SET closed_at=? WHERE id=?", {now, w.ID});
  const Summary sum = summarize(q, w.ID, 0, 0, s, now);
  // The difference is not stored; finishWorkday derives it from these two amounts on every read.
  q.exec("UPDATE workdays SET counted_cash=?, expected_cash=?, note=?, user=?, summary=? WHERE id=?",
         {in.CountedCash, sum.ExpectedCash, trimCut(in.Note, kCloseNoteMax), user, dumpJson(toJson(sum)), w.ID});
  // The same instant ends one day and starts the next, leaving no gap between them.
  const int64_t next =
      q.exec("INSERT INTO workdays(opened_at, opening_cash) VALUES(?,?)", {now, in.NextOpeningCash}).lastInsertId;
  // w still holds the values from before the close. Reading the row again picks up the stored
  // amounts and lets finishWorkday fill in Diff and the totals.
  return Closed{workdayByID(q, w.ID), workdayByID(q, next)};
}

// ---- expenses ----

const Table<Expense> kExpenses("expenses",
                               {
                                   key("id", &Expense::ID),
                                   field("title", &Expense::Title),
                                   field("category", &Expense::Category),
                                   field("amount", &Expense::Amount),
                                   field("method_id", &Expense::MethodID),
                                   field("method_name", &Expense::MethodName),
                                   field("method_type", &Expense::MethodType),
                                   field("note", &Expense::Note),
                                   field("created_at", &Expense::CreatedAt),
                                   field("workday_id", &Expense::WorkdayID),
                                   field("user", &Expense::User),
                                   field("day", &Expense::Day),
                               },
                               {"deleted"});

Json toJson(const Expense& e) {
  return Json{{"id", e.ID},
              {"title", e.Title},
              {"category", e.Category},
              {"amount", e.Amount},
              {"method_id", e.MethodID},
              {"method_name", e.MethodName},
              {"note", e.Note},
              {"created_at", e.CreatedAt},
              {"workday_id", e.WorkdayID},
              {"user", e.User}};
}

// Overwrites WorkdayID, CreatedAt and Day whatever the caller put there, all from the one instant.
// It may open a workday through currentWorkday, so it needs a write transaction.
int64_t insertExpense(Q& q, int64_t at, Expense e) {
  e.WorkdayID = currentWorkday(q, at).ID;
  e.CreatedAt = at;
  e.Day = dayKey(at);
  return kExpenses.insert(q, e);
}

namespace {

constexpr size_t kTitleMax = 100;
constexpr size_t kCategoryMax = 40;
constexpr size_t kExpenseNoteMax = 300;
constexpr int64_t kExpenseListMax = 1000;

}  // namespace

// ---- endpoints ----

Json getWorkday(Ctx& c) {
  // None open only when the file was changed behind the program's back: an
  // empty day, opened by the next write that needs one.
  const Workday w = openWorkday(c.q).value_or(Workday{});
  // Paused sessions count as active here.
  const int64_t active = c.q.queryInt("SELECT COUNT(*) FROM sessions WHERE status IN ('active','paused')");
  return H({{"workday", toJson(w)},
            {"summary", toJson(summarize(c.q, w.ID, 0, 0, c.settings(), c.now))},
            {"active_sessions", active}});
}

Json closeWorkdayRoute(Ctx& c) {
  CloseIn in;
  readJSON(c.req, [&](JsonIn& j) { readClose(j, in); });
  const Closed done = closeWorkday(c.q, c.now, in, c.userName(), c.settings());
  const Workday& w = done.Day;
  c.log("workday_close", fmt::format("بستن روز کاری #{} — فروش {}، دریافتی {}، صندوق شمارش\u200cشده {} (انتظار {})",
                                     w.ID, w.TotalSales, w.Received, w.CountedCash, w.Expected));
  // The hooks run inside the handler, before runRequest commits, so one that throws keeps the
  // close from being committed.
  for (const auto& hook : c.app.onDayClosed) hook(c);
  return H({{"closed", toJson(w)}, {"next", toJson(done.Next)}, {"summary", parseJsonLenient(w.SummaryText)}});
}

Json listWorkdays(Ctx& c) {
  static const std::string kSql = kWorkdays.select("WHERE closed_at>0 ORDER BY id DESC LIMIT ? OFFSET ?");
  const int64_t limit = qLimit(c.req, 60), offset = qOffset(c.req);
  return H({{"items", toJsonList(c.q.queryList(kSql, {limit, offset}, kWorkdays.scanner()))}});
}

Json workdayDetail(Ctx& c) {
  const int64_t id = pathID(c.req, "id");
  const Workday w = orNotFound(kDayNotFound, [&] { return workdayByID(c.q, id); });
  return H({{"workday", toJson(w)}, {"summary", daySummary(c.q, w, c.settings(), c.now)}});
}

Json getExpenses(Ctx& c) {
  // Each added condition pushes its value at once, keeping args in placeholder order. With
  // from=100, to=200 and category "rent" the text ends in created_at>=? AND created_at<=? AND
  // category=?, and args holds 100, 200, "rent".
  std::string where = " WHERE deleted=0";
  Args args;
  // A workday id takes precedence: from and to are then ignored. Zero or a negative id falls back
  // to the time range, whose ends are both inclusive and optional.
  if (int64_t day = qInt(c.req, "workday_id", 0); day >= 1) {
    where += " AND workday_id=?";
    args.push_back(day);
  } else {
    if (int64_t from = qInt(c.req, "from", 0); from > 0) {
      where += " AND created_at>=?";
      args.push_back(from);
    }
    if (int64_t to = qInt(c.req, "to", 0); to > 0) {
      where += " AND created_at<=?";
      args.push_back(to);
    }
  }
  if (std::string cat = trimSpace(c.req.queryParam("category").value_or("")); !cat.empty()) {
    where += " AND category=?";
    args.push_back(cat);
  }
  const std::vector<Expense> list =
      c.q.queryList(kExpenses.select(where + " ORDER BY id DESC LIMIT " + std::to_string(kExpenseListMax)), args,
                    kExpenses.scanner());
  // The total covers the whole filter, not only the rows listed.
  const int64_t total = c.q.queryInt("SELECT COALESCE(SUM(amount),0) FROM expenses" + where, args);
  // When more than kExpenseListMax rows match, total exceeds what the listed items add up to. With
  // no match, COALESCE turns SQL's NULL sum into 0.
  return H({{"items", toJsonList(list)}, {"total", total}});
}

Json createExpense(Ctx& c) {
  Expense e;
  readJSON(c.req, [&](JsonIn& in) {
    in.get("title", e.Title);
    in.get("category", e.Category);
    in.get("amount", e.Amount);
    in.get("method_id", e.MethodID);
    in.get("note", e.Note);
  });
  e.Title = trimCut(e.Title, kTitleMax);
  e.Category = trimCut(e.Category, kCategoryMax);
  // The category stands in for a missing title: an empty title with category "Rent" is stored as
  // "Rent". Only when both are empty is the request refused.
  if (e.Title.empty()) e.Title = e.Category;
  if (e.Title.empty()) throw badRequest("عنوان هزینه را وارد کنید");
  if (e.Amount <= 0) throw badRequest("مبلغ هزینه را وارد کنید");
  if (e.Amount > kMaxRequestMoney) throw badRequest("مبلغ هزینه نامعتبر است");
  // The name and type are copied into the expense next to the id, so the row keeps them as they
  // were when it was recorded.
  const PaymentMethod m = resolveMethod(e.MethodID, false, c.settings());
  e.MethodID = m.ID;
  e.MethodName = m.Name;
  e.MethodType = m.Type;
  e.Note = trimCut(e.Note, kExpenseNoteMax);
  e.User = c.userName();
  const int64_t id = insertExpense(c.q, c.now, e);
  c.log("expense", fmt::format("ثبت هزینه «{}» مبلغ {}", e.Title, e.Amount));
  return H({{"id", id}});
}

// The row stays in the table and is only flagged; getExpenses leaves flagged rows out of both its
// list and its total. The null result is sent by runRequest as {"ok": true}.
Json deleteExpense(Ctx& c) {
  const int64_t id = pathID(c.req, "id");
  c.q.exec("UPDATE expenses SET deleted=1 WHERE id=?", {id});
  c.log("expense", withInt("حذف هزینه #%d", id));
  return nullptr;
}
