// Writes sent with an Idempotency-Key through the real server: every money
// write done once however often it is repeated, the stored reply answered
// again, a key reused for another request refused, refusals remembered not
// at all, and keys forgotten after a day.
#include <gtest/gtest.h>

#include "bills_fixture.h"
#include "idempotency.h"

namespace {

class Idempotency : public MoneyTest {
 protected:
  static httplib::Headers key(const std::string& k) { return {{"Idempotency-Key", k}}; }
  Resp post(const std::string& path, const Json& body, const std::string& k) {
    return s.post(path, body, key(k));
  }
  std::string id(int64_t v) { return std::to_string(v); }
};

// Each money write, sent twice with one key: the second answer is the first
// reply, marked as a replay, and the rows it wrote are there once.
TEST_F(Idempotency, EveryMoneyWriteIsDoneOnce) {
  const int64_t cust = customer("09121000000");
  fund(cust, 50000);
  const int64_t debtor = customer("09122000000");
  settledHour(st1, debtor, {{"credit", 120000}});
  const int64_t openBill = settledHour(st1, 0, Json::object())["id"].get<int64_t>();
  const int64_t running = play(st2);
  struct Case {
    const char* what;
    std::string path;
    Json body;
    const char* count;  // rows the write adds
  };
  const Case cases[] = {
      {"counter sale", "/api/sales",
       {{"items", {{{"product_id", drink}, {"qty", 2}}}}, {"payments", payments({{"cash", 20000}})}},
       "SELECT COUNT(*) FROM bills"},
      {"paying a bill", "/api/bills/" + id(openBill) + "/pay", {{"payments", payments({{"cash", 50000}})}},
       "SELECT COUNT(*) FROM payments"},
      {"wallet charge", "/api/customers/" + id(cust) + "/wallet", {{"amount", 30000}},
       "SELECT COUNT(*) FROM ledger"},
      {"wallet withdrawal", "/api/customers/" + id(cust) + "/wallet-withdraw", {{"amount", 10000}},
       "SELECT COUNT(*) FROM ledger"},
      {"debt settlement", "/api/customers/" + id(debtor) + "/settle", {{"amount", 40000}},
       "SELECT COUNT(*) FROM ledger"},
      {"expense", "/api/expenses", {{"title", "نان"}, {"amount", 3000}}, "SELECT COUNT(*) FROM expenses"},
      {"purchase", "/api/products/" + id(drink) + "/purchase", {{"qty", 10}, {"unit_cost", 6000}},
       "SELECT COUNT(*) FROM stock_moves"},
      {"adding items", "/api/sessions/" + id(running) + "/items", {{"items", {{{"product_id", snack}, {"qty", 5}}}}},
       "SELECT COALESCE(SUM(qty),0) FROM items"},
      {"session start", "/api/sessions", {{"station_id", st1}}, "SELECT COUNT(*) FROM sessions"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string k = "key-" + std::to_string(++n);
    const int64_t before = q(c.count);
    auto first = post(c.path, c.body, k);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.header(kIdemReplayHeader), "");
    const int64_t after = q(c.count);
    EXPECT_GT(after, before);
    advance(1000);
    auto again = post(c.path, c.body, k);
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.header(kIdemReplayHeader), "true");
    EXPECT_EQ(q(c.count), after);
  }
  EXPECT_EQ(wallet(cust), 70000);
  EXPECT_EQ(debt(debtor), 80000);
  EXPECT_EQ(stock(drink), 18);
  checkInvariants();
}

// Without a key nothing changes: two sales are two bills.
TEST_F(Idempotency, WithoutAKeyEveryRequestCounts) {
  Json sale{{"items", {{{"product_id", snack}, {"qty", 1}}}}, {"payments", payments({{"cash", 15000}})}};
  ASSERT_EQ(s.post("/api/sales", sale).status, 200);
  ASSERT_EQ(s.post("/api/sales", sale).status, 200);
  EXPECT_EQ(q("SELECT COUNT(*) FROM bills"), 2);
  EXPECT_EQ(q("SELECT COUNT(*) FROM idempotency"), 0);
}

