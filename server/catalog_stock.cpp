// Stock bought in (with the weighted average cost and, when asked, the
// expense of the day), stock corrected to a count, and the movement list.
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "replies.h"
#include "settings.h"
#include "text.h"
#include "workday.h"

namespace {

const char* kProductNotFound = "کالا یافت نشد";
constexpr size_t kMoveNoteMax = 200;
constexpr int64_t kMovesListMax = 500;
// A counted stock beyond this is a typing slip; the bound also keeps every
// later purchase and sale in range.
constexpr int64_t kMaxStock = kMaxMoney;

// The method a purchase was paid by: a configured one by its exact id,
// otherwise the till's cash.
PaymentMethod purchaseMethod(const std::string& id, const Settings& s) {
  for (const auto& m : s.Payment.Methods) {
    // The id "wallet" is refused even when a configured method carries it, so such a purchase is
    // booked as cash, as is one with an id that no method has.
    if (m.ID == id && id != "wallet") return m;
  }
  return PaymentMethod{.ID = "cash", .Name = "نقدی", .Type = "cash", .Enabled = true};
}

}  // namespace

// Weighs the two prices by their quantities: 10 units at 1000 plus 5 bought at 1300 give (10000 +
// 6500) / 15 = 1100.
int64_t averageCost(int64_t stock, int64_t cost, int64_t qty, int64_t unitCost) {
  // An empty or oversold stock, or one without a cost, has nothing to weigh, so the new price
  // stands alone. This also keeps the divisor above zero for a positive qty: stock -5 with qty 5
  // would divide by 0.
  if (stock <= 0 || cost <= 0) return unitCost;
  // The products are formed in double because cost × stock as int64_t could overflow.
  const double avg = (static_cast<double>(cost) * static_cast<double>(stock) +
                      static_cast<double>(unitCost) * static_cast<double>(qty)) /
                     static_cast<double>(stock + qty);
  return std::llround(avg);  // halves away from zero
}

// Checks the input before the first write, then averages with the stock and cost as they were
// before this purchase; p is read ahead of moveStock for that reason. The same trimmed note goes
// on the movement and on the expense.
void purchaseStock(Q& q, int64_t at, int64_t productID, const PurchaseIn& in, const std::string& user,
                   const Settings& s) {
  if (in.Qty <= 0) throw badRequest("تعداد خرید باید بیشتر از صفر باشد");
  if (in.Qty > kMaxQuantity) throw badRequest("تعداد خرید بیش از حد مجاز است");
  if (in.UnitCost < 0 || in.UnitCost > kMaxMoney) throw badRequest("قیمت خرید نامعتبر است");
  const Product p = orNotFound(kProductNotFound, [&] { return getProduct(q, productID); });
  if (p.Stock > kMaxStock) throw badRequest("موجودی کالا بیش از حد مجاز است");

  const int64_t cost = averageCost(p.Stock, p.Cost, in.Qty, in.UnitCost);
  q.exec("UPDATE products SET cost=? WHERE id=?", {cost, p.ID});
  const std::string note = trimCut(in.Note, kMoveNoteMax);
  moveStock(q, StockMove{.ProductID = p.ID,
                            .Qty = in.Qty,
                            .UnitCost = in.UnitCost,
                            .Reason = "purchase",
                            .Note = note,
                            .CreatedAt = at,
                            .User = user});
  // Goods received for nothing still make a movement and lower the average cost, but no expense
  // row of 0.
  if (in.AsExpense && in.UnitCost * in.Qty > 0) {
    const PaymentMethod m = purchaseMethod(in.MethodID, s);
    insertExpense(q, at,
                  Expense{.Title = "خرید " + p.Name + " (" + std::to_string(in.Qty) + " عدد)",
                          .Category = "خرید بوفه",
                          .Amount = in.UnitCost * in.Qty,
                          .MethodID = m.ID,
                          .MethodName = m.Name,
                          .MethodType = m.Type,
                          .Note = note,
                          .User = user});
  }
}

// Records a count as the difference from p.Stock: 7 counted where 10 are on record makes a
// movement of -3. p must therefore be freshly read. The product's cost stays as it is, and false
// means no movement was made.
bool adjustStock(Q& q, int64_t at, const Product& p, int64_t stock, const std::string& note, const std::string& user) {
  if (stock == p.Stock) return false;
  moveStock(q, StockMove{.ProductID = p.ID,
                            .Qty = stock - p.Stock,
                            .UnitCost = p.Cost,
                            .Reason = "adjust",
                            .Note = trimCut(note, kMoveNoteMax),
                            .CreatedAt = at,
                            .User = user});
  return true;
}

Json purchaseProduct(Ctx& c) {
  const int64_t id = pathID(c.req, "id");
  PurchaseIn in;
  bool costGiven = false;
  readJSON(c.req, [&](JsonIn& j) {
    j.get("qty", in.Qty);
    // Presence is noted apart from the value, because 0 is a valid unit cost and could not be told
    // from a missing one.
    costGiven = j.has("unit_cost");
    j.get("unit_cost", in.UnitCost);
    j.get("as_expense", in.AsExpense);
    j.get("method_id", in.MethodID);
    j.get("note", in.Note);
  });
  // Without a cost the average cost would be pulled towards 0.
  if (!costGiven) {
    // Looked up only for its error: an unknown product is answered as not found before the missing
    // cost is mentioned.
    orNotFound(kProductNotFound, [&] { return getProduct(c.q, id); });
    throw missingMember("unit_cost");
  }
  purchaseStock(c.q, c.now, id, in, c.userName(), c.settings());
  return H({{"product", toJson(getProduct(c.q, id))}});
}

Json adjustProduct(Ctx& c) {
  const int64_t id = pathID(c.req, "id");
  std::optional<int64_t> counted;
  std::string note;
  readJSON(c.req, [&](JsonIn& j) {
    j.get("stock", counted);
    j.get("note", note);
  });
  // An empty body must not count the stock as 0.
  if (!counted) throw missingMember("stock");
  const int64_t stock = *counted;
  const Product p = orNotFound(kProductNotFound, [&] { return getProduct(c.q, id); });
  // A negative stock is accepted down to the same bound.
  if (stock < -kMaxStock || stock > kMaxStock) throw badRequest("موجودی نامعتبر است");
  // p still holds the stock from before the correction, which gives the log its old value; an
  // unchanged count is not logged.
  if (adjustStock(c.q, c.now, p, stock, note, c.userName())) {
    c.log("stock", fmt::format("اصلاح موجودی {} از {} به {}", p.Name, p.Stock, stock));
  }
  return H({{"product", toJson(getProduct(c.q, id))}});
}

Json productMoves(Ctx& c) {
  // Built once, on the first request; descending ids put the latest movement first, so the limit
  // drops the oldest.
  static const std::string kSql =
      kStockMoves.select("WHERE product_id=? ORDER BY id DESC LIMIT " + std::to_string(kMovesListMax));
  const int64_t id = pathID(c.req, "id");
  return H({{"items", toJsonList(c.q.queryList(kSql, {id}, kStockMoves.scanner()))}});
}
