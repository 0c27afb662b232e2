// Customers with their bill statistics, the ledger that moves wallet and
// debt, and the customer endpoints.
#include "customers.h"
#include "text.h"

#include <array>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "bounds.h"
#include "ctx.h"
#include "db.h"
#include "payments.h"
#include "replies.h"
#include "workday.h"

namespace {

// Both caps go to trimCut, so an overlong name or note is shortened and accepted, unlike a phone,
// which is refused. resolveCustomer applies the same name cap as normalizeCustomer, which keeps
// both ways of creating a customer alike.
constexpr size_t kNameMax = 60;
constexpr size_t kNoteMax = 300;
// Longer than any phone number written in full (15 digits and a plus sign
// in the international form); the text is never cut, a longer one is
// refused.
constexpr size_t kPhoneMax = 20;

// Two wordings of the same 409: the update text says the number belongs to another customer.
// insertCustomer and guardPhone take the wording as a parameter, so the early check and the index
// failure read the same to the operator.
const char* kPhoneTakenOnCreate = "مشتری با این شماره قبلاً ثبت شده است";
const char* kPhoneTakenOnUpdate = "این شماره برای مشتری دیگری ثبت شده است";

}  // namespace

// ---- customers ----

const Table<Customer> kCustomers("customers",
                                 {
                                     key("id", &Customer::ID),
                                     field("phone", &Customer::Phone),
                                     field("name", &Customer::Name),
                                     field("note", &Customer::Note),
                                     field("discount_percent", &Customer::DiscountPercent),
                                     // moved only by addLedger
                                     field("wallet", &Customer::Wallet, Col::kReadOnly),
                                     field("debt", &Customer::Debt, Col::kReadOnly),
                                     field("created_at", &Customer::CreatedAt, Col::kNoUpdate),
                                     // kept by the triggers on bills
                                     field("visits", &Customer::Visits, Col::kReadOnly),
                                     field("spent", &Customer::TotalSpent, Col::kReadOnly),
                                     field("last_visit", &Customer::LastVisit, Col::kReadOnly),
                                 },
                                 {"deleted"});

// The leading "c" is the table alias, placed before whatever clauses the caller adds. For "WHERE
// c.id=?" the text handed to select is "c WHERE c.id=?", and for an empty rest it is just "c".
// Clauses passed in can therefore qualify their columns with c.
std::string customerSelect(std::string_view rest) {
  std::string s = "c";
  if (!rest.empty()) {
    s += ' ';
    s += rest;
  }
  return kCustomers.select(s);
}

// The member names are the API's and need not match the columns: total_spent is stored in the
// column spent. A rename on one side does not carry over to the other.
Json toJson(const Customer& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["phone"] = c.Phone;
  j["name"] = c.Name;
  j["note"] = c.Note;
  j["discount_percent"] = c.DiscountPercent;
  j["wallet"] = c.Wallet;
  j["debt"] = c.Debt;
  j["visits"] = c.Visits;
  j["total_spent"] = c.TotalSpent;
  j["last_visit"] = c.LastVisit;
  j["created_at"] = c.CreatedAt;
  if (c.LastCreditAt != 0) j["last_credit_at"] = c.LastCreditAt;
  return j;
}

// Create and update share this reader, so a member added here becomes writable through both
// endpoints. The id is left out on purpose: updateCustomer takes it from the path after the body
// was read.
void readCustomer(JsonIn& in, Customer& c) {
  in.get("phone", c.Phone);
  in.get("name", c.Name);
  in.get("note", c.Note);
  in.get("discount_percent", c.DiscountPercent);
}

// The length is checked on the normalised text, because that is the form stored and compared. An
// empty result passes; the callers decide whether a customer without a phone is acceptable.
static std::string checkedPhone(std::string_view raw) {
  std::string p = normPhone(raw);
  if (p.size() > kPhoneMax) throw badRequest("شماره موبایل نامعتبر است");
  return p;
}