// A key is one request: another body, path or method with it is a 409 that
// does nothing; a malformed key is a 400.
TEST_F(Idempotency, KeyOfAnotherRequestIsRefused) {
  Json sale{{"items", {{{"product_id", snack}, {"qty", 1}}}}, {"payments", payments({{"cash", 15000}})}};
  ASSERT_EQ(post("/api/sales", sale, "k1").status, 200);
  Json more = sale;
  more["items"][0]["qty"] = 2;
  struct Case {
    const char* what;
    std::string method, path, body, key;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"other body", "POST", "/api/sales", more.dump(), "k1", 409,
       "این کلید تکرار قبلاً برای درخواست دیگری به کار رفته است"},
      {"other path", "POST", "/api/expenses", Json{{"title", "x"}, {"amount", 1}}.dump(), "k1", 409,
       "این کلید تکرار قبلاً برای درخواست دیگری به کار رفته است"},
      {"not ASCII", "POST", "/api/sales", sale.dump(), "کلید", 400, "کلید تکرار درخواست نامعتبر است"},
      {"space inside", "POST", "/api/sales", sale.dump(), "a b", 400, "کلید تکرار درخواست نامعتبر است"},
      {"too long", "POST", "/api/sales", sale.dump(), std::string(kIdemKeyMax + 1, 'a'), 400,
       "کلید تکرار درخواست نامعتبر است"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.request(c.method, c.path, c.body, {{"Content-Type", "application/json"}, {"Idempotency-Key", c.key}});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(q("SELECT COUNT(*) FROM bills"), 1);
  EXPECT_EQ(q("SELECT COUNT(*) FROM expenses"), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM idempotency"), 1);
  EXPECT_EQ(q("SELECT COUNT(*) FROM idempotency WHERE length(key)>?", {int64_t(kIdemKeyMax)}), 0);
}

// A refusal rolls back with its key: the retry is judged afresh, and a
// corrected request may use the same key.
TEST_F(Idempotency, RefusalStoresNoKey) {
  Json over{{"items", {{{"product_id", drink}, {"qty", 1}}}}, {"payments", payments({{"cash", 99000}})}};
  auto r = post("/api/sales", over, "k1");
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(q("SELECT COUNT(*) FROM idempotency"), 0);
  EXPECT_EQ(moneyRows(), 0);
  Json ok{{"items", {{{"product_id", drink}, {"qty", 1}}}}, {"payments", payments({{"cash", 10000}})}};
  r = post("/api/sales", ok, "k1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header(kIdemReplayHeader), "");
  EXPECT_EQ(q("SELECT COUNT(*) FROM bills"), 1);
}

// A key is remembered for a day: a repeat within it is answered from the
// store, one after it is new work, and older keys are dropped as new ones
// are stored.
TEST_F(Idempotency, KeysAreKeptForADay) {
  Json e{{"title", "شیر"}, {"amount", 2000}};
  ASSERT_EQ(post("/api/expenses", e, "day-old").status, 200);
  advance(kIdemKeepMs - 1);
  EXPECT_EQ(post("/api/expenses", e, "day-old").header(kIdemReplayHeader), "true");
  EXPECT_EQ(q("SELECT COUNT(*) FROM expenses"), 1);
  advance(1);
  auto r = post("/api/expenses", e, "day-old");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header(kIdemReplayHeader), "");
  EXPECT_EQ(q("SELECT COUNT(*) FROM expenses"), 2);
  EXPECT_EQ(q("SELECT COUNT(*) FROM idempotency"), 1);
  EXPECT_EQ(q("SELECT created_at FROM idempotency"), now());
}

// The store is in the database: a server started again on the same folder
// still answers a repeat from it.
TEST(IdempotencyReopen, KeySurvivesARestart) {
  TempDir keep;
  std::string first;
  {
    TestServer a(keep.path, TestServer::kStartMs);
    auto r = a.post("/api/expenses", {{"title", "نان"}, {"amount", 3000}}, {{"Idempotency-Key", "k"}});
    ASSERT_EQ(r.status, 200) << r.body;
    first = r.body;
  }
  TestServer b(keep.path, TestServer::kStartMs + 60000);
  auto r = b.post("/api/expenses", {{"title", "نان"}, {"amount", 3000}}, {{"Idempotency-Key", "k"}});
  EXPECT_EQ(r.body, first);
  EXPECT_EQ(r.header(kIdemReplayHeader), "true");
  EXPECT_EQ(b.app().db->queryInt("SELECT COUNT(*) FROM expenses"), 1);
}

}  // namespace
