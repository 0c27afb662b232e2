// zarvo -check and -check -repair. Each figure the program keeps beside its
// source (a balance beside its ledger, stock beside its movements, a bill's
// paid beside its payments, ...) has one query that lists the rows where the
// two disagree, and, where the figure is derived, one statement that
// recomputes it from the source. The queries read whole tables in a few
// grouped passes, never one query per row.
#include "check.h"

#include <filesystem>

#include <fmt/format.h>

#include "app.h"
#include "backup.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// One figure: the rows that disagree as (id, has, want), in id order.
struct Check {
  // Copied into each Finding, and the way checkOf gets back from a finding to its titles.
  const char* key;
  const char* fa;
  const char* en;
  // Its three columns are read by position; an empty third one means there is no expected value to
  // show.
  std::string find;
  std::string repair;  // empty: nothing to recompute from (report only)
};

// The figures a bill's payments and ledger rows decide. A void bill keeps
// its paid as it was, though voiding ends some of its payments.
const char* const kBillSources =
    "WITH pay AS (SELECT bill_id, SUM(CASE WHEN void=0 THEN amount ELSE 0 END) AS live, SUM(amount) AS everything "
    "FROM payments WHERE kind='bill' AND bill_id>0 GROUP BY bill_id), "
    "cr AS (SELECT ref_id, SUM(amount) AS s FROM ledger WHERE account='debt' AND ref_type='bill' AND amount>0 "
    "GROUP BY ref_id), "
    "src AS (SELECT b.id, b.total, b.paid, b.credit, b.status, "
    "COALESCE(CASE WHEN b.status='void' THEN pay.everything ELSE pay.live END,0) AS wpaid, "
    "COALESCE(cr.s,0) AS wcredit FROM bills b LEFT JOIN pay ON pay.bill_id=b.id LEFT JOIN cr ON cr.ref_id=b.id), "
    "want AS (SELECT id, paid, credit, status, wpaid, wcredit, CASE WHEN status='void' THEN 'void' "
    "WHEN total-wpaid-wcredit<=0 THEN CASE WHEN wcredit>0 THEN 'credit' ELSE 'paid' END ELSE 'open' END AS wstatus "
    "FROM src) ";

// customers c joined to the sum of their ledger rows of one account, l.s.
std::string withLedgerSum(const char* account) {
  // The account name goes into the SQL text unescaped, and the callers also use it as a column
  // name of customers, so it must be a literal such as "wallet" or "debt".
  return fmt::format(
      "customers c LEFT JOIN (SELECT customer_id, SUM(amount) AS s FROM ledger WHERE account='{0}' "
      "GROUP BY customer_id) l ON l.customer_id=c.id",
      account);
}

// A customer without ledger rows is expected to hold 0, through COALESCE. A wallet of 500 whose
// rows add up to 700 gives (id, 500, 700). A balance below zero is listed even when the ledger
// agrees with it.
std::string balance(const char* account) {
  return fmt::format("SELECT c.id, c.{0}, COALESCE(l.s,0) FROM {1} WHERE c.{0}<>COALESCE(l.s,0) OR c.{0}<0 ORDER BY c.id",
                     account, withLedgerSum(account));
}

// customers appears a second time as c, because the updated table cannot itself be the left side
// of the LEFT JOIN; c.id=customers.id ties the two together. There is no test for values below
// zero, since the ledger's sum is written whatever its sign.
std::string balanceRepair(const char* account) {
  return fmt::format("UPDATE customers SET {0}=COALESCE(l.s,0) FROM {1} WHERE c.id=customers.id AND "
                     "customers.{0}<>COALESCE(l.s,0)",
                     account, withLedgerSum(account));
}

// Compares one stored column of bills with its recomputed twin in want. The expected status
// follows from the recomputed amounts, not the stored ones: total 100 with live payments of 60 and
// a debt of 40 leaves 0 and gives 'credit', while a debt of 30 leaves 10 and gives 'open'. A void
// bill is expected to stay void.
std::string billFigure(const char* col, const char* wantCol) {
  return fmt::format("{2}SELECT id, {0}, {1} FROM want WHERE {0}<>{1} ORDER BY id", col, wantCol, kBillSources);
}