// Trimming comes before the emptiness check, so a name made only of spaces counts as missing. One
// of phone and name is enough, and the caller's record is changed in place, so later checks such
// as phoneTaken must use it after this call.
void normalizeCustomer(Customer& c) {
  c.Phone = checkedPhone(c.Phone);
  c.Name = trimCut(c.Name, kNameMax);
  c.Note = trimCut(c.Note, kNoteMax);
  if (c.Phone.empty() && c.Name.empty()) throw badRequest("شماره موبایل یا نام مشتری را وارد کنید");
  // Written so that NaN cannot pass (a body cannot carry one, but the
  // record is shared).
  if (!(c.DiscountPercent >= 0 && c.DiscountPercent <= 100)) {
    throw badRequest("درصد تخفیف باید بین ۰ تا ۱۰۰ باشد");
  }
}

// The SQL text is built once, on the first call, and reused. Deleted rows are filtered out here,
// so a deleted customer raises NoRow just like an id that never existed.
Customer getCustomer(Q& q, int64_t id) {
  static const std::string kSql = customerSelect("WHERE c.id=? AND c.deleted=0");
  return q.queryRow(kSql, {id}, kCustomers.scanner());
}

// The id test comes first, so 0 or a negative id, used elsewhere for "no customer", answers false
// without running a query.
bool customerLive(Q& q, int64_t id) {
  return id > 0 && q.queryInt("SELECT COUNT(*) FROM customers WHERE id=? AND deleted=0", {id}) > 0;
}

// Escapes the two LIKE wildcards and the escape character itself, then wraps the text in % on both
// sides. For example, 50% becomes %50\%%, where only the first and last % are wildcards. The
// pattern works only in a statement that says ESCAPE '\'.
std::string likeContains(std::string_view text) {
  std::string p = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
    p += ch;
  }
  p += '%';
  return p;
}

// Picks one of the prepared texts and fills args to match its placeholders. The returned reference
// points into a static table, so it stays valid after the call. User text reaches the statement
// only through args; the sort value is just compared with the fixed names.
const std::string& customerListSql(const CustomerQuery& cq, Args& args) {
  // The first row is also the order for any other value. The id breaks ties
  // so that the same call gives the same page.
  static const char* const kOrders[][2] = {
      {"recent", "(CASE WHEN c.last_visit>0 THEN c.last_visit ELSE c.created_at END) DESC, c.id DESC"},
      {"visits", "c.visits DESC, c.id DESC"},
      {"spent", "c.spent DESC, c.id DESC"},
      {"debt", "c.debt DESC, c.id DESC"},
      {"wallet", "c.wallet DESC, c.id DESC"},
      {"name", "c.name COLLATE NOCASE ASC, c.id ASC"},
  };
  constexpr size_t kNumOrders = std::size(kOrders);
  // Search by text, or by text and by the digits of a phone number typed
  // any way (Persian digits, +98 …).
  static const std::string kMatch[2] = {
      "(name LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\' OR note LIKE ? ESCAPE '\\')",
      "(name LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\' OR note LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE "
      "'\\')",
  };
  // [order][0]: everyone; [order][1 + phone]: a search.
  static const auto kSql = [] {
    // Built once, on first use: six orders with three variants each, 18 statements in all. Column
    // 0 has no search, column 1 uses kMatch[0] with three patterns, and column 2 uses kMatch[1]
    // with four. Every text ends in LIMIT ?, so the limit is always the last argument.
    std::vector<std::array<std::string, 3>> sql(kNumOrders);
    for (size_t i = 0; i < kNumOrders; ++i) {
      const std::string by = std::string(" ORDER BY ") + kOrders[i][1] + " LIMIT ?";
      sql[i][0] = customerSelect("WHERE c.deleted=0" + by);
      for (int p = 0; p < 2; ++p) sql[i][1 + p] = customerSelect("WHERE c.deleted=0 AND " + kMatch[p] + by);
    }
    return sql;
  }();

  // Index 0 is "recent", and it stays selected when no name matches, which covers an empty or
  // unknown sort value.
  size_t order = 0;
  for (size_t i = 0; i < kNumOrders; ++i)
    if (cq.Sort == kOrders[i][0]) order = i;

  // The number and order of the arguments must follow the chosen variant: none, three or four
  // patterns, then the limit. A search with a phone part thus binds five values.
  args.clear();
  int variant = 0;
  if (!cq.Text.empty()) {
    const std::string like = likeContains(cq.Text);
    const std::string phone = normPhone(cq.Text);
    const std::string phoneLike = likeContains(phone);
    // When normPhone leaves nothing of the text, the phone pattern would be "%%", which matches
    // every phone and would make the search return everyone. Variant 1 leaves that condition out.
    variant = phone.empty() ? 1 : 2;
    for (int k = 0; k < 3; ++k) args.emplace_back(like);
    if (!phone.empty()) args.emplace_back(phoneLike);
  }
  args.push_back(cq.Limit);
  return kSql[order][variant];
}

