// The money summary of a workday or of a time range: bills, payments per
// method, expenses, wallet and debt figures, the cash drawer. Computed by
// grouped aggregate queries (a fixed handful, whatever the number of rows);
// nothing is stored here, the workday close freezes the result itself.
//
//   Summary s = summarize(q, 0, from, to, c.settings());   // range form
//   Summary d = summarize(q, workdayId, 0, 0, settings);    // workday form
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"
#include "settings.h"

class Q;

// The payment kind of money handed back from the open day's drawer when a
// bill whose till payments lie in a closed day is voided: one row per such
// payment, same method, the amount negated (the one kind whose amounts are
// negative), filed under the open workday.
inline constexpr const char* kRefundKind = "refund";

struct MethodSum {
  std::string ID;
  std::string Name;
  std::string Type;
  int64_t Bill = 0;
  int64_t WalletCharge = 0;
  int64_t DebtSettle = 0;
  int64_t WalletWithdraw = 0;
  int64_t Refunds = 0;  // handed back for voided bills of closed days (positive)
  int64_t Expenses = 0;
  int64_t TotalIn = 0;
  int64_t Net = 0;
};

struct Summary {
  int64_t BillsCount = 0;
  int64_t SessionsCount = 0;
  int64_t DirectCount = 0;
  int64_t PlayedSeconds = 0;
  int64_t GameExact = 0;
  int64_t Rounding = 0;
  int64_t GameAmount = 0;
  int64_t BuffetAmount = 0;
  int64_t ServiceAmount = 0;
  int64_t Discount = 0;
  int64_t RoundAdjust = 0;
  int64_t SalesTotal = 0;
  int64_t BuffetCost = 0;
  int64_t BuffetProfit = 0;
  int64_t CreditNew = 0;
  int64_t OpenDue = 0;
  int64_t WalletUsed = 0;
  int64_t WalletCharged = 0;
  int64_t WalletBonus = 0;
  int64_t WalletWithdrawn = 0;
  int64_t DebtSettled = 0;
  int64_t Expenses = 0;
  // Money handed back from the drawer for voided bills whose payments lie
  // in a closed day (the refund rows, positive here). Such a void changes
  // nothing else of this day: void_count and void_total count the bills
  // filed under this day (or range) only.
  int64_t Refunds = 0;
  int64_t ReceivedTotal = 0;
  std::vector<MethodSum> Methods;
  int64_t OpeningCash = 0;
  int64_t CashIn = 0;
  int64_t CashOut = 0;
  int64_t ExpectedCash = 0;
  int64_t VoidCount = 0;
  int64_t VoidTotal = 0;
  int64_t CustomersCount = 0;
  int64_t NewCustomers = 0;
  int64_t From = 0;
  int64_t To = 0;
};

Json toJson(const MethodSum& m);
Json toJson(const Summary& s);

// A payments group of the summary: the sum of one kind through one method.
struct PaymentGroup {
  std::string Kind;
  std::string Method;
  std::string Name;  // the greatest stored name of the group's rows
  std::string Type;  // the greatest stored type
  int64_t Sum = 0;
};

// Figures a caller has already summed from its own walk of the range's
// bills and payments (the period report reads each range once): the bill
// figures (BillsCount … CustomersCount, VoidCount, VoidTotal) of `bills`
// and the payment groups in order of their first payment's id.
struct WalkedSums {
  Summary bills;
  std::vector<PaymentGroup> payments;
};

// Workday form when workdayId >= 1 (from/to ignored; an open day ends at
// nowMs), range form otherwise (from/to Unix ms, both inclusive). Only
// settings.Payment.Methods is read. A failing bill, payment or expense
// aggregate throws; the void, wallet-bonus, bounds and new-customer figures
// stay 0 when their query fails.
Summary summarize(Q& q, int64_t workdayId, int64_t from, int64_t to, const Settings& settings, int64_t nowMs,
                  const WalkedSums* walked = nullptr);