// Uses the same sources and the same comparison as billFigure, so the rows it updates are the ones
// that query lists. Change the two together.
std::string billFigureRepair(const char* col, const char* wantCol) {
  return fmt::format("{2}UPDATE bills SET {0}=want.{1} FROM want WHERE want.id=bills.id AND bills.{0}<>want.{1}", col,
                     wantCol, kBillSources);
}

// Lists rows whose workday does not exist or does not span their created_at. Both ends belong to
// the day: opened at 100 and closed at 200, it holds 100 and 200 but not 201. A closed_at of 0
// sets no upper limit. The expected value is left empty, so the report shows only the workday id.
std::string inWorkday(const char* table) {
  return fmt::format(
      "SELECT x.id, x.workday_id, '' FROM {0} x LEFT JOIN workdays w ON w.id=x.workday_id "
      "WHERE w.id IS NULL OR x.created_at<w.opened_at OR (w.closed_at>0 AND x.created_at>w.closed_at) ORDER BY x.id",
      table);
}

// TOTAL adds in floating point and the CAST turns the sum back into an integer to compare and
// store. Items with no product id are left out.
const char* const kSoldSource =
    "(SELECT i.product_id AS id, CAST(TOTAL(i.qty) AS INTEGER) AS q FROM items i JOIN bills b ON b.id=i.bill_id "
    "WHERE b.status<>'void' AND i.product_id>0 GROUP BY i.product_id)";

// Visits are distinct days, not bills: three bills on one day count as one visit, though all three
// add to the sum spent.
const char* const kStatsSource =
    "(SELECT customer_id AS id, COUNT(DISTINCT day) AS v, SUM(total) AS t, MAX(created_at) AS l FROM bills "
    "WHERE status<>'void' AND customer_id>0 GROUP BY customer_id)";

// EXCEPT matches columns by position, so this list must keep the same columns in the same order as
// kBillLinesOfBills. The bill_lines check subtracts in both directions, to catch missing lines as
// well as surplus ones.
const char* const kStoredBillLines = "SELECT bill_id, pos, plan_label, seconds, amount, started_at, ended_at FROM bill_lines";

