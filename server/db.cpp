#include "db.h"

#include <filesystem>
#include <unordered_map>

// The writer notes the tables each write changes through SQLite's
// pre-update hook (Debian's library has it; the Windows build defines it).
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>

#include <cstring>

namespace fs = std::filesystem;

// ---- the sqlite3 layer ----

namespace sql {

namespace {

[[noreturn]] void failWith(sqlite3* h, int rc, std::string_view what) {
  std::string msg(what);
  if (!msg.empty()) msg += ": ";
  msg += h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  throw DbError(msg, h ? sqlite3_extended_errcode(h) : rc);
}

}  // namespace

Database::Database(const std::string& path, Mode mode) {
  const int flags = (mode == kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &h_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h_ ? sqlite3_errmsg(h_) : sqlite3_errstr(rc);
    const int code = h_ ? sqlite3_extended_errcode(h_) : rc;
    sqlite3_close_v2(h_);
    h_ = nullptr;
    throw DbError(msg + ": " + path, code);
  }
  sqlite3_extended_result_codes(h_, 1);
}

Database::~Database() { sqlite3_close_v2(h_); }

void Database::exec(std::string_view script) {
  const std::string text(script);
  if (sqlite3_exec(h_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

int64_t Database::queryInt(std::string_view sql) {
  Statement st(*this, sql);
  if (!st.step()) throw NoRow();
  return st.i64(0);
}

int64_t Database::lastInsertId() const { return sqlite3_last_insert_rowid(h_); }
int64_t Database::changes() const { return sqlite3_changes64(h_); }

void Database::fail(std::string_view what) const { failWith(h_, sqlite3_errcode(h_), what); }

Statement::Statement(Database& db, std::string_view sql, bool persistent) : db_(&db) {
  const char* tail = nullptr;
  const unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), flags, &st_, &tail) != SQLITE_OK) {
    db.fail();
  }
  if (!st_) throw DbError("sql: no statement in: " + std::string(sql.substr(0, 80)));
  // What follows the first statement must be nothing but space and
  // comments: a second statement would never run.
  const std::string_view rest = sql.substr(static_cast<size_t>(tail - sql.data()));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_stmt* next = nullptr;
    const int rc = sqlite3_prepare_v2(db.handle(), rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || next) {
      sqlite3_finalize(st_);
      st_ = nullptr;
      throw DbError("more than one statement in: " + std::string(sql.substr(0, 80)));
    }
  }
}

Statement::~Statement() { sqlite3_finalize(st_); }

void Statement::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) db_->fail();
}
void Statement::bind(int i, double v) {
  if (sqlite3_bind_double(st_, i, v) != SQLITE_OK) db_->fail();
}
void Statement::bind(int i, std::string_view v) {
  if (sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) db_->fail();
}
void Statement::bindNull(int i) {
  if (sqlite3_bind_null(st_, i) != SQLITE_OK) db_->fail();
}

bool Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error, not whatever the connection did last.
  failWith(db_->handle(), rc, {});
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(st_);  // reports the last step's error again; it was already thrown
  sqlite3_clear_bindings(st_);
}

Transaction::Transaction(Database& db, const char* begin) : db_(db) { db_.exec(begin); }

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace sql

// ---- rows ----

void Row::check(int col) const {
  if (col < 0 || col >= sqlite3_column_count(st_)) {
    throw DbError("sql: column index out of range: " + std::to_string(col), SQLITE_RANGE);
  }
}

int Row::columnCount() const { return sqlite3_column_count(st_); }

int64_t Row::i64(int col) const {
  check(col);
  return sqlite3_column_int64(st_, col);
}

double Row::dbl(int col) const {
  check(col);
  return sqlite3_column_double(st_, col);
}

std::string Row::str(int col) const {
  check(col);
  // The text first (a number becomes its text), then its length.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  if (!p) return std::string();
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

bool Row::isNull(int col) const {
  check(col);
  return sqlite3_column_type(st_, col) == SQLITE_NULL;
}

int64_t Q::queryInt(std::string_view sql, const Args& args) {
  return queryRow(sql, args, [](Row& r) { return r.i64(0); });
}

// ---- statements ----

namespace {

// Lookups by string_view: a hit builds no key string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct Conn {
  std::unique_ptr<sql::Database> db;
  // Prepared statements by SQL text. Declared after db so that they are
  // finalised before the connection closes.
  struct Cached {
    std::unique_ptr<sql::Statement> st;
    bool busy = false;
  };
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> stmts;
  // Set when the connection reported a read-only database (the folder was
  // not writable for a while): it is closed on release and opened anew, so
  // writes recover without a restart once the folder is writable again.
  bool stale = false;
  // The writer only: the tables of the main database that the current
  // write changed, each once (the pre-update hook). Unlike the update hook
  // it also sees a DELETE without WHERE and tables without rowid.
  std::vector<std::string> touched;
};

namespace {

// Texts are constants in the code, so the cache stays small; a runaway
// caller (SQL built per call) only costs a flush now and then.
constexpr size_t kMaxCached = 256;

void bindAll(sql::Statement& st, const Args& args) {
  int i = 1;
  for (const Arg& a : args) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) st.bindNull(i);
          else st.bind(i, x);
        },
        a.v);
    ++i;
  }
}

}  // namespace

StatementLease::StatementLease(Conn& c, std::string_view sql, const Args& args) {
  auto it = c.stmts.find(sql);
  if (it == c.stmts.end()) {
    if (c.stmts.size() >= kMaxCached) {
      std::erase_if(c.stmts, [](const auto& kv) { return !kv.second.busy; });
    }
    auto st = std::make_unique<sql::Statement>(*c.db, sql, true);
    it = c.stmts.emplace(std::string(sql), Conn::Cached{std::move(st), false}).first;
  }
  if (it->second.busy) {
    own_ = std::make_unique<sql::Statement>(*c.db, sql);
    st_ = own_.get();
  } else {
    busy_ = &it->second.busy;
    *busy_ = true;
    st_ = it->second.st.get();
  }
  try {
    bindAll(*st_, args);
  } catch (...) {
    release();
    throw;
  }
}

