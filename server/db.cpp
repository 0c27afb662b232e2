#include "db.h"

#include <cctype>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

namespace fs = std::filesystem;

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

// ---- statements ----

struct Conn {
  std::unique_ptr<SQLite::Database> db;
  // Prepared statements by SQL text. Declared after db so that they are
  // finalised before the connection closes.
  struct Cached {
    std::unique_ptr<SQLite::Statement> st;
    sqlite3_stmt* raw = nullptr;
    bool busy = false;
  };
  std::unordered_map<std::string, Cached> stmts;
  // Set when the connection reported a read-only database (the folder was
  // not writable for a while): it is closed on release and opened anew, so
  // writes recover without a restart once the folder is writable again.
  bool stale = false;
};

namespace {

// Texts are constants in the code, so the cache stays small; a runaway
// caller (SQL built per call) only costs a flush now and then.
constexpr size_t kMaxCached = 256;

void bindAll(SQLite::Statement& st, const Args& args) {
  int i = 1;
  for (const Arg& a : args) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) st.bind(i);
          else if constexpr (std::is_same_v<T, int64_t>) st.bind(i, static_cast<int64_t>(x));
          else if constexpr (std::is_same_v<T, double>) st.bind(i, x);
          else st.bind(i, x);  // std::string: copied by SQLite
        },
        a.v);
    ++i;
  }
}

// SQLiteCpp reports failures as SQLite::Exception; the rest of the program
// knows only DbError.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const SQLite::Exception& e) {
    throw DbError(e.what());
  }
}

// A prepared statement runs only the first statement of its text; the rest
// would be dropped without a word. Refuse such text instead (scripts go
// through Database::exec, as the schema does). sqlite3_complete finds where
// the first statement ends, trigger bodies and quoted semicolons included.
void checkSingleStatement(std::string_view sql) {
  size_t semi = sql.find(';');
  while (semi != std::string_view::npos) {
    if (sql.find_first_not_of(" \t\r\n", semi + 1) == std::string_view::npos) return;
    if (sqlite3_complete(std::string(sql.substr(0, semi + 1)).c_str())) {
      throw DbError("more than one statement in: " + std::string(sql.substr(0, 80)));
    }
    semi = sql.find(';', semi + 1);
  }
}

// A statement prepared on db, and SQLite's own handle of it when it can be
// told for certain (the one statement of the connection that was not there
// before; null otherwise, and rows are then read through the wrapper).
struct Prepared {
  std::unique_ptr<SQLite::Statement> st;
  sqlite3_stmt* raw = nullptr;
};

Prepared prepare(SQLite::Database& db, const std::string& sql) {
  sqlite3* h = db.getHandle();
  std::unordered_set<sqlite3_stmt*> before;
  for (sqlite3_stmt* p = sqlite3_next_stmt(h, nullptr); p; p = sqlite3_next_stmt(h, p)) before.insert(p);
  Prepared out;
  out.st = guarded([&] { return std::make_unique<SQLite::Statement>(db, sql); });
  int added = 0;
  for (sqlite3_stmt* p = sqlite3_next_stmt(h, nullptr); p; p = sqlite3_next_stmt(h, p)) {
    if (!before.count(p)) {
      out.raw = p;
      ++added;
    }
  }
  if (added != 1) out.raw = nullptr;
  return out;
}

// A statement borrowed from the connection's cache (or, when the cached one
// is in use further up the stack, a fresh one), reset and unbound when the
// borrow ends, whatever happened meanwhile.
class Borrowed {
 public:
  Borrowed(Conn& c, std::string_view sql) {
    std::string key(sql);
    auto it = c.stmts.find(key);
    if (it == c.stmts.end()) {
      checkSingleStatement(sql);
      if (c.stmts.size() >= kMaxCached) {
        std::erase_if(c.stmts, [](const auto& kv) { return !kv.second.busy; });
      }
      Prepared p = prepare(*c.db, key);
      it = c.stmts.emplace(std::move(key), Conn::Cached{std::move(p.st), p.raw, false}).first;
    }
    if (it->second.busy) {
      // Re-entered (a query run from inside another's row callback).
      Prepared p = prepare(*c.db, it->first);
      own_ = std::move(p.st);
      st_ = own_.get();
      raw_ = p.raw;
    } else {
      slot_ = &it->second;
      slot_->busy = true;
      st_ = slot_->st.get();
      raw_ = slot_->raw;
    }
  }
  ~Borrowed() {
    if (!slot_) return;
    try {
      st_->reset();
    } catch (...) {
      // reset reports the last step's error again; it was already thrown
    }
    st_->clearBindings();
    slot_->busy = false;
  }
  SQLite::Statement& operator*() { return *st_; }
  sqlite3_stmt* raw() const { return raw_; }