// In the order they are reported and repaired: a bill's status after its
// paid and credit.
const std::vector<Check>& checks() {
  // Built on the first call and kept for the life of the program, so the pointers checkOf hands
  // out stay valid.
  static const std::vector<Check> all = {
      {"customers.wallet", "موجودی کیف پول مشتری با دفتر حساب او نمی‌خواند یا منفی است",
       "a customer's wallet disagrees with the sum of its ledger rows, or is below zero", balance("wallet"),
       balanceRepair("wallet")},
      {"customers.debt", "بدهی مشتری با دفتر حساب او نمی‌خواند یا منفی است",
       "a customer's debt disagrees with the sum of its ledger rows, or is below zero", balance("debt"),
       balanceRepair("debt")},
      {"bills.paid", "مبلغ پرداخت‌شده فاکتور با پرداخت‌های آن نمی‌خواند",
       "a bill's paid amount disagrees with its payments", billFigure("paid", "wpaid"),
       billFigureRepair("paid", "wpaid")},
      {"bills.credit", "نسیه فاکتور با دفتر حساب نمی‌خواند", "a bill's credit disagrees with its ledger rows",
       billFigure("credit", "wcredit"), billFigureRepair("credit", "wcredit")},
      {"bills.status", "وضعیت فاکتور با پرداخت‌ها و نسیه آن نمی‌خواند",
       "a bill's status disagrees with its payments and credit", billFigure("status", "wstatus"),
       billFigureRepair("status", "wstatus")},
      {"products.stock", "موجودی کالا با گردش انبار آن نمی‌خواند",
       "a product's stock disagrees with the sum of its stock movements",
       "SELECT p.id, p.stock, COALESCE(m.s,0) FROM products p LEFT JOIN (SELECT product_id, SUM(qty) AS s FROM "
       "stock_moves GROUP BY product_id) m ON m.product_id=p.id WHERE p.kind='goods' AND p.track_stock=1 AND "
       "p.stock<>COALESCE(m.s,0) ORDER BY p.id",
       "UPDATE products SET stock=COALESCE(m.s,0) FROM products p LEFT JOIN (SELECT product_id, SUM(qty) AS s FROM "
       "stock_moves GROUP BY product_id) m ON m.product_id=p.id WHERE p.id=products.id AND products.kind='goods' "
       "AND products.track_stock=1 AND products.stock<>COALESCE(m.s,0)"},
      {"products.sold", "تعداد فروش کالا با اقلام فاکتورهای باطل‌نشده نمی‌خواند",
       "a product's sold count disagrees with the items of bills that are not void",
       fmt::format("SELECT p.id, p.sold, COALESCE(s.q,0) FROM products p LEFT JOIN {} s ON s.id=p.id "
                   "WHERE p.sold<>COALESCE(s.q,0) ORDER BY p.id",
                   kSoldSource),
       fmt::format("UPDATE products SET sold=COALESCE(s.q,0) FROM products p LEFT JOIN {} s ON s.id=p.id "
                   "WHERE p.id=products.id AND products.sold<>COALESCE(s.q,0)",
                   kSoldSource)},
      {"customers.stats", "آمار مشتری (دفعات، جمع خرید، آخرین مراجعه) با فاکتورهایش نمی‌خواند",
       "a customer's statistics (visits, spent, last visit) disagree with their bills",
       fmt::format("SELECT c.id, c.visits||'/'||c.spent||'/'||c.last_visit, "
                   "COALESCE(s.v,0)||'/'||COALESCE(s.t,0)||'/'||COALESCE(s.l,0) FROM customers c LEFT JOIN {} s "
                   "ON s.id=c.id WHERE c.visits<>COALESCE(s.v,0) OR c.spent<>COALESCE(s.t,0) OR "
                   "c.last_visit<>COALESCE(s.l,0) ORDER BY c.id",
                   kStatsSource),
       fmt::format("{} IN (SELECT id FROM customers)", kRecountCustomerStats)},
      {"bill_lines", "ردیف‌های زمان بازی فاکتور با متن فاکتور نمی‌خواند",
       "a bill's time lines (bill_lines) disagree with the bill's own lines",
       fmt::format("SELECT DISTINCT bill_id, '', '' FROM (SELECT * FROM ({0} EXCEPT {1}) UNION ALL "
                   "SELECT * FROM ({1} EXCEPT {0})) ORDER BY 1",
                   kBillLinesOfBills, kStoredBillLines),
       fmt::format("DELETE FROM bill_lines; {}", kFillBillLines)},
      {"bills.workday", "فاکتور بیرون از روز کاری ثبت‌شده‌اش است", "a bill lies outside the workday it is filed under",
       inWorkday("bills"), ""},
      {"payments.workday", "پرداخت بیرون از روز کاری ثبت‌شده‌اش است",
       "a payment lies outside the workday it is filed under", inWorkday("payments"), ""},
      {"expenses.workday", "هزینه بیرون از روز کاری ثبت‌شده‌اش است",
       "an expense lies outside the workday it is filed under", inWorkday("expenses"), ""},
      {"ledger.workday", "ردیف دفتر حساب بیرون از روز کاری ثبت‌شده‌اش است",
       "a ledger row lies outside the workday it is filed under", inWorkday("ledger"), ""},
      {"sessions.running", "بیش از یک بازی در جریان روی یک ایستگاه", "more than one running session on one station",
       "SELECT station_id, COUNT(*), 1 FROM sessions WHERE status IN ('active','paused') GROUP BY station_id "
       "HAVING COUNT(*)>1 ORDER BY station_id",
       ""},
  };
  return all;
}

