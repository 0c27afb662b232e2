/*
 * Adds up the money figures of one workday or one time range and writes them as JSON. summarize
 * runs each aggregate in the form that fits its bounds, or takes the bill and payment sums from a
 * caller that already has them, and spreads payments and expenses over one row per payment method.
 * The totals, the cash drawer and the new-customer count are derived from those figures, so they
 * must come after them. The toJson functions only write what summarize has filled in.
 */
#include "summary.h"

#include <map>

#include "db.h"

// Computes nothing: total_in and net are 0 until the closing loop of summarize has set them.
Json toJson(const MethodSum& m) {
  return Json{{"id", m.ID},
              {"name", m.Name},
              {"type", m.Type},
              {"bill", m.Bill},
              {"wallet_charge", m.WalletCharge},
              {"debt_settle", m.DebtSettle},
              {"wallet_withdraw", m.WalletWithdraw},
              {"refunds", m.Refunds},
              {"expenses", m.Expenses},
              {"total_in", m.TotalIn},
              {"net", m.Net}};
}

// from and to are the bounds the figures were read with: the workday's opening and its close or
// the current time, or the range as given.
Json toJson(const Summary& s) {
  return Json{{"bills_count", s.BillsCount},
              {"sessions_count", s.SessionsCount},
              {"direct_count", s.DirectCount},
              {"played_seconds", s.PlayedSeconds},
              {"game_exact", s.GameExact},
              {"rounding", s.Rounding},
              {"game_amount", s.GameAmount},
              {"buffet_amount", s.BuffetAmount},
              {"service_amount", s.ServiceAmount},
              {"discount", s.Discount},
              {"round_adjust", s.RoundAdjust},
              {"sales_total", s.SalesTotal},
              {"buffet_cost", s.BuffetCost},
              {"buffet_profit", s.BuffetProfit},
              {"credit_new", s.CreditNew},
              {"open_due", s.OpenDue},
              {"wallet_used", s.WalletUsed},
              {"wallet_charged", s.WalletCharged},
              {"wallet_bonus", s.WalletBonus},
              {"wallet_withdrawn", s.WalletWithdrawn},
              {"debt_settled", s.DebtSettled},
              {"expenses", s.Expenses},
              {"refunds", s.Refunds},
              {"received_total", s.ReceivedTotal},
              {"methods", toJsonList(s.Methods)},
              {"opening_cash", s.OpeningCash},
              {"cash_in", s.CashIn},
              {"cash_out", s.CashOut},
              {"expected_cash", s.ExpectedCash},
              {"void_count", s.VoidCount},
              {"void_total", s.VoidTotal},
              {"customers_count", s.CustomersCount},
              {"new_customers", s.NewCustomers},
              {"from", s.From},
              {"to", s.To}};
}

namespace {

// Each aggregate in its two forms: by workday, or by creation instant.
struct Sql {
  // Both texts continue a WHERE clause with AND, so head must already contain one; tail takes what
  // has to follow the conditions, such as GROUP BY. byDay has one placeholder and byRange two, in
  // the order summarize binds them.
  std::string byDay, byRange;
  Sql(const std::string& head, const std::string& tail = "")
      : byDay(head + " AND workday_id=?" + tail), byRange(head + " AND created_at>=? AND created_at<=?" + tail) {}
};

// The column order is a contract with the out array in summarize. A comparison yields 1 or 0, so
// SUM(type='session') counts rows, and COALESCE turns the NULL of a sum over no rows into 0. A
// bill of 100 with 60 paid and 30 on credit leaves 10 in total-paid-credit. NULLIF keeps customer
// 0 out of the customer count.
const Sql kBillSums(
    "SELECT COUNT(*), COALESCE(SUM(type='session'),0), COALESCE(SUM(type='direct'),0), "
    "COALESCE(SUM(played_seconds),0), COALESCE(SUM(game_exact),0), COALESCE(SUM(rounding),0), "
    "COALESCE(SUM(game_amount),0), COALESCE(SUM(buffet_amount),0), COALESCE(SUM(service_amount),0), "
    "COALESCE(SUM(discount),0), COALESCE(SUM(round_adjust),0), COALESCE(SUM(total),0), "
    "COALESCE(SUM(buffet_cost),0), COALESCE(SUM(credit),0), COALESCE(SUM(total-paid-credit),0), "
    "COUNT(DISTINCT NULLIF(customer_id,0)) FROM bills WHERE status<>'void'");
// Voided bills are excluded from the sums above and are counted only here.
const Sql kVoid("SELECT COUNT(*), COALESCE(SUM(total),0) FROM bills WHERE status='void'");
// Ordering by the first payment's id fixes the order in which methods missing from the settings
// get their rows. MAX picks one name and type when the rows of a group stored different ones.
const Sql kPaymentSums(
    "SELECT kind, method_id, MAX(method_name), MAX(method_type), COALESCE(SUM(amount),0) FROM payments WHERE void=0",
    " GROUP BY kind, method_id ORDER BY MIN(id)");
const Sql kExpenseSums(
    "SELECT method_id, MAX(method_name), MAX(method_type), COALESCE(SUM(amount),0) FROM expenses WHERE deleted=0",
    " GROUP BY method_id ORDER BY MIN(id)");
// The bonus comes from the ledger, not from payments, and enters neither the method rows nor the
// cash figures.
const Sql kBonus("SELECT COALESCE(SUM(amount),0) FROM ledger WHERE ref_type='wallet_bonus'");

}  // namespace