 private:
  Conn::Cached* slot_ = nullptr;
  std::unique_ptr<SQLite::Statement> own_;
  SQLite::Statement* st_ = nullptr;
  sqlite3_stmt* raw_ = nullptr;
};

}  // namespace

ExecResult execOn(Conn& c, std::string_view sql, const Args& args) {
  try {
    return guarded([&] {
      Borrowed b(c, sql);
      bindAll(*b, args);
      (*b).exec();
      return ExecResult{c.db->getLastInsertRowid(), static_cast<int64_t>(c.db->getChanges())};
    });
  } catch (const DbError&) {
    if ((c.db->getErrorCode() & 0xff) == SQLITE_READONLY) c.stale = true;
    throw;
  }
}

void queryOn(Conn& c, std::string_view sql, const Args& args, const std::function<void(Row&)>& each) {
  guarded([&] {
    Borrowed b(c, sql);
    bindAll(*b, args);
    Row r(*b, b.raw());
    while ((*b).executeStep()) each(r);
  });
}

// A column index out of range goes through the wrapper, which throws.
bool Row::fast(int col) const { return raw_ && col >= 0 && col < sqlite3_column_count(raw_); }

int64_t Row::i64(int col) const {
  return fast(col) ? sqlite3_column_int64(raw_, col) : st_.getColumn(col).getInt64();
}
double Row::dbl(int col) const { return fast(col) ? sqlite3_column_double(raw_, col) : st_.getColumn(col).getDouble(); }
std::string Row::str(int col) const {
  if (!fast(col)) return st_.getColumn(col).getString();
  // As the wrapper reads text: a number turned into its text first, then
  // the value's bytes; empty for NULL.
  (void)sqlite3_column_bytes(raw_, col);
  const void* p = sqlite3_column_blob(raw_, col);
  if (!p) return std::string();
  return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(raw_, col)));
}
bool Row::isNull(int col) const {
  return fast(col) ? sqlite3_column_type(raw_, col) == SQLITE_NULL : st_.getColumn(col).isNull();
}

int64_t Q::queryInt(std::string_view sql, const Args& args) {
  return queryRow(sql, args, [](Row& r) { return r.i64(0); });
}

// ---- pool ----

namespace {
// The handle whose writer this thread holds, if any.
thread_local const DB* tlWriterOf = nullptr;
}  // namespace

DB::DB(std::string path) : path_(std::move(path)) {}

DB::~DB() {
  std::lock_guard lk(mu_);
  idle_.clear();
  writer_.reset();
}

std::unique_ptr<Conn> DB::openConn(bool writer) {
  return guarded([&] {
    auto c = std::make_unique<Conn>();
    // A connection is used by one thread at a time (it is leased from the
    // pool), so SQLite's own lock around every call is pure cost: a report
    // reading a year of rows spent a tenth of its time taking it.
    c->db = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                          SQLite::OPEN_NOMUTEX);
    hardenConnection(*c->db);
    c->db->exec("PRAGMA busy_timeout = 8000");
    c->db->exec("PRAGMA journal_mode = WAL");
    c->db->exec("PRAGMA foreign_keys = 0");
    // A commit the operator saw succeed must survive a power cut.
    c->db->exec("PRAGMA synchronous = FULL");
    if (!writer) c->db->exec("PRAGMA query_only = 1");
    return c;
  });
}

std::optional<DB::Lease> DB::takeReader(std::unique_lock<std::mutex>& lk) {
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(c), false);
  }
  if (open_ >= kReaders) return std::nullopt;
  ++open_;
  lk.unlock();
  try {
    return Lease(*this, openConn(false), false);
  } catch (...) {
    lk.lock();
    --open_;
    cv_.notify_all();
    throw;
  }
}

DB::Lease DB::acquire() {
  std::unique_lock lk(mu_);
  const auto until = std::chrono::steady_clock::now() + readerWait;
  for (;;) {
    if (closed_) throw DbError("sql: database is closed");
    if (auto l = takeReader(lk)) return std::move(*l);
    if (cv_.wait_until(lk, until) == std::cv_status::timeout && idle_.empty() && open_ >= kReaders) {
      throw apiErr(503, kBusy);
    }
  }
}

std::optional<DB::Lease> DB::tryAcquire() {
  std::unique_lock lk(mu_);
  if (closed_) return std::nullopt;
  try {
    return takeReader(lk);
  } catch (...) {
    return std::nullopt;  // the caller goes on with the reader it has
  }
}

