// Counter sales: a cart of goods and services sold at the counter as a
// direct bill, without a session, with its quote before the sale.
//
//   SaleIn in;  readSale(body, in);
//   Quote qt = saleQuote(q, now, in, settings.Billing);       // the price shown
//   int64_t billID = sellDirect(q, now, in, user, settings);  // 400 apiErr
//
// Both take Q and run inside the caller's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"
#include "payments.h"
#include "pricing.h"
#include "sessions.h"
#include "settings.h"

class Ctx;

struct SaleIn {
  std::vector<ItemIn> Items;
  int64_t CustomerID = 0;
  int64_t ManualDiscount = 0;
  std::vector<PayIn> Payments;
  int64_t Credit = 0;
  std::string Note;
};
void readSale(JsonIn& in, SaleIn& s);

struct CartSums {
  int64_t Buffet = 0;
  int64_t Service = 0;
  int64_t Cost = 0;
};
// Prices a cart from the live catalogue (custom lines at their own price).
CartSums priceItems(Q& q, const std::vector<ItemIn>& items);
// The quote of a counter sale at `now`.
Quote saleQuote(Q& q, int64_t now, const SaleIn& in, const BillingCfg& b);
// Sells the cart as a direct bill; returns its id.
int64_t sellDirect(Q& q, int64_t now, const SaleIn& in, const std::string& user, const Settings& s);

// ---- endpoints ----

Json quoteSale(Ctx& c);     // POST /api/sales/quote
Json createSale(Ctx& c);    // POST /api/sales