// Works in order: bill figures, method rows, payments, expenses, totals per method, then the
// bounds and what depends on them.
Summary summarize(Q& q, int64_t workdayId, int64_t from, int64_t to, const Settings& settings, int64_t nowMs,
                  const WalkedSums* walked) {
  const bool byDay = workdayId >= 1;
  // The arguments and the query form both hang on byDay and must change together, or the
  // placeholders no longer match.
  const Args f = byDay ? Args{workdayId} : Args{from, to};
  auto sql = [&](const Sql& s) -> const std::string& { return byDay ? s.byDay : s.byRange; };

  Summary s;
  // Only the bill figures are taken over; whatever else walked->bills holds is ignored, and the
  // payments arrive separately further down.
  if (walked) {
    const Summary& b = walked->bills;
    s.BillsCount = b.BillsCount;
    s.SessionsCount = b.SessionsCount;
    s.DirectCount = b.DirectCount;
    s.PlayedSeconds = b.PlayedSeconds;
    s.GameExact = b.GameExact;
    s.Rounding = b.Rounding;
    s.GameAmount = b.GameAmount;
    s.BuffetAmount = b.BuffetAmount;
    s.ServiceAmount = b.ServiceAmount;
    s.Discount = b.Discount;
    s.RoundAdjust = b.RoundAdjust;
    s.SalesTotal = b.SalesTotal;
    s.BuffetCost = b.BuffetCost;
    s.CreditNew = b.CreditNew;
    s.OpenDue = b.OpenDue;
    s.CustomersCount = b.CustomersCount;
    s.VoidCount = b.VoidCount;
    s.VoidTotal = b.VoidTotal;
  } else {
    q.query(sql(kBillSums), f, [&](Row& r) {
      // Position i receives column i of kBillSums. A new column needs its place here and a higher
      // loop bound.
      int64_t* out[] = {&s.BillsCount,    &s.SessionsCount, &s.DirectCount,  &s.PlayedSeconds, &s.GameExact,
                        &s.Rounding,      &s.GameAmount,    &s.BuffetAmount, &s.ServiceAmount, &s.Discount,
                        &s.RoundAdjust,   &s.SalesTotal,    &s.BuffetCost,   &s.CreditNew,     &s.OpenDue,
                        &s.CustomersCount};
      for (int i = 0; i < 16; ++i) *out[i] = r.i64(i);
    });
    q.query(sql(kVoid), f, [&](Row& r) {
      s.VoidCount = r.i64(0);
      s.VoidTotal = r.i64(1);
    });
  }
  // Derived after both branches, so a caller's own sums need not include it.
  s.BuffetProfit = s.BuffetAmount - s.BuffetCost;

  // Rows: enabled configured methods in settings order, then others as met.
  std::map<std::string, size_t> index;
  for (const auto& m : settings.Payment.Methods) {
    // A repeated id keeps its first entry. index stores positions, not pointers, because the
    // vector may move its rows as it grows.
    if (!m.Enabled || index.count(m.ID)) continue;
    index[m.ID] = s.Methods.size();
    s.Methods.push_back(MethodSum{.ID = m.ID, .Name = m.Name, .Type = m.Type});
  }
  // Finds or adds the row of a method. A disabled method that still has money gets a row under its
  // name from the settings; an id unknown there keeps the stored name and type. The reference
  // holds only until the next row is added, so callers finish with it before calling again.
  auto rowOf = [&](const std::string& id, const std::string& storedName, const std::string& storedType) -> MethodSum& {
    if (auto it = index.find(id); it != index.end()) return s.Methods[it->second];
    MethodSum m{.ID = id, .Name = storedName, .Type = storedType};
    for (const auto& pm : settings.Payment.Methods) {
      if (pm.ID == id) {
        m.Name = pm.Name;
        m.Type = pm.Type;
        break;
      }
    }
    index[id] = s.Methods.size();
    s.Methods.push_back(std::move(m));
    return s.Methods.back();
  };

  auto addGroup = [&](const PaymentGroup& g) {
    // Wallet payments return before rowOf and so add nothing to a method row or the drawer. A debt
    // of 50 settled from the wallet adds 50 to both WalletUsed and DebtSettled.
    if (g.Method == "wallet") {
      if (g.Kind == "bill" || g.Kind == "debt_settle") s.WalletUsed += g.Sum;
      if (g.Kind == "debt_settle") s.DebtSettled += g.Sum;
      return;
    }
    MethodSum& m = rowOf(g.Method, g.Name, g.Type);
    if (g.Kind == "bill") {
      m.Bill += g.Sum;
    } else if (g.Kind == "debt_settle") {
      m.DebtSettle += g.Sum;
      s.DebtSettled += g.Sum;
    } else if (g.Kind == "wallet_charge") {
      m.WalletCharge += g.Sum;
      s.WalletCharged += g.Sum;
    } else if (g.Kind == "wallet_withdraw") {
      m.WalletWithdraw += g.Sum;
      s.WalletWithdrawn += g.Sum;
    } else if (g.Kind == kRefundKind) {
      // A stored refund of -200 raises both figures by 200, so the totals below subtract refunds
      // like any other outflow.
      m.Refunds -= g.Sum;  // stored negative
      s.Refunds -= g.Sum;
    }
  };
  if (walked) {
    for (const PaymentGroup& g : walked->payments) addGroup(g);
  } else {
    q.query(sql(kPaymentSums), f, [&](Row& r) {
      addGroup(PaymentGroup{.Kind = r.str(0), .Method = r.str(1), .Name = r.str(2), .Type = r.str(3), .Sum = r.i64(4)});
    });
  }
  // Runs after the payments, so a method met only in expenses gets its row behind theirs.
  q.query(sql(kExpenseSums), f, [&](Row& r) {
    MethodSum& m = rowOf(r.str(0), r.str(1), r.str(2));
    m.Expenses += r.i64(3);
    s.Expenses += r.i64(3);
  });
  // Needs payments and expenses complete. Bill 100, charge 50 and debt 20 give TotalIn 170;
  // withdrawals 30, refunds 10 and expenses 40 leave Net 90. For a method of type "cash" the same
  // figures add 170 to CashIn and 80 to CashOut, and several such methods share one drawer.
  for (auto& m : s.Methods) {
    m.TotalIn = m.WalletCharge + m.Bill + m.DebtSettle;
    m.Net = m.TotalIn - m.WalletWithdraw - m.Refunds - m.Expenses;
    s.ReceivedTotal += m.TotalIn;
    if (m.Type == "cash") {
      s.CashIn += m.TotalIn;
      s.CashOut += m.Expenses + m.WalletWithdraw + m.Refunds;
    }
  }
  s.WalletBonus = q.queryInt(sql(kBonus), f);

  if (byDay) {
    // These values stand when the workday has no row, since NoRow is swallowed below.
    s.From = 0;
    s.To = nowMs;
    try {
      q.queryRow("SELECT opened_at, closed_at, opening_cash FROM workdays WHERE id=?", {workdayId}, [&](Row& r) {
        s.From = r.i64(0);
        // A closed_at of 0 means the day is still open, so it ends at nowMs.
        s.To = r.i64(1) > 0 ? r.i64(1) : nowMs;
        s.OpeningCash = r.i64(2);
        return 0;
      });
    } catch (const NoRow&) {
    }
  } else {
    s.From = from;
    s.To = to;
  }
  // Customers are matched by creation time in both forms, so From and To must be set by now.
  s.NewCustomers = q.queryInt("SELECT COUNT(*) FROM customers WHERE created_at>=? AND created_at<=?", {s.From, s.To});
  // With 200 opening cash, 170 in and 80 out, the drawer should hold 290. In range form
  // OpeningCash stays 0, so this is only the net cash movement.
  s.ExpectedCash = s.CashIn + s.OpeningCash - s.CashOut;
  return s;
}
