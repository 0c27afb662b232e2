// Bills: records, paying a bill, checkout, the archive and voids.
#include "bills.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "bounds.h"
#include "catalog.h"
#include "ctx.h"
#include "customers.h"
#include "db.h"
#include "replies.h"
#include "text.h"
#include "workday.h"

namespace {

const char* const kBillNotFound = "فاکتور یافت نشد";
// Longer notes are cut to this length by insertBill, not refused, so a long note cannot fail a
// checkout. kVoidReasonMax does the same for the reason in voidBill.
constexpr size_t kBillNoteMax = 300;
constexpr size_t kVoidReasonMax = 200;

// Due has no column and is worked out from the row: a total of 500 with 200 paid and 100 on credit
// gives 200. A void row keeps its total, paid and credit, so without the status test it would
// still show money owed.
void finishBill(Bill& b) {
  b.Due = b.Status == "void" ? 0 : b.Total - b.Paid - b.Credit;
}

// Counterpart of linesText: turns the stored lines column back into typed lines, so loadBill shows
// the lines as they were priced at the time instead of pricing them again.
std::vector<Line> parseLines(const std::string& text) {
  std::vector<Line> out;
  readStoredJson(text, [&](JsonIn& in) { in.list("v", out, readLine); });
  return out;
}

std::string linesText(const std::vector<Line>& lines) { return dumpJson(toJsonList(lines)); }

}  // namespace

// ---- records ----

// Bills are written once by insertBill; afterwards only paid, credit, status
// and the void columns change, each by its own statement.
const Table<Bill> kBills("bills",
                         {
                             key("id", &Bill::ID),
                             field("type", &Bill::Type),
                             field("session_id", &Bill::SessionID),
                             field("station_id", &Bill::StationID),
                             field("station_name", &Bill::StationName),
                             field("customer_id", &Bill::CustomerID),
                             field("started_at", &Bill::StartedAt),
                             field("ended_at", &Bill::EndedAt),
                             field("played_seconds", &Bill::PlayedSeconds),
                             field("billed_minutes", &Bill::BilledMinutes),
                             field("game_exact", &Bill::GameExact),
                             field("game_amount", &Bill::GameAmount),
                             field("buffet_amount", &Bill::BuffetAmount),
                             field("service_amount", &Bill::ServiceAmount),
                             field("buffet_cost", &Bill::BuffetCost),
                             field("discount", &Bill::Discount),
                             field("round_adjust", &Bill::RoundAdjust),
                             field("rounding", &Bill::Rounding),
                             field("total", &Bill::Total),
                             field("paid", &Bill::Paid),
                             field("credit", &Bill::Credit),
                             field("status", &Bill::Status),
                             field("note", &Bill::Note),
                             field("user", &Bill::User),
                             field("created_at", &Bill::CreatedAt),
                             field("workday_id", &Bill::WorkdayID),
                             field("void_reason", &Bill::VoidReason),
                             field("lines", &Bill::LinesText),
                         },
                         {"voided_at", "day"}, finishBill);

