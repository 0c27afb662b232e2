// The database layer on a real SQLite file: schema, migration, the unique
// phone index, meta, transactions and the closing checkpoint.
#include <gtest/gtest.h>

#include <filesystem>


#include "db.h"
#include "fixture.h"
#include "errors.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<DB> freshDB(const TempDir& d) {
  auto db = openDB((d.path / "zarvo.db").string());
  migrate(*db);
  return db;
}

TEST(Database, FreshFileGetsTheWholeSchema) {
  TempDir d;
  auto db = freshDB(d);
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence'"), 23);
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), 30);
  EXPECT_EQ(db->queryInt("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM pragma_table_info('products') WHERE name='sold'"), 1);
  EXPECT_EQ(db->queryRow("PRAGMA journal_mode", {}, [](Row& r) { return r.str(0); }), "wal");
  EXPECT_EQ(db->queryInt("PRAGMA foreign_keys"), 0);
  EXPECT_EQ(db->queryInt("PRAGMA busy_timeout"), 8000);
}

// A file of version 9 (before reservations) gets their tables and comes
// out with the same schema as a fresh one.
TEST(Database, Version9FileGetsReservations) {
  TempDir d;
  {
    auto db = freshDB(d);
    db->exec("DROP TABLE reservations");
    db->exec("DROP TABLE waitlist");
    db->exec("PRAGMA user_version = 9");
    db->close();
  }
  auto db = openDB((d.path / "zarvo.db").string());
  migrate(*db);
  EXPECT_EQ(db->queryInt("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('reservations','waitlist')"), 2);
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), 30);
}

TEST(Database, NewerOrExistingVersionIsLeftAlone) {
  TempDir d;
  {
    auto db = freshDB(d);
    db->exec("DROP TABLE logs");
    db->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
    db->close();
  }
  auto db = openDB((d.path / "zarvo.db").string());
  migrate(*db);
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE name='logs'"), 0);
  EXPECT_EQ(db->queryInt("PRAGMA user_version"), kSchemaVersion + 1);
}

