// The cash-register day: the live money summary, closing with its frozen
// summary, the closed days, expenses, and stock bought in or counted.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "backup.h"
#include "bills_fixture.h"

namespace {

class Workday : public MoneyTest {
 protected:
  // Fetches the open day afresh on every call. A wrong status is reported, but the test goes on
  // with whatever JSON came back.
  Json day() {
    auto r = s.get("/api/workday");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json;
  }
  // Another request each time, so a summary stored in a variable does not follow later payments.
  Json summary() { return day()["summary"]; }
  // The ids keep the order of the reply, so comparing the vectors checks the order of the methods
  // as well as which are present.
  static std::vector<std::string> methodIDs(const Json& sum) {
    std::vector<std::string> ids;
    for (const auto& m : sum["methods"]) ids.push_back(m["id"].get<std::string>());
    return ids;
  }
  // Without an argument an empty object is sent, which closes the day with zeros for its amounts
  // and no workday_id to check.
  Resp close(Json body = Json::object()) { return s.post("/api/workday/close", body); }
  Resp expense(Json body) { return s.post("/api/expenses", body); }
  // An hour (120 000) settled with these payments, the rest left open.
  int64_t billPaid(int64_t station, Json pays) {
    // Station hours without a customer (0): what the payments do not cover becomes the day's
    // open_due, not anyone's debt.
    return settledHour(station, 0, {{"payments", pays}})["id"].get<int64_t>();
  }
};

// ---- the live summary ----

TEST_F(Workday, FreshDayListsTheEnabledMethodsAtZero) {
  Json d = day();
  EXPECT_EQ(d["workday"]["opening_cash"], 0);
  EXPECT_EQ(d["workday"]["closed_at"], 0);
  EXPECT_EQ(d["active_sessions"], 0);
  Json sum = d["summary"];
  // pos2 is configured but disabled, so it stays out of the list as long as no payment was made
  // with it.
  EXPECT_EQ(methodIDs(sum), (std::vector<std::string>{"cash", "pos1", "c2c"}));
  for (const auto& m : sum["methods"]) EXPECT_EQ(m["total_in"], 0);
  EXPECT_EQ(sum["expected_cash"], 0);
  EXPECT_EQ(sum["from"], d["workday"]["opened_at"]);
  // An open day has no end yet; its summary runs up to the present moment of the test clock.
  EXPECT_EQ(sum["to"], now());
  play(st1);
  EXPECT_EQ(day()["active_sessions"], 1);
}

TEST_F(Workday, CashDrawer) {
  // The opening cash of a day is set when the one before it closes, so a first close is needed to
  // start with 10000 in the drawer.
  ASSERT_EQ(close({{"next_opening_cash", 10000}}).status, 200);
  billPaid(st1, payments({{"pos1", 100000}}));
  billPaid(st2, payments({{"cash", 50000}}));
  ASSERT_EQ(expense({{"title", "نان"}, {"amount", 20000}, {"method_id", "cash"}}).status, 200);
  const int64_t cu = customer("09120000001");
  // This money reaches the wallet without counting as received: cash_in below stays at the 50000
  // of the second bill.
  fund(cu, 8000);
  // No method is given, so the money leaves from the cash drawer.
  ASSERT_EQ(s.post("/api/customers/" + std::to_string(cu) + "/wallet-withdraw", {{"amount", 5000}}).status, 200);

  Json sum = summary();
  EXPECT_EQ(sum["opening_cash"], 10000);
  EXPECT_EQ(sum["cash_in"], 50000);
  // The expense of 20000 and the withdrawal of 5000.
  EXPECT_EQ(sum["cash_out"], 25000);
  // 10000 at opening + 50000 in - 25000 out. The card payment never touches the drawer.
  EXPECT_EQ(sum["expected_cash"], 35000);
  // What customers paid, 100000 by card and 50000 in cash, before anything is taken off for
  // expenses or withdrawals.
  EXPECT_EQ(sum["received_total"], 150000);
  EXPECT_EQ(sum["expenses"], 20000);
  EXPECT_EQ(sum["wallet_withdrawn"], 5000);
  EXPECT_EQ(sum["bills_count"], 2);
  EXPECT_EQ(sum["sales_total"], 240000);
  // Two hours make 240000 of sales, of which 150000 is paid: 20000 is open on the first bill and
  // 70000 on the second.
  EXPECT_EQ(sum["open_due"], 90000);
  EXPECT_EQ(sum["new_customers"], 1);
  EXPECT_EQ(method(sum, "pos1")["net"], 100000);
  EXPECT_EQ(method(sum, "cash")["net"], 50000 - 20000 - 5000);
  checkInvariants();
}

TEST_F(Workday, RemovedAndRenamedMethods) {
  billPaid(st1, payments({{"pos2", 30000}}));  // disabled, but configured
  billPaid(st2, payments({{"pos1", 40000}}));
  // pos2 removed from the settings, pos1 renamed, a type written capitalised.
  setting("payment",
          R"({"methods":[{"id":"cash","name":"صندوق","type":"Cash","enabled":true},)"
          R"({"id":"pos1","name":"کارتخوان نو","type":"card","enabled":true}]})");
  Json sum = summary();
  // The configured methods come first in their order, then those that are gone from the settings
  // but still have money in this day. Without that the 30000 would vanish from the list.
  EXPECT_EQ(methodIDs(sum), (std::vector<std::string>{"cash", "pos1", "pos2"}));
  // A method that is still configured shows its present name, not the one in use when the payment
  // was made.
  EXPECT_EQ(method(sum, "pos1")["name"], "کارتخوان نو");
  EXPECT_EQ(method(sum, "pos1")["bill"], 40000);
  // The settings no longer know pos2, so its name and type must come from what was recorded with
  // the payment.
  EXPECT_EQ(method(sum, "pos2")["name"], "کارتخوان ۲");
  EXPECT_EQ(method(sum, "pos2")["type"], "card");
  EXPECT_EQ(method(sum, "pos2")["bill"], 30000);
  EXPECT_EQ(sum["received_total"], 70000);
  // "Cash" is not the cash type: nothing of it would be in the drawer.
  EXPECT_EQ(method(sum, "cash")["type"], "Cash");
  EXPECT_EQ(sum["cash_in"], 0);
}

TEST_F(Workday, SettlementFromTheWallet) {
  const int64_t cu = customer("09120000002");
  settledHour(st1, cu, {{"credit", 120000}});
  fund(cu, 50000);
  ASSERT_EQ(s.post("/api/customers/" + std::to_string(cu) + "/settle", {{"amount", 30000}, {"method_id", "wallet"}})
                .status,
            200);
  Json sum = summary();
  EXPECT_EQ(sum["credit_new"], 120000);
  // Moving money from the wallet to the debt shows up twice, as wallet used and as debt settled,
  // but brings nothing in: received_total stays 0.
  EXPECT_EQ(sum["wallet_used"], 30000);
  EXPECT_EQ(sum["debt_settled"], 30000);
  EXPECT_EQ(sum["received_total"], 0);
  // The wallet is not a way for money to enter the till, so it gets no entry among the methods.
  EXPECT_EQ(method(sum, "wallet"), nullptr);
  EXPECT_EQ(sum["customers_count"], 1);
}

// ---- closing ----

TEST_F(Workday, CloseFreezesAndOpensTheNext) {
  // Taken before any sale; its id is sent with the close to say which day is meant.
  const Json first = day()["workday"];
  const int64_t creditBill = settledHour(st1, customer("09120000003"), {{"credit", 120000}})["id"].get<int64_t>();
  billPaid(st2, payments({{"cash", 70000}}));
  advance(kMin);
  // 3 spaces, 600 letters and another space. The note is trimmed first and then cut to 500:
  // cutting first would leave just 497 letters.
  const std::string note = std::string(3, ' ') + std::string(600, 'x') + " ";
  auto r = close({{"counted_cash", 60000}, {"next_opening_cash", 20000}, {"note", note},
                  {"workday_id", first["id"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json closed = r.json["closed"], next = r.json["next"], frozen = r.json["summary"];
  EXPECT_EQ(closed["id"], first["id"]);
  EXPECT_EQ(closed["closed_at"], now());
  EXPECT_EQ(closed["counted_cash"], 60000);
  EXPECT_EQ(closed["expected_cash"], 70000);
  // Counted minus expected, 60000 - 70000: negative when the drawer is short.
  EXPECT_EQ(closed["diff"], -10000);
  EXPECT_EQ(closed["note"], std::string(500, 'x'));
  // Both hours count as sales, although 120000 of them is on credit and 50000 is still unpaid;
  // received is just the 70000 in cash.
  EXPECT_EQ(closed["total_sales"], 240000);
  EXPECT_EQ(closed["received"], 70000);
  EXPECT_EQ(frozen["to"], now());
  EXPECT_EQ(frozen["sales_total"], 240000);
  // The next day opens at the very moment the last one closes, so no time falls between two days.
  EXPECT_EQ(next["opened_at"], now());
  EXPECT_EQ(next["opening_cash"], 20000);
  EXPECT_EQ(next["diff"], 0);
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='workday_close'"),
            "بستن روز کاری #" + std::to_string(first["id"].get<int64_t>()) +
                " — فروش 240000، دریافتی 70000، صندوق شمارش\u200cشده 60000 (انتظار 70000)");

  Json d = day();
  EXPECT_EQ(d["workday"]["id"], next["id"]);
  EXPECT_EQ(d["summary"]["opening_cash"], 20000);
  // Nothing has been sold in the new day, so the drawer should hold just its opening cash.
  EXPECT_EQ(d["summary"]["expected_cash"], 20000);

  // A later void lands in the open day; the closed one stays as frozen.
  advance(kMin);
  ASSERT_EQ(s.post("/api/bills/" + std::to_string(creditBill) + "/void", {{"reason", "x"}}).status, 200);
  auto back = s.get("/api/workdays/" + closed["id"].dump());
  ASSERT_EQ(back.status, 200);
  // The whole stored summary is compared, so a figure worked out anew after the void would show up
  // here.
  EXPECT_EQ(back.json["summary"], frozen);
  EXPECT_EQ(back.json["workday"]["total_sales"], 240000);
  EXPECT_EQ(summary()["void_count"], 0);  // the void bill itself stays in its own day
  checkInvariants();

  auto list = s.get("/api/workdays");
  // The list holds closed days; the one now open is left out, and an offset of 1 is already past
  // the end.
  ASSERT_EQ(list.json["items"].size(), 1u);
  EXPECT_EQ(list.json["items"][0]["id"], closed["id"]);
  EXPECT_EQ(s.get("/api/workdays?offset=1").json["items"], Json::array());
  // The open day has a live summary; an unknown one is missing.
  auto open = s.get("/api/workdays/" + next["id"].dump());
  EXPECT_EQ(open.json["summary"]["opening_cash"], 20000);
  EXPECT_EQ(s.get("/api/workdays/999").status, 404);
  EXPECT_EQ(s.get("/api/workdays/999").error(), "روز کاری یافت نشد");

  // A closed day without its stored text is summarised live; its derived
  // totals read 0 while the count's difference stays.
  db.exec("UPDATE workdays SET summary='not json' WHERE id=?", {closed["id"].get<int64_t>()});
  auto bare = s.get("/api/workdays/" + closed["id"].dump());
  EXPECT_EQ(bare.json["workday"]["total_sales"], 0);
  // The difference comes from the day's own columns, not from the summary, and so survives.
  EXPECT_EQ(bare.json["workday"]["diff"], -10000);
  // Two bills belonged to the day. The live count leaves out the voided one, which the frozen
  // summary still included.
  EXPECT_EQ(bare.json["summary"]["bills_count"], 1);  // the voided bill left it
}

TEST_F(Workday, CloseBodies) {
  struct Case {
    Json body;
    int status;
  };
  // The cases share one open day. The refusals must leave it open, and the empty object, which
  // closes it, has to stay last.
  const int64_t open = day()["workday"]["id"].get<int64_t>();
  const Case cases[] = {
      {{{"counted_cash", -1}}, 400},
      {{{"next_opening_cash", -1}}, 400},
      {{{"counted_cash", int64_t{1} << 62}}, 400},
      {{{"workday_id", open + 1}}, 409},
      {Json::object(), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = close(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.error(), "مبالغ نامعتبر است");
    }
  }
  // The day that was open and the one that followed it: of the five requests just one closed
  // anything.
  EXPECT_EQ(q("SELECT COUNT(*) FROM workdays"), 2);
  // One figure for two checks: with no body fields the count is 0 and the note is empty, and
  // neither is NULL, which would make the sum NULL.
  EXPECT_EQ(q("SELECT counted_cash + LENGTH(note) FROM workdays WHERE id=?", {open}), 0);
  // An empty body closes again (with zeros); a repeated id is refused.
  EXPECT_EQ(s.request("POST", "/api/workday/close").status, 200);
  // The id was right once but that day is closed now. Repeating an old request must not close the
  // day after it.
  EXPECT_EQ(close({{"workday_id", open}}).status, 409);
  EXPECT_EQ(q("SELECT COUNT(*) FROM workdays"), 3);
}

TEST_F(Workday, CloseRace) {
  // Operators who saw the same open day press close together.
  setting("backup", R"({"auto_on_close_day":false})");
  for (int round = 0; round < 5; ++round) {
    // The four threads send the id seen here. Whoever comes second finds another day open and gets
    // 409; without the id each of them would close a day of its own.
    const Json open = day()["workday"];
    // Written by the four threads at once, and compared after they have been joined.
    std::atomic<int> ok{0}, conflict{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        auto r = close({{"counted_cash", 1000}, {"workday_id", open["id"]}});
        if (r.status == 200) ++ok;
        if (r.status == 409) ++conflict;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(conflict, 3);
    EXPECT_EQ(q("SELECT COUNT(*) FROM workdays WHERE closed_at=0"), 1);
    // One day existed at the start and each round adds one: 2 after round 0, 6 after round 4.
    EXPECT_EQ(q("SELECT COUNT(*) FROM workdays"), round + 2);
    advance(1000);
  }
}

TEST_F(Workday, AutoBackupAfterClose) {
  auto autos = [&] {
    int n = 0;
    // Adds 1 for a file whose name contains "auto" and 0 for any other.
    for (const auto& f : listBackupFiles(s.app())) n += f.name.find("auto") != std::string::npos;
    return n;
  };
  // Backup names carry the wall clock's second: start from none.
  std::filesystem::remove_all(backupDir(s.app()));
  setting("backup", R"({"auto_on_close_day":false})");
  const int before = autos();
  ASSERT_EQ(close().status, 200);
  EXPECT_EQ(autos(), before);
  advance(2000);
  setting("backup", R"({"auto_on_close_day":true})");
  ASSERT_EQ(close().status, 200);
  // Counted as soon as the reply is in, so the backup has to be written before the close is
  // answered.
  EXPECT_EQ(autos(), before + 1);
  // A refused close backs nothing up.
  advance(2000);
  EXPECT_EQ(close({{"counted_cash", -1}}).status, 400);
  EXPECT_EQ(autos(), before + 1);
}

// ---- expenses ----

TEST_F(Workday, ExpenseBodies) {
  struct Case {
    Json body;
    int status;
    std::string error, title, method;
  };
  const std::string t120(120, 'a');
  // The first case has no title, so the trimmed category serves as one, and no method, so cash is
  // used. In the second the title is cut from 120 to 100 letters, and pos2 is accepted although it
  // is disabled. With neither title nor amount, the title is asked for first.
  const Case cases[] = {
      {{{"category", " اجاره "}, {"amount", 50000}}, 200, "", "اجاره", "cash"},
      {{{"title", t120}, {"amount", 1}, {"method_id", "pos2"}}, 200, "", std::string(100, 'a'), "pos2"},
      {{{"title", "  "}, {"category", " "}, {"amount", 0}}, 400, "عنوان هزینه را وارد کنید", "", ""},
      {{{"title", "x"}, {"amount", 0}}, 400, "مبلغ هزینه را وارد کنید", "", ""},
      {{{"title", "x"}, {"amount", -5}}, 400, "مبلغ هزینه را وارد کنید", "", ""},
      // Beyond any real expense: the day's sums stay in range.
      {{{"title", "x"}, {"amount", int64_t{1} << 62}}, 400, "مبلغ هزینه نامعتبر است", "", ""},
      {{{"title", "x"}, {"amount", 5}, {"method_id", "wallet"}}, 400, "پرداخت از کیف پول در اینجا مجاز نیست", "", ""},
      {{{"title", "x"}, {"amount", 5}, {"method_id", "nope"}}, 400, kBadMethod, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = expense(c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    // From here on the case was accepted, and the stored row is checked, not just the reply.
    const int64_t id = r.json["id"].get<int64_t>();
    EXPECT_EQ(str("SELECT title FROM expenses WHERE id=?", {id}), c.title);
    EXPECT_EQ(str("SELECT method_id FROM expenses WHERE id=?", {id}), c.method);
    EXPECT_EQ(q("SELECT day FROM expenses WHERE id=?", {id}), dayKey(now()));
  }
  // The two accepted cases; the seven refused ones left no row, and no log entry either.
  EXPECT_EQ(q("SELECT COUNT(*) FROM expenses"), 2);
  EXPECT_EQ(q("SELECT COUNT(*) FROM logs WHERE action='expense'"), 2);
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='expense' ORDER BY id LIMIT 1"), "ثبت هزینه «اجاره» مبلغ 50000");
}

TEST_F(Workday, ExpenseListAndDelete) {
  // Adds an expense and then moves the clock on a minute, so that no two share a time and the
  // order of the list is certain.
  auto add = [&](const char* title, const char* cat, int64_t amount) {
    auto r = expense({{"title", title}, {"category", cat}, {"amount", amount}});
    EXPECT_EQ(r.status, 200) << r.body;
    advance(kMin);
    return r.json["id"].get<int64_t>();
  };
  // The time of the first expense itself: "to" must include its own limit for the rent to be
  // found.
  const int64_t t0 = now();
  const int64_t rent = add("اجاره", "ثابت", 1000);
  add("شیر", "بوفه", 200);
  const int64_t day1 = day()["workday"]["id"].get<int64_t>();
  ASSERT_EQ(close().status, 200);
  // The water is added at exactly this time, so "from" has to include its limit as well.
  const int64_t t1 = now();
  add("آب", "بوفه", 30);

  struct Case {
    std::string query;
    std::vector<std::string> titles;
    int64_t total;
  };
  // Newest first, with the total taken over the rows that match: 1000 + 200 + 30 = 1230. The
  // encoded category has a space at both ends and still finds the two rows of the buffet, 200 +
  // 30.
  const Case cases[] = {
      {"", {"آب", "شیر", "اجاره"}, 1230},
      {"?workday_id=" + std::to_string(day1), {"شیر", "اجاره"}, 1200},
      // The workday wins over the range.
      {"?workday_id=" + std::to_string(day1) + "&from=" + std::to_string(t1), {"شیر", "اجاره"}, 1200},
      {"?from=" + std::to_string(t1), {"آب"}, 30},
      {"?to=" + std::to_string(t0), {"اجاره"}, 1000},
      {"?category=%20%D8%A8%D9%88%D9%81%D9%87%20", {"آب", "شیر"}, 230},
      {"?category=x", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = s.get("/api/expenses" + c.query);
    ASSERT_EQ(r.status, 200);
    std::vector<std::string> titles;
    for (const auto& e : r.json["items"]) titles.push_back(e["title"].get<std::string>());
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(r.json["total"], c.total);
  }
  Json e = s.get("/api/expenses").json["items"][0];
  EXPECT_FALSE(e.contains("method_type"));
  EXPECT_EQ(e["method_name"], "نقدی");

  // Deleting takes it out of the list and of the live summary only.
  const Json frozen = s.get("/api/workdays/" + std::to_string(day1)).json["summary"];
  ASSERT_EQ(summary()["expenses"], 30);
  // The newest row is the water, the single expense of the open day.
  const int64_t water = q("SELECT MAX(id) FROM expenses");
  EXPECT_EQ(s.del("/api/expenses/" + std::to_string(water)).status, 200);
  // An expense of a closed day can be deleted too: it leaves the list, but the frozen summary
  // keeps its 1000.
  EXPECT_EQ(s.del("/api/expenses/" + std::to_string(rent)).status, 200);
  EXPECT_EQ(s.del("/api/expenses/9999").status, 200);
  Json sum = summary();
  EXPECT_EQ(sum["expenses"], 0);
  EXPECT_EQ(sum["cash_out"], 0);
  EXPECT_EQ(sum["expected_cash"], 0);
  EXPECT_EQ(s.get("/api/workdays/" + std::to_string(day1)).json["summary"], frozen);
  // The milk is what remains of 1230 after 30 and 1000 are gone.
  EXPECT_EQ(s.get("/api/expenses").json["total"], 200);
  // Deleting an id that does not exist is answered with 200 and logged like any other.
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='expense' ORDER BY id DESC LIMIT 1"), "حذف هزینه #9999");
}

// ---- stock ----

TEST(AverageCost, Cases) {
  struct Case {
    int64_t stock, cost, qty, unit, want;
  };
  // The average is weighted by quantity: (5 * 9000 + 10 * 12000) / 15 = 11000. Where there is no
  // stock, a negative one or no known cost, the new price is taken as it is; averaging in the
  // unknown cost of 4 pieces would give 3000 instead of 7000. Free goods do count: 3 * 1000 / 4 =
  // 750.
  const Case cases[] = {
      {5, 9000, 10, 12000, 11000},
      {1, 9000, 1, 10001, 9501},  // 9500.5 rounds up
      {0, 9000, 3, 7000, 7000},
      {-2, 9000, 3, 7000, 7000},
      {4, 0, 3, 7000, 7000},
      {3, 1000, 1, 0, 750},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(averageCost(c.stock, c.cost, c.qty, c.unit), c.want) << c.stock << " " << c.cost;
  }
}

TEST_F(Workday, Purchase) {
  // The same figures as in the first case of AverageCost, so the cost must become 11000.
  db.exec("UPDATE products SET stock=5, cost=9000 WHERE id=?", {drink});
  const std::string path = "/api/products/" + std::to_string(drink);
  auto r = s.post(path + "/purchase", {{"qty", 10}, {"unit_cost", 12000}, {"note", " جعبه "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["product"]["stock"], 15);
  EXPECT_EQ(r.json["product"]["cost"], 11000);
  Json mv = s.get(path + "/moves").json["items"][0];
  EXPECT_EQ(mv["qty"], 10);
  // The move keeps the price of this purchase, while the product shows the new average.
  EXPECT_EQ(mv["unit_cost"], 12000);
  EXPECT_EQ(mv["reason"], "purchase");
  EXPECT_EQ(mv["note"], "جعبه");
  // Without as_expense a purchase changes the stock and touches no money.
  EXPECT_EQ(q("SELECT COUNT(*) FROM expenses"), 0);

  struct Case {
    Json body;
    int status;
    // An accepted case with an empty method expects no expense row, as when the goods were free.
    // An unknown method or the wallet falls back to cash here, where the expense route would
    // refuse it.
    std::string error, method;
  };
  const Case cases[] = {
      {{{"qty", 2}, {"unit_cost", 500}, {"as_expense", true}, {"method_id", "pos1"}}, 200, "", "pos1"},
      {{{"qty", 2}, {"unit_cost", 500}, {"as_expense", true}, {"method_id", "nope"}}, 200, "", "cash"},
      {{{"qty", 2}, {"unit_cost", 500}, {"as_expense", true}, {"method_id", "wallet"}}, 200, "", "cash"},
      {{{"qty", 2}, {"unit_cost", 0}, {"as_expense", true}}, 200, "", ""},
      {{{"qty", 0}, {"unit_cost", 5}}, 400, "تعداد خرید باید بیشتر از صفر باشد", ""},
      {{{"qty", 1}, {"unit_cost", -1}}, 400, "قیمت خرید نامعتبر است", ""},
      {{{"qty", 1}, {"unit_cost", int64_t{1} << 62}}, 400, "قیمت خرید نامعتبر است", ""},
      {{{"qty", 2'000'000}, {"unit_cost", 1}}, 400, "تعداد خرید بیش از حد مجاز است", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const int64_t before = q("SELECT COUNT(*) FROM expenses");
    auto p = s.post(path + "/purchase", c.body);
    ASSERT_EQ(p.status, c.status) << p.body;
    if (c.status != 200) {
      EXPECT_EQ(p.error(), c.error);
      continue;
    }
    EXPECT_EQ(q("SELECT COUNT(*) FROM expenses"), before + (c.method.empty() ? 0 : 1));
    if (c.method.empty()) continue;
    db.queryRow("SELECT title, category, amount, method_id, method_name, method_type, workday_id FROM expenses "
                "ORDER BY id DESC LIMIT 1",
                {}, [&](Row& e) {
                  EXPECT_EQ(e.str(0), "خرید نوشابه (2 عدد)");
                  EXPECT_EQ(e.str(1), "خرید بوفه");
                  // 2 pieces at 500: the amount is the whole purchase, not the price of one piece.
                  EXPECT_EQ(e.i64(2), 1000);
                  EXPECT_EQ(e.str(3), c.method);
                  EXPECT_EQ(e.str(4), c.method == "pos1" ? "کارتخوان ۱" : "نقدی");
                  EXPECT_EQ(e.str(5), c.method == "pos1" ? "card" : "cash");
                  EXPECT_EQ(e.i64(6), day()["workday"]["id"].get<int64_t>());
                  return 0;
                });
  }
  // 5 at the start + 10 + four accepted purchases of 2; the refused ones added nothing.
  EXPECT_EQ(stock(drink), 23);
  Json sum = summary();
  EXPECT_EQ(method(sum, "pos1")["expenses"], 1000);
  // Two of the three expenses were paid in cash; the third is on pos1 and stays out of the drawer.
  EXPECT_EQ(sum["cash_out"], 2000);
  EXPECT_EQ(s.post("/api/products/9999/purchase", {{"qty", 1}}).status, 404);
  // Purchases leave no "stock" entry in the log; that action belongs to the corrections tested
  // below.
  EXPECT_EQ(q("SELECT COUNT(*) FROM logs WHERE action='stock'"), 0);
}

TEST_F(Workday, Adjust) {
  db.exec("UPDATE products SET stock=7, cost=4000 WHERE id=?", {drink});
  const std::string path = "/api/products/" + std::to_string(drink);
  // The body gives the counted stock, not a change. A count that agrees with the books writes
  // neither a move nor a log entry.
  auto same = s.post(path + "/adjust", {{"stock", 7}});
  ASSERT_EQ(same.status, 200);
  EXPECT_EQ(same.json["product"]["stock"], 7);
  EXPECT_EQ(q("SELECT COUNT(*) FROM stock_moves"), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM logs"), 0);

  auto r = s.post(path + "/adjust", {{"stock", 3}, {"note", "شمارش"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["product"]["stock"], 3);
  advance(1000);
  // A negative stock is accepted. The move holds the difference, -2 - 3 = -5, and the one before
  // it 3 - 7 = -4, newest first.
  ASSERT_EQ(s.post(path + "/adjust", {{"stock", -2}}).status, 200);
  Json moves = s.get(path + "/moves").json["items"];
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0]["qty"], -5);
  EXPECT_EQ(moves[1]["qty"], -4);
  // Nothing was bought, so the move carries the product's own cost at the time.
  EXPECT_EQ(moves[1]["unit_cost"], 4000);
  EXPECT_EQ(moves[1]["reason"], "adjust");
  EXPECT_EQ(moves[1]["note"], "شمارش");
  EXPECT_FALSE(moves[1].contains("product_id"));
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='stock' ORDER BY id LIMIT 1"), "اصلاح موجودی نوشابه از 7 به 3");
  EXPECT_EQ(s.post(path + "/adjust", {{"stock", int64_t{1} << 62}}).error(), "موجودی نامعتبر است");
  // The impossible count before this was refused and changed nothing.
  EXPECT_EQ(stock(drink), -2);
  EXPECT_EQ(s.post("/api/products/9999/adjust", {{"stock", 1}}).status, 404);
  // Unlike a correction, asking for the moves of an unknown product gives an empty list and not a
  // 404.
  EXPECT_EQ(s.get("/api/products/9999/moves").json["items"], Json::array());
}

}  // namespace