Json toJson(const Bill& b) {
  Json j = Json::object();
  j["id"] = b.ID;
  // The bill number is the id itself, which is why the archive's number search compares against
  // b.id.
  j["number"] = b.ID;
  j["type"] = b.Type;
  j["session_id"] = b.SessionID;
  j["station_id"] = b.StationID;
  j["station_name"] = b.StationName;
  j["customer"] = b.Customer.is_null() ? Json(nullptr) : b.Customer;
  j["started_at"] = b.StartedAt;
  j["ended_at"] = b.EndedAt;
  j["played_seconds"] = b.PlayedSeconds;
  j["billed_minutes"] = b.BilledMinutes;
  j["game_exact"] = b.GameExact;
  j["game_amount"] = b.GameAmount;
  j["buffet_amount"] = b.BuffetAmount;
  j["service_amount"] = b.ServiceAmount;
  j["discount"] = b.Discount;
  j["round_adjust"] = b.RoundAdjust;
  j["rounding"] = b.Rounding;
  j["total"] = b.Total;
  j["paid"] = b.Paid;
  j["credit"] = b.Credit;
  j["due"] = b.Due;
  j["status"] = b.Status;
  j["note"] = b.Note;
  j["user"] = b.User;
  j["created_at"] = b.CreatedAt;
  j["workday_id"] = b.WorkdayID;
  j["void_reason"] = b.VoidReason;
  // Rows from queryBills carry none of these four lists, so a client has to read a missing key as
  // "empty or not loaded".
  if (!b.Items.empty()) j["items"] = toJsonList(b.Items);
  if (!b.Lines.empty()) j["lines"] = toJsonList(b.Lines);
  if (!b.Payments.empty()) j["payments"] = toJsonList(b.Payments);
  if (!b.Refunds.empty()) j["refunds"] = toJsonList(b.Refunds);
  return j;
}

// One body serves two endpoints. checkoutSession uses all the fields, while payBill passes on only
// payments and credit, so an end time, discount or note sent there changes nothing.
void readSettle(JsonIn& in, SettleIn& s) {
  in.get("end_at", s.EndAt);
  in.get("manual_discount", s.ManualDiscount);
  in.list("payments", s.Payments, readPayIn);
  in.get("credit", s.Credit);
  in.get("note", s.Note);
}

// The bill row is read first, so a missing id ends in the 404 before the other reads. The SQL
// texts are static and built once, on the first call.
Bill loadBill(Q& q, int64_t id) {
  static const std::string kSql = kBills.select("WHERE id=?");
  static const std::string kLines = kItems.select("WHERE bill_id=? ORDER BY id");
  // The kind test keeps refund rows out of Payments. On a void bill, money taken on an earlier
  // workday keeps void=0, so it is listed here while its counter-entry appears under Refunds.
  static const std::string kPays = kPayments.select("WHERE bill_id=? AND kind='bill' AND void=0 ORDER BY id");
  static const std::string kRefunds = kPayments.select("WHERE bill_id=? AND kind='refund' ORDER BY id");
  Bill b = orNotFound(kBillNotFound, [&] { return q.queryRow(kSql, {id}, kBills.scanner()); });
  b.Customer = customerLite(q, b.CustomerID);
  b.Items = q.queryList(kLines, {id}, kItems.scanner());
  b.Lines = parseLines(b.LinesText);
  b.Payments = q.queryList(kPays, {id}, kPayments.scanner());
  if (b.Status == "void") b.Refunds = q.queryList(kRefunds, {id}, kPayments.scanner());
  return b;
}

// The where text must name its columns through the alias b, because it is placed inside the inner
// SELECT. The outer ORDER BY is needed as well: an IN list gives its rows no order.
std::vector<Bill> queryBills(Q& q, const std::string& where, Args args, int64_t limit, int64_t offset) {
  // Limit and offset go last because their placeholders follow those of the where clause. args is
  // a by-value copy, so the caller's list does not grow.
  args.push_back(limit);
  args.push_back(offset);
  // The page is chosen by id alone (from an index where the filter allows),
  // so only its own rows are read whole, never every match sorted.
  std::vector<Bill> out = q.queryList(
      kBills.select("WHERE id IN (SELECT b.id FROM bills b" + where + " ORDER BY b.id DESC LIMIT ? OFFSET ?) ORDER BY id DESC"),
      args, kBills.scanner());
  // The small customer object, read once per customer whatever its flag.
  std::map<int64_t, Json> customers;
  for (auto& b : out) {
    // A bill without a customer keeps a null Customer, which toJson sends as null.
    if (b.CustomerID <= 0) continue;
    auto it = customers.find(b.CustomerID);
    if (it == customers.end()) {
      Json c = Json::object();
      // The object starts with the id and empty texts, so a bill whose customer row is gone still
      // names the id. The map makes 200 bills of 3 customers cost 3 lookups.
      c["id"] = b.CustomerID;
      c["name"] = "";
      c["phone"] = "";
      q.query("SELECT name, phone FROM customers WHERE id=?", {b.CustomerID}, [&](Row& r) {
        c["name"] = r.str(0);
        c["phone"] = r.str(1);
      });
      it = customers.emplace(b.CustomerID, std::move(c)).first;
    }
    b.Customer = it->second;
  }
  return out;
}

