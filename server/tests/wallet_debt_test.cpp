// Wallet charge, withdrawal, debt settlement and the debt list through the
// real server: the refusals in their order (each leaving nothing behind),
// the payment and ledger rows each one writes, and balances that always
// equal their ledger sums.
#include <gtest/gtest.h>

#include "bills_fixture.h"

namespace {

class WalletDebt : public MoneyTest {
 protected:
  // Posts to one of a customer's money routes; what is the last part of the path: wallet,
  // wallet-withdraw or settle.
  Resp money(int64_t cust, const std::string& what, Json body) {
    return s.post("/api/customers/" + std::to_string(cust) + "/" + what, body);
  }
};

TEST_F(WalletDebt, ChargeWithBonus) {
  const int64_t cust = customer("09121000000");
  auto r = money(cust, "wallet", {{"amount", 100000}, {"bonus", 10000}, {"method_id", "pos1"}, {"note", " شارژ "}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The balance takes both parts, 100000 + 10000, while the payment row below records just the
  // 100000 that was really paid.
  EXPECT_EQ(r.json["customer"]["wallet"], 110000);
  const int64_t pay = q("SELECT id FROM payments WHERE kind='wallet_charge'");
  EXPECT_EQ(q("SELECT amount FROM payments WHERE id=?", {pay}), 100000);
  EXPECT_EQ(str("SELECT method_id FROM payments WHERE id=?", {pay}), "pos1");
  // The spaces around the note are trimmed before it is stored.
  EXPECT_EQ(str("SELECT note FROM payments WHERE id=?", {pay}), "شارژ");
  // The amount and the bonus are separate ledger rows, tied together by the id of the one payment.
  EXPECT_EQ(q("SELECT COUNT(*) FROM ledger WHERE ref_id=?", {pay}), 2);
  // The ledger's note is composed by the server from the kind of entry and the method's name; the
  // operator's own note stays with the payment.
  EXPECT_EQ(str("SELECT note FROM ledger WHERE ref_type='wallet_charge'"), "شارژ کیف پول (کارتخوان ۱)");
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='wallet'"),
            "شارژ کیف پول مشتری #" + std::to_string(cust) + " مبلغ 100000 + هدیه 10000");

  // A bonus alone: one ledger row with ref 0, no payment.
  ASSERT_EQ(money(cust, "wallet", {{"bonus", 20000}}).status, 200);
  EXPECT_EQ(wallet(cust), 130000);
  // Still the payment of the first charge: a gift brings no money in, so it must not show up as a
  // payment.
  EXPECT_EQ(q("SELECT COUNT(*) FROM payments"), 1);
  EXPECT_EQ(q("SELECT ref_id FROM ledger WHERE ref_type='wallet_bonus' ORDER BY id DESC LIMIT 1"), 0);
  checkInvariants();
}

TEST_F(WalletDebt, WithdrawAndSettle) {
  const int64_t cust = customer("09122000000");
  ASSERT_EQ(money(cust, "wallet", {{"amount", 50000}}).status, 200);
  // The hour costs 120000: 40000 in cash and the remaining 80000 on credit, which becomes the
  // customer's debt.
  settledHour(st1, cust, {{"payments", payments({{"cash", 40000}})}, {"credit", 80000}});
  EXPECT_EQ(debt(cust), 80000);

  // From the wallet: both balances fall, one payment with method wallet.
  auto r = money(cust, "settle", {{"amount", 30000}, {"method_id", "wallet"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // 50000 - 30000 leaves 20000 in the wallet, and 80000 - 30000 leaves 50000 of debt.
  EXPECT_EQ(wallet(cust), 20000);
  EXPECT_EQ(debt(cust), 50000);
  const int64_t pay = q("SELECT id FROM payments WHERE kind='debt_settle'");
  EXPECT_EQ(str("SELECT method_id FROM payments WHERE id=?", {pay}), "wallet");
  // One payment, two ledger rows: the wallet and the debt are separate accounts and each needs its
  // own entry for its balance to match.
  EXPECT_EQ(q("SELECT COUNT(*) FROM ledger WHERE ref_type='debt_settle' AND ref_id=?", {pay}), 2);
  EXPECT_EQ(str("SELECT details FROM logs WHERE action='debt'"),
            "تسویه بدهی مشتری #" + std::to_string(cust) + " مبلغ 30000 (کیف پول)");
  // In cash: only the debt falls; the credit bill keeps its status.
  ASSERT_EQ(money(cust, "settle", {{"amount", 50000}}).status, 200);
  EXPECT_EQ(debt(cust), 0);
  // Settling works on the customer's balance, not on a bill. The status goes on telling how the
  // bill was closed, even with the debt at 0.
  EXPECT_EQ(str("SELECT status FROM bills"), "credit");
  EXPECT_EQ(str("SELECT note FROM ledger WHERE account='debt' ORDER BY id DESC LIMIT 1"), "تسویه بدهی (نقدی)");

  // Withdrawing exactly the balance leaves 0.
  ASSERT_EQ(money(cust, "wallet-withdraw", {{"amount", 20000}, {"method_id", "cash"}}).status, 200);
  EXPECT_EQ(wallet(cust), 0);
  EXPECT_EQ(str("SELECT note FROM ledger WHERE ref_type='wallet_withdraw'"), "استرداد وجه کیف پول (نقدی)");
  checkInvariants();
}

TEST_F(WalletDebt, RefusalsWriteNothing) {
  // The table relies on this state: cust ends up with 10000 in the wallet and a debt of 20000, so
  // 10001 and 20001 are the first amounts past each balance. Changing these figures means changing
  // those cases.
  const int64_t cust = customer("09123000000");
  ASSERT_EQ(money(cust, "wallet", {{"amount", 10000}}).status, 200);
  const int64_t none = customer("09124000000");  // no debt, empty wallet
  const int64_t gone = customer("09125000000");
  // Deleted through the API, so that the later 404 answers are for a customer who once existed,
  // not for an id that was never used.
  ASSERT_EQ(s.del("/api/customers/" + std::to_string(gone)).status, 200);
  settledHour(st1, cust, {{"payments", payments({{"cash", 100000}})}, {"credit", 20000}});
  // Several cases fix which check speaks first. An amount of -1 asks for an amount when there is
  // no bonus, but is a bad amount beside a bonus of 5. Settling 999999 without any debt is told
  // that there is no debt, not that the sum is too large. Settling 15000 from the wallet passes
  // the debt check (20000) and fails on the wallet (10000).
  struct Case {
    const char* what;
    int64_t cust;
    const char* route;
    Json body;
    int status;
    // Compared as a whole, so a refusal by the wrong check fails the case even when the status is
    // the same 400.
    const char* error;
  } cases[] = {
      {"charge of nothing", cust, "wallet", {{"amount", 0}}, 400, "مبلغ شارژ را وارد کنید"},
      {"charge below 0", cust, "wallet", {{"amount", -1}, {"bonus", 0}}, 400, "مبلغ شارژ را وارد کنید"},
      {"charge below 0 with bonus", cust, "wallet", {{"amount", -1}, {"bonus", 5}}, 400, kBadAmount},
      {"charge past the bound", cust, "wallet", {{"amount", kMaxMoney + 1}}, 400, kBadAmount},
      {"bonus past the bound", cust, "wallet", {{"bonus", kMaxMoney + 1}}, 400, kBadAmount},
      {"charge from the wallet", cust, "wallet", {{"bonus", 5}, {"method_id", "wallet"}}, 400,
       "پرداخت از کیف پول در اینجا مجاز نیست"},
      {"charge by unknown method", cust, "wallet", {{"amount", 5}, {"method_id", "nope"}}, 400,
       kBadMethod},
      {"charge of a deleted customer", gone, "wallet", {{"amount", 5}}, 404, kCustomerNotFound},
      {"withdraw nothing", cust, "wallet-withdraw", {{"amount", 0}}, 400, "مبلغ را وارد کنید"},
      {"withdraw past the bound", cust, "wallet-withdraw", {{"amount", kMaxMoney + 1}}, 400, kBadAmount},
      {"withdraw to the wallet", cust, "wallet-withdraw", {{"amount", 5}, {"method_id", "wallet"}}, 400,
       "پرداخت از کیف پول در اینجا مجاز نیست"},
      {"withdraw one unit more", cust, "wallet-withdraw", {{"amount", 10001}}, 400, "موجودی کیف پول کافی نیست"},
      {"withdraw from a deleted customer", gone, "wallet-withdraw", {{"amount", 5}}, 404, kCustomerNotFound},
      {"settle nothing", cust, "settle", {{"amount", -5}}, 400, "مبلغ تسویه را وارد کنید"},
      {"settle past the bound", cust, "settle", {{"amount", kMaxMoney + 1}}, 400, kBadAmount},
      {"settle by unknown method", cust, "settle", {{"amount", 5}, {"method_id", "nope"}}, 400,
       kBadMethod},
      {"settle without debt", none, "settle", {{"amount", 999999}}, 400, "این مشتری بدهی ندارد"},
      {"settle more than the debt", cust, "settle", {{"amount", 20001}}, 400, "مبلغ تسویه بیشتر از بدهی مشتری است"},
      {"settle from a short wallet", cust, "settle", {{"amount", 15000}, {"method_id", "wallet"}}, 400,
       "موجودی کیف پول کافی نیست"},
      {"settle of a deleted customer", gone, "settle", {{"amount", 5}}, 404, kCustomerNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted anew before each request, so a case that does write something is the one that fails,
    // and not those after it.
    const int64_t rows = moneyRows(), logs = q("SELECT COUNT(*) FROM logs");
    auto r = money(c.cust, c.route, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(moneyRows(), rows);
    // A refused request must not leave a log entry either.
    EXPECT_EQ(q("SELECT COUNT(*) FROM logs"), logs);
  }
  // The balances are the same as before the table, after every refusal has been tried.
  EXPECT_EQ(wallet(cust), 10000);
  EXPECT_EQ(debt(cust), 20000);
  checkInvariants();
}

TEST_F(WalletDebt, DebtList) {
  // With no debtors the answer still has its full shape, with an empty array and not null.
  EXPECT_EQ(s.get("/api/debts").json, Json({{"count", 0}, {"items", Json::array()}, {"total", 0}}));
  const int64_t a = customer("09126000001"), b = customer("09126000002"), c = customer("09126000003");
  // Each hour here costs 120000, with cash and credit adding up to it: a owes 20000 after this one
  // and 30000 after the second, b owes 90000, and c pays in full.
  settledHour(st1, a, {{"credit", 20000}, {"payments", payments({{"cash", 100000}})}});
  // Taken right after the first credit. The expected times below count on settledHour moving the
  // clock on by an hour: b's credit comes 60 minutes later, a's second 120.
  const int64_t firstCredit = now();
  settledHour(st1, b, {{"credit", 90000}, {"payments", payments({{"cash", 30000}})}});
  settledHour(st1, a, {{"credit", 10000}, {"payments", payments({{"cash", 110000}})}});
  settledHour(st1, c, {{"payments", payments({{"cash", 120000}})}});
  ASSERT_EQ(money(a, "settle", {{"amount", 5000}}).status, 200);
  auto r = s.get("/api/debts");
  ASSERT_EQ(r.status, 200);
  // 90000 for b and 30000 - 5000 = 25000 for a. c owes nothing and is not listed.
  EXPECT_EQ(r.json["total"], 115000);
  EXPECT_EQ(r.json["count"], 2);
  ASSERT_EQ(r.json["items"].size(), 2u);
  // b, with the larger debt, comes before a, although a was created first and took credit last.
  EXPECT_EQ(r.json["items"][0]["id"], b);
  EXPECT_EQ(r.json["items"][1]["id"], a);
  EXPECT_EQ(r.json["items"][1]["debt"], 25000);
  EXPECT_EQ(r.json["items"][0]["last_credit_at"], firstCredit + 60 * kMin);
  // The time of a's second credit. The settlement came after c's hour, at 180 minutes, and must
  // not move it.
  EXPECT_EQ(r.json["items"][1]["last_credit_at"], firstCredit + 120 * kMin);
  // Other customer lists leave it out.
  EXPECT_FALSE(s.get("/api/customers/" + std::to_string(a)).json["customer"].contains("last_credit_at"));
}

}  // namespace
