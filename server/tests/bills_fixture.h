// A café for the money tests: one tariff at 120 000 an hour on two stations,
// a tracked drink, an untracked snack and a service, helpers to play,
// settle and pay through the real server, and the money invariants every
// commit must leave behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "catalog.h"
#include "customers.h"
#include "db.h"
#include "fixture.h"
#include "payments.h"
#include "pricing.h"
#include "text.h"

class MoneyTest : public ::testing::Test {
 protected:
  TestServer s;
  DB& db = *s.app().db;
  int64_t tariff = 0, st1 = 0, st2 = 0;
  int64_t drink = 0, snack = 0, headset = 0;  // tracked goods, untracked goods, service

  void SetUp() override {
    for (const char* t : {"products", "stations", "tariffs", "categories", "stock_moves", "logs", "users"}) {
      db.exec(std::string("DELETE FROM ") + t);
    }
    std::vector<Plan> plans{Plan{"p1", "یک دسته", 120000, 0}, Plan{"p2", "دو دسته", 180000, 0}};
    tariff = db.exec("INSERT INTO tariffs(name,plans) VALUES('A',?)", {plansToText(plans)}).lastInsertId;
    st1 = db.exec("INSERT INTO stations(name,tariff_id,active) VALUES('PS5-1',?,1)", {tariff}).lastInsertId;
    st2 = db.exec("INSERT INTO stations(name,tariff_id,active) VALUES('PS5-2',?,1)", {tariff}).lastInsertId;
    drink = product("نوشابه", "goods", 10000, 10, true);
    snack = product("چیپس", "goods", 15000, 0, false);
    headset = product("هدست", "service", 20000, 0, false);
  }

  int64_t product(const std::string& name, const std::string& kind, int64_t price, int64_t stock, bool tracked) {
    return db
        .exec("INSERT INTO products(name,kind,price,cost,stock,track_stock) VALUES(?,?,?,?,?,?)",
              {name, kind, price, price / 2, stock, tracked})
        .lastInsertId;
  }
  void setting(const std::string& section, const std::string& json) { s.setting(section, json); }
  int64_t now() const { return s.clockMs.load(); }
  void advance(int64_t ms) { s.clockMs += ms; }
  int64_t q(const std::string& sql, const Args& args = {}) { return db.queryInt(sql, args); }
  std::string str(const std::string& sql, const Args& args = {}) {
    return db.queryRow(sql, args, [](Row& r) { return r.str(0); });
  }

