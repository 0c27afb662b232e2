/*
 * Connects payment rows to their table and their JSON, reads one requested payment from a body and
 * writes new rows. The method id of a request goes through resolveMethod, and the PaymentMethod it
 * returns is handed to insertPayment, which copies its id, name and type into the row. With these
 * copies in the row, toJson can name the method without the settings.
 */
#include "payments.h"

#include "db.h"
#include "errors.h"
#include "text.h"

const Table<Payment> kPayments("payments", {
                                               key("id", &Payment::ID),
                                               field("kind", &Payment::Kind),
                                               field("bill_id", &Payment::BillID),
                                               field("customer_id", &Payment::CustomerID),
                                               field("method_id", &Payment::MethodID),
                                               field("method_name", &Payment::MethodName),
                                               field("method_type", &Payment::MethodType),
                                               field("amount", &Payment::Amount),
                                               field("note", &Payment::Note),
                                               field("void", &Payment::Void),
                                               field("workday_id", &Payment::WorkdayID),
                                               field("day", &Payment::Day),
                                               field("created_at", &Payment::CreatedAt),
                                               field("user", &Payment::User),
                                           });

Json toJson(const Payment& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["method_id"] = p.MethodID;
  j["method_name"] = p.MethodName;
  j["amount"] = p.Amount;
  j["created_at"] = p.CreatedAt;
  j["user"] = p.User;
  return j;
}

void readPayIn(JsonIn& in, PayIn& p) {
  in.get("method_id", p.MethodID);
  in.get("amount", p.Amount);
}

// Tries the wallet first, then the configured methods, then the built-in cash. "wallet" is settled
// before the list is read, so a configured method with that id cannot stand in for it.
PaymentMethod resolveMethod(const std::string& requested, bool allowWallet, const Settings& s) {
  if (requested == "wallet") {
    if (!allowWallet) throw badRequest("پرداخت از کیف پول در اینجا مجاز نیست");
    return PaymentMethod{"wallet", "کیف پول", "wallet", true};
  }
  const std::string id = requested.empty() ? s.Payment.DefaultMethod : requested;
  for (const auto& m : s.Payment.Methods)
    if (m.ID == id) return m;
  // Reached only when no configured method has this id, so a configured "cash" keeps its own name
  // and type.
  if (id == "cash") return PaymentMethod{"cash", "نقدی", "cash", true};
  throw badRequest(kBadMethod);
}

int64_t insertPayment(Q& q, int64_t now, const std::string& kind, int64_t billID, int64_t customerID, int64_t amount,
                      int64_t workdayID, const PaymentMethod& m, const std::string& note, const std::string& user) {
  Payment p;
  p.Kind = kind;
  p.BillID = billID;
  p.CustomerID = customerID;
  p.MethodID = m.ID;
  p.MethodName = m.Name;
  p.MethodType = m.Type;
  p.Amount = amount;
  p.Note = note;
  p.WorkdayID = workdayID;
  // The day and the creation instant come from the same now, so they cannot disagree. ID and Void
  // keep their defaults.
  p.Day = dayKey(now);
  p.CreatedAt = now;
  p.User = user;
  return kPayments.insert(q, p);
}