// A bill keeps its own copy of the amounts it was priced at (a free game
// has no exact amount to keep).
// The manual discount a request may ask for; the engine clamps what is
// below 0.
void checkManualDiscount(int64_t d) {
  // The limit itself passes; only a larger discount is refused.
  if (d > kMaxRequestMoney) throw badRequest("مبلغ تخفیف نامعتبر است");
}

// Fills the priced part of a new bill only. Paid, credit and status are left to insertBill and
// applyPayments. The lines copied here are what insertBill stores, so this has to run before it.
void takeAmounts(Bill& b, const Quote& qt) {
  b.PlayedSeconds = qt.PlayedSeconds;
  b.BilledMinutes = qt.BilledMinutes;
  b.GameExact = qt.Free ? 0 : qt.GameExact;
  b.GameAmount = qt.GameAmount;
  b.BuffetAmount = qt.BuffetAmount;
  b.ServiceAmount = qt.ServiceAmount;
  b.BuffetCost = qt.BuffetCost;
  b.Discount = qt.Discount;
  b.RoundAdjust = qt.RoundAdjust;
  b.Rounding = qt.Rounding;
  b.Total = qt.Total;
  b.Lines = qt.Lines;
}

// Works on a copy, so the caller's bill does not receive the id, status or cut note; callers that
// need them reload with loadBill.
int64_t insertBill(Q& q, int64_t now, const Bill& in, const std::string& user) {
  Bill b = in;
  b.CreatedAt = now;
  b.WorkdayID = currentWorkday(q, now).ID;
  b.Note = trimCut(b.Note, kBillNoteMax);
  b.LinesText = linesText(b.Lines);
  // Whatever the caller put in paid and credit is dropped: applyPayments adds to these two
  // columns, so they must start from zero to match the payment and ledger rows.
  b.Paid = 0;
  b.Credit = 0;
  // A bill discounted down to 0 has nothing to collect and starts as "paid"; a later applyPayments
  // with no payments leaves it so.
  b.Status = b.Total > 0 ? "open" : "paid";
  b.User = user;
  b.VoidReason = "";
  // The customer's statistics follow by trigger (bills_stats_insert); the
  // priced lines are written here as rows for the reports, from the same
  // typed lines as the text, and never change afterwards.
  const int64_t id = kBills.insert(q, b, {{"day", dayKey(now)}});
  // pos counts from 0 in the order of the quote, so the rows can be put back in the same order as
  // the stored text.
  for (size_t k = 0; k < b.Lines.size(); ++k) {
    const Line& l = b.Lines[k];
    q.exec("INSERT INTO bill_lines(bill_id,pos,plan_label,seconds,amount,started_at,ended_at) VALUES(?,?,?,?,?,?,?)",
           {id, static_cast<int64_t>(k), l.PlanLabel, l.Seconds, l.Amount, l.StartedAt, l.EndedAt});
  }
  return id;
}

// ---- payments ----

