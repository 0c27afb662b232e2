// Money and its workday through the real server: a write takes its instant
// once it holds the write lock (so nothing lands in a day it does not lie
// in, also while days close under load), and voiding a bill whose money a
// closed day took refunds it from today's drawer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>


#include "bills_fixture.h"

namespace {

class MoneyDays : public MoneyTest {
 protected:
  int64_t sold(Json pays, int64_t cust = 0) {
    Json body{{"items", {{{"product_id", snack}, {"qty", 8}}}}, {"payments", std::move(pays)}};  // 120 000
    if (cust) body["customer_id"] = cust;
    auto r = sell(body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["bill"]["id"].get<int64_t>();
  }
  int64_t openDay() { return q("SELECT id FROM workdays WHERE closed_at=0"); }
  // Closes the open day through the route; returns its id.
  int64_t closeDay() {
    const int64_t id = openDay();
    auto r = s.post("/api/workday/close", {{"counted_cash", 0}});
    EXPECT_EQ(r.status, 200) << r.body;
    advance(kMin);
    return id;
  }
  Json summaryOf(int64_t day) { return s.get("/api/workdays/" + std::to_string(day)).json["summary"]; }
  Json today() { return s.get("/api/workday").json["summary"]; }
};

// ---- the instant of a write ----

TEST_F(MoneyDays, AWriteWaitingForTheLockTakesItsInstantOnceItHoldsIt) {
  Resp r;
  std::thread sale;
  {
    auto hold = s.app().db->acquireWriter();
    sale = std::thread([&] { r = sell({{"items", {{{"product_id", snack}}}}, {"payments", payments({{"cash", 15000}})}}); });
    // The request arrives (and reads the clock once to check its caller)
    // while another write holds the lock; that write closes the day.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    advance(kMin);
    // The lock is the writer connection: the close runs on it.
    const std::string at = std::to_string(now());
    hold.sqlite().exec("UPDATE workdays SET closed_at=" + at + " WHERE closed_at=0");
    hold.sqlite().exec("INSERT INTO workdays(opened_at) VALUES(" + at + ")");
  }
  sale.join();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["bill"]["created_at"], now());
  EXPECT_EQ(r.json["bill"]["workday_id"], openDay());
  checkInvariants();
}

TEST_F(MoneyDays, SalesRacingClosesStayInsideTheirDays) {
  const int64_t cust = customer("09120001111");
  std::atomic<bool> done{false};
  // The clock runs on its own while requests queue for the write lock.
  std::thread ticker([&] {
    while (!done) {
      advance(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 12; ++i) {
        switch ((w + i) % 3) {
          case 0:
            s.post("/api/sales", {{"items", {{{"product_id", snack}}}}, {"payments", payments({{"cash", 15000}})}});
            break;
          case 1:
            s.post("/api/expenses", {{"title", "نان"}, {"amount", 1000}});
            break;
          default:
            s.post("/api/customers/" + std::to_string(cust) + "/wallet", {{"amount", 1000}, {"method_id", "cash"}});
        }
      }
    });
  }
  std::thread closer([&] {
    for (int i = 0; i < 6; ++i) {
      s.post("/api/workday/close", {{"counted_cash", 0}});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto& t : writers) t.join();
  closer.join();
  done = true;
  ticker.join();
  EXPECT_GE(q("SELECT COUNT(*) FROM workdays"), 7);
  EXPECT_EQ(q("SELECT COUNT(*) FROM bills"), 16);
  checkInvariants();
}

// ---- voiding a bill whose money a closed day took ----

TEST_F(MoneyDays, VoidOfAnOpenDayFlagsItsPayments) {
  // Part of the record of voiding, unchanged: cash and wallet on today's bill.
  const int64_t cust = customer("09120002222");
  fund(cust, 20000);
  const int64_t bill = sold(payments({{"cash", 100000}, {"wallet", 20000}}), cust);
  auto r = voidBill(bill);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["bill"]["status"], "void");
  EXPECT_EQ(r.json["bill"]["due"], 0);
  EXPECT_FALSE(r.json["bill"].contains("payments"));
  EXPECT_FALSE(r.json["bill"].contains("refunds"));
  EXPECT_EQ(wallet(cust), 20000);
  EXPECT_EQ(q("SELECT COUNT(*) FROM payments WHERE kind='refund'"), 0);
  EXPECT_EQ(today()["refunds"], 0);
  EXPECT_EQ(today()["void_count"], 1);
  checkInvariants();
}

TEST_F(MoneyDays, VoidOfAClosedDayRefundsFromTodaysDrawer) {
  const int64_t cust = customer("09120003333");
  fund(cust, 20000);
  // Yesterday: one bill part cash part card, one part cash part wallet.
  const int64_t split = sold(payments({{"cash", 70000}, {"pos1", 50000}}));
  const int64_t withWallet = sold(payments({{"cash", 100000}, {"wallet", 20000}}), cust);
  const int64_t yesterday = closeDay();
  const Json frozen = summaryOf(yesterday);
  ASSERT_EQ(frozen["sales_total"], 240000);
  // Today: a cash sale of our own, then the two voids.
  sold(payments({{"cash", 120000}}));
  const Json before = today();

  auto r = voidBill(split);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json b = r.json["bill"];
  EXPECT_EQ(b["status"], "void");
  EXPECT_EQ(b["due"], 0);
  ASSERT_EQ(b["refunds"].size(), 2u);
  EXPECT_EQ(b["refunds"][0]["method_id"], "cash");
  EXPECT_EQ(b["refunds"][0]["amount"], -70000);
  EXPECT_EQ(b["refunds"][1]["method_id"], "pos1");
  EXPECT_EQ(b["refunds"][1]["amount"], -50000);
  ASSERT_EQ(voidBill(withWallet).status, 200);
  EXPECT_EQ(wallet(cust), 20000);  // the wallet part goes back to the wallet, as before

  // Yesterday's frozen figures stand; today's drawer lost what went back.
  EXPECT_EQ(summaryOf(yesterday), frozen);
  const Json cur = today();
  EXPECT_EQ(cur["refunds"], 220000);
  EXPECT_EQ(cur["expected_cash"], before["expected_cash"].get<int64_t>() - 170000);
  EXPECT_EQ(cur["cash_out"], 170000);
  EXPECT_EQ(cur["received_total"], before["received_total"]);
  EXPECT_EQ(method(cur, "cash")["refunds"], 170000);
  EXPECT_EQ(method(cur, "cash")["net"], 120000 - 170000);
  EXPECT_EQ(method(cur, "pos1")["refunds"], 50000);
  EXPECT_EQ(method(cur, "pos1")["net"], -50000);
  // The voids of yesterday's bills are yesterday's: today counts only the
  // money they moved.
  EXPECT_EQ(cur["void_count"], 0);
  EXPECT_EQ(cur["sales_total"], 120000);
  EXPECT_EQ(q("SELECT COUNT(*) FROM payments WHERE kind='refund' AND workday_id=?", {openDay()}), 3);
  checkInvariants();

  // The period report counts the refund on its own line of the day it was
  // made, and the CSV lists it on its own line under the bill's number.
  auto rep = s.get("/api/reports?from=" + std::to_string(cur["from"].get<int64_t>()) + "&to=" + std::to_string(now()));
  ASSERT_EQ(rep.status, 200) << rep.body;
  EXPECT_EQ(rep.json["summary"]["refunds"], 220000);
  int64_t daily = 0;
  for (const auto& d : rep.json["daily"]) daily += d["refunds"].get<int64_t>();
  EXPECT_EQ(daily, 220000);
  auto csv = s.get("/api/reports/export?kind=bills&from=" + std::to_string(cur["from"].get<int64_t>()) + "&to=" +
                   std::to_string(now()));
  ASSERT_EQ(csv.status, 200);
  EXPECT_NE(csv.body.find("\n" + std::to_string(split) + ","), std::string::npos) << csv.body;
  // Customer, phone and the seven figures of a sale are empty; the refund
  // stands as a negative payment.
  for (const char* amount : {"-70000", "-50000"}) {
    EXPECT_NE(csv.body.find("فروش بوفه" + std::string(10, ',') + amount + ",,,برگشت وجه\n"), std::string::npos)
        << csv.body;
  }
}

TEST_F(MoneyDays, AnOpenBillOfAClosedDayPaidTodayIsVoidedAsToday) {
  // Yesterday's bill, half paid yesterday, the rest paid today by card.
  const int64_t part = sold(payments({{"cash", 50000}}));
  const int64_t unpaid = sold(Json::array());
  closeDay();
  ASSERT_EQ(pay(part, {{"payments", payments({{"pos1", 70000}})}}).status, 200);
  ASSERT_EQ(pay(unpaid, {{"payments", payments({{"cash", 120000}})}}).status, 200);
  const Json before = today();
  ASSERT_EQ(before["expected_cash"], 120000);

  auto r = voidBill(unpaid);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.json["bill"].contains("refunds"));
  EXPECT_FALSE(r.json["bill"].contains("payments"));
  r = voidBill(part);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json["bill"]["refunds"].size(), 1u);
  EXPECT_EQ(r.json["bill"]["refunds"][0]["amount"], -50000);