// customerListSql has to run before the query, because it fills args as well as returning the
// text.
std::vector<Customer> listCustomers(Q& q, const CustomerQuery& cq) {
  Args args;
  const std::string& sql = customerListSql(cq, args);
  return q.queryList(sql, args, kCustomers.scanner());
}

// Only NoRow turns into null, so a missing customer does not break the session or bill that refers
// to it, while a database error still reaches the caller. The members must stay the same as in
// customerLiteOf.
Json customerLite(Q& q, int64_t id) {
  if (id <= 0) return nullptr;
  Customer cu;
  try {
    cu = getCustomer(q, id);
  } catch (const NoRow&) {
    return nullptr;
  }
  Json j = Json::object();
  j["id"] = cu.ID;
  j["name"] = cu.Name;
  j["phone"] = cu.Phone;
  j["visits"] = cu.Visits;
  j["wallet"] = cu.Wallet;
  j["debt"] = cu.Debt;
  j["discount_percent"] = cu.DiscountPercent;
  return j;
}

// customerLiteOf reads these columns by position, 0 to 6. Adding or moving one means changing both
// together, and customerLite as well if the summary gains a member.
const char* const kCustomerLiteColumns = "c.id,c.name,c.phone,c.visits,c.wallet,c.debt,c.discount_percent";

// Expects the row to begin with kCustomerLiteColumns in exactly that order; a query that needs
// further columns has to select them after these.
Json customerLiteOf(Row& r) {
  Json j = Json::object();
  j["id"] = r.i64(0);
  j["name"] = r.str(1);
  j["phone"] = r.str(2);
  j["visits"] = r.i64(3);
  j["wallet"] = r.i64(4);
  j["debt"] = r.i64(5);
  j["discount_percent"] = r.dbl(6);
  return j;
}

// True when a live customer other than `self` has the phone.
static bool phoneTaken(Q& q, const std::string& phone, int64_t self) {
  // Excluding self lets an update keep the customer's own number. On create self is 0, the value
  // this code uses for "no customer", so no row is left out. Callers skip this check for an empty
  // phone, since several customers may have none.
  return q.queryInt("SELECT COUNT(*) FROM customers WHERE phone=? AND deleted=0 AND id<>?", {phone, self}) > 0;
}

// Runs a write of a customer row whose phone was checked free just before.
// Writes run one at a time, so the unique index should never fire; if it
// does (a writer outside this program), the operator gets the same 409 as
// from the check, not a server error. Every other failure travels on.
template <class F>
static auto guardPhone(const char* takenMsg, F write) {
  // Passes on whatever write returns: the new row id for an insert, the number of changed rows for
  // an update.
  try {
    return write();
  } catch (const DbError& e) {
    // The match is on the message text and names the column, so a different constraint failure is
    // not reported as a taken phone. The bare throw below keeps the original exception and its
    // type.
    if (std::string_view(e.what()).find("UNIQUE constraint failed: customers.phone") != std::string_view::npos) {
      throw apiErr(409, takenMsg);
    }
    throw;
  }
}

