// Bills: the permanent money record of a settled session or a counter sale,
// checkout, paying a bill (its payments, credit and wallet moves), the bill
// archive and voiding.
//
//   int64_t id = insertBill(q, now, bill, user);          // status open or paid
//   applyPayments(q, now, id, payments, credit, user, settings);   // 400 apiErr
//   Bill b = loadBill(q, id);                               // 404 apiErr
//
// Every operation takes Q and runs inside the caller's transaction, so a
// refusal anywhere (a payment check, a ledger move) leaves no row behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payments.h"
#include "pricing.h"
#include "record.h"
#include "json.h"
#include "sessions.h"
#include "settings.h"
#include "summary.h"

class Ctx;

struct Bill {
  int64_t ID = 0;
  std::string Type;  // session or direct
  int64_t SessionID = 0;
  int64_t StationID = 0;
  std::string StationName;
  int64_t CustomerID = 0;
  Json Customer;  // customerLite (loadBill) or {id,name,phone} (queryBills); null when none
  int64_t StartedAt = 0;
  int64_t EndedAt = 0;
  int64_t PlayedSeconds = 0;
  double BilledMinutes = 0;
  int64_t GameExact = 0;
  int64_t GameAmount = 0;
  int64_t BuffetAmount = 0;
  int64_t ServiceAmount = 0;
  int64_t BuffetCost = 0;  // not in JSON
  int64_t Discount = 0;
  int64_t RoundAdjust = 0;
  int64_t Rounding = 0;
  int64_t Total = 0;
  int64_t Paid = 0;
  int64_t Credit = 0;
  int64_t Due = 0;  // derived: Total − Paid − Credit, 0 once void
  std::string Status;  // open, paid, credit, void
  std::string Note;
  std::string User;
  int64_t CreatedAt = 0;
  int64_t WorkdayID = 0;
  std::string VoidReason;
  std::vector<Item> Items;       // loadBill only; omitted from JSON when empty
  std::vector<Line> Lines;       // loadBill only; omitted when empty
  std::vector<Payment> Payments; // live payments, loadBill only; omitted when empty
  std::vector<Payment> Refunds;  // refund rows of a void bill, loadBill only; omitted when empty
  std::string LinesText;         // the stored lines column
};

// The bills table; `voided_at` and `day` are written by their own paths.
extern const Table<Bill> kBills;
Json toJson(const Bill& b);

// The body of checkout and of paying a bill later.
struct SettleIn {
  int64_t EndAt = 0;
  int64_t ManualDiscount = 0;
  std::vector<PayIn> Payments;
  int64_t Credit = 0;
  std::string Note;
};
void readSettle(JsonIn& in, SettleIn& s);

// ---- records ----

// The bill with its customer summary, items, lines and live payments; a
// missing bill is the 404 "فاکتور یافت نشد".
Bill loadBill(Q& q, int64_t id);
// Bills matching where (" WHERE …" or "") newest first, with the small
// customer object, without items, lines or payments.
std::vector<Bill> queryBills(Q& q, const std::string& where, Args args, int64_t limit, int64_t offset);
// Inserts the bill at `now` with the open workday; paid and credit 0, status
// "open" when the total is positive, else "paid". Returns the id.
int64_t insertBill(Q& q, int64_t now, const Bill& b, const std::string& user);

// ---- payments ----

// Puts payments and credit on the bill: checks them against the bill and
// the settings, writes payment and ledger rows, sets paid, credit and status.
void applyPayments(Q& q, int64_t now, int64_t billID, const std::vector<PayIn>& payments, int64_t credit,
                   const std::string& user, const Settings& s);

// What a counter sale shares with checkout: the bound of a manual discount
// (a 400 above it) and the quote's amounts on a new bill.
void checkManualDiscount(int64_t discount);
void takeAmounts(Bill& b, const Quote& qt);

// ---- checkout ----

// Settles a running or paused session into a bill; returns its id.
int64_t checkoutSession(Q& q, int64_t now, int64_t sessionID, const SettleIn& in, const std::string& user,
                        const Settings& s);

// ---- archive and voiding ----

struct BillQuery {
  int64_t From = 0, To = 0, WorkdayID = 0, CustomerID = 0;
  std::string Status, Type, Text;
  int64_t Limit = 200, Offset = 0;
};
struct BillPage {
  std::vector<Bill> Items;
  int64_t TotalCount = 0;
  int64_t SumTotal = 0;
};
// The filter clause and its arguments, shared by the page and its totals
// (reads the customers a search text names).
std::string billFilter(Q& q, const BillQuery& bq, Args& args);
BillPage listBills(Q& q, const BillQuery& bq);

// Voids the bill and reverses what it moved (wallet, debt, stock, sold).
void voidBill(Q& q, int64_t now, int64_t id, const std::string& reason, const std::string& user);

// ---- endpoints ----

Json checkout(Ctx& c);      // POST /api/sessions/{id}/checkout
Json payBill(Ctx& c);       // POST /api/bills/{id}/pay
Json getBills(Ctx& c);      // GET /api/bills
Json getBill(Ctx& c);       // GET /api/bills/{id}
Json voidBillRoute(Ctx& c); // POST /api/bills/{id}/void
// GET /api/customers/{id}: the customer with their newest bills and ledger
// (here, above both modules).
Json customerDetail(Ctx& c);