void applyPayments(Q& q, int64_t now, int64_t billID, const std::vector<PayIn>& payments, int64_t credit,
                   const std::string& user, const Settings& s) {
  // Only the columns the checks need are read, and from the table, so the bill must already be
  // inserted. Some checks below run after rows have been written; a throw there relies on the
  // caller's transaction to take those rows back.
  struct Head {
    int64_t total, paid, credit, customer;
    std::string status;
  };
  // A missing bill is the wrapper's 404 "مورد یافت نشد".
  const Head h = q.queryRow("SELECT total, paid, credit, customer_id, status FROM bills WHERE id=?", {billID},
                            [](Row& r) { return Head{r.i64(0), r.i64(1), r.i64(2), r.i64(3), r.str(4)}; });
  if (h.status == "void") throw badRequest("این فاکتور باطل شده است");
  // Amounts are bounded so that no sum of them can wrap past the
  // overpayment check below.
  if (credit < 0 || credit > kMaxRequestMoney) throw badRequest("مبلغ نسیه نامعتبر است");
  int64_t sum = 0;
  for (const auto& p : payments) {
    // Zero is accepted here and skipped when rows are written, so an empty payment field in a
    // request does no harm.
    if (p.Amount < 0 || p.Amount > kMaxRequestMoney) throw badRequest("مبلغ پرداخت نامعتبر است");
    auto next = checkedAdd(sum, p.Amount);
    if (!next) throw badRequest("مبلغ پرداخت نامعتبر است");
    sum = *next;
  }
  // What is still open before this request. With a total of 1000, 300 paid and 200 on credit it is
  // 500, so payments of 400 plus a credit of 150 make 550 and are refused.
  const int64_t before = h.total - h.paid - h.credit;
  const auto asked = checkedAdd(sum, credit);
  if (!asked || *asked > before) {
    throw badRequest(fmt::format("مجموع پرداخت ({}) از مبلغ قابل پرداخت ({}) بیشتر است",
                                 asked ? *asked : sum, before));
  }
  // A deleted customer's wallet and debt appear in no list: nothing may move
  // them any more.
  const bool live = customerLive(q, h.customer);
  // Credit needs a customer to owe it. The missing customer is tested before the deleted one, so
  // each case gets its own message.
  if (credit > 0) {
    if (!s.Payment.AllowCredit) throw badRequest("ثبت نسیه در تنظیمات غیرفعال است");
    if (h.customer <= 0) throw badRequest("برای ثبت نسیه، مشتری (شماره موبایل) را مشخص کنید");
    if (!live) throw badRequest(kCustomerNotFound);
  }
  const int64_t workday = currentWorkday(q, now).ID;
  // The wallet is read once and lowered in the loop, so payments in one request cannot spend the
  // same money twice. With 100 in the wallet, a first payment of 60 leaves 40 and a second of 60
  // is refused.
  int64_t balance = 0;
  if (h.customer > 0) {
    q.query("SELECT wallet FROM customers WHERE id=?", {h.customer}, [&](Row& r) { balance = r.i64(0); });
  }
  for (const auto& p : payments) {
    // Skipped before the method is resolved, so a zero amount leaves no row and its method id is
    // not looked at.
    if (p.Amount == 0) continue;
    const PaymentMethod m = resolveMethod(p.MethodID, true, s);
    const bool wallet = m.ID == "wallet";
    if (wallet) {
      if (!s.Payment.AllowWallet) throw badRequest("پرداخت از کیف پول در تنظیمات غیرفعال است");
      if (h.customer <= 0) throw badRequest("برای پرداخت از کیف پول، مشتری را مشخص کنید");
      if (!live) throw badRequest(kCustomerNotFound);
      if (balance < p.Amount) throw badRequest("موجودی کیف پول مشتری کافی نیست");
      balance -= p.Amount;
    }
    insertPayment(q, now, "bill", billID, h.customer, p.Amount, workday, m, "", user);
    // A wallet payment needs both records: the payment row settles the bill, and the negative
    // ledger entry takes the money from the customer.
    if (wallet) {
      addLedger(q, {.CustomerID = h.customer,
                    .Account = "wallet",
                    .Amount = -p.Amount,
                    .RefType = "bill",
                    .RefID = billID,
                    .Note = withInt("پرداخت فاکتور #%d", billID),
                    .CreatedAt = now,
                    .User = user});
    }
  }
  // A positive amount on the debt account raises what the customer owes; voidBill later enters the
  // opposite sign.
  if (credit > 0) {
    addLedger(q, {.CustomerID = h.customer,
                  .Account = "debt",
                  .Amount = credit,
                  .RefType = "bill",
                  .RefID = billID,
                  .Note = withInt("نسیه فاکتور #%d", billID),
                  .CreatedAt = now,
                  .User = user});
  }
  const int64_t newPaid = h.paid + sum;
  const int64_t newCredit = h.credit + credit;
  const int64_t remaining = h.total - newPaid - newCredit;
  std::string status;
  // Once nothing remains, any credit on the bill, old or new, makes it "credit": 700 paid and 300
  // on credit against 1000 is not "paid". While something remains it is "open", even if part is on
  // credit.
  if (remaining <= 0) {
    status = newCredit > 0 ? "credit" : "paid";
  } else if (s.Payment.AllowUnpaid) {
    status = "open";
  } else {
    // The payment and ledger rows are already written at this point, so the exception must reach
    // the caller's transaction for them to be undone.
    throw badRequest(withInt("مبلغ فاکتور به طور کامل پرداخت نشده است (%d باقی مانده)", remaining));
  }
  q.exec("UPDATE bills SET paid=?, credit=?, status=? WHERE id=?", {newPaid, newCredit, status, billID});
}