// Both createCustomer and resolveCustomer insert through here, so neither can bypass the
// translation of the unique index failure.
static int64_t insertCustomer(Q& q, const Customer& cu, const char* takenMsg) {
  return guardPhone(takenMsg, [&] { return kCustomers.insert(q, cu); });
}

// A positive id decides alone, and phone and name are then ignored. Otherwise the phone is looked
// up, and a new row is inserted only when no live customer has it.
int64_t resolveCustomer(Q& q, int64_t at, int64_t id, std::string_view phone, std::string_view name) {
  if (id > 0) {
    try {
      return q.queryInt("SELECT id FROM customers WHERE id=? AND deleted=0", {id});
    } catch (const NoRow&) {
      throw badRequest(kCustomerNotFound);
    }
  }
  Customer cu;
  cu.Phone = checkedPhone(phone);
  cu.Name = trimCut(name, kNameMax);
  cu.CreatedAt = at;
  // Both empty means a session without a customer: 0 is returned and nothing is written.
  // normalizeCustomer refuses the same input, because there the operator is explicitly saving a
  // customer.
  if (cu.Phone.empty() && cu.Name.empty()) return 0;
  // A name alone is never searched for, since two people may share one. Starting two sessions with
  // the same name and no phone therefore creates two customers.
  if (!cu.Phone.empty()) {
    struct Found {
      int64_t id;
      std::string name;
    };
    std::optional<Found> found;
    // Ordering by id makes the choice repeatable, and it is the same order lookupCustomer uses, so
    // the customer shown for a number is the one a session start picks.
    q.query("SELECT id,name FROM customers WHERE phone=? AND deleted=0 ORDER BY id LIMIT 1", {cu.Phone},
            [&](Row& r) { found = Found{r.i64(0), r.str(1)}; });
    if (found) {
      // A stored name is never overwritten from a session start.
      if (found->name.empty() && !cu.Name.empty()) {
        q.exec("UPDATE customers SET name=? WHERE id=?", {cu.Name, found->id});
      }
      return found->id;
    }
  }
  return insertCustomer(q, cu, kPhoneTakenOnCreate);
}

// ---- ledger ----

const Table<LedgerEntry> kLedger("ledger", {
                                               key("id", &LedgerEntry::ID),
                                               field("customer_id", &LedgerEntry::CustomerID),
                                               field("account", &LedgerEntry::Account),
                                               field("amount", &LedgerEntry::Amount),
                                               field("ref_type", &LedgerEntry::RefType),
                                               field("ref_id", &LedgerEntry::RefID),
                                               field("note", &LedgerEntry::Note),
                                               field("created_at", &LedgerEntry::CreatedAt),
                                               field("workday_id", &LedgerEntry::WorkdayID),
                                               field("user", &LedgerEntry::User),
                                           });

Json toJson(const LedgerEntry& e) {
  Json j = Json::object();
  j["id"] = e.ID;
  j["account"] = e.Account;
  j["amount"] = e.Amount;
  j["ref_type"] = e.RefType;
  j["ref_id"] = e.RefID;
  j["note"] = e.Note;
  j["created_at"] = e.CreatedAt;
  j["user"] = e.User;
  return j;
}

