// The live floor: which stations show, the earning rate, the workday's
// figures, the batched loading against the single-session one, and the one
// read snapshot it is built from.
#include <gtest/gtest.h>

#include "catalog.h"
#include "db.h"
#include "fixture.h"
#include "sessions.h"

namespace {


class State : public ::testing::Test {
 protected:
  TestServer s;
  DB& db = *s.app().db;

  void SetUp() override {
    for (const char* t : {"products", "stations", "tariffs", "sessions", "segments", "items", "bills", "payments"}) {
      db.exec(std::string("DELETE FROM ") + t);
    }
  }
  int64_t tariff(int64_t price, const std::string& special = "{}") {
    return db
        .exec("INSERT INTO tariffs(name,plans,special) VALUES('T',?,?)",
              {plansToText({Plan{"p1", "یک", price, 2 * price}, Plan{"p2", "دو", price + 1000, 0}}), special})
        .lastInsertId;
  }
  int sort_ = 0;
  int64_t station(const std::string& name, int64_t tariffID) {
    return db.exec("INSERT INTO stations(name,tariff_id,sort) VALUES(?,?,?)", {name, tariffID, ++sort_}).lastInsertId;
  }
  void deactivate(int64_t st) { db.exec("UPDATE stations SET active=0 WHERE id=?", {st}); }
  int64_t start(int64_t st, Json extra = Json::object()) {
    extra["station_id"] = st;
    auto r = s.post("/api/sessions", extra);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["session"]["id"].get<int64_t>();
  }
  Resp act(int64_t id, const std::string& what, const Json& body = nullptr) {
    return s.post("/api/sessions/" + std::to_string(id) + "/" + what, body);
  }
  std::vector<std::string> shown(const Json& state) {
    std::vector<std::string> out;
    for (const auto& e : state["stations"]) out.push_back(e["name"].get<std::string>());
    return out;
  }
};

TEST_F(State, StationsShownAndTheEarningRate) {
  int64_t a = station("A", tariff(120000)), b = station("B", tariff(90000)), p = station("P", tariff(50000));
  int64_t idle = station("IDLE", tariff(1000)), offIdle = station("OFF-IDLE", tariff(1000));
  int64_t offBusy = station("OFF-BUSY", tariff(70000));
  start(a);
  start(b);
  act(start(p), "pause");
  act(start(offBusy), "pause");
  deactivate(offIdle);
  deactivate(offBusy);
  s.clockMs += 10 * kMin;
  auto r = s.get("/api/state");
  ASSERT_EQ(r.status, 200) << r.body;
  // Inactive stations show only while a session runs on them.
  EXPECT_EQ(shown(r.json), (std::vector<std::string>{"A", "B", "P", "IDLE", "OFF-BUSY"}));
  EXPECT_EQ(r.json["stations"][3]["session"], nullptr);
  EXPECT_EQ(r.json["stations"][4]["session"]["status"], "paused");
  // Paused sessions are counted but earn nothing.
  EXPECT_EQ(r.json["today"]["active_count"], 4);
  EXPECT_EQ(r.json["today"]["rate_per_minute"], 3500);
  EXPECT_EQ(r.json["server_time"], s.clockMs.load());
  EXPECT_EQ(r.json["stations"][0]["session"]["quote"]["at"], s.clockMs.load());
  (void)idle;
}

TEST_F(State, RatePerMinuteRounding) {
  // Whole-day special hours at twice the price count at the special rate.
  const std::string allDay = R"({"enabled":true,"windows":[{"from":"00:00","to":"24:00","days":[]}]})";
  struct Case {
    const char* what;
    std::vector<int64_t> prices;
    bool special;
    int64_t want;
  } cases[] = {
      {"1.5 rounds up", {90}, false, 2},
      {"1.48 rounds down", {89}, false, 1},
      {"2.5 rounds up", {150}, false, 3},
      {"sum before rounding", {50, 40}, false, 2},
      {"special hours", {60000}, true, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (int64_t p : c.prices) start(station("S", tariff(p, c.special ? allDay : "{}")));
    s.clockMs += kMin;
    EXPECT_EQ(s.get("/api/state").json["today"]["rate_per_minute"], c.want);
  }
}

// The floor loads every running session in a few queries; each must come out
// exactly as the session's own endpoint shows it.
TEST_F(State, BatchedSessionsMatchTheirOwnLoad) {
  int64_t t = tariff(120000);
  int64_t a = station("A", t), b = station("B", t), c = station("C", tariff(90000)), d = station("D", t);
  int64_t cola = db.exec("INSERT INTO products(name,price,cost,stock) VALUES('کولا',30000,10000,50)").lastInsertId;
  int64_t cust = db.exec("INSERT INTO customers(phone,name,discount_percent,created_at) VALUES('0912','Sam',10,1)")
                     .lastInsertId;
  // Two non-void bills on one day and one on another: two visits.
  for (auto [day, status] : {std::pair{20250320, "paid"}, {20250320, "paid"}, {20250321, "paid"}, {20250319, "void"}}) {
    db.exec("INSERT INTO bills(type,customer_id,status,day,created_at) VALUES('session',?,?,?,1)", {cust, status, day});
  }
  int64_t s1 = start(a, {{"customer_id", cust}});
  int64_t s2 = start(b, {{"planned_minutes", 60}, {"note", "n"}});
  int64_t s3 = start(c);
  s.clockMs += 20 * kMin;
  act(s1, "plan", {{"plan_id", "p2"}});
  s.post("/api/sessions/" + std::to_string(s1) + "/items", {{"items", {{{"product_id", cola}, {"qty", 2}}}}});
  s.post("/api/sessions/" + std::to_string(s2) + "/items", {{"items", {{{"name", "هدست"}, {"unit_price", 5000}}}}});
  act(s2, "pause");
  act(s3, "transfer", {{"station_id", d}});
  // A closed session's lines and a renamed plan.
  int64_t gone = start(station("E", t));
  act(gone, "cancel", {{"reason", "x"}});
  db.exec("UPDATE tariffs SET plans=? WHERE id=?",
          {plansToText({Plan{"p1", "تک", 120000, 0}, Plan{"p2", "جفت", 121000, 0}}), t});
  s.clockMs += 7 * kMin + 1234;

  auto r = s.get("/api/state");
  ASSERT_EQ(r.status, 200) << r.body;
  int seen = 0;
  for (const auto& e : r.json["stations"]) {
    if (e["session"].is_null()) continue;
    ++seen;
    SCOPED_TRACE(e["name"].get<std::string>());
    Json own = s.get("/api/sessions/" + e["session"]["id"].dump()).json["session"];
    EXPECT_EQ(e["session"], own);
  }
  EXPECT_EQ(seen, 3);
  Json first = r.json["stations"][0]["session"];
  EXPECT_EQ(first["plan_label"], "جفت");
  EXPECT_EQ(first["customer"]["visits"], 2);
  EXPECT_GT(first["quote"]["customer_discount"].get<int64_t>(), 0);
}

TEST_F(State, TodaysFigures) {
  int64_t wd = db.queryInt("SELECT id FROM workdays WHERE closed_at=0");
  const char* kBill = "INSERT INTO bills(type,status,total,paid,credit,workday_id,created_at) VALUES(?,?,?,?,?,?,1)";
  db.exec(kBill, {"session", "paid", 100000, 100000, 0, wd});
  db.exec(kBill, {"sale", "paid", 30000, 30000, 0, wd});
  db.exec(kBill, {"session", "void", 999999, 0, 0, wd});
  db.exec(kBill, {"session", "open", 50000, 10000, 5000, wd});
  db.exec(kBill, {"session", "open", 20000, 0, 0, wd - 1});  // an older day's open bill still counts as open
  db.exec(kBill, {"session", "paid", 70000, 70000, 0, wd - 1});
  const char* kPay = "INSERT INTO payments(kind,method_id,amount,void,workday_id,created_at) VALUES(?,?,?,?,?,1)";
  db.exec(kPay, {"bill", "cash", 100000, 0, wd});
  db.exec(kPay, {"bill", "wallet", 30000, 0, wd});
  db.exec(kPay, {"wallet_charge", "card", 40000, 0, wd});
  db.exec(kPay, {"debt_settle", "cash", 5000, 0, wd});
  db.exec(kPay, {"bill", "cash", 7777, 1, wd});
  db.exec(kPay, {"wallet_payout", "cash", 8888, 0, wd});
  db.exec(kPay, {"bill", "cash", 9999, 0, wd - 1});
  const char* kProduct = "INSERT INTO products(name,kind,stock,track_stock,active,deleted) VALUES('x',?,?,?,?,?)";
  db.exec(kProduct, {"goods", 2, 1, 1, 0});   // at the threshold
  db.exec(kProduct, {"goods", 3, 1, 1, 0});   // above it
  db.exec(kProduct, {"goods", -1, 0, 1, 0});  // untracked
  db.exec(kProduct, {"goods", 0, 1, 0, 0});   // inactive
  db.exec(kProduct, {"goods", 0, 1, 1, 1});   // deleted
  db.exec(kProduct, {"service", 0, 1, 1, 0}); // a service
  db.exec("INSERT INTO settings(key,value) VALUES('buffet','{\"low_stock_alert\":2}') "
          "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  auto r = s.get("/api/state");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["today"], Json({{"active_count", 0},
                                   {"open_bills", 2},
                                   {"open_due", 35000 + 20000},
                                   {"rate_per_minute", 0},
                                   {"received", 145000},
                                   {"sales", 180000},
                                   {"sessions", 2}}));
  EXPECT_EQ(r.json["alerts"]["low_stock"], 1);
  EXPECT_EQ(r.json["workday"]["id"], wd);

