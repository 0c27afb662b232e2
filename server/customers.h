// Customers: the Customer record with the statistics derived from its bills,
// the short form sessions and bills carry, the find-or-create step of a
// session start, and the ledger, the only way a wallet or a debt moves.
//
//   Customer cu = getCustomer(q, id);                       // throws NoRow
//   Json lite = customerLite(q, bill.CustomerID);           // null or {id,name,…}
//   int64_t id = resolveCustomer(q, c.now, 0, "0912…", "علی");
//   addLedger(q, {.CustomerID = id, .Account = "wallet", .Amount = -5000,
//                 .RefType = "bill", .RefID = billID, .Note = "…",
//                 .CreatedAt = c.now, .User = c.userName()});
//
// Shared operations take Q, so they run inside the caller's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"
#include "json.h"
#include "text.h"

class Ctx;

// ---- customers ----

struct Customer {
  int64_t ID = 0;
  std::string Phone;  // normPhone form, or ""
  std::string Name;
  std::string Note;
  double DiscountPercent = 0;
  int64_t Wallet = 0;
  int64_t Debt = 0;
  // Stored, kept by triggers on bills:
  int64_t Visits = 0;      // distinct days with a bill that is not void
  int64_t TotalSpent = 0;  // total of those bills
  int64_t LastVisit = 0;   // newest of those bills, 0 when none
  int64_t CreatedAt = 0;
  int64_t LastCreditAt = 0;  // filled only by the debt list; omitted from JSON when 0
};

// The customers table with the three bill statistics. Its SELECT needs the
// statistics join (customerSelect); wallet and debt are never written
// through it, only by addLedger.
extern const Table<Customer> kCustomers;

// "SELECT <customer columns> FROM customers c LEFT JOIN (<bill aggregate>) s
// ON s.customer_id=c.id <rest>": every customer read goes through this one
// aggregate, over all customers' bills.
std::string customerSelect(std::string_view rest);

Json toJson(const Customer& c);
// The request body of create and update: phone, name, note,
// discount_percent. Wallet, debt and the statistics are never read.
void readCustomer(JsonIn& in, Customer& c);
// Normalises the phone, trims and cuts name and note, and checks the body;
// throws a 400 apiErr on the first failure.
void normalizeCustomer(Customer& c);

// The refusal of a customer that does not exist or was deleted.
inline constexpr const char* kCustomerNotFound = "مشتری یافت نشد";
// True when the customer row exists and is not deleted.
bool customerLive(Q& q, int64_t id);

// The live customer with its statistics; throws NoRow.
Customer getCustomer(Q& q, int64_t id);

// The list's filter, order and size.
struct CustomerQuery {
  std::string Text;  // trimmed search text; "" lists everyone
  std::string Sort;  // recent (default), visits, spent, debt, wallet, name
  int64_t Limit = 300;
};
std::vector<Customer> listCustomers(Q& q, const CustomerQuery& cq);
// The one statement the list runs, and its arguments (for measuring it).
const std::string& customerListSql(const CustomerQuery& cq, Args& args);

// The summary sessions and bills carry: {id, name, phone, visits, wallet,
// debt, discount_percent}, or null for id <= 0 or a customer that is gone.
// A failing read throws.
Json customerLite(Q& q, int64_t id);
// The same for many customers in one query: the columns to select (of
// customers, aliased c) and a row of them as the summary.
extern const char* const kCustomerLiteColumns;
Json customerLiteOf(Row& r);

// The customer a session start means: the live customer `id` when id > 0
// (else a 400), otherwise found by phone (filling in an empty stored name) or
// created from phone and name at `at`; 0 when both are empty.
int64_t resolveCustomer(Q& q, int64_t at, int64_t id, std::string_view phone, std::string_view name);

// A LIKE pattern (with ESCAPE '\\') for "contains text": % and _ typed by the
// user match themselves. Searches of customers and bills use it.
std::string likeContains(std::string_view text);

// ---- ledger ----

// One movement of a wallet or a debt. The customer detail lists them
// without customer_id and workday_id.
struct LedgerEntry {
  int64_t ID = 0;
  int64_t CustomerID = 0;
  std::string Account;  // "wallet" or "debt"
  int64_t Amount = 0;   // signed: + raises the balance
  std::string RefType;  // bill, void, wallet_charge, wallet_bonus, wallet_withdraw, debt_settle
  int64_t RefID = 0;
  std::string Note;
  int64_t CreatedAt = 0;
  int64_t WorkdayID = 0;
  std::string User;
};

extern const Table<LedgerEntry> kLedger;

Json toJson(const LedgerEntry& e);

// Moves the customer's wallet or debt by e.Amount and records the row, both
// through q (the caller's transaction), with WorkdayID set to the workday
// open at e.CreatedAt. Returns the row id, or 0 when the amount is 0 and
// nothing was written. A balance that would fall below 0, an account other
// than wallet or debt, or a customer row that does not exist is a defect of
// the caller and throws; so does any failing statement.
int64_t addLedger(Q& q, LedgerEntry e);

// The customer's newest ledger rows, newest first.
std::vector<LedgerEntry> customerLedger(Q& q, int64_t customerID, int64_t limit);

// ---- wallet and debt ----

// The refusal of an amount below 0 or past the bound.
inline constexpr const char* kBadAmount = "مبلغ نامعتبر است";

// The body of a charge, a withdrawal and a settlement.
struct MoneyIn {
  int64_t Amount = 0;
  int64_t Bonus = 0;  // charge only
  std::string MethodID;
  std::string Note;
};
void readMoney(JsonIn& in, MoneyIn& m);

struct Settings;
// Each runs inside the caller's transaction at `now`; refusals are 400 (404
// for a customer that is gone) and leave nothing written.
void chargeWallet(Q& q, int64_t now, int64_t customerID, const MoneyIn& in, const std::string& user,
                  const Settings& s);
void withdrawWallet(Q& q, int64_t now, int64_t customerID, const MoneyIn& in, const std::string& user,
                    const Settings& s);
void settleDebt(Q& q, int64_t now, int64_t customerID, const MoneyIn& in, const std::string& user,
                const Settings& s);

// Live customers whose debt is not 0, the largest debt first, each with the
// instant of the last credit put on it.
std::vector<Customer> listDebtors(Q& q);

// ---- endpoints ----

Json getCustomers(Ctx& c);     // GET /api/customers?q=&sort=&limit=
Json lookupCustomer(Ctx& c);   // GET /api/customers/lookup?phone=
Json createCustomer(Ctx& c);   // POST /api/customers
Json updateCustomer(Ctx& c);   // PUT /api/customers/{id}
Json deleteCustomer(Ctx& c);   // DELETE /api/customers/{id}
Json chargeWalletRoute(Ctx& c);    // POST /api/customers/{id}/wallet
Json withdrawWalletRoute(Ctx& c);  // POST /api/customers/{id}/wallet-withdraw
Json settleDebtRoute(Ctx& c);      // POST /api/customers/{id}/settle
Json getDebts(Ctx& c);             // GET /api/debts