// The balance is moved first and the row inserted after, so a refused move records nothing. The
// entry is taken by value because WorkdayID is filled in here; a value set by the caller is
// overwritten.
int64_t addLedger(Q& q, LedgerEntry e) {
  if (e.Amount == 0) return 0;
  // Column names cannot be bound; the two statements are fixed texts.
  const char* move;
  // The amount is bound twice, once to add and once to test the result, so check and change happen
  // in a single statement. With a wallet of 3000 and an amount of -5000 the test is -2000>=0, no
  // row matches and the balance stays as it was.
  if (e.Account == "wallet") move = "UPDATE customers SET wallet=wallet+? WHERE id=? AND wallet+?>=0";
  else if (e.Account == "debt") move = "UPDATE customers SET debt=debt+? WHERE id=? AND debt+?>=0";
  else throw std::logic_error("ledger: unknown account " + e.Account);
  // No changed row has two possible causes, a missing customer or a balance that would go
  // negative. The count tells them apart for the message; it ignores the deleted flag because the
  // update does too.
  if (q.exec(move, {e.Amount, e.CustomerID, e.Amount}).rowsAffected == 0) {
    // The callers check balances with the operator's message first; getting
    // here means one of them did not.
    int64_t n = q.queryInt("SELECT COUNT(*) FROM customers WHERE id=?", {e.CustomerID});
    throw std::logic_error(n == 0 ? withInt("ledger: no customer #%d", e.CustomerID)
                                  : withInt("ledger: " + e.Account + " of customer #%d would fall below 0",
                                            e.CustomerID));
  }
  e.WorkdayID = currentWorkday(q, e.CreatedAt).ID;
  return kLedger.insert(q, e);
}

// Ordering by id instead of created_at keeps entries of one request in sequence, as they share the
// same instant. A charge with a bonus lists the bonus first, because it was written last.
std::vector<LedgerEntry> customerLedger(Q& q, int64_t customerID, int64_t limit) {
  static const std::string kSql = kLedger.select("WHERE customer_id=? ORDER BY id DESC LIMIT ?");
  return q.queryList(kSql, {customerID, limit}, kLedger.scanner());
}

// ---- wallet and debt ----

void readMoney(JsonIn& in, MoneyIn& m) {
  // All three money routes read the same members, but only chargeWallet looks at the bonus; the
  // other two ignore one that is sent.
  in.get("amount", m.Amount);
  in.get("bonus", m.Bonus);
  in.get("method_id", m.MethodID);
  in.get("note", m.Note);
}

namespace {

constexpr size_t kMoneyNoteMax = 200;

// Amounts past this bound are refused before anything adds them up.
void checkBound(int64_t v) {
  // Only the upper end is checked, and the bound itself is still accepted. Callers refuse negative
  // amounts on their own, with their own messages.
  if (v > kMaxRequestMoney) throw badRequest(kBadAmount);
}

// Gives the money operations the API's not-found reply where getCustomer alone would let NoRow
// escape.
Customer liveCustomer(Q& q, int64_t id) {
  return orNotFound(kCustomerNotFound, [&] { return getCustomer(q, id); });
}

}  // namespace

void chargeWallet(Q& q, int64_t now, int64_t customerID, const MoneyIn& in, const std::string& user,
                  const Settings& s) {
  // The first test catches a charge that adds nothing, the second a negative part beside a
  // positive one. An amount of 10000 with a bonus of -1 passes the first and is refused by the
  // second.
  if (in.Amount <= 0 && in.Bonus <= 0) throw badRequest("مبلغ شارژ را وارد کنید");
  if (in.Amount < 0 || in.Bonus < 0) throw badRequest(kBadAmount);
  checkBound(in.Amount);
  checkBound(in.Bonus);
  const PaymentMethod m = resolveMethod(in.MethodID, false, s);
  const Customer cu = liveCustomer(q, customerID);
  const int64_t workday = currentWorkday(q, now).ID;
  // Stays 0 when only a bonus is given: no money was received, so no payment is recorded and the
  // bonus entry has a RefID of 0. With an amount, both ledger entries refer to the same payment.
  int64_t payment = 0;
  if (in.Amount > 0) {
    payment = insertPayment(q, now, "wallet_charge", 0, cu.ID, in.Amount, workday, m, trimCut(in.Note, kMoneyNoteMax),
                            user);
    addLedger(q, {.CustomerID = cu.ID, .Account = "wallet", .Amount = in.Amount, .RefType = "wallet_charge",
                  .RefID = payment, .Note = "شارژ کیف پول (" + m.Name + ")", .CreatedAt = now, .User = user});
  }
  // The bonus gets its own entry and type, so money paid in and money given away remain
  // distinguishable in the ledger although both raise the same wallet.
  if (in.Bonus > 0) {
    addLedger(q, {.CustomerID = cu.ID, .Account = "wallet", .Amount = in.Bonus, .RefType = "wallet_bonus",
                  .RefID = payment, .Note = "هدیه شارژ", .CreatedAt = now, .User = user});
  }
}