  // With no workday open (a file changed behind the program's back) the
  // poll shows an empty day and writes nothing: the next write opens one.
  db.exec("UPDATE workdays SET closed_at=1");
  r = s.get("/api/state");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["workday"], Json({{"id", 0}, {"opened_at", 0}, {"opening_cash", 0}}));
  EXPECT_EQ(r.json["today"]["sales"], 0);
  EXPECT_EQ(r.json["today"]["open_bills"], 2);
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM workdays WHERE closed_at=0"), 0);
}

// The open-bills figure and the customers' statistics read their indexes,
// which a version-1 database gets from the migration.
TEST_F(State, FloorIndexes) {
  ASSERT_EQ(db.queryInt("PRAGMA user_version"), kSchemaVersion);
  // Inside a transaction: an EXPLAIN alone does not look for a newer schema.
  std::string plan;
  tx(db, [&](Q& q) {
    q.query("EXPLAIN QUERY PLAN SELECT COUNT(*), COALESCE(SUM(total-paid-credit),0) FROM bills WHERE status='open'",
            {}, [&](Row& r) { plan += r.str(3) + "\n"; });
  });
  EXPECT_NE(plan.find("bills_open"), std::string::npos) << plan;
  EXPECT_NE(plan.find("COVERING"), std::string::npos) << plan;
  // The recount of a customer's statistics on every bill write reads its
  // index alone.
  plan.clear();
  tx(db, [&](Q& q) {
    q.query("EXPLAIN QUERY PLAN SELECT COUNT(DISTINCT day),COALESCE(SUM(total),0),COALESCE(MAX(created_at),0) "
            "FROM bills WHERE customer_id=? AND status<>'void'",
            {1}, [&](Row& r) { plan += r.str(3) + "\n"; });
  });
  EXPECT_NE(plan.find("COVERING INDEX bills_customer_stats"), std::string::npos) << plan;
  db.exec("INSERT INTO bills(type,status,total,paid,created_at) VALUES('sale','open',500,100,1)");
  db.exec("INSERT INTO bills(type,status,total,paid,created_at) VALUES('sale','paid',900,900,1)");
  auto r = s.get("/api/state");
  EXPECT_EQ(r.json["today"]["open_bills"], 1);
  EXPECT_EQ(r.json["today"]["open_due"], 400);
}

// A read transaction sees one snapshot: a commit landing between its reads
// is invisible to it, and it cannot write.
TEST_F(State, ReadTxIsOneSnapshot) {
  const char* kCount = "SELECT COUNT(*) FROM categories";
  const int64_t before = db.queryInt(kCount);
  {
    ReadTx r(db);
    EXPECT_EQ(r.queryInt(kCount), before);
    tx(db, [](Q& q) { q.exec("INSERT INTO categories(name) VALUES('new')"); });
    EXPECT_EQ(db.queryInt(kCount), before + 1);
    EXPECT_EQ(r.queryInt(kCount), before);
    EXPECT_THROW(r.exec("INSERT INTO categories(name) VALUES('x')"), DbError);
  }
  ReadTx again(db);
  EXPECT_EQ(again.queryInt(kCount), before + 1);
}

}  // namespace