// Returns null for a key outside the list, such as the "integrity" findings that findProblems adds
// itself.
const Check* checkOf(const std::string& key) {
  for (const Check& c : checks())
    if (key == c.key) return &c;
  return nullptr;
}

// Appends to out without clearing it, which keeps the findings of one check next to each other as
// report needs. Both values are read as text, so amounts, statuses and joined figures fit the same
// Finding.
void collect(sql::Database& c, const Check& ch, std::vector<Finding>& out) {
  sql::Statement st(c, ch.find);
  while (st.step()) out.push_back({ch.key, st.i64(0), st.str(1), st.str(2)});
}

// Limits only the rows printed; the number in a group's titles counts all of them.
constexpr size_t kShownPerCheck = 20;

// Findings grouped by check, each group under its two title lines.
void report(std::FILE* out, const std::vector<Finding>& fs, const char* mark) {
  // k is the start of a group and end is one past its last finding. Groups are runs of equal keys,
  // so findings of one check that were not adjacent would print as separate groups.
  size_t k = 0;
  while (k < fs.size()) {
    const Check* ch = checkOf(fs[k].key);
    size_t end = k;
    while (end < fs.size() && fs[end].key == fs[k].key) ++end;
    if (ch) {
      fmt::print(out, "{} [{}] {} ({})\n", mark, ch->key, ch->fa, end - k);
      fmt::print(out, "{} [{}] {} ({})\n", mark, ch->key, ch->en, end - k);
    } else {
      // A key without a Check has no titles, so the key alone heads the group.
      fmt::print(out, "{} [{}] ({})\n", mark, fs[k].key, end - k);
    }
    for (size_t i = k; i < end && i < k + kShownPerCheck; ++i) {
      const Finding& f = fs[i];
      // No expected value (integrity messages, workday rows, bill_lines): print what was found
      // without an arrow.
      if (f.want.empty()) fmt::print(out, "    #{} {}\n", f.id, f.has);
      else fmt::print(out, "    #{}: {} → {}\n", f.id, f.has, f.want);
    }
    // With 25 findings in a group, 20 are printed and this line says +5.
    if (end - k > kShownPerCheck) fmt::print(out, "    … +{}\n", end - k - kShownPerCheck);
    k = end;
  }
}

void openForCheck(sql::Database& c) {
  hardenConnection(c);
  // Wait up to 8 seconds for a lock held by another connection instead of failing at once.
  c.exec("PRAGMA busy_timeout = 8000");
}

}  // namespace

std::vector<Finding> findProblems(sql::Database& c) {
  std::vector<Finding> out;
  // Pages, records and indexes against their tables; a damaged file makes
  // every figure below doubtful, but they are still listed.
  sql::Statement integrity(c, "PRAGMA integrity_check");
  while (integrity.step()) {
    // SQLite answers with the single row "ok" when it finds nothing; otherwise each row describes
    // one problem. These belong to no table row, hence id 0.
    if (integrity.str(0) != "ok") out.push_back({"integrity", 0, integrity.str(0), ""});
  }
  // One snapshot for all the checks, so that a server writing meanwhile
  // cannot make two of them disagree.
  sql::Transaction snapshot(c);
  for (const Check& ch : checks()) collect(c, ch, out);
  return out;
}

std::vector<Finding> repairFigures(sql::Database& c) {
  std::vector<Finding> changed;
  // Takes the write lock at the start, so no other connection can change a row between the query
  // that lists it and the statement that recomputes it.
  sql::Transaction t(c, "BEGIN IMMEDIATE");
  for (const Check& ch : checks()) {
    // Checks that can only report are skipped, so their findings are not in the returned list.
    if (ch.repair.empty()) continue;
    // The old values must be collected before the repair overwrites them. The size before and
    // after tells whether this check found anything, and its statement runs only then.
    const size_t before = changed.size();
    collect(c, ch, changed);
    if (changed.size() > before) c.exec(ch.repair);
  }
  t.commit();
  return changed;
}