void withdrawWallet(Q& q, int64_t now, int64_t customerID, const MoneyIn& in, const std::string& user,
                    const Settings& s) {
  if (in.Amount <= 0) throw badRequest("مبلغ را وارد کنید");
  checkBound(in.Amount);
  const PaymentMethod m = resolveMethod(in.MethodID, false, s);
  const Customer cu = liveCustomer(q, customerID);
  // Checked here so that the operator gets a readable 400. Without it addLedger would still refuse
  // the move, but with a logic_error meant for a programming mistake.
  if (cu.Wallet < in.Amount) throw badRequest("موجودی کیف پول کافی نیست");
  const int64_t workday = currentWorkday(q, now).ID;
  // The payment carries the positive amount, with its direction given by the type wallet_withdraw;
  // only the ledger entry below is negated.
  const int64_t payment = insertPayment(q, now, "wallet_withdraw", 0, cu.ID, in.Amount, workday, m,
                                        trimCut(in.Note, kMoneyNoteMax), user);
  addLedger(q, {.CustomerID = cu.ID, .Account = "wallet", .Amount = -in.Amount, .RefType = "wallet_withdraw",
                .RefID = payment, .Note = "استرداد وجه کیف پول (" + m.Name + ")", .CreatedAt = now, .User = user});
}

// Lowers the debt, and also the wallet when that is the chosen method. Every check comes before
// the first write, so a refusal leaves neither a payment nor half of the pair of ledger entries.
void settleDebt(Q& q, int64_t now, int64_t customerID, const MoneyIn& in, const std::string& user,
                const Settings& s) {
  if (in.Amount <= 0) throw badRequest("مبلغ تسویه را وارد کنید");
  checkBound(in.Amount);
  // The wallet is the customer's own prepaid money; settling a debt from it
  // moves nothing through the till, so payment.allow_wallet (which governs
  // paying bills) is not consulted.
  const PaymentMethod m = resolveMethod(in.MethodID, true, s);
  const Customer cu = liveCustomer(q, customerID);
  if (cu.Debt <= 0) throw badRequest("این مشتری بدهی ندارد");
  // Overpaying is refused, not turned into credit: with a debt of 50000 an amount of 60000 fails,
  // and 50000 brings the debt to exactly 0.
  if (in.Amount > cu.Debt) throw badRequest("مبلغ تسویه بیشتر از بدهی مشتری است");
  const bool wallet = m.ID == "wallet";
  if (wallet && cu.Wallet < in.Amount) throw badRequest("موجودی کیف پول کافی نیست");
  const int64_t workday = currentWorkday(q, now).ID;
  const int64_t payment = insertPayment(q, now, "debt_settle", 0, cu.ID, in.Amount, workday, m,
                                        trimCut(in.Note, kMoneyNoteMax), user);
  // Paying from the wallet needs two entries with the same payment as reference. With a wallet of
  // 20000, a debt of 50000 and an amount of 20000, the wallet ends at 0 and the debt at 30000.
  if (wallet) {
    addLedger(q, {.CustomerID = cu.ID, .Account = "wallet", .Amount = -in.Amount, .RefType = "debt_settle",
                  .RefID = payment, .Note = "تسویه بدهی از کیف پول", .CreatedAt = now, .User = user});
  }
  addLedger(q, {.CustomerID = cu.ID, .Account = "debt", .Amount = -in.Amount, .RefType = "debt_settle",
                .RefID = payment, .Note = "تسویه بدهی (" + m.Name + ")", .CreatedAt = now, .User = user});
}

