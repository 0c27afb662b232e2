// Payments: the rows of money that reach or leave the till (a bill's
// payment, a wallet charge or withdrawal, a debt settlement), the method a
// request names, and the one requested payment of a body.
//
//   const PaymentMethod m = resolveMethod(in.MethodID, false, settings);  // 400 apiErr
//   insertPayment(q, now, "wallet_charge", 0, customerID, amount, workdayID, m, note, user);
//
// Nothing here checks an amount against a bill or a balance: the callers
// (bills, customers) do that inside their own transaction.
#pragma once

#include <cstdint>
#include <string>

#include "json.h"
#include "record.h"
#include "settings.h"

// One row of payments. The bill's JSON carries only the id, the method, the
// amount, the instant and the user.
struct Payment {
  int64_t ID = 0;
  std::string Kind;  // bill, wallet_charge, debt_settle, wallet_withdraw
  int64_t BillID = 0;
  int64_t CustomerID = 0;
  std::string MethodID;
  std::string MethodName;
  std::string MethodType;
  int64_t Amount = 0;  // always positive; the kind gives the direction
  std::string Note;
  bool Void = false;
  int64_t WorkdayID = 0;
  int64_t Day = 0;
  int64_t CreatedAt = 0;
  std::string User;
};

extern const Table<Payment> kPayments;
Json toJson(const Payment& p);

// One requested payment.
struct PayIn {
  std::string MethodID;
  int64_t Amount = 0;
};
// One element of a body's "payments" list.
void readPayIn(JsonIn& in, PayIn& p);

// The refusal of a method that is neither configured nor built in.
inline constexpr const char* kBadMethod = "روش پرداخت نامعتبر است";
// The method a request names: "wallet" only where allowed, "" is the default
// method, a configured id whatever its enabled flag, "cash" built in.
PaymentMethod resolveMethod(const std::string& id, bool allowWallet, const Settings& s);
// Writes one payment row at `now`; checks nothing.
int64_t insertPayment(Q& q, int64_t now, const std::string& kind, int64_t billID, int64_t customerID, int64_t amount,
                      int64_t workdayID, const PaymentMethod& m, const std::string& note, const std::string& user);