DB::Lease DB::acquireWriter() {
  if (tlWriterOf == this) {
    throw std::logic_error("write through the database handle inside a transaction");
  }
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || !writerBusy_; });
  if (closed_) throw DbError("sql: database is closed");
  writerBusy_ = true;
  std::unique_ptr<Conn> c = std::move(writer_);
  if (!c) {
    lk.unlock();
    try {
      c = openConn(true);
    } catch (...) {
      lk.lock();
      writerBusy_ = false;
      cv_.notify_all();
      throw;
    }
    lk.lock();
    writerOpen_ = true;
  }
  tlWriterOf = this;
  return Lease(*this, std::move(c), true);
}

void DB::release(std::unique_ptr<Conn> c, bool writer) {
  std::lock_guard lk(mu_);
  if (writer) {
    tlWriterOf = nullptr;
    writerBusy_ = false;
    if (closed_ || c->stale) writerOpen_ = false;
    else writer_ = std::move(c);
  } else if (closed_) {
    --open_;
  } else {
    idle_.push_back(std::move(c));
  }
  cv_.notify_all();
}

DB::Lease::Lease(DB& db, std::unique_ptr<Conn> c, bool writer) : db_(&db), c_(std::move(c)), writer_(writer) {}
DB::Lease::Lease(Lease&& o) noexcept = default;

DB::Lease::~Lease() {
  if (c_) db_->release(std::move(c_), writer_);
}

SQLite::Database& DB::Lease::sqlite() { return *c_->db; }

ExecResult DB::exec(std::string_view sql, const Args& args) {
  auto l = acquireWriter();
  ExecResult r = execOn(l.conn(), sql, args);
  noteCommit();
  return r;
}

void DB::query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) {
  auto l = acquire();
  queryOn(l.conn(), sql, args, each);
}