namespace {

int checkFile(const std::string& dbPath, std::FILE* out) {
  sql::Database c(dbPath, sql::Database::kReadOnly);
  openForCheck(c);
  const int64_t version = c.queryInt("PRAGMA user_version");
  // The queries name tables and columns of the current schema, so another version is turned away
  // before any of them runs. The file is open read-only and cannot be migrated here.
  if (version != kSchemaVersion) {
    fmt::print(out,
               "✗ نسخهٔ پایگاه داده {0} است و این برنامه نسخهٔ {1} را می‌شناسد؛ یک بار برنامه را اجرا کنید یا "
               "-repair بزنید.\n"
               "✗ The database is at version {0} and this program knows version {1}; start the program once or "
               "use -repair.\n",
               version, kSchemaVersion);
    return 1;
  }
  const std::vector<Finding> found = findProblems(c);
  if (found.empty()) {
    fmt::print(out, "✓ همهٔ ارقام با منبعشان می‌خوانند.\n✓ Every figure agrees with its source.\n");
    return 0;
  }
  report(out, found, "✗");
  fmt::print(out, "✗ {0} ناسازگاری پیدا شد. برای بازسازی ارقام: zarvo -check -repair\n"
                  "✗ {0} disagreements found. To recompute the figures: zarvo -check -repair\n",
             found.size());
  return 1;
}

// The order matters: take the lock, back up, migrate, recompute, close, then check the file again.
// The exit status is that of the last check, or 2 when the lock is taken.
int repairFolder(const std::string& dataDir, std::FILE* out) {
  // The running program must not write while the figures are recomputed.
  if (!lockForProcess((fs::path(dataDir) / "zarvo.lock").string())) {
    fmt::print(out,
               "✗ برنامه با همین پوشهٔ داده در حال اجراست؛ آن را ببندید و دوباره امتحان کنید.\n"
               "✗ The program is running with this data folder; stop it and try again.\n");
    return 2;
  }
  auto app = newApp(dataDir, Config{});
  // A folder without a database ends here with an error, before openDB is reached.
  if (!fs::exists(app->dbPath)) throw DbError("no database at " + app->dbPath);
  app->db = openDB(app->dbPath);
  // Made before migrate, so the backup holds the data as it was before both the schema change and
  // the repair.
  const BackupItem b = makeBackup(*app, "repair");
  fmt::print(out, "پشتیبان پیش از اصلاح: {0}\nBackup before the repair: {0}\n", b.name);
  migrate(*app->db);
  std::vector<Finding> changed;
  {
    // The inner scope gives the writer back before the database is closed below.
    auto writer = app->db->acquireWriter();
    changed = repairFigures(writer.sqlite());
  }
  // checkFile opens the same path with a read-only connection of its own, so this one is closed
  // first.
  app->db->close();
  app->db.reset();
  if (changed.empty()) {
    fmt::print(out, "هیچ رقمی تغییر نکرد.\nNo figure needed a change.\n");
  } else {
    report(out, changed, "✎");
    fmt::print(out, "✎ {0} رقم از منبعش دوباره حساب شد.\n✎ {0} figures recomputed from their sources.\n",
               changed.size());
  }
  // What the repair cannot settle (balances below zero, rows outside their
  // workday, two running sessions on a station) is reported as by -check.
  return checkFile(app->dbPath, out);
}

}  // namespace

// An exception from either path is printed and becomes status 2, which keeps a check that could
// not run apart from one that found disagreements (1).
int runCheck(const std::string& dataDir, bool repair, std::FILE* out) {
  const std::string dbPath = (fs::path(dataDir) / "zarvo.db").string();
  try {
    if (repair) return repairFolder(dataDir, out);
    if (!fs::exists(dbPath)) throw DbError("no database at " + dbPath);
    return checkFile(dbPath, out);
  } catch (const std::exception& e) {
    fmt::print(out, "✗ بررسی انجام نشد: {0}\n✗ The check could not run: {0}\n", e.what());
    return 2;
  }
}