// A file of version 1 gets products.sold and the customers' statistics
// filled from its bills when the new program opens it: void bills and lines
// still on a running session do not count.
TEST(Database, Version1FileUpgradesInPlace) {
  TempDir d;
  {
    sql::Database c((d.path / "zarvo.db").string());
    c.exec(kSchemaV1);
    c.exec("PRAGMA user_version = 1");
    c.exec("INSERT INTO meta(key,value) VALUES('seeded','1')");
    for (const char* name : {"a", "b", "c", "d"}) {
      c.exec(std::string("INSERT INTO products(name) VALUES('") + name + "')");
    }
    c.exec("INSERT INTO customers(id,name,created_at) VALUES(1,'x',0),(2,'y',0)");
    // customer 1: bills 2 and 3 on two days (bill 1 is void)
    c.exec("INSERT INTO bills(id,type,status,customer_id,total,day,created_at) VALUES(1,'session','void',1,50,1,9),"
           "(2,'session','paid',1,10,1,5),(3,'direct','credit',1,20,2,7),(4,'direct','open',0,40,2,8)");
    // product, bill (0: on a running session), qty
    c.exec("INSERT INTO items(product_id,bill_id,session_id,qty,name,unit_price,created_at) VALUES"
           "(1,1,0,9,'a',1,0),(1,2,0,2,'a',1,0),(1,3,0,3,'a',1,0),(1,0,7,4,'a',1,0),"
           "(2,1,0,5,'b',1,0),(4,3,0,3,'d',1,0),(4,4,0,4,'d',1,0)");
  }
  TestServer s(d.path, TestServer::kStartMs);
  EXPECT_EQ(s.app().db->queryInt("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                 "('bills_customer_stats','bills_open')"),
            2);
  auto r = s.get("/api/products");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<int64_t> sold;
  for (const auto& p : r.json["items"]) sold.push_back(p["sold"].get<int64_t>());
  EXPECT_EQ(sold, (std::vector<int64_t>{5, 0, 0, 7}));
  // Customers' statistics are filled from their bills.
  auto c = s.get("/api/customers?sort=name").json["items"];
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(std::vector<int64_t>({c[0]["visits"], c[0]["total_spent"], c[0]["last_visit"]}),
            (std::vector<int64_t>{2, 30, 7}));
  EXPECT_EQ(c[1]["visits"], 0);
  // Opening it again changes nothing.
  migrate(*s.app().db);
  EXPECT_EQ(s.app().db->queryInt("SELECT SUM(sold) FROM products"), 12);
}

TEST(Database, PhoneBelongsToOneLiveCustomer) {
  TempDir d;
  auto db = freshDB(d);
  const char* ins = "INSERT INTO customers(phone,created_at,deleted) VALUES(?,0,?)";
  db->exec(ins, {"", 0});
  db->exec(ins, {"", 0});
  db->exec(ins, {"0912", 0});
  EXPECT_THROW(db->exec(ins, {"0912", 0}), DbError);
  db->exec("UPDATE customers SET deleted=1 WHERE phone='0912'");
  db->exec(ins, {"0912", 0});
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM customers"), 4);
}

TEST(Database, Meta) {
  TempDir d;
  auto db = freshDB(d);
  EXPECT_EQ(getMeta(*db, "missing"), "");
  setMeta(*db, "k", "1");
  setMeta(*db, "k", "2");
  EXPECT_EQ(getMeta(*db, "k"), "2");
}

TEST(Database, TransactionsAreAllOrNothing) {
  TempDir d;
  auto db = freshDB(d);
  auto count = [&] { return db->queryInt("SELECT COUNT(*) FROM logs"); };
  const char* ins = "INSERT INTO logs(at,action) VALUES(1,'x')";

  // A refusal rolls back and reaches the caller unchanged.
  try {
    tx(*db, [&](Q& q) {
      q.exec(ins);
      throw apiErr(409, "نه");
    });
    FAIL();
  } catch (const apiErr& e) {
    EXPECT_EQ(e.Status, 409);
    EXPECT_EQ(e.Msg, "نه");
  }
  // An unexpected fault rolls back too.
  EXPECT_THROW(tx(*db, [&](Q& q) {
                 q.exec(ins);
                 throw std::logic_error("fault");
               }),
               std::logic_error);
  // A failing statement rolls back what came before it.
  EXPECT_THROW(tx(*db, [&](Q& q) {
                 q.exec(ins);
                 q.exec("INSERT INTO nowhere VALUES(1)");
               }),
               DbError);
  EXPECT_EQ(count(), 0);
  // No connection was left inside a transaction: every pooled connection
  // can still begin one.
  for (int i = 0; i < DB::kMaxConns + 1; ++i) {
    int64_t id = tx(*db, [&](Q& q) { return q.exec(ins).lastInsertId; });
    EXPECT_GT(id, 0);
  }
  EXPECT_EQ(count(), DB::kMaxConns + 1);
}

TEST(Database, CloseLeavesNoWalContent) {
  TempDir d;
  auto db = freshDB(d);
  for (int i = 0; i < 50; ++i) db->exec("INSERT INTO logs(at,action) VALUES(?,'x')", {i});
  fs::path wal = d.path / "zarvo.db-wal";
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_GT(fs::file_size(wal), 0u);
  db->close();
  db.reset();
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  auto again = openDB((d.path / "zarvo.db").string());
  EXPECT_EQ(again->queryInt("SELECT COUNT(*) FROM logs"), 50);
}

TEST(Database, SeveralStatementsInOneCallAreRefused) {
  TempDir d;
  auto db = freshDB(d);
  EXPECT_THROW(db->exec("DELETE FROM logs; DELETE FROM users"), DbError);
  db->exec("INSERT INTO logs(at,action,details) VALUES(1,'x','a;b')");  // inside a literal: fine
  db->exec("DELETE FROM logs;  \n");
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM logs"), 0);
}

TEST(Database, NoRowIsItsOwnError) {
  TempDir d;
  auto db = freshDB(d);
  EXPECT_THROW(db->queryInt("SELECT id FROM users WHERE id=?", {42}), NoRow);
}

}  // namespace

