// Checkout, payments and paying later through the real server: the end
// instant, the bill's copy of the quote, the refusals of a payment in their
// order (each leaving nothing behind), wallet and credit, the money
// invariants after a scripted day, and two operators settling at once.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

#include "bills_fixture.h"

namespace {

// Each test sends requests to the server and checks the reply, mostly together with the rows
// behind it, so a reply that disagrees with what was stored fails. The usual path is play,
// advance, then checkout, which closes the running session and makes its bill; pay then puts money
// on whatever is still due. The tests move time only through advance, so amounts follow from the
// minutes advanced: an hour on plan p1 is 120 000. A station is played again only once its earlier
// session is settled, and tests that change the payment settings set them before the request that
// depends on them.
class Checkout : public MoneyTest {};

// ---- the end instant ----

TEST_F(Checkout, EndInstant) {
  // A requested end is kept only when it lies between the start of the last segment and now;
  // otherwise the session ends now. With the plan changed at minute 50 and checkout at minute 60,
  // an offset of -20 asks for minute 40, before the second segment, and the bill ends at minute
  // 60. An offset of -5 asks for minute 55 and is kept.
  struct Case {
    const char* what;
    int64_t endOffset;  // from now, or 0 for none
    bool planChange;    // a second segment opens 10 minutes before the end
    int64_t wantEndOffset;
  } cases[] = {
      {"none", 0, false, 0},
      {"in the future", 5 * kMin, false, 0},
      {"in the past", -10 * kMin, false, -10 * kMin},
      {"before the last segment", -20 * kMin, true, 0},
      {"inside the last segment", -5 * kMin, true, -5 * kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t id = play(st1);
    advance(50 * kMin);
    if (c.planChange) {
      ASSERT_EQ(s.post("/api/sessions/" + std::to_string(id) + "/plan", {{"plan_id", "p2"}}).status, 200);
    }
    advance(10 * kMin);
    Json body = Json::object();
    // An offset of 0 leaves end_at out of the body, so the first case covers a missing field and
    // not an end equal to now.
    if (c.endOffset) body["end_at"] = now() + c.endOffset;
    auto r = checkout(id, body);
    ASSERT_EQ(r.status, 200) << r.body;
    const int64_t end = now() + c.wantEndOffset;
    EXPECT_EQ(r.json["bill"]["ended_at"], end);
    EXPECT_EQ(q("SELECT ended_at FROM sessions WHERE id=?", {id}), end);
    EXPECT_EQ(str("SELECT status FROM sessions WHERE id=?", {id}), "closed");
    // No segment may stay open or run past the session's end, so an end in the past has to cut the
    // last segment back as well as the session.
    EXPECT_EQ(q("SELECT COUNT(*) FROM segments WHERE session_id=? AND (ended_at=0 OR ended_at>?)", {id, end}), 0);
    // Every case advances 60 minutes in total, so now minus 60 minutes is the session's start. An
    // end 10 minutes back gives 3000 seconds and one 5 minutes back gives 3300.
    EXPECT_EQ(r.json["bill"]["played_seconds"], (end - (now() - 60 * kMin)) / 1000);
  }
  checkInvariants();
}

// The pause ends the only segment at minute 30 and checkout comes at minute 70. The bill counts
// the segment's 1800 seconds, while the session itself ends at checkout, so the two end instants
// differ by 40 minutes.
TEST_F(Checkout, PausedSessionBillsOnlyThePlayedStretches) {
  int64_t id = play(st1);
  advance(30 * kMin);
  ASSERT_EQ(s.post("/api/sessions/" + std::to_string(id) + "/pause").status, 200);
  advance(40 * kMin);
  auto r = checkout(id);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& b = r.json["bill"];
  EXPECT_EQ(b["played_seconds"], 1800);
  // Half an hour at 120 000 an hour. Counting the 40 paused minutes too would make it 140 000.
  EXPECT_EQ(b["game_amount"], 60000);
  EXPECT_EQ(b["ended_at"], now());
  EXPECT_EQ(q("SELECT ended_at FROM sessions WHERE id=?", {id}), now());
  // The paused segment kept the end it had.
  EXPECT_EQ(q("SELECT MAX(ended_at) FROM segments WHERE session_id=?", {id}), now() - 40 * kMin);
}

// A total of 0 is already covered by a paid sum of 0, so the bill is paid at once with no payment
// row. The reply leaves out payments and items when there are none; it doesn't send empty arrays.
TEST_F(Checkout, FreeSessionIsPaidWithoutPayments) {
  int64_t id = play(st1);
  advance(kMin);  // under the two free minutes
  auto r = checkout(id);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& b = r.json["bill"];
  EXPECT_EQ(b["game_exact"], 0);
  EXPECT_EQ(b["game_amount"], 0);
  EXPECT_EQ(b["total"], 0);
  EXPECT_EQ(b["status"], "paid");
  EXPECT_FALSE(b.contains("payments"));
  EXPECT_FALSE(b.contains("items"));
  // Any payment on it is an overpayment.
  auto p = pay(b["id"].get<int64_t>(), {{"payments", payments({{"cash", 1}})}});
  EXPECT_EQ(p.status, 400);
  EXPECT_EQ(p.error(), "مجموع پرداخت (1) از مبلغ قابل پرداخت (0) بیشتر است");
}

// The station is deleted while its session runs. Checkout must still succeed and charge the full
// hour; only the name is lost, and the bill keeps the station's id.
TEST_F(Checkout, DeletedStationLeavesTheNameEmpty) {
  int64_t id = play(st1);
  advance(60 * kMin);
  db.exec("UPDATE stations SET deleted=1 WHERE id=?", {st1});
  auto r = checkout(id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["bill"]["station_name"], "");
  EXPECT_EQ(r.json["bill"]["station_id"], st1);
  EXPECT_EQ(r.json["bill"]["total"], 120000);
}

// The reply and the rows: a copy of the quote, the items moved onto the
// bill, the sold figures, the payments and the log.
TEST_F(Checkout, BillCopiesTheQuoteAndTakesTheItems) {
  const int64_t cust = customer("09121234567", "رضا");
  int64_t id = play(st1, cust);
  // The three lines differ in kind: a tracked product with a quantity, a service without one,
  // which counts as a single piece, and a free line with no product at all. The free line's 5 000
  // joins the headset's 20 000 under service, giving 25 000.
  ASSERT_EQ(addItems(id, {{{"product_id", drink}, {"qty", 2}}, {{"product_id", headset}},
                          {{"name", "اجاره"}, {"unit_price", 5000}}})
                .status,
            200);
  advance(60 * kMin);
  // The quote is read at the same clock instant as the checkout below, so the figures can be
  // compared one by one. An advance between the two would change the played time.
  Json quote = s.get("/api/sessions/" + std::to_string(id) + "/quote").json["quote"];
  auto r = checkout(id, {{"payments", payments({{"cash", 100000}, {"pos1", 65000}})}, {"note", "  میز کنار  "}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& b = r.json["bill"];
  const int64_t billID = b["id"].get<int64_t>();
  EXPECT_EQ(b["number"], billID);
  EXPECT_EQ(b["type"], "session");
  EXPECT_EQ(b["session_id"], id);
  EXPECT_EQ(b["station_name"], "PS5-1");
  EXPECT_EQ(b["customer"]["id"], cust);
  EXPECT_EQ(b["customer"]["visits"], 1);
  for (const char* k : {"played_seconds", "billed_minutes", "game_exact", "game_amount", "buffet_amount",
                        "service_amount", "discount", "round_adjust", "rounding", "total"}) {
    EXPECT_EQ(b[k], quote[k]) << k;
  }
  EXPECT_EQ(b["lines"], quote["lines"]);
  EXPECT_EQ(b["buffet_amount"], 20000);
  EXPECT_EQ(b["service_amount"], 25000);
  EXPECT_EQ(b["total"], 165000);  // an hour and 45 000 of lines
  EXPECT_EQ(b["paid"], 165000);
  EXPECT_EQ(b["due"], 0);
  EXPECT_EQ(b["status"], "paid");
  EXPECT_EQ(b["note"], "میز کنار");
  ASSERT_EQ(b["items"].size(), 3u);
  ASSERT_EQ(b["payments"].size(), 2u);
  EXPECT_EQ(b["payments"][1]["method_id"], "pos1");
  EXPECT_EQ(b["payments"][1]["method_name"], "کارتخوان ۱");
  EXPECT_FALSE(b.contains("buffet_cost"));
  // The fixture sets a product's cost to half its price, so two drinks cost 2 x 5 000. The figure
  // is stored on the bill but kept out of the reply.
  EXPECT_EQ(q("SELECT buffet_cost FROM bills WHERE id=?", {billID}), 10000);
  EXPECT_EQ(q("SELECT COUNT(*) FROM items WHERE session_id=? AND bill_id=?", {id, billID}), 3);
  EXPECT_EQ(q("SELECT bill_id FROM sessions WHERE id=?", {id}), billID);
  EXPECT_EQ(sold(drink), 2);
  EXPECT_EQ(sold(headset), 1);
  EXPECT_EQ(stock(drink), 8);  // taken when added, not again at checkout
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='checkout'"), "تسویه PS5-1 — فاکتور #" +
                                                                         std::to_string(billID) + " مبلغ 165000");
  // The bill reads back the same.
  auto g = s.get("/api/bills/" + std::to_string(billID));
  // Compares the whole object, so a field that checkout computes but does not store, or stores
  // differently, shows up here.
  EXPECT_EQ(g.json["bill"], b);
  checkInvariants();
}

// Settling works once per session. The row count is taken after the first checkout, so a refusal
// that still wrote a bill, payment or ledger row would be caught. An id with no session gives 404
// instead of 400.
TEST_F(Checkout, SecondCheckoutIsRefused) {
  int64_t id = play(st1);
  advance(60 * kMin);
  ASSERT_EQ(checkout(id).status, 200);
  const int64_t rows = moneyRows();
  auto r = checkout(id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "این بازی قبلاً تسویه شده است");
  EXPECT_EQ(moneyRows(), rows);
  EXPECT_EQ(checkout(9999).status, 404);
}

// ---- payment refusals ----

TEST_F(Checkout, PaymentRefusalsLeaveTheSessionRunning) {
  const int64_t rich = customer("09120000001", "پولدار");
  fund(rich, 50000);
  const int64_t gone = customer("09120000002", "رفته");
  fund(gone, 50000);
  const int64_t big = std::numeric_limits<int64_t>::max();
  // The amounts sit just past a limit: 100 000 in cash and 20 001 on credit make 120 001, one too
  // many. The largest 64-bit value plus 2 would wrap to a negative sum and pass a plain comparison
  // with the total, so that payment has to be refused by its own amount. In the negative payment
  // case the sum is still a positive 9, so checking the sum alone would miss it.
  struct Case {
    const char* what;
    const char* settings;  // payment section, or ""
    int64_t cust;          // 0 none, -1 the deleted customer, else rich
    Json body;
    const char* error;
  } cases[] = {
      {"negative payment", "", 0, {{"payments", payments({{"cash", 10}, {"cash", -1}})}}, "مبلغ پرداخت نامعتبر است"},
      {"negative credit", "", 1, {{"credit", -1}}, "مبلغ نسیه نامعتبر است"},
      {"overpayment", "", 0, {{"payments", payments({{"cash", 100000}})}, {"credit", 20001}},
       "مجموع پرداخت (120001) از مبلغ قابل پرداخت (120000) بیشتر است"},
      {"a sum that would wrap", "", 0, {{"payments", payments({{"cash", big}, {"cash", 2}})}},
       "مبلغ پرداخت نامعتبر است"},
      {"an amount past the bound", "", 0, {{"payments", payments({{"cash", kMaxMoney + 1}})}},
       "مبلغ پرداخت نامعتبر است"},
      {"credit past the bound", "", 1, {{"credit", kMaxMoney + 1}}, "مبلغ نسیه نامعتبر است"},
      {"manual discount past the bound", "", 0, {{"manual_discount", kMaxMoney + 1}}, "مبلغ تخفیف نامعتبر است"},
      {"credit switched off", R"({"allow_credit":false})", 1, {{"credit", 1}}, "ثبت نسیه در تنظیمات غیرفعال است"},
      {"credit without customer", "", 0, {{"credit", 1000}}, "برای ثبت نسیه، مشتری (شماره موبایل) را مشخص کنید"},
      {"credit of a deleted customer", "", -1, {{"credit", 1000}}, kCustomerNotFound},
      {"unknown method", "", 0, {{"payments", payments({{"nope", 1}})}}, kBadMethod},
      {"wallet switched off", R"({"allow_wallet":false})", 1, {{"payments", payments({{"wallet", 1}})}},
       "پرداخت از کیف پول در تنظیمات غیرفعال است"},
      {"wallet without customer", "", 0, {{"payments", payments({{"wallet", 1}})}},
       "برای پرداخت از کیف پول، مشتری را مشخص کنید"},
      {"wallet of a deleted customer", "", -1, {{"payments", payments({{"wallet", 1}})}}, kCustomerNotFound},
      {"wallet short on the second payment", "", 1, {{"payments", payments({{"wallet", 30000}, {"wallet", 30000}})}},
       "موجودی کیف پول مشتری کافی نیست"},
      {"unpaid switched off", R"({"allow_unpaid":false})", 0, {{"payments", payments({{"cash", 100000}})}},
       "مبلغ فاکتور به طور کامل پرداخت نشده است (20000 باقی مانده)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setting("payment", *c.settings ? c.settings : "{}");
    const int64_t cust = c.cust == 0 ? 0 : c.cust < 0 ? gone : rich;
    int64_t id = play(st1, cust);
    // The customer is deleted after the session has started in their name, so it is checkout that
    // meets the deleted customer.
    if (c.cust < 0) db.exec("UPDATE customers SET deleted=1 WHERE id=?", {gone});
    advance(60 * kMin);
    // Counted anew in each round, because the checkout that ends a round adds a bill of its own.
    const int64_t rows = moneyRows(), logs = q("SELECT COUNT(*) FROM logs");
    auto r = checkout(id, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(moneyRows(), rows);
    EXPECT_EQ(q("SELECT COUNT(*) FROM logs"), logs);
    EXPECT_EQ(str("SELECT status FROM sessions WHERE id=?", {id}), "active");
    EXPECT_EQ(q("SELECT COUNT(*) FROM segments WHERE session_id=? AND ended_at=0", {id}), 1);
    // Matters most for the case with two wallet payments of 30 000: the first fits into 50 000 and
    // leaves 20 000, the second doesn't fit, and the first must be undone with it.
    EXPECT_EQ(wallet(rich), 50000);
    // Settle it so the station is free for the next case.
    db.exec("UPDATE customers SET deleted=0 WHERE id=?", {gone});
    setting("payment", "{}");
    // An empty body with default settings leaves the whole 120 000 unpaid on an open bill, which
    // is enough to close the session. That it succeeds also shows that the refusal above did not
    // damage the session.
    ASSERT_EQ(checkout(id).status, 200);
  }
  checkInvariants();
}

TEST_F(Checkout, MethodsResolve) {
  // Zero amounts are skipped unseen; "" is the default method; "cash" is
  // built in even when the list lost it; a disabled method is accepted.
  setting("payment", R"({"default_method":"c2c","methods":[{"id":"c2c","name":"کارت به کارت","type":"transfer","enabled":true},
      {"id":"pos2","name":"کارتخوان ۲","type":"card","enabled":false}]})");
  // The three amounts that count add up to exactly 120 000, so the bill is paid. The unknown
  // method with amount 0 leaves no row and raises no error, although the same id with amount 1 is
  // refused.
  Json b = settledHour(st1, 0, {{"payments", payments({{"nope", 0}, {"", 20000}, {"cash", 30000}, {"pos2", 70000}})}});
  ASSERT_EQ(b["payments"].size(), 3u);
  EXPECT_EQ(b["payments"][0]["method_id"], "c2c");
  EXPECT_EQ(b["payments"][1]["method_id"], "cash");
  EXPECT_EQ(b["payments"][1]["method_name"], "نقدی");
  EXPECT_EQ(b["payments"][2]["method_id"], "pos2");
  EXPECT_EQ(str("SELECT method_type FROM payments WHERE method_id='pos2'"), "card");
  EXPECT_EQ(b["status"], "paid");
}

// ---- wallet and credit ----

TEST_F(Checkout, SplitOverCashWalletAndCredit) {
  const int64_t cust = customer("09121112233");
  fund(cust, 50000);
  Json b = settledHour(st1, cust, {{"payments", payments({{"cash", 40000}, {"wallet", 30000}})}, {"credit", 50000}});
  const int64_t id = b["id"].get<int64_t>();
  EXPECT_EQ(b["paid"], 70000);
  EXPECT_EQ(b["credit"], 50000);
  EXPECT_EQ(b["due"], 0);
  EXPECT_EQ(b["status"], "credit");
  EXPECT_EQ(b["customer"]["wallet"], 20000);
  EXPECT_EQ(b["customer"]["debt"], 50000);
  EXPECT_EQ(wallet(cust), 20000);
  EXPECT_EQ(debt(cust), 50000);
  struct Row_ {
    std::string account, refType, note;
    int64_t amount, refID;
  };
  // The filter on ref_type leaves out the row that fund wrote. Ordering by id shows the wallet row
  // being written before the debt row; the wallet row is negative because money leaves it, the
  // debt row positive because the debt grows.
  auto rows = db.queryList("SELECT account, ref_type, note, amount, ref_id FROM ledger WHERE ref_type='bill' ORDER BY id",
                           {}, [](Row& r) { return Row_{r.str(0), r.str(1), r.str(2), r.i64(3), r.i64(4)}; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].account, "wallet");
  EXPECT_EQ(rows[0].amount, -30000);
  EXPECT_EQ(rows[0].note, "پرداخت فاکتور #" + std::to_string(id));
  EXPECT_EQ(rows[1].account, "debt");
  EXPECT_EQ(rows[1].amount, 50000);
  EXPECT_EQ(rows[1].note, "نسیه فاکتور #" + std::to_string(id));
  EXPECT_EQ(rows[1].refID, id);
  EXPECT_EQ(q("SELECT COUNT(*) FROM payments WHERE bill_id=? AND method_id='wallet' AND customer_id=?", {id, cust}), 1);
  checkInvariants();
}

// ---- paying later ----

TEST_F(Checkout, PayingLater) {
  setting("payment", R"({"allow_unpaid":false})");
  const int64_t cust = customer("09125556677");
  // A partial checkout is refused with unpaid switched off …
  int64_t sid = play(st1, cust);
  advance(60 * kMin);
  ASSERT_EQ(checkout(sid, {{"payments", payments({{"cash", 20000}})}}).status, 400);
  // … while paying later always may leave part of the bill open.
  setting("payment", "{}");
  // The refused checkout left the session running and the clock has not moved, so the same session
  // can be settled for the same 120 000.
  auto r = checkout(sid, {{"payments", payments({{"cash", 20000}})}});
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t id = r.json["bill"]["id"].get<int64_t>();
  EXPECT_EQ(r.json["bill"]["status"], "open");
  EXPECT_EQ(r.json["bill"]["due"], 100000);
  setting("payment", R"({"allow_unpaid":false})");

  // pay takes only the money from this body: the end instant and the note are ignored, and the
  // bill's note stays empty. After 20 000 and now 30 000, 70 000 is still due.
  auto p1 = pay(id, {{"payments", payments({{"pos1", 30000}})}, {"end_at", 1}, {"note", "ignored"}});
  ASSERT_EQ(p1.status, 200) << p1.body;
  EXPECT_EQ(p1.json["bill"]["status"], "open");
  EXPECT_EQ(p1.json["bill"]["paid"], 50000);
  EXPECT_EQ(p1.json["bill"]["due"], 70000);
  EXPECT_EQ(p1.json["bill"]["note"], "");
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='bill_pay'"), "پرداخت مانده فاکتور #" + std::to_string(id));

  auto over = pay(id, {{"payments", payments({{"cash", 70001}})}});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.error(), "مجموع پرداخت (70001) از مبلغ قابل پرداخت (70000) بیشتر است");

  // 20 000 in cash and 50 000 on credit clear the 70 000. The bill then has three payment rows,
  // one from checkout and two from paying later, since credit goes to the ledger and not to
  // payments.
  auto p2 = pay(id, {{"payments", payments({{"cash", 20000}})}, {"credit", 50000}});
  ASSERT_EQ(p2.status, 200) << p2.body;
  EXPECT_EQ(p2.json["bill"]["status"], "credit");
  EXPECT_EQ(p2.json["bill"]["due"], 0);
  ASSERT_EQ(p2.json["bill"]["payments"].size(), 3u);
  EXPECT_EQ(debt(cust), 50000);

  // Nothing more to pay: zero amounts change nothing and keep the status.
  auto p3 = pay(id, {{"payments", payments({{"cash", 0}})}});
  ASSERT_EQ(p3.status, 200);
  EXPECT_EQ(p3.json["bill"]["status"], "credit");

  auto missing = pay(99999, {{"payments", payments({{"cash", 1}})}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), "مورد یافت نشد");
  // The status is written straight into the table, so no payment is voided or refunded.
  // checkInvariants would reject such a bill.
  db.exec("UPDATE bills SET status='void' WHERE id=?", {id});
  auto onVoid = pay(id, {{"payments", payments({{"cash", 1}})}});
  EXPECT_EQ(onVoid.status, 400);
  EXPECT_EQ(onVoid.error(), "این فاکتور باطل شده است");
}

// An open bill blocks deleting its customer. Once the remaining 100 000 is paid the same request
// succeeds, since nothing was put on credit and no debt is left behind.
TEST_F(Checkout, CustomerWithAnOpenBillCannotBeDeleted) {
  const int64_t cust = customer("09127778899", "حسن");
  Json b = settledHour(st1, cust, {{"payments", payments({{"cash", 20000}})}});
  ASSERT_EQ(b["status"], "open");
  auto r = s.del("/api/customers/" + std::to_string(cust));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "این مشتری فاکتور پرداخت\u200cنشده دارد؛ ابتدا آن را تسویه کنید");
  // The detail lists the bill with the small customer object.
  auto d = s.get("/api/customers/" + std::to_string(cust));
  ASSERT_EQ(d.json["bills"].size(), 1u);
  // An exact comparison: the customer object in this list has these three keys and no wallet, debt
  // or visits.
  EXPECT_EQ(d.json["bills"][0]["customer"], Json({{"id", cust}, {"name", "حسن"}, {"phone", "09127778899"}}));
  ASSERT_EQ(pay(b["id"].get<int64_t>(), {{"payments", payments({{"cash", 100000}})}}).status, 200);
  EXPECT_EQ(s.del("/api/customers/" + std::to_string(cust)).status, 200);
  // A deleted customer's bill: null in the loaded bill, named in lists.
  EXPECT_TRUE(s.get("/api/bills/" + std::to_string(b["id"].get<int64_t>())).json["bill"]["customer"].is_null());
}

// ---- the invariants over a scripted day ----

TEST_F(Checkout, InvariantsHoldAfterEveryStep) {
  const int64_t a = customer("09121000001"), b = customer("09121000002");
  fund(a, 100000);
  int64_t cashBill = 0, creditBill = 0, sale = 0;
  // Uses EXPECT because the lambda returns a value, where the ASSERT macros don't compile. A
  // failed post is reported and the step carries on.
  auto post = [&](const std::string& path, const Json& body) {
    auto r = s.post(path, body);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.json;
  };
  const std::string ca = "/api/customers/" + std::to_string(a);
  // The steps share the café and the bill ids captured by reference, so their order matters: the
  // voids at the end need ids that earlier steps fill in. Moving a step also changes the totals
  // checked after the loop.
  std::vector<std::function<void()>> steps = {
      [&] {
        cashBill = settledHour(st1, a, {{"payments", payments({{"wallet", 60000}, {"cash", 60000}})}})["id"].get<int64_t>();
      },
      [&] { creditBill = settledHour(st2, b, {{"credit", 120000}})["id"].get<int64_t>(); },
      [&] {
        int64_t id = play(st1, a);
        addItems(id, {{{"product_id", drink}, {"qty", 3}}, {{"product_id", snack}}});
        advance(30 * kMin);
        auto r = checkout(id, {{"payments", payments({{"wallet", 40000}})}});
        ASSERT_EQ(r.status, 200) << r.body;
        // The half hour, three drinks and a snack come to 105 000. After 40 000 from the wallet,
        // 10 000 by card and 10 000 on credit, 45 000 stays due, so an open bill runs through all
        // later checks.
        ASSERT_EQ(pay(r.json["bill"]["id"].get<int64_t>(), {{"payments", payments({{"pos1", 10000}})}, {"credit", 10000}}).status, 200);
      },
      [&] {
        // The day is closed and the next one opened at the same instant.
        post("/api/expenses", {{"title", "نان"}, {"amount", 3000}});
        // The 60 000 of cash from the first step less the 3 000 expense makes 57 000, so the count
        // matches what is expected.
        post("/api/workday/close", {{"counted_cash", 57000}, {"next_opening_cash", 10000}});
        advance(kMin);
      },
      [&] { post("/api/expenses", {{"title", "شیر"}, {"amount", 2000}, {"method_id", "pos1"}}); },
      [&] { settledHour(st2, 0, {{"payments", payments({{"c2c", 50000}})}}); },
      [&] {
        // Past midnight: the day key follows the instant.
        advance(12 * 60 * kMin);
        settledHour(st1, b, {{"payments", payments({{"cash", 120000}})}});
      },
      [&] { EXPECT_EQ(checkout(play(st1), {{"credit", 5}}).status, 400); },
      [&] { post(ca + "/wallet", {{"amount", 50000}, {"bonus", 5000}, {"method_id", "pos1"}}); },
      [&] {
        sale = post("/api/sales", {{"items", {{{"product_id", drink}, {"qty", 2}}, {{"product_id", headset}}}},
                                   {"customer_id", a},
                                   {"payments", payments({{"wallet", 20000}})},
                                   {"credit", 20000}})["bill"]["id"]
                   .get<int64_t>();
      },
      [&] { post(ca + "/settle", {{"amount", 10000}, {"method_id", "wallet"}}); },
      [&] { post(ca + "/wallet-withdraw", {{"amount", 5000}}); },
      [&] { post("/api/bills/" + std::to_string(sale) + "/void", {{"reason", "x"}}); },
      [&] { post("/api/bills/" + std::to_string(creditBill) + "/void", Json::object()); },
      // Till money of the closed day stays where it was counted and goes
      // back from today's drawer; the wallet part returns to the wallet.
      [&] { post("/api/bills/" + std::to_string(cashBill) + "/void", Json::object()); },
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    steps[i]();
    checkInvariants();
  }
  // a: 100 000 funded, 60 000 and 40 000 paid, 55 000 charged, 20 000 paid,
  // 10 000 settled from it, 5 000 withdrawn, 20 000 back from the void; the
  // void sale's 20 000 of credit comes off the 20 000 still owed; the void
  // of the closed day's bill gives its 60 000 of wallet back.
  EXPECT_EQ(wallet(a), 100000);
  EXPECT_EQ(q("SELECT COALESCE(SUM(amount),0) FROM payments WHERE kind='refund' AND method_id='cash' AND workday_id="
              "(SELECT id FROM workdays WHERE closed_at=0)"),
            -60000);
  EXPECT_EQ(debt(a), 0);
  EXPECT_EQ(debt(b), 0);
  // 10 in stock, 3 taken by the session and 2 by the sale, whose void gives its 2 back. The sold
  // figure drops from 5 to 3 in the same way.
  EXPECT_EQ(stock(drink), 7);
  EXPECT_EQ(sold(drink), 3);
  EXPECT_EQ(q("SELECT COUNT(DISTINCT workday_id) FROM bills"), 2);
  // The closed day: 60 000 cash taken, 3 000 paid out, counted in full.
  EXPECT_EQ(q("SELECT expected_cash FROM workdays WHERE closed_at>0"), 57000);
  EXPECT_EQ(q("SELECT counted_cash - expected_cash FROM workdays WHERE closed_at>0"), 0);
}

// ---- two operators at once ----

TEST_F(Checkout, SettleRaceMakesOneBill) {
  // Which thread wins differs from run to run, so the race is repeated. The threads write to r1
  // and r2, which are read only after both joins.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int64_t id = play(st1);
    advance(60 * kMin);
    Resp r1, r2;
    std::thread t1([&] { r1 = checkout(id, {{"payments", payments({{"cash", 120000}})}}); });
    std::thread t2([&] { r2 = checkout(id, {{"payments", payments({{"cash", 120000}})}}); });
    t1.join();
    t2.join();
    // One 200 and one 400, in either order.
    EXPECT_EQ(r1.status + r2.status, 600) << r1.body << r2.body;
    const Resp& lost = r1.status == 400 ? r1 : r2;
    EXPECT_EQ(lost.error(), "این بازی قبلاً تسویه شده است");
    EXPECT_EQ(q("SELECT COUNT(*) FROM bills WHERE session_id=?", {id}), 1);
    // The loser's cash must not be recorded either: one payment row, not two.
    EXPECT_EQ(q("SELECT COUNT(*) FROM payments p JOIN bills b ON b.id=p.bill_id WHERE b.session_id=?", {id}), 1);
  }
  checkInvariants();
}

}  // namespace
