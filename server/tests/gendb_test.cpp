// The benchmark database: a generated month keeps every money invariant, is
// the same for the same seed, and the server opens and serves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db.h"
#include "fixture.h"
#include "gendb.h"

namespace fs = std::filesystem;

namespace {

// Sets the folder, length and seed and leaves the rest of GenOptions at its defaults, so two calls
// with the same days and seed differ in nothing but where they write. What generateDatabase throws
// passes through to the caller, which SameSeedSameFile relies on.
GenStats generate(const fs::path& dir, int days, uint64_t seed) {
  GenOptions o;
  o.outDir = dir.string();
  o.days = days;
  o.seed = seed;
  return generateDatabase(o);
}

// The month is generated once for the suite and both tests open that one folder. A test that
// committed a change to the file would hand it to whichever test runs next, so corruptions have to
// stay inside a transaction that is rolled back.
class GeneratedMonth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder is removed in TearDownTestSuite, not at program exit as a
    // static object would be.
    dir_ = new TempDir;
    stats_ = generate(dir_->path, 31, 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path dbPath() { return dir_->path / "zarvo.db"; }

  static TempDir* dir_;
  // Written in SetUpTestSuite and read by the tests; nowMs is both handed to TestServer and
  // compared with the bench_now value in the database.
  static GenStats stats_;
};

TempDir* GeneratedMonth::dir_ = nullptr;
GenStats GeneratedMonth::stats_;

// The local calendar day of an instant column, as the program's dayKey
// computes it (SQLite's localtime uses the same C library zone).
#define DAYKEY(col) "CAST(strftime('%Y%m%d', " col "/1000, 'unixepoch', 'localtime') AS INTEGER)"
// The workday open at the row's instant is the one it carries.
#define IN_WORKDAY(t)                                                                               \
  "NOT EXISTS (SELECT 1 FROM workdays w WHERE w.id=" t ".workday_id AND w.opened_at<=" t ".created_at " \
  "AND (w.closed_at=0 OR " t ".created_at<=w.closed_at))"

// Each entry is used twice: violations must be empty on the generated data, then return something
// once breakIt has run. breakIt has to change exactly one row, or the test fails before the query
// is tried again.
struct Invariant {
  const char* name;
  const char* violations;  // must return no row
  const char* breakIt;     // a corruption the query must catch
};

// The sums use COALESCE because SUM over no rows is NULL, and a comparison with NULL is never
// true, so a wrong balance without ledger rows would go unnoticed. For the status rule, a bill of
// 100 with 60 paid and 40 on credit has nothing left and must be 'credit'; with 30 on credit, 10
// is left and it must be 'open'. For sessions the rule runs both ways: an active one has exactly
// one segment with ended_at=0, and a paused one must not.
const Invariant kInvariants[] = {
    {"bill paid is the sum of its live payments",
     "SELECT b.id FROM bills b WHERE b.status<>'void' AND b.paid<>"
     "(SELECT COALESCE(SUM(p.amount),0) FROM payments p WHERE p.bill_id=b.id AND p.kind='bill' AND p.void=0)",
     "UPDATE payments SET amount=amount+1 WHERE id=(SELECT MIN(id) FROM payments WHERE kind='bill')"},
    {"bill status follows its money",
     "SELECT id FROM bills WHERE status<>'void' AND status<>CASE WHEN total-paid-credit>0 THEN 'open' "
     "WHEN credit>0 THEN 'credit' ELSE 'paid' END",
     "UPDATE bills SET status='paid' WHERE id=(SELECT MIN(id) FROM bills WHERE status='credit')"},
    {"wallet and debt are their ledger sums",
     "SELECT c.id FROM customers c WHERE c.wallet<>(SELECT COALESCE(SUM(l.amount),0) FROM ledger l "
     "WHERE l.customer_id=c.id AND l.account='wallet') OR c.debt<>(SELECT COALESCE(SUM(l.amount),0) "
     "FROM ledger l WHERE l.customer_id=c.id AND l.account='debt') OR c.wallet<0 OR c.debt<0",
     "UPDATE customers SET debt=debt+1 WHERE id=(SELECT MIN(customer_id) FROM ledger WHERE account='debt')"},
    {"sold is the quantity on bills that are not void",
     "SELECT p.id FROM products p WHERE p.sold<>(SELECT COALESCE(SUM(i.qty),0) FROM items i "
     "JOIN bills b ON b.id=i.bill_id WHERE i.product_id=p.id AND b.status<>'void')",
     "UPDATE bills SET status='void' WHERE id=(SELECT MIN(bill_id) FROM items WHERE bill_id>0)"},
    {"stock is its movement sum",
     "SELECT p.id FROM products p WHERE p.stock<>(SELECT COALESCE(SUM(m.qty),0) FROM stock_moves m "
     "WHERE m.product_id=p.id)",
     "UPDATE products SET stock=stock-1 WHERE id=1"},
    {"money rows carry the open workday and their day key",
     "SELECT 'bill', id FROM bills WHERE day<>" DAYKEY("created_at") " OR " IN_WORKDAY("bills") " "
     "UNION ALL SELECT 'payment', id FROM payments WHERE day<>" DAYKEY("created_at") " OR " IN_WORKDAY("payments") " "
     "UNION ALL SELECT 'expense', id FROM expenses WHERE day<>" DAYKEY("created_at") " OR " IN_WORKDAY("expenses") " "
     "UNION ALL SELECT 'ledger', id FROM ledger WHERE " IN_WORKDAY("ledger"),
     "UPDATE ledger SET workday_id=workday_id+1 WHERE id=(SELECT MIN(id) FROM ledger)"},
    {"frozen summaries match the rows of their workday",
     "SELECT w.id FROM workdays w WHERE w.closed_at>0 AND ("
     "json_extract(w.summary,'$.sales_total')<>(SELECT COALESCE(SUM(total),0) FROM bills "
     "WHERE workday_id=w.id AND status<>'void') OR "
     "json_extract(w.summary,'$.received_total')<>(SELECT COALESCE(SUM(amount),0) FROM payments "
     "WHERE workday_id=w.id AND void=0 AND method_id<>'wallet' AND kind<>'wallet_withdraw') OR "
     "w.expected_cash<>json_extract(w.summary,'$.expected_cash'))",
     "UPDATE bills SET total=total+1000 WHERE id=(SELECT MIN(id) FROM bills WHERE status='paid' AND total>0)"},
    {"one workday is open, the newest",
     "SELECT COUNT(*) FROM workdays WHERE closed_at=0 HAVING COUNT(*)<>1 OR MAX(id)<>(SELECT MAX(id) FROM workdays)",
     "UPDATE workdays SET closed_at=0 WHERE id=1"},
    {"a running session per station at most, with one open segment",
     "SELECT s.station_id FROM sessions s WHERE s.status IN ('active','paused') GROUP BY s.station_id "
     "HAVING COUNT(*)>1 UNION ALL SELECT s.id FROM sessions s WHERE (s.status='active')<>"
     "((SELECT COUNT(*) FROM segments g WHERE g.session_id=s.id AND g.ended_at=0)=1)",
     "UPDATE segments SET ended_at=0 WHERE id=1"},
    {"phones are stored normalised and unique",
     "SELECT id FROM customers WHERE phone NOT GLOB '09[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]' "
     "UNION ALL SELECT phone FROM customers GROUP BY phone HAVING COUNT(*)>1",
     "UPDATE customers SET phone='+989121234567' WHERE id=1"},
};

TEST_F(GeneratedMonth, EveryInvariantHolds) {
  auto db = openDB(dbPath().string());
  EXPECT_EQ(stats_.days, 31);
  for (const char* table : {"sessions", "segments", "items", "bills", "payments", "ledger", "stock_moves",
                            "expenses", "logs"}) {
    SCOPED_TRACE(table);
    // A table name cannot be bound as a parameter, so it is joined into the text; the names are
    // the literals above.
    EXPECT_GT(db->queryInt(std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  // Each kind of money movement is present, so the checks have something to
  // check.
  EXPECT_GT(db->queryInt("SELECT COUNT(*) FROM bills WHERE status='void'"), 0);
  // The status invariant also needs such a bill: its breakIt picks the lowest id with status
  // 'credit' and would change no row without one.
  EXPECT_GT(db->queryInt("SELECT COUNT(*) FROM bills WHERE status='credit'"), 0);
  EXPECT_GT(db->queryInt("SELECT COUNT(*) FROM payments WHERE method_id='wallet'"), 0);
  EXPECT_GT(db->queryInt("SELECT COUNT(DISTINCT kind) FROM payments"), 3);
  EXPECT_GT(db->queryInt("SELECT COUNT(DISTINCT reason) FROM stock_moves"), 4);
  // Together with the invariant of at most one running session per station, equal counts mean that
  // the month ends with each station in play.
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM sessions WHERE status='active'"),
            db->queryInt("SELECT COUNT(*) FROM stations"));

  for (const auto& inv : kInvariants) {
    SCOPED_TRACE(inv.name);
    // Column 0 is an id in some queries and a label such as 'bill' or a count in others. Whether a
    // row exists is what decides; the text is just a clue for the failure message.
    auto rows = db->queryList(inv.violations, {}, [](Row& r) { return r.str(0); });
    // The streamed part is evaluated on failure alone, so front() is not reached when the list is
    // empty.
    EXPECT_TRUE(rows.empty()) << rows.size() << " rows, first " << rows.front();
    // The query finds the fault it is there for (rolled back afterwards).
    Tx t(*db);
    // Exactly one row shows that the corruption found its target; an UPDATE that matched nothing
    // would leave the next check failing for an unrelated reason. t ends with each pass without a
    // commit, so the next entry starts from the generated data again.
    EXPECT_EQ(t.exec(inv.breakIt).rowsAffected, 1);
    // Runs through t, inside the same transaction as the uncommitted change.
    EXPECT_FALSE(t.queryList(inv.violations, {}, [](Row& r) { return r.str(0); }).empty());
  }
}

TEST_F(GeneratedMonth, ServerOpensAndServesIt) {
  TestServer s(dir_->path, stats_.nowMs);
  auto r = s.get("/api/bootstrap");
  ASSERT_EQ(r.status, 200) << r.body;
  // These sizes come from the generator's defaults, since generate() sets no counts; changing
  // those defaults means changing the numbers here.
  EXPECT_EQ(r.json["stations"].size(), 60u);
  EXPECT_EQ(r.json["tariffs"].size(), 6u);
  EXPECT_EQ(r.json["categories"].size(), 8u);
  ASSERT_EQ(r.json["products"].size(), 120u);
  // JSON arrays compare element by element, so both endpoints must give the same products in the
  // same order.
  EXPECT_EQ(r.json["products"], s.get("/api/products").json["items"]);
  // The server took the generated workday as its open one.
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM workdays WHERE closed_at=0"), 1);
  EXPECT_EQ(getMeta(*s.app().db, "bench_now"), std::to_string(stats_.nowMs));
}

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string, not an error.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GenDb, SameSeedSameFile) {
  TempDir a, b, c;
  generate(a.path, 5, 7);
  generate(b.path, 5, 7);
  generate(c.path, 5, 8);
  // Kept in memory because the refused run at the end is checked against these bytes.
  const std::string fa = fileBytes(a.path / "zarvo.db");
  // Without this, two files that could not be read would compare as equal.
  EXPECT_GT(fa.size(), 0u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole databases as EXPECT_EQ
  // would.
  EXPECT_TRUE(fa == fileBytes(b.path / "zarvo.db"));
  EXPECT_FALSE(fa == fileBytes(c.path / "zarvo.db"));
  // A folder that already holds a database is refused, and left as it was.
  EXPECT_THROW(generate(a.path, 5, 7), std::runtime_error);
  EXPECT_TRUE(fa == fileBytes(a.path / "zarvo.db"));
}

}  // namespace
