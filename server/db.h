// The SQLite database: a small connection pool, the schema and its
// migration, the query interface Q and transactions.
//
//   DB db = openDB(path);          // throws DbError
//   migrate(db);
//   db.exec("UPDATE stations SET sort=? WHERE id=?", {2, id});
//   auto name = db.queryRow("SELECT name FROM stations WHERE id=?", {id},
//                           [](Row& r) { return r.str(0); });   // throws NoRow
//   db.query("SELECT id FROM stations ORDER BY id", {}, [&](Row& r) { ids.push_back(r.i64(0)); });
//   tx(db, [&](Q& q) { q.exec(...); q.exec(...); });           // all or nothing
//
// Values are always bound to ? parameters; no value is pasted into SQL text.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors.h"

struct sqlite3;
struct sqlite3_stmt;

// Any failure reported by the database, with SQLite's message and its
// extended result code (0 for failures found by this layer itself). The
// request wrapper answers it with 500 "خطای سرور: …".
struct DbError : std::runtime_error {
  explicit DbError(const std::string& msg, int code = 0) : std::runtime_error(msg), code(code) {}
  int code;
  // The primary result code (SQLITE_BUSY, SQLITE_READONLY, ...).
  int primary() const { return code & 0xff; }
};

// A single-row query found nothing. The request wrapper answers 404.
struct NoRow : std::runtime_error {
  NoRow() : std::runtime_error("sql: no rows in result set") {}
};

// Runs read() and gives its result; "no row" becomes the refusal 404 msg,
// every other failure travels on. The one way a missing record becomes the
// operator's not-found:
//   Station s = orNotFound("ایستگاه یافت نشد", [&] { return getStation(q, id); });
template <class F>
auto orNotFound(const char* msg, F read) -> decltype(read()) {
  try {
    return read();
  } catch (const NoRow&) {
    throw apiErr(404, msg);
  }
}

// One bound parameter.
struct Arg {
  std::variant<std::monostate, int64_t, double, std::string> v;
  Arg(std::nullptr_t) {}
  Arg(int x) : v(int64_t{x}) {}
  Arg(long x) : v(int64_t{x}) {}
  Arg(long long x) : v(int64_t{x}) {}
  Arg(unsigned x) : v(int64_t{x}) {}
  Arg(bool x) : v(int64_t{x ? 1 : 0}) {}
  Arg(double x) : v(x) {}
  Arg(const char* s) : v(std::string(s)) {}
  Arg(std::string s) : v(std::move(s)) {}
  Arg(std::string_view s) : v(std::string(s)) {}
};
using Args = std::vector<Arg>;

// The current row of a query; columns by position. Reads straight from
// SQLite's statement: a text is copied once, numbers not at all. A column
// past the last is a DbError, not a silent 0.
class Row {
 public:
  explicit Row(sqlite3_stmt* st = nullptr) : st_(st) {}
  int64_t i64(int col) const;
  int i32(int col) const { return static_cast<int>(i64(col)); }
  double dbl(int col) const;
  // NULL reads as "", a number as its text.
  std::string str(int col) const;
  bool isNull(int col) const;
  // Boolean columns count as true only when they hold exactly 1.
  bool b(int col) const { return i64(col) == 1; }
  int columnCount() const;

 protected:
  void check(int col) const;
  sqlite3_stmt* st_;
};

// A thin RAII layer over the sqlite3 C interface: a connection, a prepared
// statement with typed binds and column reads, and a transaction that rolls
// back unless committed. Every failure is a DbError with SQLite's message
// and extended code. The rest of the program goes through Q; these are for
// the pool below, the schema, and tools that open a file of their own.
//
//   sql::Database c(path, sql::Database::kReadOnly);
//   sql::Statement st(c, "SELECT name FROM stations WHERE id=?");
//   st.bind(1, id);
//   while (st.step()) names.push_back(st.str(0));
//   sql::Transaction t(c);  c.exec("UPDATE ...");  t.commit();
namespace sql {

class Database {
 public:
  enum Mode { kReadWrite, kReadOnly };
  // Opens (kReadWrite creates) the file; the connection is used by one
  // thread at a time, so SQLite's own mutex is left out.
  explicit Database(const std::string& path, Mode mode = kReadWrite);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs every statement of a script (the schema, pragmas); no arguments.
  void exec(std::string_view script);
  // First column of the first row of one statement, as an integer.
  int64_t queryInt(std::string_view sql);
  int64_t lastInsertId() const;
  int64_t changes() const;
  // A DbError for the connection's last failure, prefixed with what.
  [[noreturn]] void fail(std::string_view what = {}) const;
  sqlite3* handle() const { return h_; }