// ---- checkout ----

int64_t checkoutSession(Q& q, int64_t now, int64_t sessionID, const SettleIn& in, const std::string& user,
                        const Settings& set) {
  checkManualDiscount(in.ManualDiscount);
  // A requested end counts only when it is positive and not in the future; otherwise the session
  // ends now.
  int64_t end = in.EndAt > 0 && in.EndAt <= now ? in.EndAt : now;
  // The load also prices the session up to end with this discount, so the end has to be settled
  // first.
  Session s = loadSession(q, sessionID, end, in.ManualDiscount, set.Billing);
  if (!isRunning(s.Status)) throw badRequest("این بازی قبلاً تسویه شده است");
  // A line an older build stored out of range is not billed: its amounts
  // would be held at the limit, not what was sold. It can be lowered or
  // removed first.
  checkItemBounds(s.Items);
  // An end before the last segment began would give that segment a negative length. With segments
  // from 10:00 and 11:00, a requested 10:30 falls back to now. The session is loaded again because
  // its quote was worked out for the old end.
  if (!s.Segments.empty() && end < s.Segments.back().StartedAt) {
    end = now;
    s = loadSession(q, sessionID, end, in.ManualDiscount, set.Billing);
  }
  std::string stationName;
  try {
    stationName = getStation(q, s.StationID).Name;
  } catch (const NoRow&) {
    // A deleted station leaves the name empty.
  }
  // Taken only after the possible reload above, so the bill gets the amounts that belong to the
  // final end.
  const Quote& qt = s.Quote;
  Bill b;
  b.Type = "session";
  b.SessionID = s.ID;
  b.StationID = s.StationID;
  b.StationName = stationName;
  b.CustomerID = s.CustomerID;
  b.StartedAt = s.StartedAt;
  b.EndedAt = end;
  takeAmounts(b, qt);
  b.Note = in.Note;
  // The bill goes in first because the items, the session and the payments below all refer to its
  // id.
  const int64_t billID = insertBill(q, now, b, user);
  closeOpenSegment(q, s.ID, end);
  // bill_id=0 picks the lines not yet on a bill. This precedes moveSold, which is given only the
  // bill id to find what was sold.
  q.exec("UPDATE items SET bill_id=? WHERE session_id=? AND bill_id=0", {billID, s.ID});
  moveSold(q, billID, +1);
  q.exec("UPDATE sessions SET status='closed', ended_at=?, bill_id=? WHERE id=?", {end, billID, s.ID});
  // Comes last, on a bill row that exists. A refusal here, such as an unpaid rest the settings do
  // not allow, undoes the bill and the closed session with the caller's transaction.
  applyPayments(q, now, billID, in.Payments, in.Credit, user, set);
  return billID;
}