  int64_t customer(const std::string& phone, const std::string& name = "مشتری") {
    auto r = s.post("/api/customers", {{"phone", phone}, {"name", name}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["customer"]["id"].get<int64_t>();
  }
  // Money into a wallet the way a charge moves it (ledger only).
  void fund(int64_t cust, int64_t amount) {
    tx(db, [&](Q& t) {
      addLedger(t, {.CustomerID = cust, .Account = "wallet", .Amount = amount, .RefType = "wallet_charge",
                    .RefID = 0, .Note = "", .CreatedAt = now(), .User = ""});
    });
  }
  int64_t wallet(int64_t cust) { return q("SELECT wallet FROM customers WHERE id=?", {cust}); }
  int64_t debt(int64_t cust) { return q("SELECT debt FROM customers WHERE id=?", {cust}); }
  int64_t stock(int64_t p) { return q("SELECT stock FROM products WHERE id=?", {p}); }
  int64_t sold(int64_t p) { return q("SELECT sold FROM products WHERE id=?", {p}); }

  // A session started now on the station, optionally for a customer.
  int64_t play(int64_t station, int64_t cust = 0) {
    Json body{{"station_id", station}};
    if (cust) body["customer_id"] = cust;
    auto r = s.post("/api/sessions", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["session"]["id"].get<int64_t>();
  }
  Resp addItems(int64_t session, Json items) {
    return s.post("/api/sessions/" + std::to_string(session) + "/items", {{"items", items}});
  }
  Resp checkout(int64_t session, Json body = Json::object()) {
    return s.post("/api/sessions/" + std::to_string(session) + "/checkout", body);
  }
  // Plays an hour (120 000) on the station and settles it with the body.
  Json settledHour(int64_t station, int64_t cust, Json body) {
    int64_t id = play(station, cust);
    advance(60 * kMin);
    auto r = checkout(id, body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["bill"];
  }
  Resp pay(int64_t bill, Json body) { return s.post("/api/bills/" + std::to_string(bill) + "/pay", body); }
  // A counter sale, and voiding a bill.
  Resp sell(Json body) { return s.post("/api/sales", body); }
  Resp voidBill(int64_t id, const std::string& reason = "اشتباه") {
    return s.post("/api/bills/" + std::to_string(id) + "/void", {{"reason", reason}});
  }
  // The member of a day summary's "methods" with this id, or null.
  static Json method(const Json& summary, const std::string& id) {
    for (const auto& m : summary["methods"])
      if (m["id"] == id) return m;
    return nullptr;
  }
  static Json payments(std::initializer_list<std::pair<const char*, int64_t>> list) {
    Json a = Json::array();
    for (auto& [m, amount] : list) a.push_back({{"method_id", m}, {"amount", amount}});
    return a;
  }

  // Rows that record money.
  int64_t moneyRows() {
    return q("SELECT (SELECT COUNT(*) FROM bills)+(SELECT COUNT(*) FROM payments)+(SELECT COUNT(*) FROM ledger)");
  }

  // The invariants every commit leaves: a bill's paid is the sum of its live
  // payments (of all its payments, every one void, once it is void) and never
  // more than its total; wallet and debt are their ledger
  // sums and never negative; products.sold is the quantity on bills that are
  // not void; every money row carries the workday open at its instant, and
  // bills and payments the day key of that instant.
  void checkInvariants() {
    SCOPED_TRACE("money invariants");
    EXPECT_EQ(q("SELECT COUNT(*) FROM bills b WHERE b.status<>'void' AND b.paid<>(SELECT COALESCE(SUM(amount),0) "
                "FROM payments p WHERE p.bill_id=b.id AND p.kind='bill' AND p.void=0)"),
              0);
    // A void bill keeps its figures; every payment on it is void, except till
    // money a closed day took, which stays that day's and has its one refund
    // row (same method, the amount negated) in a later day. Refunds belong
    // to void bills only.
    EXPECT_EQ(q("SELECT COUNT(*) FROM bills b WHERE b.status='void' AND (b.paid<>(SELECT COALESCE(SUM(amount),0) "
                "FROM payments p WHERE p.bill_id=b.id AND p.kind='bill') OR EXISTS (SELECT 1 FROM payments p WHERE "
                "p.bill_id=b.id AND p.kind='bill' AND p.void=0 AND (p.method_id='wallet' OR (SELECT COUNT(*) FROM "
                "payments r WHERE r.bill_id=b.id AND r.kind='refund' AND r.method_id=p.method_id AND "
                "r.amount=-p.amount AND r.workday_id>p.workday_id)<>1)))"),
              0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM payments r WHERE r.kind='refund' AND (r.amount>=0 OR r.void<>0 OR NOT EXISTS "
                "(SELECT 1 FROM bills b WHERE b.id=r.bill_id AND b.status='void'))"),
              0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM payments WHERE kind='refund'"),
              q("SELECT COUNT(*) FROM payments p JOIN bills b ON b.id=p.bill_id WHERE b.status='void' AND "
                "p.kind='bill' AND p.void=0"));
    EXPECT_EQ(q("SELECT COUNT(*) FROM bills WHERE status<>'void' AND (paid<0 OR credit<0 OR paid+credit>total)"), 0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM bills WHERE status NOT IN ('open','paid','credit','void') OR "
                "(status='open' AND paid+credit>=total AND total>0) OR (status='paid' AND (credit>0 OR "
                "paid<total)) OR (status='credit' AND (credit=0 OR paid+credit<total))"),
              0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM customers c WHERE c.wallet<>(SELECT COALESCE(SUM(amount),0) FROM ledger l "
                "WHERE l.customer_id=c.id AND l.account='wallet') OR c.debt<>(SELECT COALESCE(SUM(amount),0) FROM "
                "ledger l WHERE l.customer_id=c.id AND l.account='debt') OR c.wallet<0 OR c.debt<0"),
              0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM products p WHERE p.sold<>(SELECT COALESCE(SUM(i.qty),0) FROM items i JOIN "
                "bills b ON b.id=i.bill_id WHERE i.product_id=p.id AND b.status<>'void')"),
              0);
    const char* inDay =
        " WHERE NOT EXISTS (SELECT 1 FROM workdays w WHERE w.id=t.workday_id AND w.opened_at<=t.created_at AND "
        "(w.closed_at=0 OR t.created_at<=w.closed_at))";
    for (const char* table : {"bills", "payments", "ledger", "expenses"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(q(std::string("SELECT COUNT(*) FROM ") + table + " t" + inDay), 0);
    }
    for (const char* table : {"bills", "payments", "expenses"}) {
      db.query(std::string("SELECT id, created_at, day FROM ") + table + " ORDER BY id", {}, [&](Row& r) {
        EXPECT_EQ(r.i64(2), dayKey(r.i64(1))) << table << " #" << r.i64(0);
      });
    }
  }
};
