// Quantities and prices of session lines through the real server: every
// place a line is set (add, merge, change) keeps it within bounds, and a line
// an older build stored out of range still prices without wrapping and can
// be removed, cancelled and voided.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "bills_fixture.h"

namespace {

// The largest value a JSON integer can bring into an int64_t; adding anything positive to it
// overflows.
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

class ItemBounds : public MoneyTest {
 protected:
  std::string itemsPath(int64_t session) { return "/api/sessions/" + std::to_string(session) + "/items"; }
  // A line written straight into the table, as an older build could leave
  // it, with the stock movements its sales wrote.
  int64_t storedLine(int64_t session, int64_t bill, int64_t product, const std::string& kind, int64_t qty,
                     int64_t price, std::initializer_list<int64_t> sales = {}) {
    // The INSERT goes around the bounds that the routes apply. A session or bill of 0 means that
    // the line belongs to none.
    const int64_t id =
        db.exec("INSERT INTO items(session_id,bill_id,product_id,name,kind,icon,qty,unit_price,unit_cost,created_at) "
                "VALUES(?,?,?,'x',?,'',?,?,0,?)",
                {session, bill, product, kind, qty, price, now()})
            .lastInsertId;
    // Each entry is one sale: stock goes down and a negative movement naming the line is written,
    // so the two stay in step. The entries need not add up to qty, which is how a wrapped line is
    // built.
    for (int64_t taken : sales) {
      db.exec("UPDATE products SET stock=stock-? WHERE id=?", {taken, product});
      db.exec("INSERT INTO stock_moves(product_id,qty,unit_cost,reason,ref_id,created_at,user) "
              "VALUES(?,?,0,'sale',?,?,'')",
              {product, -taken, id, now()});
    }
    return id;
  }
};

TEST_F(ItemBounds, EveryWayOfSettingALineIsBounded) {
  const int64_t id = play(st1);
  const std::string items = itemsPath(id);
  // One below the bound, so that adding one more is allowed and adding two is not.
  ASSERT_EQ(addItems(id, {{{"product_id", snack}, {"qty", kMaxQuantity - 1}}}).status, 200);
  // Later additions of snack must merge into this row, so its quantity is what the cases below
  // watch.
  const int64_t line = q("SELECT id FROM items WHERE session_id=? AND product_id=?", {id, snack});
  const std::string linePath = items + "/" + std::to_string(line);

  // The wrapping price is 2^60 - 3125; times 16 that is 2^64 - 50000, which in 64 bits comes out
  // as -50000, so a check made after multiplying would see a small negative amount. Likewise
  // INT64_MAX added to the stored quantity turns negative and would pass a test for "too large".
  // In the merge past the bound the headset before it is valid, and the unchanged row counts show
  // that it is not kept either.
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    Json body;
    std::string error;
  } cases[] = {
      {"quantity past the bound", "POST", items, {{"items", {{{"product_id", headset}, {"qty", kMaxQuantity + 1}}}}},
       rangeMessage("items[0].qty", 1, kMaxQuantity)},
      {"the largest quantity", "POST", items, {{"items", {{{"product_id", headset}, {"qty", kI64Max}}}}},
       rangeMessage("items[0].qty", 1, kMaxQuantity)},
      {"a merge past the bound", "POST", items,
       {{"items", {{{"product_id", headset}}, {{"product_id", snack}, {"qty", 2}}}}},
       rangeMessage("items[1].qty", 1, kMaxQuantity)},
      {"a merge that would wrap", "POST", items, {{"items", {{{"product_id", snack}, {"qty", kI64Max}}}}},
       rangeMessage("items[0].qty", 1, kMaxQuantity)},
      {"free-form price past the bound", "POST", items,
       {{"items", {{{"name", "هدست"}, {"unit_price", kMaxMoney + 1}}}}},
       rangeMessage("items[0].unit_price", 0, kMaxMoney)},
      {"a wrapping free-form line", "POST", items,
       {{"items", {{{"name", "هدست"}, {"qty", 16}, {"unit_price", int64_t{1152921504606843851}}}}}},
       rangeMessage("items[0].unit_price", 0, kMaxMoney)},
      {"10^15 at 10^12", "POST", items,
       {{"items", {{{"name", "هدست"}, {"qty", int64_t{1'000'000'000'000'000}}, {"unit_price", kMaxMoney}}}}},
       rangeMessage("items[0].qty", 1, kMaxQuantity)},
      {"a change past the bound", "PUT", linePath, {{"qty", kMaxQuantity + 1}}, rangeMessage("qty", 0, kMaxQuantity)},
      {"a change to the largest quantity", "PUT", linePath, {{"qty", kI64Max}}, rangeMessage("qty", 0, kMaxQuantity)},
  };
  // Counted after the first line and its stock movement exist, so any difference in the loop comes
  // from a refused request.
  const int64_t rows = q("SELECT COUNT(*) FROM items"), moves = q("SELECT COUNT(*) FROM stock_moves");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.request(c.method, c.path, c.body.dump());
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(q("SELECT COUNT(*) FROM items"), rows);
    EXPECT_EQ(q("SELECT COUNT(*) FROM stock_moves"), moves);
    EXPECT_EQ(q("SELECT qty FROM items WHERE id=?", {line}), kMaxQuantity - 1);
  }
  // The bound itself is accepted, by a merge and by a change.
  ASSERT_EQ(addItems(id, {{{"product_id", snack}}}).status, 200);
  // The addition above gives no qty and counts as one, which brings the line exactly to the bound.
  EXPECT_EQ(q("SELECT qty FROM items WHERE id=?", {line}), kMaxQuantity);
  // Lowered first, so that the next request really raises the line to the bound and does not just
  // repeat its value.
  ASSERT_EQ(s.put(linePath, {{"qty", 3}}).status, 200);
  ASSERT_EQ(s.put(linePath, {{"qty", kMaxQuantity}}).status, 200);
  // Lines in bounds whose sum passes kMaxAmount are refused as a whole.
  auto r = addItems(id, {{{"name", "سرویس"}, {"qty", 999}, {"unit_price", kMaxMoney}}});
  // 999 times kMaxMoney plus the snacks at 15000 each still fits within kMaxAmount, so this sum is
  // the accepted side of the limit.
  ASSERT_EQ(r.status, 200) << r.body;
  const Json quote = r.json["session"]["quote"];
  EXPECT_EQ(quote["service_amount"], 999 * kMaxMoney);
  EXPECT_EQ(quote["buffet_amount"], kMaxQuantity * 15000);
  EXPECT_EQ(quote["discount"], 0);
  EXPECT_EQ(quote["total"], 999 * kMaxMoney + kMaxQuantity * 15000);
  // One more kMaxMoney makes 1000 of them, and with the snacks on top the sum passes kMaxAmount.
  // The error names items as a whole, since no single field is out of range.
  r = addItems(id, {{{"name", "سرویس ۲"}, {"unit_price", kMaxMoney}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), rangeMessage("items", 0, kMaxAmount));
  // Free-form lines are stored with product_id 0. The second one was refused, so this finds the
  // line of 999.
  const int64_t big = q("SELECT id FROM items WHERE session_id=? AND product_id=0", {id});
  r = s.put(items + "/" + std::to_string(big), {{"qty", 1000}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), rangeMessage("items", 0, kMaxAmount));
  // Lowering the line keeps the sum in range, so it is accepted after the refused change to 1000.
  EXPECT_EQ(s.put(items + "/" + std::to_string(big), {{"qty", 998}}).status, 200);
}

TEST_F(ItemBounds, StoredOutOfRangeLinesPriceWithoutWrapping) {
  const int64_t id = play(st1);
  // 10^15 × 10^12: the product wraps in 64 bits.
  storedLine(id, 0, 0, "service", int64_t{1'000'000'000'000'000}, kMaxMoney);
  advance(60 * kMin);
  auto r = s.get("/api/sessions/" + std::to_string(id));
  ASSERT_EQ(r.status, 200) << r.body;
  const Json quote = r.json["session"]["quote"];
  // The amount is held at kMaxAmount instead of wrapping.
  EXPECT_EQ(quote["service_amount"], kMaxAmount);
  // An hour of play is still priced as usual; the held line does not disturb the other parts of
  // the quote.
  EXPECT_EQ(quote["game_amount"], 120000);
  EXPECT_EQ(quote["discount"], 0);
  // Shows that adding the held amount to the game did not wrap the total either.
  EXPECT_GT(quote["total"].get<int64_t>(), 120000);
  // Such a line is not billed at the held figure.
  auto c = checkout(id);
  // A quote may show the held figure, but checkout checks the stored quantity again and refuses,
  // leaving no bill behind.
  EXPECT_EQ(c.status, 400) << c.body;
  EXPECT_EQ(c.error(), rangeMessage("items[0].qty", 1, kMaxQuantity));
  EXPECT_EQ(q("SELECT COUNT(*) FROM bills"), 0);
}

TEST_F(ItemBounds, StoredOutOfRangeLinesCanBeUndone) {
  // These lines take far more than is in stock, so the shop has to allow stock below zero.
  setting("buffet", "{\"allow_negative_stock\":true}");
  // A merge of INT64_MAX and 5 by an older build: the line wrapped, its two
  // sales took INT64_MAX and 5.
  auto wrappedLine = [&](int64_t session, int64_t bill) {
    // INT64_MAX + 5 wraps to INT64_MIN + 4: one step past the maximum is the minimum, and four
    // more follow. Reversing the sales from this negative quantity would give the wrong stock,
    // while the two movements still hold what was really taken.
    const int64_t id = storedLine(session, bill, drink, "goods", std::numeric_limits<int64_t>::min() + 4, 10000,
                                  {kI64Max, 5});
    return id;
  };
  struct Case {
    const char* what;
    std::function<Resp(int64_t session, int64_t line)> undo;
  } cases[] = {
      {"removed", [&](int64_t ses, int64_t line) { return s.del(itemsPath(ses) + "/" + std::to_string(line)); }},
      {"set to 0", [&](int64_t ses, int64_t line) { return s.put(itemsPath(ses) + "/" + std::to_string(line), {{"qty", 0}}); }},
      {"cancelled", [&](int64_t ses, int64_t) { return s.post("/api/sessions/" + std::to_string(ses) + "/cancel", Json::object()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting at 10 keeps the column within 64 bits: 10 - INT64_MAX - 5 is INT64_MIN + 6. From 0
    // the same two sales would go below the minimum. It also resets what the previous pass left.
    db.exec("UPDATE products SET stock=10 WHERE id=?", {drink});
    const int64_t ses = play(st1);
    const int64_t line = wrappedLine(ses, 0);
    auto r = c.undo(ses, line);
    EXPECT_EQ(r.status, 200) << r.body;
    // Holds for the cancelled session as well: its lines are deleted, not just detached.
    EXPECT_EQ(q("SELECT COUNT(*) FROM items WHERE id=?", {line}), 0);
    // Removing a line or setting it to 0 leaves the session running. It has to end here, because
    // the next pass starts another on the same station.
    if (q("SELECT COUNT(*) FROM sessions WHERE id=? AND status='active'", {ses})) {
      ASSERT_EQ(s.post("/api/sessions/" + std::to_string(ses) + "/cancel", Json::object()).status, 200);
    }
  }

  // A bill holding such lines (and sold raised by them) can be voided.
  db.exec("UPDATE products SET stock=10, sold=? WHERE id=?", {kI64Max, drink});
  // A real sale, paid in full at 15000, gives a proper bill to which the out-of-range lines are
  // then attached.
  const int64_t bill = s.post("/api/sales", {{"items", {{{"product_id", snack}}}}, {"payments", payments({{"cash", 15000}})}})
                           .json["bill"]["id"]
                           .get<int64_t>();
  // Together with the next line this takes INT64_MAX and 5 from stock, which leaves INT64_MIN + 6.
  storedLine(0, bill, drink, "goods", kI64Max, 10000, {kI64Max});
  storedLine(0, bill, drink, "goods", 5, 10000, {5});
  auto r = s.post("/api/bills/" + std::to_string(bill) + "/void", {{"reason", "خطا"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str("SELECT status FROM bills WHERE id=?", {bill}), "void");
  // Both takings must come back to reach 10. Their sum does not fit in 64 bits, but one after the
  // other does: INT64_MIN + 6 plus INT64_MAX is 5, and 5 more is 10.
  EXPECT_EQ(q("SELECT stock FROM products WHERE id=?", {drink}), 10);
}

}  // namespace