void DB::close() {
  std::unique_ptr<Conn> last;
  {
    std::unique_lock lk(mu_);
    if (closed_) return;
    closed_ = true;
    cv_.notify_all();
    open_ -= static_cast<int>(idle_.size());
    idle_.clear();
    // The checkpoint needs a connection that may write; wait for a
    // transaction still running to end.
    cv_.wait(lk, [&] { return !writerBusy_; });
    last = std::move(writer_);
    writerOpen_ = false;
  }
  if (!last) {
    try {
      last = openConn(true);
    } catch (...) {
      return;
    }
  }
  try {
    last->stmts.clear();
    last->db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (...) {
  }
}

// ---- transactions ----

// IMMEDIATE takes the write lock at BEGIN, so a transaction that reads and
// then writes never fails to upgrade when another process (a backup tool)
// holds a read snapshot; it waits on the busy timeout instead.
Tx::Tx(DB& db) : db_(db), lease_(db.acquireWriter()) {
  guarded([&] { lease_.sqlite().exec("BEGIN IMMEDIATE"); });
}

Tx::~Tx() {
  if (!done_) {
    try {
      lease_.sqlite().exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Tx::commit() {
  guarded([&] { lease_.sqlite().exec("COMMIT"); });
  done_ = true;
  db_.noteCommit();
}

ExecResult Tx::exec(std::string_view sql, const Args& args) { return execOn(lease_.conn(), sql, args); }

void Tx::query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) {
  queryOn(lease_.conn(), sql, args, each);
}

// BEGIN is deferred: the snapshot is taken by the first read and kept until
// the end, whatever the writer commits meanwhile.
ReadTx::ReadTx(DB& db) : ReadTx(db.acquire()) {}

ReadTx::ReadTx(DB::Lease lease) : lease_(std::move(lease)) {
  guarded([&] { lease_.sqlite().exec("BEGIN"); });
}

ReadTx::~ReadTx() {
  try {
    lease_.sqlite().exec("COMMIT");
  } catch (...) {
    try {
      lease_.sqlite().exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void ReadTx::restart() {
  guarded([&] {
    lease_.sqlite().exec("COMMIT");
    lease_.sqlite().exec("BEGIN");
  });
  queryInt("SELECT COUNT(*) FROM sqlite_master");
}

void alignSnapshots(DB& db, std::initializer_list<ReadTx*> txs) {
  auto writes = db.acquireWriter();
  for (ReadTx* t : txs) t->restart();
}

ExecResult ReadTx::exec(std::string_view sql, const Args& args) { return execOn(lease_.conn(), sql, args); }

void ReadTx::query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) {
  queryOn(lease_.conn(), sql, args, each);
}

Cursor::Cursor(ReadTx& t, std::string_view sql, const Args& args) {
  checkSingleStatement(sql);
  Prepared p = prepare(t.lease_.sqlite(), std::string(sql));
  st_ = std::move(p.st);
  raw_ = p.raw;
  guarded([&] { bindAll(*st_, args); });
  row_ = std::make_unique<Row>(*st_, raw_);
}

Cursor::~Cursor() = default;

bool Cursor::next() {
  return guarded([&] { return st_->executeStep(); });
}

// ---- opening ----

std::unique_ptr<DB> openDB(const std::string& path) {
  std::string abs = fs::absolute(path).string();
  for (char& ch : abs)
    if (ch == '\\') ch = '/';
  auto db = std::make_unique<DB>(abs);
  db->acquireWriter();  // ping: the first connection must open
  return db;
}

const char* const kRecountCustomerStats =
    "UPDATE customers SET (visits,spent,last_visit)=(SELECT COUNT(DISTINCT day),COALESCE(SUM(total),0),"
    "COALESCE(MAX(created_at),0) FROM bills WHERE customer_id=customers.id AND status<>'void') WHERE id";

// The statement that writes the priced lines of a bill's lines text into
// bill_lines: one row per object of the JSON array, in array order. A text
// that is not a JSON array gives no rows, an element that is not an object
// none, and a missing or null member its column's zero, so no stored text
// can make the bill's own write fail. idExpr and linesExpr are column
// expressions of this file (NEW.id, b.lines), never values.
static std::string expandBillLines(const std::string& idExpr, const std::string& linesExpr, const std::string& from) {
  return "INSERT INTO bill_lines(bill_id,pos,plan_label,seconds,amount,started_at,ended_at) SELECT " + idExpr +
         ", j.key, COALESCE(json_extract(j.value,'$.plan_label'),''), COALESCE(json_extract(j.value,'$.seconds'),0), "
         "COALESCE(json_extract(j.value,'$.amount'),0), COALESCE(json_extract(j.value,'$.started_at'),0), "
         "COALESCE(json_extract(j.value,'$.ended_at'),0) FROM " +
         from + "json_each(CASE WHEN json_valid(" + linesExpr + ") AND json_type(" + linesExpr + ")='array' THEN " +
         linesExpr + " ELSE '[]' END) j WHERE j.type='object'";
}

// One step of the schema from version to-1: its changes and the new
// version number are written in one transaction, so a failed step leaves
// the file as it was.
struct SchemaStep {
  int64_t ver;   // the file's version so far
  int64_t upTo;  // the last step to take
};

void upgrade(SQLite::Database& c, SchemaStep& ver, int64_t to, const std::function<void()>& body) {
  if (ver.ver != to - 1 || to > ver.upTo) return;
  try {
    SQLite::Transaction t(c);
    body();
    c.exec("PRAGMA user_version = " + std::to_string(to));
    t.commit();
  } catch (const SQLite::Exception& e) {
    throw DbError("schema v" + std::to_string(to) + ": " + e.what());
  }
  ver.ver = to;
}

// Brings the database on c up to version upTo (or leaves a newer one).
void migrateTo(SQLite::Database& c, int64_t upTo) {
  SchemaStep ver{guarded([&] { return c.execAndGet("PRAGMA user_version").getInt64(); }), upTo};
  if (ver.ver <= 0) {
    try {
      c.exec(kSchemaV1);
    } catch (const SQLite::Exception& e) {
      throw DbError(std::string("schema v1: ") + e.what());
    }
    guarded([&] { c.exec("PRAGMA user_version = 1"); });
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

  // Version 10 is reserved for a change made beside this one; until it
  // lands the step changes nothing, so version 9 files pass through it.
  upgrade(c, ver, 10, [] {});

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

void migrate(DB& db) {
  auto l = db.acquireWriter();
  migrateTo(l.sqlite(), kSchemaVersion);
}

void hardenConnection(SQLite::Database& c) {
  // No statement may write the schema or SQLite's internal tables directly.
  // The schema stays trusted here: our own triggers call json_extract and
  // json_each, which SQLite 3.40 does not mark free of side effects; a file
  // from outside reaches these connections only after its schema was found
  // to be exactly ours (the restore's check opens it untrusted).
  if (sqlite3_db_config(c.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
    throw DbError("sql: the connection could not be made defensive");
  }
}

std::vector<SchemaObject> schemaObjects(SQLite::Database& c) {
  return guarded([&] {
    std::vector<SchemaObject> out;
    SQLite::Statement st(c,
                         "SELECT type, name, tbl_name, COALESCE(sql,'') FROM sqlite_schema "
                         "ORDER BY type, name, tbl_name, sql");
    while (st.executeStep()) {
      out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                     st.getColumn(3).getString()});
    }
    return out;
  });
}

std::vector<SchemaObject> schemaOfVersion(int64_t version) {
  return guarded([&] {
    SQLite::Database c(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    hardenConnection(c);
    migrateTo(c, version);
    return schemaObjects(c);
  });
}

std::string getMeta(Q& q, const std::string& key) {
  try {
    return q.queryRow("SELECT value FROM meta WHERE key=?", {key}, [](Row& r) { return r.str(0); });
  } catch (const NoRow&) {
    return "";
  }
}

void setMeta(Q& q, const std::string& key, const std::string& value) {
  q.exec("INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
         {key, value});
}