void StatementLease::release() {
  if (!st_) return;
  st_->reset();
  if (busy_) *busy_ = false;
  st_ = nullptr;
}

StatementLease::~StatementLease() { release(); }

ExecResult execOn(Conn& c, std::string_view sql, const Args& args) {
  try {
    StatementLease st(c, sql, args);
    st->run();
    return ExecResult{c.db->lastInsertId(), c.db->changes()};
  } catch (const DbError& e) {
    if (e.primary() == SQLITE_READONLY) c.stale = true;
    throw;
  }
}

void queryOn(Conn& c, std::string_view sql, const Args& args, const std::function<void(Row&)>& each) {
  StatementLease st(c, sql, args);
  while (st->step()) each(*st);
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
  auto c = std::make_unique<Conn>();
  // A connection is used by one thread at a time (it is leased from the
  // pool), so SQLite's own lock around every call is pure cost: a report
  // reading a year of rows spent a tenth of its time taking it.
  c->db = std::make_unique<sql::Database>(path_);
  hardenConnection(*c->db);
  c->db->exec("PRAGMA busy_timeout = 8000");
  c->db->exec("PRAGMA journal_mode = WAL");
  c->db->exec("PRAGMA foreign_keys = 0");
  // A commit the operator saw succeed must survive a power cut.
  c->db->exec("PRAGMA synchronous = FULL");
  if (!writer) c->db->exec("PRAGMA query_only = 1");
  if (writer) {
    sqlite3_preupdate_hook(
        c->db->handle(),
        [](void* ctx, sqlite3*, int, const char* schema, const char* table, sqlite3_int64, sqlite3_int64) {
          auto& touched = static_cast<Conn*>(ctx)->touched;
          if (std::strcmp(schema, "main") != 0) return;
          for (const auto& t : touched)
            if (t == table) return;
          touched.emplace_back(table);
        },
        c.get());
  }
  return c;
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

sql::Database& DB::Lease::sqlite() { return *c_->db; }

namespace {

// Reads on the writer once its write committed, for WriteWatch::committed.
class WriterReads : public Q {
 public:
  explicit WriterReads(Conn& c) : c_(c) {}
  ExecResult exec(std::string_view, const Args&) override {
    throw std::logic_error("a write watch may only read");
  }
  void query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) override {
    queryOn(c_, sql, args, each);
  }

 private:
  Conn& c_;
};

}  // namespace

ExecResult DB::exec(std::string_view sql, const Args& args) {
  auto l = acquireWriter();
  l.conn().touched.clear();
  ExecResult r = execOn(l.conn(), sql, args);
  noteCommit();
  if (watch_) {
    // A lone statement: the watch was not told it began.
    auto tables = std::move(l.conn().touched);
    l.conn().touched.clear();
    WriterReads q(l.conn());
    watch_->committed(q, tables);
  }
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
  lease_.sqlite().exec("BEGIN IMMEDIATE");
  lease_.conn().touched.clear();
  if (db_.watch()) db_.watch()->began();
}

Tx::~Tx() {
  if (!done_) {
    sqlite3_exec(lease_.sqlite().handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    lease_.conn().touched.clear();
    if (db_.watch()) db_.watch()->abandoned();
  }
}

void Tx::commit() {
  lease_.sqlite().exec("COMMIT");
  done_ = true;
  db_.noteCommit();
  if (db_.watch()) {
    auto tables = std::move(lease_.conn().touched);
    lease_.conn().touched.clear();
    WriterReads q(lease_.conn());
    db_.watch()->committed(q, tables);
  }
}

ExecResult Tx::exec(std::string_view sql, const Args& args) { return execOn(lease_.conn(), sql, args); }

void Tx::query(std::string_view sql, const Args& args, const std::function<void(Row&)>& each) {
  queryOn(lease_.conn(), sql, args, each);
}

// BEGIN is deferred: the snapshot is taken by the first read and kept until
// the end, whatever the writer commits meanwhile.
ReadTx::ReadTx(DB& db) : ReadTx(db.acquire()) {}

ReadTx::ReadTx(DB::Lease lease) : lease_(std::move(lease)) {
  lease_.sqlite().exec("BEGIN");
}

ReadTx::~ReadTx() {
  try {
    lease_.sqlite().exec("COMMIT");
  } catch (...) {
    sqlite3_exec(lease_.sqlite().handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void ReadTx::restart() {
  lease_.sqlite().exec("COMMIT");
  lease_.sqlite().exec("BEGIN");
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

Cursor::Cursor(ReadTx& t, std::string_view sql, const Args& args) : st_(t.lease_.conn(), sql, args) {}

Cursor::~Cursor() = default;

bool Cursor::next() { return st_->step(); }

// ---- opening ----

std::unique_ptr<DB> openDB(const std::string& path) {
  std::string abs = fs::absolute(path).string();
  for (char& ch : abs)
    if (ch == '\\') ch = '/';
  auto db = std::make_unique<DB>(abs);
  db->acquireWriter();  // ping: the first connection must open
  return db;
}

void hardenConnection(sql::Database& c) {
  // No statement may write the schema or SQLite's internal tables directly,
  // and the schema is not trusted: a trigger or view may call only
  // functions free of side effects. Ours (the customers' statistics) use
  // plain aggregates; no trigger reads JSON any more.
  if (sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK) {
    throw DbError("sql: the connection could not be made defensive");
  }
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