// ---- archive ----

std::string billFilter(Q& q, const BillQuery& bq, Args& args) {
  // The always-true start lets each condition be added with AND. Placeholders are matched by
  // position, so each condition must push its arguments in the order its text names them.
  std::string w = " WHERE 1=1";
  // Zero or less means no bound. Both ends are inclusive, so a bill made exactly at From or To is
  // found.
  if (bq.From > 0) {
    w += " AND b.created_at>=?";
    args.push_back(bq.From);
  }
  if (bq.To > 0) {
    w += " AND b.created_at<=?";
    args.push_back(bq.To);
  }
  if (bq.WorkdayID > 0) {
    w += " AND b.workday_id=?";
    args.push_back(bq.WorkdayID);
  }
  if (bq.CustomerID > 0) {
    w += " AND b.customer_id=?";
    args.push_back(bq.CustomerID);
  }
  if (!bq.Status.empty() && bq.Status != "all") {
    w += " AND b.status=?";
    args.push_back(bq.Status);
  }
  if (!bq.Type.empty()) {
    w += " AND b.type=?";
    args.push_back(bq.Type);
  }
  if (!bq.Text.empty()) {
    const std::string like = likeContains(bq.Text);
    // The bill number as typed: "12" finds bill 12, "012" or "۱۲" do not.
    int64_t number = -1;
    // Comparing the number printed back with the text is what rejects "012". Otherwise -1 stays
    // bound, so the id test finds no bill while the other tests still apply.
    if (auto n = parseInt64(bq.Text); n && *n > 0 && std::to_string(*n) == bq.Text) number = *n;
    // Customers by name, or by phone when the text holds digits, deleted
    // ones too: found once here and bound as a JSON list, so the page and
    // its totals do not both scan every customer.
    const std::string phone = normPhone(bq.Text);
    Json ids = Json::array();
    // Without digits the phone test is left out altogether, since a "contains" pattern around an
    // empty text would match every phone.
    q.query(phone.empty() ? "SELECT id FROM customers WHERE name LIKE ? ESCAPE '\\' ORDER BY id"
                          : "SELECT id FROM customers WHERE name LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\' "
                            "ORDER BY id",
            phone.empty() ? Args{like} : Args{like, likeContains(phone)}, [&](Row& r) { ids.push_back(r.i64(0)); });
    w += " AND (b.station_name LIKE ? ESCAPE '\\' OR b.id=? OR b.note LIKE ? ESCAPE '\\' OR b.customer_id IN "
         "(SELECT value FROM json_each(?)))";
    args.push_back(like);
    args.push_back(number);
    args.push_back(like);
    // However many customers match, they take one placeholder, which json_each unfolds into rows.
    // No match gives "[]", and that condition then finds nothing.
    args.push_back(ids.dump());
  }
  return w;
}

// Count and sum cover all matches, not just the page. Void bills are counted but add no money:
// bills of 100 and 200 and a void one of 300 give a count of 3 and a sum of 300.
BillPage listBills(Q& q, const BillQuery& bq) {
  Args args;
  const std::string where = billFilter(q, bq, args);
  BillPage page;
  q.query("SELECT COUNT(*), COALESCE(SUM(CASE WHEN b.status<>'void' THEN b.total ELSE 0 END),0) FROM bills b" + where,
          args, [&](Row& r) {
            page.TotalCount = r.i64(0);
            page.SumTotal = r.i64(1);
          });
  // A limit of 5000 becomes 1000 and one of 0 becomes 1. A negative offset starts at the first
  // row.
  page.Items = queryBills(q, where, args, std::clamp<int64_t>(bq.Limit, 1, 1000), std::max<int64_t>(bq.Offset, 0));
  return page;
}

// ---- voiding ----