 private:
  sqlite3* h_ = nullptr;
};

class Statement : public Row {
 public:
  // persistent: kept for the connection's life (the statement cache), so
  // SQLite takes its memory outside the short-lived lookaside pool. Text
  // holding more than one statement is refused: the rest would be dropped
  // without a word.
  Statement(Database& db, std::string_view sql, bool persistent = false);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, int64_t v);
  void bind(int i, int v) { bind(i, int64_t{v}); }
  void bind(int i, double v);
  void bind(int i, std::string_view v);  // copied by SQLite
  void bind(int i, const char* v) { bind(i, std::string_view(v)); }
  void bind(int i, const std::string& v) { bind(i, std::string_view(v)); }
  void bindNull(int i);
  // One step: true while a row is there to read.
  bool step();
  // Steps to the end, for statements that return no rows.
  void run();
  // Ready to run again, with every parameter unbound.
  void reset();
  Database& db() const { return *db_; }

 private:
  Database* db_;
};

// BEGIN (or begin, for IMMEDIATE) now; ROLLBACK when destroyed uncommitted.
class Transaction {
 public:
  explicit Transaction(Database& db, const char* begin = "BEGIN");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace sql

struct ExecResult {
  int64_t lastInsertId = 0;
  int64_t rowsAffected = 0;
};

// The query interface, implemented by the database (each call borrows a
// pooled connection) and by an open transaction (every call on its one
// connection), so shared operations run the same inside or outside one.
class Q {
 public:
  virtual ~Q() = default;
  virtual ExecResult exec(std::string_view sql, const Args& args = {}) = 0;
  virtual void query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) = 0;

  // Runs a single-row query and returns scan(row); throws NoRow when nothing
  // matched.
  template <class F>
  auto queryRow(std::string_view sql, const Args& args, F scan) -> decltype(scan(std::declval<Row&>())) {
    using T = decltype(scan(std::declval<Row&>()));
    std::optional<T> out;
    query(sql, args, [&](Row& r) {
      if (!out) out = scan(r);
    });
    if (!out) throw NoRow();
    return std::move(*out);
  }
  // Collects scan(row) over every row.
  template <class F>
  auto queryList(std::string_view sql, const Args& args, F scan) -> std::vector<decltype(scan(std::declval<Row&>()))> {
    std::vector<decltype(scan(std::declval<Row&>()))> out;
    query(sql, args, [&](Row& r) { out.push_back(scan(r)); });
    return out;
  }
  // First column of the first row as an integer; throws NoRow.
  int64_t queryInt(std::string_view sql, const Args& args = {});
};

// One open connection with its prepared statements, kept for reuse: the
// same SQL text is prepared once per connection, not once per call.
struct Conn;

// A statement of c's cache, prepared on first use of its text, bound to
// args, and reset and unbound when the lease ends whatever happened
// meanwhile. A text already in use further up the stack (a query run from
// inside another's row callback) gets a statement of its own for the lease.
class StatementLease {
 public:
  StatementLease(Conn& c, std::string_view sql, const Args& args);
  ~StatementLease();
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  sql::Statement& operator*() { return *st_; }
  sql::Statement* operator->() { return st_; }

 private:
  void release();
  bool* busy_ = nullptr;
  std::unique_ptr<sql::Statement> own_;
  sql::Statement* st_ = nullptr;
};

// Runs one statement on a connection with bound arguments.
ExecResult execOn(Conn& c, std::string_view sql, const Args& args);
void queryOn(Conn& c, std::string_view sql, const Args& args, const std::function<void(Row&)>& each);

