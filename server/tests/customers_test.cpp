// Customers through the real server: phone forms, validation, replacement on
// update, sort orders and search, deletion, the find-or-create of a session
// start, and the ledger that alone moves wallet and debt.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "customers.h"
#include "db.h"
#include "fixture.h"
#include "text.h"
#include "workday.h"

namespace {

const char* kNeedPhoneOrName = "شماره موبایل یا نام مشتری را وارد کنید";
// Creating and updating word the same conflict differently: this text belongs to POST, the next
// one to PUT.
const char* kPhoneTaken = "مشتری با این شماره قبلاً ثبت شده است";
const char* kPhoneTakenByOther = "این شماره برای مشتری دیگری ثبت شده است";

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a refused
// request the id lookup fails as well, so callers should pass a body that is accepted.
int64_t newCustomer(TestServer& s, const Json& body) {
  auto r = s.post("/api/customers", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json["customer"]["id"].get<int64_t>();
}


// A bill row as the bills module writes it, reduced to what the statistics
// read.
void addBill(TestServer& s, int64_t customer, int64_t total, int64_t at, const char* status = "paid") {
  // day is derived from the same moment as created_at, since visits are counted by day. The row
  // goes in without the sale code, so no stock, payment or ledger row comes with it.
  s.app().db->exec("INSERT INTO bills(type,customer_id,total,status,day,created_at) VALUES('direct',?,?,?,?,?)",
                   {customer, total, status, dayKey(at), at});
}

// Runs addLedger in its own transaction, as a money request would.
void ledger(TestServer& s, int64_t customer, const char* account, int64_t amount, const char* user = "") {
  // amount is signed: positive raises the balance and negative lowers it. A refusal leaves as an
  // exception through tx, which the refusal tests rely on to see nothing stored.
  tx(*s.app().db, [&](Q& q) {
    addLedger(q, {.CustomerID = customer,
                  .Account = account,
                  .Amount = amount,
                  .RefType = "wallet_charge",
                  .RefID = 7,
                  .Note = "یادداشت",
                  .CreatedAt = s.clockMs.load(),
                  .User = user});
  });
}

// ---- phone forms and validation ----

TEST(Customers, PhoneFormsAreStoredAsOneNumber) {
  TestServer s;
  // Each form is created, then the plain form is refused as a duplicate, then
  // the customer is deleted so that the next form can take the number again.
  const char* forms[] = {
      "09123456789",        "+98 912 345 6789",   "0098 912 345 6789", "98 912 345 6789", "9123456789",
      "۰۹۱۲ ۳۴۵-۶۷۸۹",    "٠٩١٢٣٤٥٦٧٨٩",       "(0912) 345-67-89",  "+۹۸۹۱۲۳۴۵۶۷۸۹",
  };
  // The forms share one server, so each round must end with the number free again or the next
  // create would be a 409.
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    auto r = s.post("/api/customers", {{"phone", form}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Separators are dropped, Persian and Arabic digits become ASCII, and the country code becomes
    // a leading 0: "+98 912 345 6789" turns into 09123456789. A bare 9123456789 gains the 0.
    EXPECT_EQ(r.json["customer"]["phone"], "09123456789");
    int64_t id = r.json["customer"]["id"].get<int64_t>();

    // The different name shows that the number alone decides the conflict.
    auto again = s.post("/api/customers", {{"phone", "09123456789"}, {"name", "دیگری"}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.error(), kPhoneTaken);
    // The plus is sent as %2B because a bare + in a query string is read as a space. Lookup has to
    // bring the number to the stored form just as create does.
    auto look = s.get("/api/customers/lookup?phone=%2B98%20912%20345%206789");
    EXPECT_EQ(look.json["customer"]["id"], id);

    ASSERT_EQ(s.del("/api/customers/" + std::to_string(id)).status, 200);
    EXPECT_TRUE(s.get("/api/customers/lookup?phone=09123456789").json["customer"].is_null());
  }
  // Deleted customers stay in the table with their phone, so nine forms leave nine rows.
  // Uniqueness of a phone therefore holds among customers that are not deleted, not over the whole
  // table.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM customers WHERE phone='09123456789'"), static_cast<int64_t>(std::size(forms)));
}

TEST(Customers, RefusalsStoreNothing) {
  TestServer s;
  newCustomer(s, {{"phone", "09120000001"}, {"name", "اول"}});
  // Has a phone of its own, so the update cases fail for the reason they name and not because the
  // target is missing.
  int64_t other = newCustomer(s, {{"phone", "09120000002"}});
  // An empty error means that only the status is compared. A null body is sent as no body at all.
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"empty body", "POST", "/api/customers", nullptr, 400, kNeedPhoneOrName},
      {"phone without digits", "POST", "/api/customers", {{"phone", "abc - ()"}}, 400, kNeedPhoneOrName},
      {"blank name", "POST", "/api/customers", {{"phone", ""}, {"name", "   "}}, 400, kNeedPhoneOrName},
      {"phone too long", "POST", "/api/customers", {{"phone", repeat("9", 21)}}, 400, "شماره موبایل نامعتبر است"},
      {"discount 100.5", "POST", "/api/customers", {{"name", "x"}, {"discount_percent", 100.5}}, 400,
       "درصد تخفیف باید بین ۰ تا ۱۰۰ باشد"},
      {"negative discount", "POST", "/api/customers", {{"name", "x"}, {"discount_percent", -0.01}}, 400,
       "درصد تخفیف باید بین ۰ تا ۱۰۰ باشد"},
      {"discount as text", "POST", "/api/customers", {{"name", "x"}, {"discount_percent", "10"}}, 400, ""},
      {"taken phone, typed otherwise", "POST", "/api/customers", {{"phone", "+98 912 000 0001"}}, 409, kPhoneTaken},
      {"update to a taken phone", "PUT", "/api/customers/" + std::to_string(other), {{"phone", "9120000001"}}, 409,
       kPhoneTakenByOther},
      {"update of a missing customer", "PUT", "/api/customers/999", {{"name", "x"}}, 404, kCustomerNotFound},
      {"update without phone or name", "PUT", "/api/customers/" + std::to_string(other), {{"note", "n"}}, 400,
       kNeedPhoneOrName},
      {"garbled id", "PUT", "/api/customers/abc", {{"name", "x"}}, 400, "شناسه نامعتبر است"},
      {"delete of a missing customer", "DELETE", "/api/customers/999", nullptr, 404, kCustomerNotFound},
  };
  // A snapshot of the whole list as text. Comparing it after each request catches a changed field
  // of an existing customer as well as an added row.
  std::string before = s.get("/api/customers?sort=name").body;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.request(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(s.get("/api/customers?sort=name").body, before);
  }
  // Refused deletes must leave no trace in the log either.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM logs WHERE action='customer'"), 0);
}

TEST(Customers, TextsAreTrimmedAndCutInCharacters) {
  TestServer s;
  // Each text is one letter over its limit and padded with spaces. The letters take two bytes in
  // UTF-8, so a limit counted in bytes would keep only 30 of the 60 letters of the name.
  auto r = s.post("/api/customers", {{"name", "  " + repeat("ع", 61) + " "},
                                     {"note", " " + repeat("ی", 301)},
                                     {"discount_percent", 100}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& c = r.json["customer"];
  // All 60 places hold letters, so trimming comes before cutting. Cutting first would spend two
  // places on the leading spaces and leave 58.
  EXPECT_EQ(c["name"], repeat("ع", 60));
  EXPECT_EQ(c["note"], repeat("ی", 300));
  EXPECT_EQ(c["phone"], "");
  // 100 is still allowed; the refusal cases above show 100.5 turned down.
  EXPECT_EQ(c["discount_percent"], 100.0);
  // A record in field order, with the statistics of a customer without bills.
  std::vector<std::string> keys;
  // Walks the object as parsed, so the comparison covers the order of the keys and not just their
  // presence.
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "phone", "name", "note", "discount_percent", "wallet", "debt",
                                            "visits", "total_spent", "last_visit", "created_at"}));
  EXPECT_EQ(c["created_at"], TestServer::kStartMs);
  EXPECT_EQ(c["last_visit"], 0);
}

// A PUT is a full replacement: phone, note and discount are not sent below and so become empty or
// 0. Balances and creation time are outside its reach.
TEST(Customers, PutReplacesTheFourFieldsAndNothingElse) {
  TestServer s;
  int64_t id = newCustomer(s, {{"phone", "09121111111"}, {"name", "سارا"}, {"note", "ویآیپی"}, {"discount_percent", 10}});
  // Non-zero balances are needed here, as an update that wrongly reset them to 0 would otherwise
  // go unseen.
  ledger(s, id, "wallet", 5000);
  ledger(s, id, "debt", 300);
  // With the clock moved on, an update that stamped created_at again would show a different time.
  s.clockMs += 60000;
  auto r = s.put("/api/customers/" + std::to_string(id), {{"name", "سارا ک"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& c = r.json["customer"];
  EXPECT_EQ(c["phone"], "");
  EXPECT_EQ(c["name"], "سارا ک");
  EXPECT_EQ(c["note"], "");
  EXPECT_EQ(c["discount_percent"], 0.0);
  EXPECT_EQ(c["wallet"], 5000);
  EXPECT_EQ(c["debt"], 300);
  EXPECT_EQ(c["created_at"], TestServer::kStartMs);
  // Its old phone is free; keeping one's own phone is no conflict.
  newCustomer(s, {{"phone", "09121111111"}});
  auto own = s.put("/api/customers/" + std::to_string(id), {{"phone", "09122222222"}, {"name", "سارا"}});
  EXPECT_EQ(own.status, 200);
  // The number already belongs to this very customer, so the duplicate check has to leave the row
  // being updated out.
  EXPECT_EQ(s.put("/api/customers/" + std::to_string(id), {{"phone", "09122222222"}}).status, 200);
  // Creating and editing customers is not logged, unlike deleting them.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM logs"), 0);
}

// Two writers saving the same number: the second insert meets the unique
// index (here a trigger plays the other writer). The operator sees the
// same 409 as from the check, and nothing of the request stays.
TEST(Customers, DuplicateThatSlipsPastTheCheckIsAConflict) {
  TestServer s;
  int64_t other = newCustomer(s, {{"name", "بیشماره"}});
  auto& db = *s.app().db;
  // The trigger runs after the handler's own check has found the number free and just before its
  // row goes in. The outer insert then meets a row with the same phone and fails on the unique
  // index.
  db.exec(
      "CREATE TRIGGER other_writer BEFORE INSERT ON customers WHEN NEW.phone='09123333333' "
      "BEGIN INSERT INTO customers(phone,name,created_at) VALUES('09123333333','دیگری',0); END");
  // The same contest for PUT, whose conflict has its own wording.
  db.exec(
      "CREATE TRIGGER other_writer_upd BEFORE UPDATE ON customers WHEN NEW.phone='09124444444' "
      "BEGIN INSERT INTO customers(phone,name,created_at) VALUES('09124444444','دیگری',0); END");
  int64_t before = count(s, "SELECT COUNT(*) FROM customers");

  auto c = s.post("/api/customers", {{"phone", "09123333333"}});
  EXPECT_EQ(c.status, 409) << c.body;
  EXPECT_EQ(c.error(), kPhoneTaken);
  auto u = s.put("/api/customers/" + std::to_string(other), {{"phone", "09124444444"}});
  EXPECT_EQ(u.status, 409) << u.body;
  EXPECT_EQ(u.error(), kPhoneTakenByOther);
  // The row added by the trigger is undone as well, since it belongs to the statement that failed.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM customers"), before);

  // Any other failure of the write is still a server error.
  db.exec("CREATE TRIGGER broken BEFORE INSERT ON customers WHEN NEW.name='خراب' BEGIN SELECT RAISE(ABORT,'disk'); END");
  EXPECT_EQ(s.post("/api/customers", {{"name", "خراب"}}).status, 500);
}

// ---- list, search and statistics ----

TEST(Customers, StatisticsCountDaysAndSkipVoidBills) {
  TestServer s;
  const int64_t day = 24LL * 3600 * 1000;
  int64_t t0 = TestServer::kStartMs;
  int64_t a = newCustomer(s, {{"name", "الف"}});
  addBill(s, a, 1000, t0);
  addBill(s, a, 2000, t0 + 60000);   // same day: one visit
  addBill(s, a, 500, t0 + 2 * day);
  addBill(s, a, 9999, t0 + 5 * day, "void");
  addBill(s, 0, 7777, t0);           // no customer
  auto r = s.get("/api/customers/" + std::to_string(a));
  ASSERT_EQ(r.status, 200) << r.body;
  // Two bills fall on the first day and one two days later, so three bills make 2 visits. The void
  // bill adds neither a visit nor its 9999: 1000 + 2000 + 500 = 3500.
  EXPECT_EQ(r.json["customer"]["visits"], 2);
  EXPECT_EQ(r.json["customer"]["total_spent"], 3500);
  // The void bill is three days newer, yet last_visit stays with the newest bill that counts.
  EXPECT_EQ(r.json["customer"]["last_visit"], t0 + 2 * day);
  auto list = s.get("/api/customers");
  ASSERT_EQ(list.json["items"].size(), 1u);
  // List and detail must give the same record, so a figure worked out differently in one of them
  // shows here.
  EXPECT_EQ(list.json["items"][0], r.json["customer"]);
  // The short record has only these seven fields; note, total_spent, last_visit and created_at are
  // left out.
  auto lite = customerLite(*s.app().db, a);
  EXPECT_EQ(lite.dump(), Json({{"id", a}, {"name", "الف"}, {"phone", ""}, {"visits", 2}, {"wallet", 0}, {"debt", 0},
                               {"discount_percent", 0.0}})
                             .dump());

  // The stored figures follow every later change of the bills: a void, a
  // bill moved to another customer, a deleted row.
  int64_t b = newCustomer(s, {{"name", "ب"}});
  auto& db = *s.app().db;
  // Reads the figures back through the API after each direct change to the bills, in the order
  // visits, spent, last visit.
  auto stats = [&](int64_t id) {
    Json c = s.get("/api/customers/" + std::to_string(id)).json["customer"];
    return std::vector<int64_t>{c["visits"], c["total_spent"], c["last_visit"]};
  };
  // Voiding the only bill of the later day takes away that visit and 500, and last_visit falls
  // back to t0 + 60000, the newest bill left.
  db.exec("UPDATE bills SET status='void' WHERE customer_id=? AND total=500", {a});
  EXPECT_EQ(stats(a), (std::vector<int64_t>{1, 3000, t0 + 60000}));
  // A move changes two customers at once: the old one drops to 1000 at t0, and the new one gains
  // the visit, the 2000 and the bill's time.
  db.exec("UPDATE bills SET customer_id=? WHERE customer_id=? AND total=2000", {b, a});
  EXPECT_EQ(stats(a), (std::vector<int64_t>{1, 1000, t0}));
  EXPECT_EQ(stats(b), (std::vector<int64_t>{1, 2000, t0 + 60000}));
  db.exec("UPDATE bills SET paid=total WHERE customer_id=?", {b});  // not a figure the statistics read
  db.exec("DELETE FROM bills WHERE customer_id=?", {b});
  // With no bills left the figures return to 0, last_visit included, rather than keeping their
  // last values.
  EXPECT_EQ(stats(b), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(stats(a), (std::vector<int64_t>{1, 1000, t0}));
}

TEST(Customers, EachSortOrder) {
  TestServer s;
  const int64_t hour = 3600 * 1000;
  int64_t t0 = TestServer::kStartMs;
  // Created an hour apart, in this order.
  std::map<std::string, int64_t> id;
  // Mixed case in the names matters for the name order: compared byte by byte, Dave would come
  // before bob.
  for (const char* name : {"bob", "Alice", "carol", "Dave"}) {
    id[name] = newCustomer(s, {{"name", name}});
    s.clockMs += hour;
  }
  // bob's bills are 30 hours apart, so they fall on different days and give him 2 visits against
  // Alice's one, while her single bill is far larger. That makes the visits and spent orders
  // differ.
  addBill(s, id["bob"], 100, t0 + 10 * hour);
  addBill(s, id["bob"], 100, t0 + 40 * hour);
  addBill(s, id["Alice"], 5000, t0 + 20 * hour);
  ledger(s, id["carol"], "debt", 70);
  ledger(s, id["Dave"], "debt", 30);
  ledger(s, id["Dave"], "wallet", 900);
  ledger(s, id["Alice"], "wallet", 100);

  // Newest activity puts bob at t0 + 40 h, Alice at 20 h, then Dave and carol by creation at 3 h
  // and 2 h. An empty or unknown sort falls back to this order. Ties on debt and wallet go by
  // creation, newest first, so Alice stands before bob there although his bill is newer.
  struct Case {
    const char* sort;
    std::vector<std::string> want;
  } cases[] = {
      // the newest bill, else the creation time
      {"recent", {"bob", "Alice", "Dave", "carol"}},
      {"", {"bob", "Alice", "Dave", "carol"}},
      {"no-such-order", {"bob", "Alice", "Dave", "carol"}},
      {"visits", {"bob", "Alice", "Dave", "carol"}},  // ties newest first
      {"spent", {"Alice", "bob", "Dave", "carol"}},
      {"debt", {"carol", "Dave", "Alice", "bob"}},
      {"wallet", {"Dave", "Alice", "carol", "bob"}},
      {"name", {"Alice", "bob", "carol", "Dave"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sort);
    auto r = s.get(std::string("/api/customers?sort=") + c.sort);
    std::vector<int64_t> want;
    // Names are turned into ids here because the ids are known only once the customers exist.
    for (const auto& n : c.want) want.push_back(id[n]);
    EXPECT_EQ(ids(r.json["items"]), want);
  }
  // The limit applies after sorting: these are the first two by name, not two arbitrary rows put
  // in order.
  EXPECT_EQ(ids(s.get("/api/customers?sort=name&limit=2").json["items"]),
            (std::vector<int64_t>{id["Alice"], id["bob"]}));
  // A page holds at least one row.
  EXPECT_EQ(ids(s.get("/api/customers?limit=0").json["items"]), ids(s.get("/api/customers?limit=1").json["items"]));
}

TEST(Customers, SearchMatchesNamePhoneNoteAndTypedDigits) {
  TestServer s;
  int64_t ali = newCustomer(s, {{"phone", "09121234567"}, {"name", "علی رضایی"}});
  // Holds a percent sign and an underscore, the two wildcards of SQL LIKE. Unescaped, a search for
  // either would match the other customers too.
  int64_t pct = newCustomer(s, {{"phone", "09351112222"}, {"name", "50% off"}, {"note", "a_b"}});
  int64_t noteOnly = newCustomer(s, {{"name", "مینا"}, {"note", "همکار علی"}});
  // Would match both the name search and the 0912 search, so its absence from the results shows
  // that deleted customers are skipped.
  int64_t gone = newCustomer(s, {{"phone", "09127654321"}, {"name", "علی قدیمی"}});
  ASSERT_EQ(s.del("/api/customers/" + std::to_string(gone)).status, 200);

  // want is in the default order, newest first, as no sort is given. "+98 912 123" is first
  // brought to 0912123, the start of 09121234567, while 1234 is found in the middle of that
  // number.
  struct Case {
    const char* q;  // URL-encoded
    std::vector<int64_t> want;
  } cases[] = {
      {"%D8%B9%D9%84%DB%8C", {noteOnly, ali}},               // علی: name and note, not the deleted one
      {"%DB%B0%DB%B9%DB%B1%DB%B2", {ali}},                   // ۰۹۱۲ in Persian digits
      {"%2B98%20912%20123", {ali}},                          // +98 912 123
      {"1234", {ali}},
      {"%25", {pct}},                                        // % matches itself only
      {"_", {pct}},                                          // _ matches itself only
      {"a_b", {pct}},
      {"%20%20%20", {noteOnly, pct, ali}},                   // blank: everyone
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    auto r = s.get(std::string("/api/customers?q=") + c.q);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(r.json["items"]), c.want);
  }
}

// ---- deletion ----

TEST(Customers, DeleteIsRefusedWhileMoneyOrPlayIsOpen) {
  TestServer s;
  int64_t wallet = newCustomer(s, {{"phone", "09120000011"}, {"name", "کیف"}});
  int64_t debt = newCustomer(s, {{"phone", "09120000012"}, {"name", "بدهی"}});
  int64_t playing = newCustomer(s, {{"phone", "09120000013"}, {"name", "بازی"}});
  // The smallest possible amount is enough to block a delete: the rule is a balance other than 0,
  // not a threshold.
  ledger(s, wallet, "wallet", 1);
  ledger(s, debt, "debt", 1);
  // Writes the session row directly, as only its customer and status matter for the refusal.
  auto session = [&](const char* status) {
    s.app().db->exec("INSERT INTO sessions(station_id,customer_id,status,started_at,created_at) VALUES(1,?,?,0,0)",
                     {playing, status});
  };
  session("closed");
  // A paused session still counts as play. With no 'active' row here, a test for that status alone
  // would let the delete through.
  session("paused");
  struct Case {
    int64_t id;
    const char* error;
  } cases[] = {
      {wallet, "این مشتری کیف پول یا بدهی دارد؛ ابتدا تسویه کنید"},
      {debt, "این مشتری کیف پول یا بدهی دارد؛ ابتدا تسویه کنید"},
      {playing, "این مشتری در حال بازی است"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = s.del("/api/customers/" + std::to_string(c.id));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), c.error);
    // The customer must still be readable after the refusal, not merely reported as kept.
    EXPECT_EQ(s.get("/api/customers/" + std::to_string(c.id)).status, 200);
  }
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM logs"), 0);

  // Once the money is back to 0 and play has ended, the delete goes through,
  // is logged, and the customer's bills keep pointing at the old row.
  ledger(s, wallet, "wallet", -1);
  addBill(s, wallet, 100, TestServer::kStartMs);
  ASSERT_EQ(s.del("/api/customers/" + std::to_string(wallet)).status, 200);
  // Deleted and never existing look the same from outside: both are a 404, also for a second
  // delete.
  EXPECT_EQ(s.get("/api/customers/" + std::to_string(wallet)).status, 404);
  EXPECT_EQ(s.del("/api/customers/" + std::to_string(wallet)).status, 404);
  // The row is still in the table, so the null shows that customerLite leaves deleted customers
  // out by itself.
  EXPECT_TRUE(customerLite(*s.app().db, wallet).is_null());
  auto logs = s.get("/api/logs").json["items"];
  // One entry for the one delete that succeeded; the refused ones and the repeated one add
  // nothing.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["action"], "customer");
  EXPECT_EQ(logs[0]["details"], "حذف مشتری کیف 09120000011");
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM bills WHERE customer_id=" + std::to_string(wallet)), 1);
  // The freed number makes a new customer with a higher id. The deleted row is not revived, so its
  // old bills do not pass to the new holder of the number.
  EXPECT_GT(newCustomer(s, {{"phone", "09120000011"}}), wallet);
}

// ---- the find-or-create of a session start ----

TEST(Customers, ResolveFindsOrCreatesByPhone) {
  TestServer s;
  DB& db = *s.app().db;
  int64_t t = TestServer::kStartMs;
  // Passes the id, phone and name to resolveCustomer in a transaction and hands back the customer
  // id, where 0 stands for no customer.
  auto resolve = [&](int64_t id, const std::string& phone, const std::string& name) {
    return tx(db, [&](Q& q) { return resolveCustomer(q, t, id, phone, name); });
  };
  // A blank name, or a phone without a digit and no name, is a session without a customer: the
  // answer is 0 and no row is made.
  EXPECT_EQ(resolve(0, "", "  "), 0);
  EXPECT_EQ(resolve(0, "abc", ""), 0);

  int64_t first = resolve(0, "+98 935 000 0001", "اولی");
  // The number finds the customer in another form than it was typed before, and the stored name
  // wins over the new one.
  EXPECT_EQ(resolve(0, "09350000001", "دومی"), first);
  EXPECT_EQ(db.queryRow("SELECT name FROM customers WHERE id=?", {first}, [](Row& r) { return r.str(0); }), "اولی");

  int64_t nameless = resolve(0, "۰۹۳۵۰۰۰۰۰۰۲", "");
  // An empty stored name is filled in, trimmed, by the first name that comes along. The call after
  // it shows that a name once set is kept.
  EXPECT_EQ(resolve(0, "9350000002", "  نام بعدی "), nameless);
  EXPECT_EQ(resolve(0, "9350000002", "نام دیگر"), nameless);
  EXPECT_EQ(getCustomer(db, nameless).Name, "نام بعدی");

  // A name alone does not identify anyone, so the same name without a phone gives a new customer
  // each time.
  int64_t a = resolve(0, "", "بینام");
  int64_t b = resolve(0, "", "بینام");
  EXPECT_NE(a, b);

  // A given id wins over phone and name.
  EXPECT_EQ(resolve(first, "09359999999", "x"), first);
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM customers WHERE phone='09359999999'"), 0);
  // A plain EXPECT_THROW would not show the status. An unknown id here is a 400, since it is a
  // wrong value inside another request, whereas the customer routes answer 404 for it.
  try {
    resolve(999, "", "");
    ADD_FAILURE() << "no refusal";
  } catch (const apiErr& e) {
    EXPECT_EQ(e.Status, 400);
    EXPECT_EQ(e.Msg, kCustomerNotFound);
  }
  // The first, the nameless one and the two with equal names make 4; the calls that found someone
  // or were refused added no row.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM customers"), 4);
  EXPECT_EQ(getCustomer(db, a).CreatedAt, t);
}

// ---- ledger ----

TEST(CustomerLedger, BalancesEqualTheirRowSums) {
  // Walks through a list of moves and compares each balance with the sum of its ledger rows after
  // every step, so a drift is pinned to the step that caused it.
  TestServer s;
  int64_t a = newCustomer(s, {{"name", "الف"}});
  int64_t b = newCustomer(s, {{"name", "ب"}});
  // For a, 100000 + 10000 - 30000 - 80000 is exactly 0, which is allowed, and the next -1 is
  // refused. For b, -45001 against a debt of 45000 would give -1 and is refused, while -15000
  // leaves 30000.
  struct Step {
    int64_t customer;
    const char* account;
    int64_t amount;
    bool refused;
  } steps[] = {
      {a, "wallet", 100000, false}, {a, "wallet", 10000, false}, {b, "debt", 45000, false},
      {a, "wallet", -30000, false}, {a, "debt", 0, false},       {b, "debt", -45001, true},  // below 0
      {b, "debt", -15000, false},   {a, "wallet", -80000, false}, {a, "wallet", -1, true},
      {b, "cash", 5, true},  // no such account
      {999, "wallet", 5, true},  // no such customer
      {b, "wallet", 1, false},
  };
  auto& db = *s.app().db;
  // Returns wallet, debt and then the ledger sums of the two accounts, read in one statement.
  // COALESCE gives 0 for an account without rows, where SUM alone is NULL.
  auto sums = [&](int64_t id) {
    return db.queryRow(
        "SELECT c.wallet, c.debt, "
        "(SELECT COALESCE(SUM(amount),0) FROM ledger WHERE customer_id=c.id AND account='wallet'), "
        "(SELECT COALESCE(SUM(amount),0) FROM ledger WHERE customer_id=c.id AND account='debt') "
        "FROM customers c WHERE c.id=?",
        {id}, [](Row& r) { return std::array<int64_t, 4>{r.i64(0), r.i64(1), r.i64(2), r.i64(3)}; });
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(std::to_string(st.customer) + " " + st.account + " " + std::to_string(st.amount));
    int64_t rows = count(s, "SELECT COUNT(*) FROM ledger");
    if (st.refused) EXPECT_ANY_THROW(ledger(s, st.customer, st.account, st.amount));
    else EXPECT_NO_THROW(ledger(s, st.customer, st.account, st.amount, "مینا"));
    // A refused move adds no row, and neither does an accepted move of 0, so the table holds only
    // rows that change a balance.
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM ledger"), rows + (st.refused || st.amount == 0 ? 0 : 1));
    // Both customers are checked after each step, so a move that touched the wrong one would be
    // noticed.
    for (int64_t id : {a, b}) {
      auto v = sums(id);
      EXPECT_EQ(v[0], v[2]);
      EXPECT_EQ(v[1], v[3]);
      EXPECT_GE(v[0], 0);
      EXPECT_GE(v[1], 0);
    }
  }
  EXPECT_EQ(sums(a), (std::array<int64_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(sums(b), (std::array<int64_t, 4>{1, 30000, 1, 30000}));

  // Rows carry the open workday and the user; the detail lists them newest
  // first without customer or workday.
  int64_t open = tx(db, [&](Q& q) { return currentWorkday(q, s.clockMs.load()).ID; });
  // Covers the rows of both customers: none may be stamped with a day other than the open one.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM ledger WHERE workday_id<>" + std::to_string(open)), 0);
  auto detail = s.get("/api/customers/" + std::to_string(b));
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(detail.json["bills"], Json::array());
  const Json& rows = detail.json["ledger"];
  // b had three accepted moves, 45000 and -15000 on debt and 1 on the wallet. Newest first puts
  // the wallet row at index 0 and the 45000 at index 2.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["account"], "wallet");
  EXPECT_EQ(rows[2]["amount"], 45000);
  // The id is taken from the reply itself, as its value does not matter here. Comparing the whole
  // dump also fails if a customer or workday field slips in.
  EXPECT_EQ(rows[0].dump(), Json({{"id", rows[0]["id"]},
                                  {"account", "wallet"},
                                  {"amount", 1},
                                  {"ref_type", "wallet_charge"},
                                  {"ref_id", 7},
                                  {"note", "یادداشت"},
                                  {"created_at", TestServer::kStartMs},
                                  {"user", "مینا"}})
                                .dump());
}

// A failing ledger insert takes the balance change of the same call with it.
TEST(CustomerLedger, FailedRowRollsBackTheBalance) {
  TestServer s;
  int64_t a = newCustomer(s, {{"name", "الف"}});
  // Lets the balance part of the call succeed and fails only the ledger row, the one point where
  // the two could come apart.
  s.app().db->exec("CREATE TRIGGER no_ledger BEFORE INSERT ON ledger BEGIN SELECT RAISE(ABORT,'full'); END");
  EXPECT_THROW(ledger(s, a, "wallet", 500), DbError);
  // The 500 must be gone again. A balance kept without its row would break the rule that the
  // ledger rows add up to it.
  EXPECT_EQ(getCustomer(*s.app().db, a).Wallet, 0);
}

}  // namespace