namespace {

// A writer that found the database read-only (a folder that was not
// writable for a while) is replaced, so writes recover without a restart.
TEST(Database, WritesRecoverAfterAReadOnlySpell) {
  TempDir d;
  auto db = freshDB(d);
  {
    auto l = db->acquireWriter();
    execOn(l.conn(), "PRAGMA query_only = 1", {});  // what a read-only folder looks like to SQLite
  }
  EXPECT_THROW(db->exec("INSERT INTO logs(at,action) VALUES(1,'x')"), DbError);
  db->exec("INSERT INTO logs(at,action) VALUES(2,'y')");
  EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM logs"), 1);
}

// Reads run on query-only connections, a write inside a transaction must
// use the transaction, and a statement re-entered from its own row callback
// still works.
TEST(Database, ConnectionRoles) {
  TempDir d;
  auto db = freshDB(d);
  {
    auto l = db->acquire();
    EXPECT_THROW(execOn(l.conn(), "INSERT INTO logs(at,action) VALUES(1,'x')", {}), DbError);
  }
  EXPECT_THROW(tx(*db, [&](Q&) { db->exec("INSERT INTO logs(at,action) VALUES(1,'x')"); }), std::logic_error);
  for (int i = 0; i < 3; ++i) db->exec("INSERT INTO logs(at,action) VALUES(?,'x')", {i});
  const char* sql = "SELECT at FROM logs WHERE at>=? ORDER BY at";
  std::vector<int64_t> pairs;
  tx(*db, [&](Q& q) {  // one connection: the inner call finds the statement busy
    q.query(sql, {0}, [&](Row& r) {
      int64_t at = r.i64(0);
      q.query(sql, {at}, [&](Row& inner) { pairs.push_back(at * 10 + inner.i64(0)); });
    });
  });
  EXPECT_EQ(pairs, (std::vector<int64_t>{0, 1, 2, 11, 12, 22}));
}

// Row values of every kind, and a column past the last one is an error.
TEST(Database, RowReadsEveryKind) {
  TempDir d;
  auto db = freshDB(d);
  db->query("SELECT 7, 'ab', NULL, 2.5, x'00ff', ''", {}, [](Row& r) {
    EXPECT_EQ(r.i64(0), 7);
    EXPECT_EQ(r.str(0), "7");
    EXPECT_EQ(r.str(1), "ab");
    EXPECT_TRUE(r.isNull(2));
    EXPECT_FALSE(r.isNull(1));
    EXPECT_EQ(r.str(2), "");
    EXPECT_EQ(r.i64(2), 0);
    EXPECT_DOUBLE_EQ(r.dbl(3), 2.5);
    EXPECT_EQ(r.str(4), std::string("\0\xff", 2));
    EXPECT_EQ(r.str(5), "");
  });
  EXPECT_THROW(db->query("SELECT 1", {}, [](Row& r) { r.i64(1); }), DbError);
}

}  // namespace

namespace {

// Failures carry SQLite's own message and extended result code, from the
// pool and from a connection of one's own alike.
TEST(Database, FailuresCarrySqliteMessageAndCode) {
  TempDir d;
  auto db = freshDB(d);
  db->exec("INSERT INTO customers(phone,created_at) VALUES('0912',1)");
  struct Case {
    const char* sql;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"INSERT INTO customers(phone,created_at) VALUES('0912',2)", 2067 /* SQLITE_CONSTRAINT_UNIQUE */,
       "UNIQUE constraint failed: customers.phone"},
      {"INSERT INTO customers(phone) VALUES('x')", 1299 /* SQLITE_CONSTRAINT_NOTNULL */,
       "NOT NULL constraint failed: customers.created_at"},
      {"SELECT missing FROM customers", 1 /* SQLITE_ERROR */, "no such column: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      db->exec(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  sql::Database own((d.path / "zarvo.db").string(), sql::Database::kReadOnly);
  try {
    own.exec("DELETE FROM logs");
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.primary(), 8 /* SQLITE_READONLY */);
  }
}

// A transaction of the thin layer rolls back unless committed; the pool's
// connections trust no function in the schema's code.
TEST(Database, OwnTransactionAndUntrustedSchema) {
  TempDir d;
  auto db = freshDB(d);
  EXPECT_EQ(db->queryInt("PRAGMA trusted_schema"), 0);
  db->close();
  sql::Database c((d.path / "zarvo.db").string());
  {
    sql::Transaction t(c);
    c.exec("INSERT INTO logs(at,action) VALUES(1,'gone')");
  }
  {
    sql::Transaction t(c);
    c.exec("INSERT INTO logs(at,action) VALUES(2,'kept')");
    t.commit();
  }
  sql::Statement st(c, "SELECT group_concat(action) FROM logs");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.str(0), "kept");
}

}  // namespace