  const Json cur = today();
  // Today's own payments are gone from today as if never taken; yesterday's
  // cash is handed back from today's drawer.
  EXPECT_EQ(method(cur, "cash")["bill"], 0);
  EXPECT_EQ(method(cur, "pos1")["bill"], 0);
  EXPECT_EQ(cur["refunds"], 50000);
  EXPECT_EQ(cur["expected_cash"], -50000);
  checkInvariants();
}

TEST_F(MoneyDays, CreditOfAClosedDayIsReversedAsBefore) {
  setting("payment", R"({"allow_credit":true})");
  const int64_t cust = customer("09120004444");
  const int64_t bill = sold(payments({{"cash", 70000}}), cust);
  ASSERT_EQ(pay(bill, {{"credit", 50000}}).status, 200);
  closeDay();
  // 30 000 of the debt settled since: 20 000 is left to remove, 30 000 goes
  // to the wallet.
  ASSERT_EQ(s.post("/api/customers/" + std::to_string(cust) + "/settle", {{"amount", 30000}, {"method_id", "cash"}})
                .status,
            200);
  ASSERT_EQ(voidBill(bill).status, 200);
  EXPECT_EQ(debt(cust), 0);
  EXPECT_EQ(wallet(cust), 30000);
  EXPECT_EQ(today()["refunds"], 70000);
  checkInvariants();
}

}  // namespace