std::vector<Customer> listDebtors(Q& q) {
  static const std::string kSql = customerSelect("WHERE c.deleted=0 AND c.debt<>0 ORDER BY c.debt DESC, c.id");
  std::vector<Customer> out = q.queryList(kSql, {}, kCustomers.scanner());
  if (out.empty()) return out;
  // The last credit of every debtor in one aggregate.
  std::unordered_map<int64_t, int64_t> last;
  // Only positive debt entries count, since those raise the debt; settlements are negative and
  // must not pass for a new credit. The inner SELECT uses the same filter as the list above, so
  // change both together.
  q.query("SELECT customer_id, MAX(created_at) FROM ledger WHERE account='debt' AND amount>0 AND customer_id IN "
          "(SELECT id FROM customers WHERE deleted=0 AND debt<>0) GROUP BY customer_id ORDER BY customer_id",
          {}, [&](Row& r) { last[r.i64(0)] = r.i64(1); });
  for (auto& cu : out) {
    // A debtor without such an entry keeps LastCreditAt at 0, and toJson then leaves the member
    // out.
    if (auto it = last.find(cu.ID); it != last.end()) cu.LastCreditAt = it->second;
  }
  return out;
}

// ---- endpoints ----

Json getCustomers(Ctx& c) {
  // An unknown sort value is not an error here; customerListSql falls back to its default order.
  // The text is trimmed first, so a query of only spaces lists everyone.
  CustomerQuery cq;
  cq.Text = trimSpace(c.req.queryParam("q").value_or(""));
  cq.Sort = c.req.queryParam("sort").value_or("");
  cq.Limit = qLimit(c.req, 300);
  return H({{"items", toJsonList(listCustomers(c.q, cq))}});
}

Json lookupCustomer(Ctx& c) {
  std::string phone = normPhone(c.req.queryParam("phone").value_or(""));
  // An empty or unknown number is an ordinary answer with a null customer, not a 404. Returning
  // early also keeps an empty phone from matching customers stored without one.
  if (phone.empty()) return H({{"customer", nullptr}});
  std::optional<int64_t> id;
  c.q.query("SELECT id FROM customers WHERE phone=? AND deleted=0 ORDER BY id LIMIT 1", {phone},
            [&](Row& r) { id = r.i64(0); });
  if (!id) return H({{"customer", nullptr}});
  return H({{"customer", toJson(getCustomer(c.q, *id))}});
}

Json createCustomer(Ctx& c) {
  Customer cu;
  readJSON(c.req, [&](JsonIn& in) { readCustomer(in, cu); });
  normalizeCustomer(cu);
  // The check gives the usual 409 before anything is written. It is skipped without a phone,
  // because a customer may be saved by name alone.
  if (!cu.Phone.empty() && phoneTaken(c.q, cu.Phone, 0)) throw apiErr(409, kPhoneTakenOnCreate);
  cu.CreatedAt = c.now;
  int64_t id = insertCustomer(c.q, cu, kPhoneTakenOnCreate);
  // The row is read back so the reply shows what is stored, including columns that the request did
  // not set.
  return H({{"customer", toJson(getCustomer(c.q, id))}});
}

Json updateCustomer(Ctx& c) {
  // The body replaces all four fields: a member left out is stored empty.
  Customer cu;
  readJSON(c.req, [&](JsonIn& in) { readCustomer(in, cu); });
  // Set after the body was read and before phoneTaken, which needs it to leave out the customer's
  // own row.
  cu.ID = pathID(c.req, "id");
  normalizeCustomer(cu);
  if (!cu.Phone.empty() && phoneTaken(c.q, cu.Phone, cu.ID)) throw apiErr(409, kPhoneTakenOnUpdate);
  // The extra condition keeps a deleted customer from being edited. Zero changed rows thus means
  // missing or deleted, and both are answered as not found.
  int64_t changed = guardPhone(kPhoneTakenOnUpdate, [&] { return kCustomers.update(c.q, cu, "deleted=0"); });
  if (changed == 0) throw notFound(kCustomerNotFound);
  return H({{"customer", toJson(getCustomer(c.q, cu.ID))}});
}

