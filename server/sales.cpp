// Counter sales: the cart's prices, its quote and the direct bill.
#include "sales.h"

#include <optional>

#include <fmt/format.h>

#include "bills.h"
#include "bounds.h"
#include "catalog.h"
#include "ctx.h"
#include "customers.h"
#include "db.h"
#include "replies.h"

namespace {

// Stored as the station name of a direct bill, which has no station.
const char* const kDirectStation = "فروش بوفه";

void readItemIn(JsonIn& e, ItemIn& i) {
  e.get("product_id", i.ProductID);
  e.get("name", i.Name);
  e.get("unit_price", i.UnitPrice);
  e.get("qty", i.Qty);
}

}  // namespace

// Both endpoints read the body with this, so a quote and its sale accept the same fields;
// saleQuote() leaves payments, credit and note unused.
void readSale(JsonIn& in, SaleIn& s) {
  in.list("items", s.Items, readItemIn);
  in.get("customer_id", s.CustomerID);
  in.get("manual_discount", s.ManualDiscount);
  in.list("payments", s.Payments, readPayIn);
  in.get("credit", s.Credit);
  in.get("note", s.Note);
}

CartSums priceItems(Q& q, const std::vector<ItemIn>& items) {
  CartSums out;
  // Each line is at most kMaxQuantity × kMaxMoney (10^18); the sums are
  // checked so that a long cart cannot wrap.
  auto add = [](int64_t& into, std::optional<int64_t> v) {
    std::optional<int64_t> r = v ? checkedAdd(into, *v) : std::nullopt;
    // Tested after each addition and in both directions, since custom lines may be negative: a sum
    // that leaves the range is refused even if a later line would bring it back.
    if (!r || *r > kMaxAmount || *r < -kMaxAmount) throw badRequest("مبلغ سبد خرید بیش از حد مجاز است");
    into = *r;
  };
  for (const auto& it : items) {
    if (it.Qty < 0 || it.Qty > kMaxQuantity) throw badRequest("تعداد نامعتبر است");
    // 0 means one piece: a line with qty 0 at price 50000 adds 50000.
    const int64_t qty = it.Qty == 0 ? 1 : it.Qty;
    if (it.ProductID > 0) {
      Product p;
      try {
        p = getProduct(q, it.ProductID);
      } catch (const NoRow&) {
        throw badRequest("کالا یافت نشد");
      }
      if (p.Kind == "service") {
        add(out.Service, checkedMul(qty, p.Price));
      } else {
        add(out.Buffet, checkedMul(qty, p.Price));
        // Only goods add to Cost: 3 pieces with price 20000 and cost 12000 add 60000 to Buffet and
        // 36000 here.
        add(out.Cost, checkedMul(qty, p.Cost));
      }
    } else {
      if (it.UnitPrice > kMaxRequestMoney || it.UnitPrice < -kMaxRequestMoney) throw badRequest("قیمت نامعتبر است");
      add(out.Service, checkedMul(qty, it.UnitPrice));
    }
  }
  return out;
}

Quote saleQuote(Q& q, int64_t now, const SaleIn& in, const BillingCfg& b) {
  checkManualDiscount(in.ManualDiscount);
  const CartSums sums = priceItems(q, in.Items);
  double percent = 0;
  if (in.CustomerID > 0 && b.CustomerDiscountOn == "all") {
    // Without a matching row the callback does not run and percent stays 0.
    q.query("SELECT discount_percent FROM customers WHERE id=?", {in.CustomerID},
            [&](Row& r) { percent = r.dbl(0); });
  }
  Quote out = buildQuote(sums.Buffet, sums.Service, sums.Cost, in.ManualDiscount, percent, GameResult{}, b);
  out.At = now;
  return out;
}

int64_t sellDirect(Q& q, int64_t now, const SaleIn& in, const std::string& user, const Settings& set) {
  if (in.Items.empty()) throw badRequest("سبد خرید خالی است");
  // Zero and negative ids both mean a sale without a customer.
  const int64_t customer = in.CustomerID > 0 ? in.CustomerID : 0;
  if (customer > 0 && !customerLive(q, customer)) throw badRequest(kCustomerNotFound);
  // Priced again from the catalogue, so the bill can differ from a quote shown earlier if prices
  // changed in between.
  const Quote qt = saleQuote(q, now, in, set.Billing);
  Bill b;
  b.Type = "direct";
  b.CustomerID = customer;
  b.StartedAt = now;
  b.EndedAt = now;
  b.StationName = kDirectStation;
  takeAmounts(b, qt);
  b.Note = in.Note;
  // The bill goes in first because the items, the sold counts and the payments all need its id. A
  // throw in a later step leaves the undoing to the caller's transaction.
  const int64_t billID = insertBill(q, now, b, user);
  addItems(q, now, set.Buffet.AllowNegativeStock, 0, billID, in.Items, false, user);
  // Must follow addItems(), because it works from the items on the bill.
  moveSold(q, billID, +1);
  applyPayments(q, now, billID, in.Payments, in.Credit, user, set);
  return billID;
}

// ---- endpoints ----

Json quoteSale(Ctx& c) {
  SaleIn in;
  readJSON(c.req, [&](JsonIn& j) { readSale(j, in); });
  return H({{"quote", toJson(saleQuote(c.q, c.now, in, c.settings().Billing))}});
}

Json createSale(Ctx& c) {
  SaleIn in;
  readJSON(c.req, [&](JsonIn& j) { readSale(j, in); });
  if (in.Items.empty()) throw badRequest("سبد خرید خالی است");
  const int64_t billID = sellDirect(c.q, c.now, in, c.userName(), c.settings());
  // Read back after the payments are applied, so the reply and the log show the stored bill.
  Bill b = loadBill(c.q, billID);
  c.log("sale", fmt::format("فروش مستقیم بوفه — فاکتور #{} مبلغ {}", b.ID, b.Total));
  return H({{"bill", toJson(b)}});
}