void voidBill(Q& q, int64_t now, int64_t id, const std::string& reason, const std::string& user) {
  // The loaded bill supplies the live payments and items reversed below. Refusing a bill that is
  // already void keeps money and stock from going back twice.
  const Bill b = loadBill(q, id);
  if (b.Status == "void") throw badRequest("این فاکتور قبلاً باطل شده است");
  const int64_t workday = currentWorkday(q, now).ID;
  const bool live = customerLive(q, b.CustomerID);
  // Throwing here stops the whole void, so a bill that owes money back to a deleted customer's
  // wallet keeps its status.
  auto toWallet = [&](int64_t amount, const std::string& note) {
    if (!live) throw badRequest("مشتری این فاکتور حذف شده است؛ بازگشت مبلغ به کیف پول ممکن نیست");
    addLedger(q, {.CustomerID = b.CustomerID,
                  .Account = "wallet",
                  .Amount = amount,
                  .RefType = "void",
                  .RefID = id,
                  .Note = note,
                  .CreatedAt = now,
                  .User = user});
  };
  if (b.CustomerID > 0) {
    for (const auto& p : b.Payments) {
      if (p.MethodID == "wallet") toWallet(p.Amount, withInt("برگشت پرداخت فاکتور باطلشده #%d", id));
    }
  }
  // Till money taken on the open day leaves its totals as if never taken.
  // Money a closed day took stays in that day's frozen figures: it goes back
  // from today's drawer as a refund row, one per payment, through the same
  // method, so today's expected cash and method rows fall by what left.
  for (const auto& p : b.Payments) {
    // Wallet money went back above, and today's till money is only flagged below. With cash of 300
    // from yesterday and 200 from today, one refund row of -300 is written and the 200 is marked
    // void.
    if (p.MethodID == "wallet" || p.WorkdayID == workday) continue;
    // The copy keeps the payment method and the link to the bill; the cleared id makes it a new
    // row, and the fields of the day, time and user become those of the void.
    Payment r = p;
    r.ID = 0;
    r.Kind = kRefundKind;
    r.CustomerID = b.CustomerID;
    r.Amount = -p.Amount;
    r.Note = "";
    r.Void = false;
    r.WorkdayID = workday;
    r.Day = dayKey(now);
    r.CreatedAt = now;
    r.User = user;
    kPayments.insert(q, r);
  }
  // The kind test matters: the refund rows just written carry today's workday and would otherwise
  // be voided at once. Till payments of earlier workdays are left as they are.
  q.exec("UPDATE payments SET void=1 WHERE bill_id=? AND kind='bill' AND (method_id='wallet' OR workday_id=?)",
         {id, workday});
  if (b.Credit > 0 && b.CustomerID > 0) {
    const int64_t debt = q.queryInt("SELECT debt FROM customers WHERE id=?", {b.CustomerID});
    // The customer may have paid off part of the debt since. With a credit of 500 and a debt now
    // at 200, 200 is removed and the other 300, already paid, goes to the wallet. The floor of 0
    // keeps a negative debt from turning the removal into new debt.
    const int64_t removed = std::max<int64_t>(0, std::min(debt, b.Credit));
    addLedger(q, {.CustomerID = b.CustomerID,
                  .Account = "debt",
                  .Amount = -removed,
                  .RefType = "void",
                  .RefID = id,
                  .Note = withInt("حذف نسیه فاکتور باطلشده #%d", id),
                  .CreatedAt = now,
                  .User = user});
    if (const int64_t settled = b.Credit - removed; settled > 0) {
      toWallet(settled, withInt("بازگشت مبلغ تسویهشده فاکتور باطلشده #%d به کیف پول", id));
    }
  }
  for (const auto& i : b.Items) returnItemStock(q, now, i.ID, kAllTaken, "void", user);
  // Reverses the +1 that checkoutSession gave for the same bill.
  moveSold(q, id, -1);
  // Total, paid and credit stay as a record of what the bill was. The status alone makes
  // finishBill report 0 due and listBills leave it out of the sum.
  q.exec("UPDATE bills SET status='void', void_reason=?, voided_at=? WHERE id=?",
         {trimCut(reason, kVoidReasonMax), now, id});
}