Json deleteCustomer(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  Customer cu = orNotFound(kCustomerNotFound, [&] { return getCustomer(c.q, id); });
  // Tested with != 0, so any remaining balance blocks the deletion, in the wallet as well as in
  // the debt.
  if (cu.Wallet != 0 || cu.Debt != 0) throw badRequest("این مشتری کیف پول یا بدهی دارد؛ ابتدا تسویه کنید");
  if (c.q.queryInt("SELECT COUNT(*) FROM sessions WHERE customer_id=? AND status IN ('active','paused')", {id}) > 0) {
    throw badRequest("این مشتری در حال بازی است");
  }
  // A deleted customer can never pay an open bill off again, nor take it on
  // credit: the bill would stay open for good.
  if (c.q.queryInt("SELECT COUNT(*) FROM bills WHERE customer_id=? AND status='open'", {id}) > 0) {
    throw badRequest("این مشتری فاکتور پرداخت‌نشده دارد؛ ابتدا آن را تسویه کنید");
  }
  // The row is only marked, so bills and ledger entries that refer to its id still have a target.
  // The phone checks read only rows with deleted=0, so they no longer see this customer's number.
  c.q.exec("UPDATE customers SET deleted=1 WHERE id=?", {id});
  c.log("customer", "حذف مشتری " + cu.Name + " " + cu.Phone);
  return nullptr;
}

// ---- endpoints: wallet and debt ----

namespace {

// Shared frame of the three money endpoints: read the id and body, run op, then reread the
// customer. The read must follow op so that the reply shows the new balances. If op throws, no
// reply is built and the wrapper rolls the transaction back.
template <class F>
Json moneyRoute(Ctx& c, F op) {
  const int64_t id = pathID(c.req, "id");
  MoneyIn in;
  readJSON(c.req, [&](JsonIn& j) { readMoney(j, in); });
  op(id, in);
  return H({{"customer", toJson(getCustomer(c.q, id))}});
}

}  // namespace

Json chargeWalletRoute(Ctx& c) {
  return moneyRoute(c, [&](int64_t id, const MoneyIn& in) {
    // The log entry follows the operation and uses the same transaction, so a refused charge
    // leaves no entry. The next two routes keep this order.
    chargeWallet(c.q, c.now, id, in, c.userName(), c.settings());
    c.log("wallet", fmt::format("شارژ کیف پول مشتری #{} مبلغ {} + هدیه {}", id, in.Amount, in.Bonus));
  });
}

Json withdrawWalletRoute(Ctx& c) {
  return moneyRoute(c, [&](int64_t id, const MoneyIn& in) {
    withdrawWallet(c.q, c.now, id, in, c.userName(), c.settings());
    c.log("wallet", fmt::format("برداشت از کیف پول مشتری #{} مبلغ {}", id, in.Amount));
  });
}

Json settleDebtRoute(Ctx& c) {
  return moneyRoute(c, [&](int64_t id, const MoneyIn& in) {
    settleDebt(c.q, c.now, id, in, c.userName(), c.settings());
    // settleDebt does not return the method it used, so it is resolved again with the same
    // arguments, only to put its name in the log.
    const PaymentMethod m = resolveMethod(in.MethodID, true, c.settings());
    c.log("debt", fmt::format("تسویه بدهی مشتری #{} مبلغ {} ({})", id, in.Amount, m.Name));
  });
}

Json getDebts(Ctx& c) {
  std::vector<Customer> list = listDebtors(c.q);
  int64_t total = 0;
  // The total is summed from the very list that is returned, so total, count and items agree with
  // each other.
  for (const auto& cu : list) total += cu.Debt;
  return H({{"total", total}, {"count", static_cast<int64_t>(list.size())}, {"items", toJsonList(list)}});
}
