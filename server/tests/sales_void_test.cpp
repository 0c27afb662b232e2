// Counter sales, the bill archive and voids through the real server: the
// sale preview and its refusals, search and paging with totals, and voids
// that reverse wallet, debt, stock and sold, with the money invariants after
// each.
#include <gtest/gtest.h>

#include <mutex>

#include "auth.h"
#include "bills_fixture.h"

namespace {

// Drives counter sales, the bill list and voids over HTTP and then reads the database directly to
// see what was written. MoneyTest supplies the server, the products and stations, a clock that the
// tests move by hand, and the helpers that sell, settle and void. A typical test sets up customers
// or settings, posts a request, checks the answer and then compares rows, stock, wallet or debt. A
// void needs a bill, so those tests sell or settle before they call voidBill. Expected amounts
// rest on the fixture's prices: drink 10000, snack 15000, headset 20000 and an hour at st1 for
// 120000.
class Sales : public MoneyTest {
 protected:
  Json cart(std::initializer_list<Json> lines) { return Json(lines); }
};

// ---- counter sales ----

TEST_F(Sales, PreviewAndSale) {
  // The three lines cover the pricing branches. The drink is sent at 1 but priced at 10000, so 2
  // give 20000; the headset's quantity 0 counts as one, 20000; the custom line, with product_id 0,
  // keeps its own price, 2 x 20000. That makes 20000 + 60000 - 5000 discount = 75000.
  Json items = Json::array({{{"product_id", drink}, {"qty", 2}, {"unit_price", 1}},
                            {{"product_id", headset}, {"qty", 0}},
                            {{"product_id", 0}, {"name", "اجاره"}, {"unit_price", 20000}, {"qty", 2}}});
  auto pv = s.post("/api/sales/quote", {{"items", items}, {"manual_discount", 5000}});
  ASSERT_EQ(pv.status, 200) << pv.body;
  const Json& qt = pv.json["quote"];
  EXPECT_EQ(qt["buffet_amount"], 20000);  // the catalogue price, not the sent one
  EXPECT_EQ(qt["service_amount"], 60000);
  EXPECT_EQ(qt["total"], 75000);
  EXPECT_EQ(qt["game_amount"], 0);
  EXPECT_EQ(qt["lines"], Json::array());
  EXPECT_EQ(qt["at"], now());
  EXPECT_EQ(moneyRows(), 0);

  auto r = sell({{"items", items}, {"manual_discount", 5000}, {"payments", payments({{"cash", 75000}})}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& b = r.json["bill"];
  EXPECT_EQ(b["type"], "direct");
  EXPECT_EQ(b["station_name"], "فروش بوفه");
  EXPECT_EQ(b["session_id"], 0);
  EXPECT_EQ(b["started_at"], now());
  EXPECT_EQ(b["total"], 75000);
  EXPECT_EQ(b["status"], "paid");
  EXPECT_FALSE(b.contains("lines"));
  ASSERT_EQ(b["items"].size(), 3u);
  EXPECT_EQ(b["items"][0]["unit_price"], 10000);
  EXPECT_EQ(b["items"][1]["qty"], 1);
  EXPECT_EQ(b["items"][2]["kind"], "service");
  EXPECT_EQ(str("SELECT lines FROM bills WHERE id=?", {b["id"].get<int64_t>()}), "[]");
  EXPECT_EQ(stock(drink), 8);
  EXPECT_EQ(sold(drink), 2);
  EXPECT_EQ(sold(headset), 1);
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='sale'"),
            "فروش مستقیم بوفه — فاکتور #" + b["id"].dump() + " مبلغ 75000");
  checkInvariants();
}

// Two snacks cost 30000. With the default settings the customer's 10 percent does not touch a cart
// of goods; once customer_discount_on is "all" it takes 3000 off and leaves 27000. The same body
// is sent both times, so the setting alone makes the difference.
TEST_F(Sales, CustomerDiscountOnlyOnAll) {
  auto c = s.post("/api/customers", {{"phone", "09120001111"}, {"name", "ت"}, {"discount_percent", 10}});
  const int64_t cust = c.json["customer"]["id"].get<int64_t>();
  Json body{{"items", Json::array({{{"product_id", snack}, {"qty", 2}}})}, {"customer_id", cust}};
  EXPECT_EQ(s.post("/api/sales/quote", body).json["quote"]["total"], 30000);
  setting("billing", R"({"customer_discount_on":"all","amount_step":0})");
  EXPECT_EQ(s.post("/api/sales/quote", body).json["quote"]["total"], 27000);
}

TEST_F(Sales, RefusalsStoreNothing) {
  db.exec("INSERT INTO products(name,kind,price,stock,track_stock,active) VALUES('کهنه','goods',100,5,1,0)");
  const int64_t inactive = q("SELECT id FROM products WHERE name='کهنه'");
  // Each case is one sale that must fail with 400 and exactly this message. The free-sale case
  // shows that a discount larger than the cart stops at 0: 10000 - 50000 leaves 0 to pay, so a
  // payment of 1 is already too much.
  struct Case {
    const char* what;
    const char* settings;  // section=json, or ""
    Json body;
    const char* error;
  } cases[] = {
      {"empty cart", "", {{"items", Json::array()}}, "سبد خرید خالی است"},
      {"unknown customer", "", {{"items", {{{"product_id", snack}}}}, {"customer_id", 999}}, kCustomerNotFound},
      {"negative qty", "", {{"items", {{{"product_id", snack}, {"qty", -1}}}}}, "تعداد نامعتبر است"},
      {"qty past the bound", "", {{"items", {{{"product_id", snack}, {"qty", kMaxQuantity + 1}}}}},
       "تعداد نامعتبر است"},
      {"price past the bound", "", {{"items", {{{"name", "x"}, {"unit_price", kMaxMoney + 1}}}}}, "قیمت نامعتبر است"},
      {"unknown product", "", {{"items", {{{"product_id", 999}}}}}, "کالا یافت نشد"},
      {"custom line without name", "", {{"items", {{{"unit_price", 20000}, {"qty", 2}}}}},
       "نام آیتم دلخواه را وارد کنید"},
      {"custom line with negative price", "", {{"items", {{{"name", "x"}, {"unit_price", -5}}}}}, "قیمت نامعتبر است"},
      {"inactive product", "", {{"items", {{{"product_id", inactive}}}}}, "کالای «کهنه» غیرفعال است"},
      {"beyond stock", R"(buffet={"allow_negative_stock":false})", {{"items", {{{"product_id", drink}, {"qty", 11}}}}},
       "موجودی «نوشابه» کافی نیست (موجودی: 10)"},
      {"unpaid switched off", R"(payment={"allow_unpaid":false})", {{"items", {{{"product_id", drink}}}}},
       "مبلغ فاکتور به طور کامل پرداخت نشده است (10000 باقی مانده)"},
      {"payment on a free sale", "", {{"items", {{{"product_id", drink}}}}, {"manual_discount", 50000},
                                     {"payments", payments({{"cash", 1}})}},
       "مجموع پرداخت (1) از مبلغ قابل پرداخت (0) بیشتر است"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first "=" parts the section from its JSON, so "buffet={...}" calls setting with "buffet"
    // and the text from the brace on. An empty string leaves the settings untouched.
    std::string set = c.settings;
    if (!set.empty()) setting(set.substr(0, set.find('=')), set.substr(set.find('=') + 1));
    auto r = sell(c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(moneyRows(), 0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM items"), 0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM stock_moves"), 0);
    EXPECT_EQ(stock(drink), 10);
    // Without this, a section set by one case would stay in force for the next ones and could
    // change which refusal they meet.
    db.exec("DELETE FROM settings WHERE key IN ('buffet','payment')");
  }
  // Both previews that a sale refuses still price.
  EXPECT_EQ(s.post("/api/sales/quote", {{"items", {{{"product_id", inactive}}}}}).status, 200);
  EXPECT_EQ(s.post("/api/sales/quote", {{"items", {{{"unit_price", 20000}, {"qty", 2}}}}}).json["quote"]["service_amount"],
            40000);
  // A free sale is paid without payments.
  auto free = sell({{"items", {{{"product_id", drink}}}}, {"manual_discount", 50000}});
  ASSERT_EQ(free.status, 200) << free.body;
  EXPECT_EQ(free.json["bill"]["status"], "paid");
  EXPECT_EQ(free.json["bill"]["total"], 0);
}

// ---- the archive ----

TEST_F(Sales, SearchTable) {
  const int64_t ali = customer("09121231212", "علی");
  const int64_t sara = customer("09360000000", "سارا ۱۲");
  // Bills 1.. in order: number, station, note and customer each carry "12"
  // in one of them only.
  std::vector<int64_t> ids;
  auto sale = [&](int64_t cust, const std::string& note) {
    Json body{{"items", {{{"product_id", snack}}}}, {"note", note}};
    if (cust) body["customer_id"] = cust;
    auto r = sell(body);
    EXPECT_EQ(r.status, 200) << r.body;
    ids.push_back(r.json["bill"]["id"].get<int64_t>());
  };
  for (int i = 0; i < 11; ++i) sale(0, "");
  sale(0, "");                 // bill 12
  sale(0, "میز 12 و 50%");      // note with 12 and a percent sign
  sale(ali, "");               // phone with 12
  sale(sara, "");              // name with ۱۲
  // The table below names bills by literal ids, so the ids have to run from 1 without gaps;
  // ids[11] is the twelfth sale.
  ASSERT_EQ(ids[11], 12);
  // Counter sales get a fixed station name, so the row is edited directly to make bill 1 match by
  // station alone.
  db.exec("UPDATE bills SET station_name='PS 12' WHERE id=1");

  // "12" finds bill 14 by phone 09121231212, 13 by note, 12 by number and 1 by station, but not
  // 15, whose name holds Persian digits. "۱۲" finds that name and, read as Latin digits for the
  // phone, bill 14, but no bill number. An underscore left as a LIKE wildcard would match each
  // non-empty text, so the empty result shows that it is escaped.
  struct Case {
    const char* what;
    std::string q;
    std::vector<int64_t> want;  // newest first
  } cases[] = {
      {"latin digits", "12", {14, 13, 12, 1}},
      {"persian digits: phones and text only", "۱۲", {15, 14}},
      {"phone typed with +98", "+98 912 123", {14}},
      {"name without digits", "علی", {14}},
      {"percent sign is literal", "50%", {13}},
      {"underscore is literal", "_", {}},
      {"a bill number with a zero in front", "012", {}},
      {"no match", "zz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.get("/api/bills?status=all&q=" + httplib::detail::encode_query_param(c.q));
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<int64_t> got;
    for (const auto& b : r.json["items"]) got.push_back(b["id"].get<int64_t>());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r.json["total_count"], static_cast<int64_t>(c.want.size()));
  }
}

TEST_F(Sales, FiltersPagingAndTotals) {
  const int64_t cust = customer("09120009999", "ک");
  std::vector<int64_t> ids;
  // Sales 1 and 3 belong to the customer, sale 4 is paid and the rest stay open. Moving the clock
  // one minute after each gives them distinct times for the from/to case.
  for (int i = 0; i < 5; ++i) {
    Json body{{"items", {{{"product_id", snack}}}}};
    if (i % 2) body["customer_id"] = cust;
    if (i == 4) body["payments"] = payments({{"cash", 15000}});
    ids.push_back(sell(body).json["bill"]["id"].get<int64_t>());
    advance(kMin);
  }
  Json b = settledHour(st1, 0, {{"payments", payments({{"cash", 120000}})}});
  // The first sale is voided before any listing: six bills are still counted, but its 15000 leaves
  // the sum, so 4 x 15000 + 120000 = 180000.
  ASSERT_EQ(voidBill(ids[0]).status, 200);

  auto all = s.get("/api/bills?status=all");
  EXPECT_EQ(all.json["total_count"], 6);
  EXPECT_EQ(all.json["sum_total"], 4 * 15000 + 120000);
  auto page = s.get("/api/bills?limit=1&offset=1");
  ASSERT_EQ(page.json["items"].size(), 1u);
  EXPECT_EQ(page.json["items"][0]["id"], ids[4]);
  EXPECT_EQ(page.json["total_count"], 6);

  // count and sum cover everything that matches, while items is the length of the returned page.
  // The from/to case runs from minute 1 to minute 3 with both ends included, so it holds sales 1,
  // 2 and 3, together 45000. A limit of -1 or 0 is raised to 1, and a negative offset is accepted.
  struct Case {
    std::string query;
    int64_t count, sum;
    size_t items;
  } cases[] = {
      {"status=void", 1, 0, 1},
      {"status=open", 3, 45000, 3},
      {"type=session", 1, 120000, 1},
      {"customer_id=" + std::to_string(cust), 2, 30000, 2},
      {"from=" + std::to_string(TestServer::kStartMs + kMin) + "&to=" + std::to_string(TestServer::kStartMs + 3 * kMin),
       3, 45000, 3},
      {"workday_id=" + std::to_string(q("SELECT id FROM workdays")), 6, 180000, 6},
      {"workday_id=99", 0, 0, 0},
      {"limit=-1", 6, 180000, 1},
      {"limit=0&offset=-5", 6, 180000, 1},
      {"limit=100000", 6, 180000, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = s.get("/api/bills?" + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total_count"], c.count);
    EXPECT_EQ(r.json["sum_total"], c.sum);
    EXPECT_EQ(r.json["items"].size(), c.items);
  }
  // Lists carry neither items, lines nor payments; the small customer object.
  const Json& first = all.json["items"][0];
  EXPECT_EQ(first["id"], b["id"]);
  EXPECT_FALSE(first.contains("lines"));
  EXPECT_FALSE(first.contains("payments"));
  // Newest first puts the session bill at 0 and sale 4 at 1, so index 2 is sale 3, one of the
  // customer's. Comparing the whole object also fails if an extra field appears.
  EXPECT_EQ(all.json["items"][2]["customer"], Json({{"id", cust}, {"name", "ک"}, {"phone", "09120009999"}}));
  EXPECT_EQ(s.get("/api/bills/9999").error(), "فاکتور یافت نشد");
}

// ---- voids ----

TEST_F(Sales, VoidCashAndWallet) {
  const int64_t cust = customer("09124440000");
  fund(cust, 20000);
  // The hour costs 120000, split into 100000 cash and 20000 wallet, which empties the wallet
  // funded above. The void has to give the wallet part back through the ledger and mark both
  // payments void.
  Json b = settledHour(st1, cust, {{"payments", payments({{"cash", 100000}, {"wallet", 20000}})}});
  const int64_t id = b["id"].get<int64_t>();
  EXPECT_EQ(wallet(cust), 0);
  EXPECT_EQ(q("SELECT visits FROM customers WHERE id=?", {cust}), 1);
  auto r = voidBill(id, "  خطای اپراتور  ");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& v = r.json["bill"];
  EXPECT_EQ(v["status"], "void");
  EXPECT_EQ(v["due"], 0);
  // The stored reason is trimmed, while the log line below keeps the text as it was sent, spaces
  // included.
  EXPECT_EQ(v["void_reason"], "خطای اپراتور");
  EXPECT_FALSE(v.contains("payments"));
  EXPECT_EQ(wallet(cust), 20000);
  EXPECT_EQ(q("SELECT COUNT(*) FROM payments WHERE bill_id=? AND void=1", {id}), 2);
  EXPECT_EQ(str("SELECT note FROM ledger WHERE ref_type='void'"), "برگشت پرداخت فاکتور باطلشده #" + std::to_string(id));
  EXPECT_EQ(q("SELECT voided_at FROM bills WHERE id=?", {id}), now());
  EXPECT_EQ(q("SELECT visits FROM customers WHERE id=?", {cust}), 0);
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='bill_void'"),
            "ابطال فاکتور #" + std::to_string(id) + " مبلغ 120000 — دلیل:   خطای اپراتور  ");
  // The session stays closed; voiding twice or an unknown bill is refused.
  EXPECT_EQ(str("SELECT status FROM sessions WHERE bill_id=?", {id}), "closed");
  const int64_t rows = moneyRows();
  auto again = voidBill(id);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.error(), "این فاکتور قبلاً باطل شده است");
  EXPECT_EQ(voidBill(9999).status, 404);
  EXPECT_EQ(moneyRows(), rows);
  checkInvariants();
}

TEST_F(Sales, VoidCreditPartlySettled) {
  // The bill is 70000 cash plus 50000 credit. A void lowers the debt by the credit and puts what
  // the debt cannot absorb into the wallet. With 30000 settled, 20000 of debt is left: that is
  // cleared and 30000 goes to the wallet. With 30000 of other debt, 80000 drops to 30000 and the
  // wallet stays at 0.
  struct Case {
    const char* what;
    int64_t settledBefore;  // of the bill's 50 000 credit
    int64_t otherDebt;      // credit on another bill
    int64_t debtAfter, walletAfter;
  } cases[] = {
      {"partly settled", 30000, 0, 0, 30000},
      {"debt larger than the credit", 0, 30000, 30000, 0},
      {"fully settled", 50000, 0, 0, 50000},
  };
  int phone = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t cust = customer("0912555000" + std::to_string(phone++));
    if (c.otherDebt) settledHour(st2, cust, {{"payments", payments({{"cash", 120000 - c.otherDebt}})}, {"credit", c.otherDebt}});
    Json b = settledHour(st1, cust, {{"payments", payments({{"cash", 70000}})}, {"credit", 50000}});
    if (c.settledBefore) {
      ASSERT_EQ(s.post("/api/customers/" + std::to_string(cust) + "/settle", {{"amount", c.settledBefore}}).status, 200);
    }
    ASSERT_EQ(voidBill(b["id"].get<int64_t>()).status, 200);
    EXPECT_EQ(debt(cust), c.debtAfter);
    EXPECT_EQ(wallet(cust), c.walletAfter);
    // The settlement stays as it was.
    EXPECT_EQ(q("SELECT COUNT(*) FROM payments WHERE kind='debt_settle' AND customer_id=? AND void=0", {cust}),
              c.settledBefore ? 1 : 0);
    checkInvariants();
  }
}

TEST_F(Sales, VoidReturnsTrackedStockOnly) {
  int64_t sid = play(st1);
  // Of these three lines just the drink keeps stock, so the void must write a single movement, of
  // 2.
  ASSERT_EQ(addItems(sid, {{{"product_id", drink}, {"qty", 2}}, {{"product_id", snack}}, {{"product_id", headset}}}).status,
            200);
  advance(30 * kMin);
  auto r = checkout(sid, {{"payments", payments({{"cash", 95000}})}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(stock(drink), 8);
  EXPECT_EQ(sold(drink), 2);
  // Tracking switched off since the sale: the drink still goes back, as it
  // was taken.
  db.exec("UPDATE products SET track_stock=0 WHERE id=?", {drink});
  ASSERT_EQ(voidBill(r.json["bill"]["id"].get<int64_t>()).status, 200);
  EXPECT_EQ(stock(drink), 10);
  EXPECT_EQ(stock(snack), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM stock_moves WHERE reason='void'"), 1);
  EXPECT_EQ(q("SELECT qty FROM stock_moves WHERE reason='void'"), 2);
  EXPECT_EQ(sold(drink), 0);
  EXPECT_EQ(sold(headset), 0);
  EXPECT_EQ(str("SELECT status FROM sessions WHERE id=?", {sid}), "closed");
  ASSERT_EQ(s.get("/api/bills/" + r.json["bill"]["id"].dump()).json["bill"]["items"].size(), 3u);
  checkInvariants();
}

// Money taken into the till on a day that is closed: the void is refused,
// since the old day's count already holds that cash. Wallet-only bills of
// such a day still void (the refund is a ledger row of today).
TEST_F(Sales, VoidOfAClosedDay) {
  const int64_t cust = customer("09126660000");
  fund(cust, 15000);
  // Three bills of the same day, one paid in cash, one from the wallet and one unpaid, because how
  // a bill was paid decides what its void must write once the day is closed.
  const int64_t cash = sell({{"items", {{{"product_id", snack}}}}, {"payments", payments({{"cash", 15000}})}})
                           .json["bill"]["id"].get<int64_t>();
  const int64_t byWallet = sell({{"items", {{{"product_id", snack}}}}, {"customer_id", cust},
                                 {"payments", payments({{"wallet", 15000}})}})
                               .json["bill"]["id"].get<int64_t>();
  const int64_t unpaid = sell({{"items", {{{"product_id", snack}}}}}).json["bill"]["id"].get<int64_t>();
  // The open day has to be closed before the new one is inserted; in the other order this UPDATE
  // would match the new row too.
  db.exec("UPDATE workdays SET closed_at=? WHERE closed_at=0", {now()});
  db.exec("INSERT INTO workdays(opened_at) VALUES(?)", {now()});
  advance(kMin);
  // The cash went into a closed day's drawer: it comes back out of today's
  // as one refund row.
  const int64_t rows = moneyRows();
  // This void is accepted and adds one row: a refund payment of -15000 tied to the bill, which
  // offsets the 15000 taken earlier.
  auto r = voidBill(cash);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(moneyRows(), rows + 1);
  EXPECT_EQ(str("SELECT status FROM bills WHERE id=?", {cash}), "void");
  EXPECT_EQ(q("SELECT amount FROM payments WHERE kind='refund' AND bill_id=?", {cash}), -15000);
  ASSERT_EQ(voidBill(byWallet).status, 200);
  EXPECT_EQ(wallet(cust), 15000);
  ASSERT_EQ(voidBill(unpaid).status, 200);
  checkInvariants();
}

TEST_F(Sales, VoidRefundToADeletedCustomerIsRefused) {
  // The customer's 15000 is spent on the bill, then the customer is deleted. Voiding would have to
  // return that sum to the wallet of a deleted customer, so it is refused as a whole and the bill
  // stays paid.
  const int64_t cust = customer("09127770000");
  fund(cust, 15000);
  const int64_t id = sell({{"items", {{{"product_id", snack}}}}, {"customer_id", cust},
                           {"payments", payments({{"wallet", 15000}})}})
                         .json["bill"]["id"].get<int64_t>();
  ASSERT_EQ(s.del("/api/customers/" + std::to_string(cust)).status, 200);
  auto r = voidBill(id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "مشتری این فاکتور حذف شده است؛ بازگشت مبلغ به کیف پول ممکن نیست");
  EXPECT_EQ(str("SELECT status FROM bills WHERE id=?", {id}), "paid");
  checkInvariants();
}

// Voiding is for administrators; the user is recorded on what it writes.
TEST_F(Sales, VoidIsForAdministrators) {
  // The sale comes before require_login is switched on, because sell is called here without a
  // token.
  const int64_t id = sell({{"items", {{{"product_id", snack}}}}, {"payments", payments({{"cash", 15000}})}})
                         .json["bill"]["id"].get<int64_t>();
  setting("security", R"({"require_login":true})");
  auto token = [&](const std::string& name, const std::string& role) {
    const int64_t user = db.exec("INSERT INTO users(name,role,pin_hash,active,created_at) VALUES(?,?,'',1,0)",
                                 {name, role})
                             .lastInsertId;
    std::string t = issueToken(db, user, s.clockMs);
    return httplib::Headers{{"Authorization", "Bearer " + t}};
  };
  const auto op = token("سارا", "operator"), admin = token("مدیر", "admin");
  const std::string path = "/api/bills/" + std::to_string(id) + "/void";
  EXPECT_EQ(s.post(path, Json::object(), op).status, 403);
  EXPECT_EQ(str("SELECT status FROM bills WHERE id=?", {id}), "paid");
  ASSERT_EQ(s.post(path, Json::object(), admin).status, 200);
  EXPECT_EQ(str("SELECT user FROM logs WHERE action='bill_void'"), "مدیر");
  EXPECT_EQ(str("SELECT void_reason FROM bills WHERE id=?", {id}), "");
}

}  // namespace