// Told of every write of a handle, on the thread that holds the writer, so
// one write at a time and in the order they commit (events.cpp follows the
// changes with it). None of its calls may throw.
class WriteWatch {
 public:
  virtual ~WriteWatch() = default;
  // A transaction began on the writer: nothing of it is written yet.
  virtual void began() = 0;
  // The write committed, having changed rows of these tables of the main
  // database (each named once; none when it changed nothing). q reads the
  // committed state on the writer, which is still held.
  virtual void committed(Q& q, const std::vector<std::string>& tables) = 0;
  // The transaction that began rolled back.
  virtual void abandoned() = 0;
};

// The database handle: one writer connection and kReaders reader
// connections, each set up with the same pragmas. Thread-safe.
//
// Every write (exec, tx) runs on the writer connection, one at a time; the
// readers are opened query-only, so a write can never slip onto them. A
// thread that holds the writer (inside tx) and writes through the handle
// again would wait for itself: that is refused with a logic_error instead,
// since such a write would escape the transaction.
class DB : public Q {
 public:
  // Every GET holds one reader for its whole run and a report two, so a
  // few slow requests must not take them all.
  static constexpr int kReaders = 6;
  static constexpr int kMaxConns = kReaders + 1;
  // The refusal when no reader came free within readerWait.
  static constexpr const char* kBusy = "سرور مشغول است؛ دوباره امتحان کنید";
  explicit DB(std::string path);
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  ExecResult exec(std::string_view sql, const Args& args = {}) override;
  void query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) override;

  // Borrows a connection for the lifetime of the lease.
  class Lease {
   public:
    Lease(DB& db, std::unique_ptr<Conn> c, bool writer);
    Lease(Lease&& o) noexcept;
    ~Lease();
    Conn& conn() { return *c_; }
    sql::Database& sqlite();

   private:
    DB* db_;
    std::unique_ptr<Conn> c_;
    bool writer_;
  };
  // A reader connection; waits at most readerWait for one to come free,
  // then throws apiErr 503 kBusy.
  Lease acquire();
  // A reader connection when one is free now, else none: a second reader
  // for work that can also run on one, taken without waiting so that two
  // callers holding one each cannot wait for each other.
  std::optional<Lease> tryAcquire();
  // The writer connection; waits while another thread has it. Holding it is
  // the write lock: every write of the program runs on it, one at a time.
  Lease acquireWriter();

  // How long acquire() waits for a free reader.
  std::chrono::milliseconds readerWait{5000};

  // Counts the writes committed through this handle: equal counts at two
  // instants mean nothing was written in between.
  uint64_t commits() const { return commits_.load(); }
  void noteCommit() { ++commits_; }

  // Set once, before the handle is shared: told of every write from then on.
  void setWatch(WriteWatch* w) { watch_ = w; }
  WriteWatch* watch() const { return watch_; }

  // Checkpoints the WAL into the main file (TRUNCATE) and closes every idle
  // connection. The handle must not be used afterwards.
  void close();
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<Conn> openConn(bool writer);
  // An idle reader, or a new one while fewer than kReaders are open; none
  // otherwise. Called with mu_ held through lk, which is let go while a
  // connection opens (a failure to open throws with lk held again).
  std::optional<Lease> takeReader(std::unique_lock<std::mutex>& lk);
  void release(std::unique_ptr<Conn> c, bool writer);

  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;                   // reader connections open
  std::unique_ptr<Conn> writer_;   // idle writer, when opened
  bool writerOpen_ = false;
  bool writerBusy_ = false;
  bool closed_ = false;
  std::atomic<uint64_t> commits_{0};
  WriteWatch* watch_ = nullptr;
};

// A transaction on one borrowed connection. Commits only through commit();
// destroying it uncommitted rolls back.
class Tx : public Q {
 public:
  explicit Tx(DB& db);
  ~Tx() override;
  ExecResult exec(std::string_view sql, const Args& args = {}) override;
  void query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) override;
  void commit();

 private:
  DB& db_;
  DB::Lease lease_;
  bool done_ = false;
};