// ---- endpoints ----

Json checkout(Ctx& c) {
  const int64_t id = pathID(c.req, "id");
  SettleIn in;
  readJSON(c.req, [&](JsonIn& j) { readSettle(j, in); });
  const int64_t billID = checkoutSession(c.q, c.now, id, in, c.userName(), c.settings());
  // Read back after the payments, so the reply shows the paid amount, status and payment rows they
  // produced.
  Bill b = loadBill(c.q, billID);
  c.log("checkout", fmt::format("تسویه {} — فاکتور #{} مبلغ {}", b.StationName, b.ID, b.Total));
  return H({{"bill", toJson(b)}});
}

Json payBill(Ctx& c) {
  const int64_t id = pathID(c.req, "id");
  SettleIn in;
  readJSON(c.req, [&](JsonIn& j) { readSettle(j, in); });
  // Paying the rest of a bill may always leave some of it open.
  Settings s = c.settings();
  // Changed on a local copy, so checkout keeps following the saved setting.
  s.Payment.AllowUnpaid = true;
  applyPayments(c.q, c.now, id, in.Payments, in.Credit, c.userName(), s);
  c.log("bill_pay", withInt("پرداخت مانده فاکتور #%d", id));
  return H({{"bill", toJson(loadBill(c.q, id))}});
}

Json getBills(Ctx& c) {
  BillQuery bq;
  // The defaults of 0 and empty text are the values billFilter takes as "no condition".
  bq.From = qInt(c.req, "from", 0);
  bq.To = qInt(c.req, "to", 0);
  bq.WorkdayID = qInt(c.req, "workday_id", 0);
  bq.CustomerID = qInt(c.req, "customer_id", 0);
  bq.Status = c.req.queryParam("status").value_or("");
  bq.Type = c.req.queryParam("type").value_or("");
  // Trimming matters for the number search, which needs the text to equal the printed number: "12
  // " would not find bill 12.
  bq.Text = trimSpace(c.req.queryParam("q").value_or(""));
  bq.Limit = qLimit(c.req, 200);
  bq.Offset = qOffset(c.req);
  BillPage page = listBills(c.q, bq);
  return H({{"items", toJsonList(page.Items)}, {"total_count", page.TotalCount}, {"sum_total", page.SumTotal}});
}

Json getBill(Ctx& c) { return H({{"bill", toJson(loadBill(c.q, pathID(c.req, "id")))}}); }

Json voidBillRoute(Ctx& c) {
  const int64_t id = pathID(c.req, "id");
  std::string reason;
  readJSON(c.req, [&](JsonIn& in) { in.get("reason", reason); });
  voidBill(c.q, c.now, id, reason, c.userName());
  // Reloaded for the reply, so it shows the void status and refund rows. The logged total is still
  // the original one, and the logged reason is the full text, while the bill holds it cut.
  Bill b = loadBill(c.q, id);
  c.log("bill_void", fmt::format("ابطال فاکتور #{} مبلغ {} — دلیل: {}", id, b.Total, reason));
  return H({{"bill", toJson(b)}});
}

Json customerDetail(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  // The customer is looked up first, so an unknown id gives a 404 instead of empty lists. The
  // ledger is asked for with a limit of 500 entries.
  Customer cu = orNotFound(kCustomerNotFound, [&] { return getCustomer(c.q, id); });
  // The 200 newest bills, void ones included.
  Json bills = toJsonList(queryBills(c.q, " WHERE b.customer_id=?", {id}, 200, 0));
  return H({{"customer", toJson(cu)}, {"bills", bills}, {"ledger", toJsonList(customerLedger(c.q, id, 500))}});
}
