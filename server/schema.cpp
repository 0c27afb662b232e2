// The schema: the text of version 1 and every step since, applied in
// order when a file is opened. The one place where tables, indexes and
// triggers are defined.
#include <functional>
#include <string>

#include "db.h"

const char* const kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tariffs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '',
  plans TEXT NOT NULL DEFAULT '[]',
  special TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS stations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'ps5',
  tariff_id INTEGER NOT NULL DEFAULT 0,
  color TEXT NOT NULL DEFAULT '',
  sort INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  note TEXT NOT NULL DEFAULT '',
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS customers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  phone TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  discount_percent REAL NOT NULL DEFAULT 0,
  wallet INTEGER NOT NULL DEFAULT 0,
  debt INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS customers_phone ON customers(phone) WHERE phone <> '' AND deleted = 0;
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER NOT NULL,
  account TEXT NOT NULL,
  amount INTEGER NOT NULL,
  ref_type TEXT NOT NULL DEFAULT '',
  ref_id INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  workday_id INTEGER NOT NULL DEFAULT 0,
  user TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ledger_customer ON ledger(customer_id);
CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  icon TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  sort INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS products (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  category_id INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL DEFAULT 'goods',
  price INTEGER NOT NULL DEFAULT 0,
  cost INTEGER NOT NULL DEFAULT 0,
  stock INTEGER NOT NULL DEFAULT 0,
  track_stock INTEGER NOT NULL DEFAULT 1,
  icon TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  sort INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS stock_moves (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL,
  qty INTEGER NOT NULL,
  unit_cost INTEGER NOT NULL DEFAULT 0,
  reason TEXT NOT NULL,
  ref_id INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS stock_moves_product ON stock_moves(product_id);
CREATE TABLE IF NOT EXISTS workdays (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  opened_at INTEGER NOT NULL,
  closed_at INTEGER NOT NULL DEFAULT 0,
  opening_cash INTEGER NOT NULL DEFAULT 0,
  counted_cash INTEGER NOT NULL DEFAULT 0,
  expected_cash INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  user TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station_id INTEGER NOT NULL,
  customer_id INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  plan_id TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL DEFAULT 0,
  planned_minutes INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  bill_id INTEGER NOT NULL DEFAULT 0,
  cancel_reason TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS sessions_status ON sessions(status);
CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  station_id INTEGER NOT NULL,
  station_name TEXT NOT NULL DEFAULT '',
  tariff_id INTEGER NOT NULL DEFAULT 0,
  plan_id TEXT NOT NULL,
  plan_label TEXT NOT NULL DEFAULT '',
  price INTEGER NOT NULL DEFAULT 0,
  special_price INTEGER NOT NULL DEFAULT 0,
  special TEXT NOT NULL DEFAULT '{}',
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS segments_session ON segments(session_id);
CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL DEFAULT 0,
  bill_id INTEGER NOT NULL DEFAULT 0,
  product_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'goods',
  icon TEXT NOT NULL DEFAULT '',
  category_id INTEGER NOT NULL DEFAULT 0,
  qty INTEGER NOT NULL,
  unit_price INTEGER NOT NULL,
  unit_cost INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS items_session ON items(session_id);
CREATE INDEX IF NOT EXISTS items_bill ON items(bill_id);
CREATE TABLE IF NOT EXISTS bills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  session_id INTEGER NOT NULL DEFAULT 0,
  station_id INTEGER NOT NULL DEFAULT 0,
  station_name TEXT NOT NULL DEFAULT '',
  customer_id INTEGER NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL DEFAULT 0,
  ended_at INTEGER NOT NULL DEFAULT 0,
  played_seconds INTEGER NOT NULL DEFAULT 0,
  billed_minutes REAL NOT NULL DEFAULT 0,
  game_exact INTEGER NOT NULL DEFAULT 0,
  game_amount INTEGER NOT NULL DEFAULT 0,
  buffet_amount INTEGER NOT NULL DEFAULT 0,
  service_amount INTEGER NOT NULL DEFAULT 0,
  buffet_cost INTEGER NOT NULL DEFAULT 0,
  discount INTEGER NOT NULL DEFAULT 0,
  round_adjust INTEGER NOT NULL DEFAULT 0,
  rounding INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  paid INTEGER NOT NULL DEFAULT 0,
  credit INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  lines TEXT NOT NULL DEFAULT '[]',
  void_reason TEXT NOT NULL DEFAULT '',
  voided_at INTEGER NOT NULL DEFAULT 0,
  workday_id INTEGER NOT NULL DEFAULT 0,
  day INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS bills_created ON bills(created_at);
CREATE INDEX IF NOT EXISTS bills_workday ON bills(workday_id);
CREATE INDEX IF NOT EXISTS bills_customer ON bills(customer_id);
CREATE TABLE IF NOT EXISTS payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  bill_id INTEGER NOT NULL DEFAULT 0,
  customer_id INTEGER NOT NULL DEFAULT 0,
  method_id TEXT NOT NULL,
  method_name TEXT NOT NULL DEFAULT '',
  method_type TEXT NOT NULL DEFAULT '',
  amount INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  void INTEGER NOT NULL DEFAULT 0,
  workday_id INTEGER NOT NULL DEFAULT 0,
  day INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS payments_created ON payments(created_at);
CREATE INDEX IF NOT EXISTS payments_workday ON payments(workday_id);
CREATE INDEX IF NOT EXISTS payments_bill ON payments(bill_id);
CREATE TABLE IF NOT EXISTS expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '',
  amount INTEGER NOT NULL,
  method_id TEXT NOT NULL DEFAULT 'cash',
  method_name TEXT NOT NULL DEFAULT '',
  method_type TEXT NOT NULL DEFAULT 'cash',
  note TEXT NOT NULL DEFAULT '',
  workday_id INTEGER NOT NULL DEFAULT 0,
  day INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT '',
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'operator',
  pin_hash TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL,
  details TEXT NOT NULL DEFAULT ''
);
)sql";

const char* const kRecountCustomerStats =
    "UPDATE customers SET (visits,spent,last_visit)=(SELECT COUNT(DISTINCT day),COALESCE(SUM(total),0),"
    "COALESCE(MAX(created_at),0) FROM bills WHERE customer_id=customers.id AND status<>'void') WHERE id";

// The statement that writes the priced lines of a bill's lines text into
// bill_lines: one row per object of the JSON array, in array order. A text
// that is not a JSON array gives no rows, an element that is not an object
// none, and a missing or null member its column's zero, so no stored text
// can make the bill's own write fail. idExpr and linesExpr are column
// expressions of this file (NEW.id, b.lines), never values.
namespace {

std::string selectBillLines(const std::string& idExpr, const std::string& linesExpr, const std::string& from) {
  return "SELECT " + idExpr +
         " AS bill_id, j.key AS pos, COALESCE(json_extract(j.value,'$.plan_label'),'') AS plan_label, "
         "COALESCE(json_extract(j.value,'$.seconds'),0) AS seconds, COALESCE(json_extract(j.value,'$.amount'),0) AS "
         "amount, COALESCE(json_extract(j.value,'$.started_at'),0) AS started_at, "
         "COALESCE(json_extract(j.value,'$.ended_at'),0) AS ended_at FROM " +
         from + "json_each(CASE WHEN json_valid(" + linesExpr + ") AND json_type(" + linesExpr + ")='array' THEN " +
         linesExpr + " ELSE '[]' END) j WHERE j.type='object'";
}

std::string expandBillLines(const std::string& idExpr, const std::string& linesExpr, const std::string& from) {
  return "INSERT INTO bill_lines(bill_id,pos,plan_label,seconds,amount,started_at,ended_at) " +
         selectBillLines(idExpr, linesExpr, from);
}

}  // namespace

const std::string kBillLinesOfBills = selectBillLines("b.id", "b.lines", "bills b, ");
const std::string kFillBillLines = expandBillLines("b.id", "b.lines", "bills b, ");

namespace {

// One step of the schema from version to-1: its changes and the new
// version number are written in one transaction, so a failed step leaves
// the file as it was.
struct SchemaStep {
  int64_t ver;   // the file's version so far
  int64_t upTo;  // the last step to take
};

void upgrade(sql::Database& c, SchemaStep& ver, int64_t to, const std::function<void()>& body) {
  if (ver.ver != to - 1 || to > ver.upTo) return;
  try {
    sql::Transaction t(c);
    body();
    c.exec("PRAGMA user_version = " + std::to_string(to));
    t.commit();
  } catch (const DbError& e) {
    throw DbError("schema v" + std::to_string(to) + ": " + e.what(), e.code);
  }
  ver.ver = to;
}

// Brings the database on c up to version upTo (or leaves a newer one).
void migrateTo(sql::Database& c, int64_t upTo) {
  SchemaStep ver{c.queryInt("PRAGMA user_version"), upTo};
  if (ver.ver <= 0) {
    try {
      c.exec(kSchemaV1);
    } catch (const DbError& e) {
      throw DbError(std::string("schema v1: ") + e.what(), e.code);
    }
    c.exec("PRAGMA user_version = 1");
    ver.ver = 1;
  }
  // Version 2: products.sold, the quantity of the product on bills that
  // are not void (lines still on a running session do not count). Reading
  // it from the items on every product list grew with the years of sales;
  // it is kept instead, like stock beside its movements: every bill, every
  // move of an item onto or off a bill and every void must change it in the
  // same transaction. Filled here once from the items.
  upgrade(c, ver, 2, [&] {
    c.exec("ALTER TABLE products ADD COLUMN sold INTEGER NOT NULL DEFAULT 0");
    c.exec("UPDATE products SET sold=s.qty FROM (SELECT i.product_id AS id, SUM(i.qty) AS qty FROM items i "
           "JOIN bills b ON b.id=i.bill_id WHERE b.status<>'void' GROUP BY i.product_id) s "
           "WHERE s.id=products.id");
  });

  // Version 3: indexes of the customer list and the live floor. The
  // customer list's statistics read every customer's bills; this index
  // holds every column they read, ordered by customer, so the aggregate
  // never touches the bills table. (A partial index over bills
  // that are not void is smaller, but the planner then answers a search's
  // narrowed aggregate through bills_customer and the table, three times
  // slower.)
  upgrade(c, ver, 3, [&] {
    c.exec("CREATE INDEX IF NOT EXISTS bills_customer_stats ON bills(customer_id, status, day, total, created_at)");
    // The live floor, polled every few seconds by every open browser:
    // the open bills' figures, and the visits of the customers playing.
    c.exec("CREATE INDEX IF NOT EXISTS bills_open ON bills(status, total, paid, credit) WHERE status='open'");
    c.exec("CREATE INDEX IF NOT EXISTS bills_customer_days ON bills(customer_id, status, day)");
  });

  // Version 4: each customer's statistics (distinct days with a bill that
  // is not void, their total, the newest) are stored on the customer.
  // Aggregating five years of bills for every customer list cost more
  // than the list itself. Triggers keep them, so no writer of bills can
  // forget them: any insert, delete or change of a bill's customer,
  // status, total, day or time recounts the customers it touches from
  // their own bills (through bills_customer_stats, a few hundred index
  // entries at most). Filled here once.
  upgrade(c, ver, 4, [&] {
    c.exec("ALTER TABLE customers ADD COLUMN visits INTEGER NOT NULL DEFAULT 0");
    c.exec("ALTER TABLE customers ADD COLUMN spent INTEGER NOT NULL DEFAULT 0");
    c.exec("ALTER TABLE customers ADD COLUMN last_visit INTEGER NOT NULL DEFAULT 0");
    const std::string recount = kRecountCustomerStats;
    c.exec("CREATE TRIGGER bills_stats_insert AFTER INSERT ON bills WHEN NEW.customer_id>0 BEGIN " + recount +
           "=NEW.customer_id; END");
    c.exec("CREATE TRIGGER bills_stats_delete AFTER DELETE ON bills WHEN OLD.customer_id>0 BEGIN " + recount +
           "=OLD.customer_id; END");
    c.exec("CREATE TRIGGER bills_stats_update AFTER UPDATE OF customer_id,status,total,day,created_at ON bills "
           "WHEN OLD.customer_id>0 OR NEW.customer_id>0 BEGIN " +
           recount + " IN (OLD.customer_id,NEW.customer_id); END");
    c.exec(recount + " IN (SELECT DISTINCT customer_id FROM bills WHERE customer_id>0)");
    // The floor counted visits through this one; bills_customer_stats
    // starts with the same columns.
    c.exec("DROP INDEX IF EXISTS bills_customer_days");
  });

  // Version 5: what the period reports and the money summaries read over
  // a range of time. Every aggregate over bills, payments and items reads
  // an index that holds all its columns, in creation order, so a year of
  // rows is one sequential walk of the index and never a row lookup (the
  // bills' rows carry their lines text and are many times larger). Bills'
  // priced lines are kept as rows of bill_lines by triggers, like the
  // customers' statistics, so the plan and hourly figures read plain
  // columns instead of parsing each bill's JSON on every report; filled
  // here once.
  upgrade(c, ver, 5, [&] {
    c.exec("CREATE INDEX IF NOT EXISTS bills_range ON bills(created_at, status, type, day, customer_id, station_id, "
           "played_seconds, game_exact, rounding, game_amount, buffet_amount, service_amount, discount, "
           "round_adjust, total, buffet_cost, paid, credit)");
    c.exec("CREATE INDEX IF NOT EXISTS payments_range ON payments(created_at, void, kind, method_id, day, amount, "
           "method_name, method_type)");
    c.exec("CREATE INDEX IF NOT EXISTS items_bill_sales ON items(bill_id, product_id, name, kind, icon, qty, "
           "unit_price, unit_cost)");
    c.exec("CREATE INDEX IF NOT EXISTS expenses_created ON expenses(created_at)");
    c.exec("CREATE INDEX IF NOT EXISTS expenses_workday ON expenses(workday_id)");
    c.exec("CREATE INDEX IF NOT EXISTS ledger_ref_created ON ledger(ref_type, created_at)");
    c.exec("CREATE INDEX IF NOT EXISTS customers_created ON customers(created_at)");
    c.exec(R"sql(CREATE TABLE IF NOT EXISTS bill_lines (
  bill_id INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  plan_label TEXT NOT NULL DEFAULT '',
  seconds INTEGER NOT NULL DEFAULT 0,
  amount INTEGER NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL DEFAULT 0,
  ended_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (bill_id, pos)
) WITHOUT ROWID)sql");
    c.exec("CREATE TRIGGER bills_lines_insert AFTER INSERT ON bills BEGIN " +
           expandBillLines("NEW.id", "NEW.lines", "") + "; END");
    c.exec("CREATE TRIGGER bills_lines_update AFTER UPDATE OF id, lines ON bills BEGIN "
           "DELETE FROM bill_lines WHERE bill_id=OLD.id; " +
           expandBillLines("NEW.id", "NEW.lines", "") + "; END");
    c.exec("CREATE TRIGGER bills_lines_delete AFTER DELETE ON bills BEGIN "
           "DELETE FROM bill_lines WHERE bill_id=OLD.id; END");
    c.exec(expandBillLines("b.id", "b.lines", "bills b, "));
  });

  // Version 6: indexes of the bill archive and the debt list. The archive
  // counts and totals every bill of a period and, with a search text,
  // reads station, note and customer of each: this index holds all of
  // them in time order, so neither the totals nor the choice of a page
  // touch the table (a month's search went from about 10 ms a statement
  // to 1). The debt list reads only the customers who owe, and the newest
  // credit of each.
  upgrade(c, ver, 6, [&] {
    c.exec("CREATE INDEX IF NOT EXISTS bills_created_find ON bills(created_at, status, total, customer_id, "
           "station_name, note)");
    c.exec("CREATE INDEX IF NOT EXISTS customers_debtors ON customers(debt) WHERE deleted=0 AND debt<>0");
    c.exec("CREATE INDEX IF NOT EXISTS ledger_credits ON ledger(customer_id, created_at) WHERE account='debt' "
           "AND amount>0");
  });

  // Version 7: a workday's wallet bonuses. The ledger has no workday index
  // and the bonuses of five years are thousands of rows; this one holds
  // the summed column too, so the open day's figure is a short range read.
  upgrade(c, ver, 7, [&] {
    c.exec("CREATE INDEX IF NOT EXISTS ledger_ref_workday ON ledger(ref_type, workday_id, amount)");
  });

  // Version 8: login tokens outlive a restart of the server. Only a hash of
  // each is kept, so a copy of the file signs nobody in; a token unused for
  // 30 days is dropped.
  upgrade(c, ver, 8, [&] {
    c.exec(R"sql(CREATE TABLE IF NOT EXISTS login_tokens (
  hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  used_at INTEGER NOT NULL
) WITHOUT ROWID)sql");
  });

  // Version 9: the replies of writes sent with an Idempotency-Key, so that
  // a client that lost a reply can ask again without the work being done
  // twice. request_hash is the SHA-256 of the method, path and body the key
  // was first used with; rows older than a day are dropped as new ones come.
  upgrade(c, ver, 9, [&] {
    c.exec(R"sql(CREATE TABLE IF NOT EXISTS idempotency (
  key TEXT PRIMARY KEY,
  request_hash TEXT NOT NULL,
  reply TEXT NOT NULL,
  created_at INTEGER NOT NULL
) WITHOUT ROWID)sql");
    c.exec("CREATE INDEX IF NOT EXISTS idempotency_created ON idempotency(created_at)");
  });

  // Version 10: bill_lines is written by insertBill from the bill's typed
  // lines, in the transaction that writes the bill, instead of by triggers
  // that read the lines text a second time in SQL. Bills' lines never change
  // after that write. Refilled once here from the text, in case an older
  // build or a hand edit left the rows behind it.
  upgrade(c, ver, 10, [&] {
    c.exec("DROP TRIGGER IF EXISTS bills_lines_insert");
    c.exec("DROP TRIGGER IF EXISTS bills_lines_update");
    c.exec("DROP TRIGGER IF EXISTS bills_lines_delete");
    c.exec("DELETE FROM bill_lines");
    c.exec(kFillBillLines);
  });

  // Version 11: reservations and the waiting list. A reservation names a
  // station, or a kind of station with station_id 0; the overlap checks
  // and the floor read the booked ones by start.
  upgrade(c, ver, 11, [&] {
    c.exec(R"sql(CREATE TABLE IF NOT EXISTS reservations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station_id INTEGER NOT NULL DEFAULT 0,
  station_kind TEXT NOT NULL DEFAULT '',
  start_at INTEGER NOT NULL,
  minutes INTEGER NOT NULL,
  customer_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  party INTEGER NOT NULL DEFAULT 1,
  note TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'booked',
  session_id INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT ''
))sql");
    c.exec("CREATE INDEX IF NOT EXISTS reservations_start ON reservations(start_at)");
    c.exec("CREATE INDEX IF NOT EXISTS reservations_booked ON reservations(start_at) WHERE status='booked'");
    c.exec(R"sql(CREATE TABLE IF NOT EXISTS waitlist (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  party INTEGER NOT NULL DEFAULT 1,
  station_kind TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'waiting',
  session_id INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  user TEXT NOT NULL DEFAULT ''
))sql");
    c.exec("CREATE INDEX IF NOT EXISTS waitlist_waiting ON waitlist(created_at) WHERE status='waiting'");
  });
}

}  // namespace

void migrate(DB& db) {
  auto l = db.acquireWriter();
  migrateTo(l.sqlite(), kSchemaVersion);
}

std::vector<SchemaObject> schemaObjects(sql::Database& c) {
  std::vector<SchemaObject> out;
  sql::Statement st(c,
                    "SELECT type, name, tbl_name, COALESCE(sql,'') FROM sqlite_schema "
                    "ORDER BY type, name, tbl_name, sql");
  while (st.step()) out.push_back({st.str(0), st.str(1), st.str(2), st.str(3)});
  return out;
}

std::vector<SchemaObject> schemaOfVersion(int64_t version) {
  sql::Database c(":memory:");
  hardenConnection(c);
  migrateTo(c, version);
  return schemaObjects(c);
}