// A read transaction on a reader connection: every query sees the same
// snapshot of the database, so a reply built from several reads never mixes
// states from before and after a concurrent commit. Writes are refused (the
// reader connections are query-only). Ends when destroyed.
class ReadTx : public Q {
 public:
  explicit ReadTx(DB& db);
  explicit ReadTx(DB::Lease lease);
  ~ReadTx() override;
  // Ends the snapshot and takes a new one with this transaction's first read.
  void restart();
  ExecResult exec(std::string_view sql, const Args& args = {}) override;
  void query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) override;

 private:
  friend class Cursor;
  DB::Lease lease_;
};

// Restarts every transaction of txs while holding db's writer, so that they
// all read one and the same snapshot: no write can commit in between, since
// every write runs on that connection.
void alignSnapshots(DB& db, std::initializer_list<ReadTx*> txs);

// The rows of one query in a read transaction, stepped at the caller's pace
// rather than through a callback: for a reply written out row by row after
// its head has gone. Lives no longer than its transaction.
//
//   Cursor rows(rtx, "SELECT id, name FROM things WHERE at>=? ORDER BY id", {from});
//   while (rows.next()) out(rows.row().i64(0), rows.row().str(1));   // throws DbError
class Cursor {
 public:
  Cursor(ReadTx& t, std::string_view sql, const Args& args);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  // Steps to the next row; false after the last.
  bool next();
  Row& row() { return *st_; }

 private:
  StatementLease st_;
};

// Runs fn in one transaction: committed when fn returns, rolled back when it
// throws (an apiErr, a database error or anything else), and the exception
// travels on unchanged.
template <class F>
auto tx(DB& db, F&& fn) -> decltype(fn(std::declval<Q&>())) {
  Tx t(db);
  if constexpr (std::is_void_v<decltype(fn(std::declval<Q&>()))>) {
    fn(static_cast<Q&>(t));
    t.commit();
  } else {
    auto r = fn(static_cast<Q&>(t));
    t.commit();
    return r;
  }
}

// Opens the pool on path (made absolute) and checks that a connection opens.
std::unique_ptr<DB> openDB(const std::string& path);
// Creates the schema on a new database (user_version 0) and brings it, or
// an older file, up to kSchemaVersion step by step (1 → 2: products.sold;
// 2 → 3: indexes of the customer list and the live floor; 3 → 4: customers'
// stored statistics kept by triggers on bills; 4 → 5: indexes of the range
// filters of reports and summaries; 5 → 6: indexes of the bill archive and
// the debt list; 6 → 7: the index of a workday's wallet bonuses;
// 7 → 8: login tokens; 8 → 9: the stored replies of idempotent writes;
// 9 → 10: bill_lines written by insertBill, its triggers dropped;
// 10 → 11: reservations and the waiting list).
void migrate(DB& db);

// Every connection: SQLite's defensive mode on (no direct writes to the
// schema or to SQLite's internal tables).
void hardenConnection(sql::Database& c);

// One object of a database's schema as sqlite_schema lists it.
struct SchemaObject {
  std::string type, name, table, sql;
  bool operator==(const SchemaObject&) const = default;
  auto operator<=>(const SchemaObject&) const = default;
};
// The schema objects of the open file, ordered.
std::vector<SchemaObject> schemaObjects(sql::Database& c);
// The objects this program creates for a database of that version (a fresh
// database migrated up to it), ordered like schemaObjects.
std::vector<SchemaObject> schemaOfVersion(int64_t version);

// meta key–value table. getMeta gives "" for a missing key; a failing read
// throws.
std::string getMeta(Q& q, const std::string& key);
void setMeta(Q& q, const std::string& key, const std::string& value);

// The schema of version 1; migrate adds the later changes.
extern const char* const kSchemaV1;
// "INSERT INTO bill_lines ... SELECT ... FROM bills b, ...": every bill's
// lines as rows, read from the lines text; for filling and checking the
// rows, never on the write path (insertBill writes them from typed lines).
extern const std::string kFillBillLines;
// The SELECT of kFillBillLines alone: (bill_id, pos, plan_label, seconds,
// amount, started_at, ended_at) of every bill.
extern const std::string kBillLinesOfBills;
// "UPDATE customers SET <statistics recounted from their bills> WHERE id",
// completed by the caller (`=?`, `IN (...)`).
extern const char* const kRecountCustomerStats;
// The version migrate() brings every database to; a newer one is left alone.
inline constexpr int kSchemaVersion = 11;
