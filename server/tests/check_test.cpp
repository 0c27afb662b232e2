// zarvo -check and -check -repair on copies of a small generated database
// and on one written through the real server.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "check.h"
#include "db.h"
#include "fixture.h"
#include "gendb.h"

namespace fs = std::filesystem;

namespace {

// What one run left behind: the exit status and the full report text. As the tests below expect
// it, 0 means the figures agree, 1 that a mismatch remains, and 2 that the check could not run at
// all.
struct CheckRun {
  int status;
  std::string out;
};

// Runs the check in this process, with its report going to a memory stream instead of the console.
// The folder is passed, not the file, and repair chooses between only reporting and writing
// corrections.
CheckRun check(const fs::path& dir, bool repair) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  CheckRun r;
  r.status = runCheck(dir.string(), repair, f);
  // open_memstream promises a current buf and len only after a flush or close, so the close must
  // come before the copy. The buffer is malloc memory that the caller owns, hence the free after
  // it.
  std::fclose(f);
  r.out.assign(buf, len);
  std::free(buf);
  return r;
}

// The keys a report names, from its "[key]" marks.
std::set<std::string> keysIn(const std::string& out) {
  std::set<std::string> keys;
  // The search resumes one character after the last '[', so an unclosed bracket adds nothing and
  // cannot stall the loop. "[a] x [b] [a]" gives {a, b}: a key reported for several rows counts
  // once.
  for (size_t at = out.find('['); at != std::string::npos; at = out.find('[', at + 1)) {
    const size_t end = out.find(']', at);
    if (end != std::string::npos) keys.insert(out.substr(at + 1, end - at - 1));
  }
  return keys;
}

// First column of the first row, or an empty string when the query yields no row. The connection
// is read-only, so looking at a figure cannot alter the file under test.
std::string text(const fs::path& dir, const std::string& sql) {
  sql::Database c((dir / "zarvo.db").string(), sql::Database::kReadOnly);
  sql::Statement st(c, sql);
  return st.step() ? st.str(0) : "";
}

// Writes straight to the file, past the server's own code, which is how a stored figure gets out
// of step with its source. The connection lives only for this call, so it is gone before the check
// opens the file.
void exec(const fs::path& dir, const std::string& sql) {
  sql::Database c((dir / "zarvo.db").string());
  c.exec(sql);
}

// Generating a database is done once for the whole suite; each test then damages its own copy.
// Tests must treat source_ as read-only, since a change there would reach the tests that run
// later.
class CheckGenerated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new TempDir;
    GenOptions o;
    o.outDir = source_->path.string();
    o.days = 12;
    o.seed = 3;
    generateDatabase(o);
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  // A copy of the generated folder to break.
  static void copyInto(const fs::path& dir) {
    // Only the database file is copied, so a fresh folder has no backups directory. The count of
    // exactly one backup further down depends on that.
    fs::copy_file(source_->path / "zarvo.db", dir / "zarvo.db", fs::copy_options::overwrite_existing);
  }
  static TempDir* source_;
};

// Null outside the suite's lifetime: SetUpTestSuite fills it before the first test and
// TearDownTestSuite clears it after the last.
TempDir* CheckGenerated::source_ = nullptr;

TEST_F(CheckGenerated, GeneratedDataAgreesWithItself) {
  TempDir d;
  copyInto(d.path);
  exec(d.path, "PRAGMA user_version");  // nothing written: -check must not need a writer
  CheckRun r = check(d.path, false);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Every figure agrees with its source"), std::string::npos) << r.out;
}

// Each figure broken alone: -check names exactly that figure and fails;
// -repair makes a backup, recomputes it to what it was and leaves a file that
// passes. Figures with no source to recompute from stay reported.
TEST_F(CheckGenerated, EachBrokenFigureIsNamedAndRepaired) {
  // One way to damage one figure. key is the text the report puts in brackets; figure is left
  // empty for the cases that cannot be repaired, which skips the before and after comparison.
  struct Case {
    const char* key;
    const char* breakIt;
    const char* figure;  // the figure's values over every row, for "restored"
    bool repairable;
  };
  // Subqueries pick a row that has the needed source, so no ids of the generated data are
  // hard-coded. The payments case moves a row back 86400000*40 ms, which is 40 days and so lies
  // before the 12 generated days, while its workday stays as it was.
  const Case cases[] = {
      {"customers.wallet", "UPDATE customers SET wallet=wallet+7 WHERE id=(SELECT MAX(customer_id) FROM ledger WHERE account='wallet')",
       "SELECT group_concat(wallet) FROM (SELECT wallet FROM customers ORDER BY id)", true},
      {"customers.debt", "UPDATE customers SET debt=debt+5 WHERE id=(SELECT MIN(id) FROM customers)",
       "SELECT group_concat(debt) FROM (SELECT debt FROM customers ORDER BY id)", true},
      {"bills.paid", "UPDATE bills SET paid=paid+1 WHERE id=(SELECT MAX(id) FROM bills WHERE status='paid')",
       "SELECT group_concat(paid) FROM (SELECT paid FROM bills ORDER BY id)", true},
      {"bills.credit", "UPDATE bills SET credit=credit+3 WHERE id=(SELECT MIN(id) FROM bills WHERE status<>'void')",
       "SELECT group_concat(credit) FROM (SELECT credit FROM bills ORDER BY id)", true},
      {"bills.status", "UPDATE bills SET status='open' WHERE id=(SELECT MAX(id) FROM bills WHERE status='paid')",
       "SELECT group_concat(status) FROM (SELECT status FROM bills ORDER BY id)", true},
      {"products.stock",
       "UPDATE products SET stock=stock-2 WHERE id=(SELECT MIN(id) FROM products WHERE kind='goods' AND track_stock=1)",
       "SELECT group_concat(stock) FROM (SELECT stock FROM products ORDER BY id)", true},
      {"products.sold", "UPDATE products SET sold=sold+4 WHERE id=(SELECT MIN(product_id) FROM items)",
       "SELECT group_concat(sold) FROM (SELECT sold FROM products ORDER BY id)", true},
      {"customers.stats", "UPDATE customers SET visits=visits+1 WHERE id=(SELECT MAX(customer_id) FROM bills)",
       "SELECT group_concat(visits) FROM (SELECT visits FROM customers ORDER BY id)", true},
      {"customers.stats", "UPDATE customers SET spent=0, last_visit=0",
       "SELECT group_concat(spent||'/'||last_visit) FROM (SELECT spent, last_visit FROM customers ORDER BY id)", true},
      {"bill_lines", "DELETE FROM bill_lines WHERE bill_id=(SELECT MAX(bill_id) FROM bill_lines)",
       "SELECT group_concat(x) FROM (SELECT bill_id||':'||pos||':'||amount AS x FROM bill_lines ORDER BY 1)", true},
      {"bill_lines", "UPDATE bill_lines SET seconds=seconds+60 WHERE bill_id=(SELECT MIN(bill_id) FROM bill_lines)",
       "SELECT group_concat(x) FROM (SELECT bill_id||':'||seconds AS x FROM bill_lines ORDER BY 1)", true},
      {"bills.workday", "UPDATE bills SET workday_id=999999 WHERE id=(SELECT MIN(id) FROM bills)", "", false},
      {"payments.workday",
       "UPDATE payments SET created_at=created_at-86400000*40 WHERE id=(SELECT MAX(id) FROM payments)", "", false},
      {"expenses.workday", "UPDATE expenses SET workday_id=0 WHERE id=(SELECT MIN(id) FROM expenses)", "", false},
      {"ledger.workday", "UPDATE ledger SET created_at=0 WHERE id=(SELECT MIN(id) FROM ledger)", "", false},
      {"sessions.running",
       "INSERT INTO sessions(station_id,status,started_at,created_at) SELECT station_id,'paused',started_at,"
       "created_at FROM sessions WHERE status='active' ORDER BY id LIMIT 1",
       "", false},
  };
  // A new folder and copy for each case keeps one damage from showing up in the report of the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ": " + c.breakIt);
    TempDir d;
    copyInto(d.path);
    // Must be read before the damage is done, as it is the value the repair has to bring back.
    // *c.figure is the first character, so the test is false for an empty string.
    const std::string before = *c.figure ? text(d.path, c.figure) : "";
    exec(d.path, c.breakIt);
    if (*c.figure) {
      // An UPDATE whose subquery finds no row succeeds without changing anything. Stopping here
      // names that cause, rather than a puzzling status 0 from the check below.
      ASSERT_NE(text(d.path, c.figure), before) << "the case breaks nothing";
    }

    // The plain check runs first, while the damage is still there. Comparing the whole key set
    // means that a second figure reported as a side effect fails the case too.
    CheckRun found = check(d.path, false);
    EXPECT_EQ(found.status, 1) << found.out;
    EXPECT_EQ(keysIn(found.out), std::set<std::string>{c.key}) << found.out;

    CheckRun fixed = check(d.path, true);
    // Fatal on purpose: the directory_iterator below throws when the folder does not exist.
    ASSERT_EQ(fs::exists(d.path / "backups"), true);
    size_t backups = 0;
    // The comparison adds 1 for a .db file and 0 for anything else, so other files in the folder
    // do not count.
    for (const auto& e : fs::directory_iterator(d.path / "backups")) backups += e.path().extension() == ".db";
    // Expected in both kinds of case, even where the repair then finds no figure it can change.
    EXPECT_EQ(backups, 1u);
    if (c.repairable) {
      EXPECT_EQ(fixed.status, 0) << fixed.out;
      EXPECT_NE(fixed.out.find(std::string("[") + c.key + "]"), std::string::npos) << fixed.out;
      // Equality with the earlier values is stronger than a passing check: all rows of the figure
      // must be back, not just the damaged one.
      EXPECT_EQ(text(d.path, c.figure), before);
    } else {
      // The mismatch is still there after the repair, so the status stays 1 and the same key is
      // reported again.
      EXPECT_EQ(fixed.status, 1) << fixed.out;
      EXPECT_NE(fixed.out.find("No figure needed a change"), std::string::npos) << fixed.out;
      EXPECT_EQ(keysIn(fixed.out), std::set<std::string>{c.key}) << fixed.out;
    }
  }
}

TEST(Check, MissingOrForeignFileCannotBeChecked) {
  TempDir d;
  CheckRun r = check(d.path, false);
  EXPECT_EQ(r.status, 2) << r.out;
  // Opening SQLite in its default create mode could leave an empty database behind; a check of a
  // missing file must not.
  EXPECT_EQ(fs::exists(d.path / "zarvo.db"), false);
  {
    // The text does not begin with SQLite's "SQLite format 3" header, so the file exists but
    // cannot be read as a database.
    std::FILE* f = std::fopen((d.path / "zarvo.db").c_str(), "wb");
    std::fputs("not a database at all, but long enough to look like a header of one", f);
    std::fclose(f);
  }
  r = check(d.path, false);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("The check could not run"), std::string::npos) << r.out;
}

// What the server itself writes holds: stock sold and given back, a bill
// with priced time lines, a void, wallet and credit moves.
TEST(Check, ServerWritesAgreeWithThemselves) {
  TempDir d;
  {
    // The inner scope ends the server before the check opens the same file, so the check sees what
    // was left on disk.
    TestServer s(d.path, TestServer::kStartMs);
    auto product = s.post("/api/products", Json{{"name", "آب"}, {"price", 100}, {"cost", 40}, {"stock", 10}});
    ASSERT_EQ(product.status, 200) << product.body;
    const int64_t pid = product.json["product"]["id"];
    auto cust = s.post("/api/customers", Json{{"name", "علی"}, {"phone", "09120000001"}});
    ASSERT_EQ(cust.status, 200) << cust.body;
    const int64_t cid = cust.json["customer"]["id"];
    // 500 in the wallet covers the 3 * 100 = 300 that the first sale takes from it.
    ASSERT_EQ(s.post("/api/customers/" + std::to_string(cid) + "/wallet", Json{{"amount", 500}}).status, 200);
    auto sale = s.post("/api/sales", Json{{"items", Json::array({Json{{"product_id", pid}, {"qty", 3}}})},
                                          {"customer_id", cid},
                                          {"payments", Json::array({Json{{"method_id", "wallet"}, {"amount", 300}}})}});
    ASSERT_EQ(sale.status, 200) << sale.body;
    // The second sale is 2 * 100 = 200, all on credit. Voiding it must undo both the debt and the
    // stock it took.
    auto sale2 = s.post("/api/sales", Json{{"items", Json::array({Json{{"product_id", pid}, {"qty", 2}}})},
                                           {"customer_id", cid},
                                           {"credit", 200}});
    ASSERT_EQ(sale2.status, 200) << sale2.body;
    const int64_t bill = sale2.json["bill"]["id"];
    ASSERT_EQ(s.post("/api/bills/" + std::to_string(bill) + "/void", Json{{"reason", "x"}}).status, 200);
    auto station = s.app().db->queryInt("SELECT MIN(id) FROM stations WHERE deleted=0");
    auto started = s.post("/api/sessions", Json{{"station_id", station}});
    ASSERT_EQ(started.status, 200) << started.body;
    const int64_t sid = started.json["session"]["id"];
    ASSERT_EQ(s.post("/api/sessions/" + std::to_string(sid) + "/items",
                     Json{{"items", Json::array({Json{{"product_id", pid}, {"qty", 1}}})}})
                  .status,
              200);
    // 75 * 60000 ms is 75 minutes on the test clock, which gives the session time to be priced
    // without any real waiting.
    s.clockMs += 75 * 60000;
    auto out = s.post("/api/sessions/" + std::to_string(sid) + "/checkout", Json::object());
    ASSERT_EQ(out.status, 200) << out.body;
    // The time lines stored for the bill must be as many as the reply lists.
    EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM bill_lines WHERE bill_id=?", {out.json["bill"]["id"].get<int64_t>()}),
              static_cast<int64_t>(out.json["bill"]["lines"].size()));
    // 3 sold and 1 on the session leave 10 - 3 - 1 = 6. The voided 2 do not appear because they
    // went back to stock.
    EXPECT_EQ(s.app().db->queryInt("SELECT stock FROM products WHERE id=?", {pid}), 10 - 3 - 1);
  }
  CheckRun r = check(d.path, false);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
