// One transaction per write request: what a handler wrote is committed with
// its reply or not at all, work after the commit runs only after a commit,
// and the database layer refuses writes that would escape the transaction.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "auth.h"
#include "bills.h"
#include "catalog.h"
#include "ctx.h"
#include "customers.h"
#include "db.h"
#include "fixture.h"
#include "reservations.h"
#include "routes.h"
#include "sessions.h"
#include "workday.h"

namespace {

int64_t rowsIn(TestServer& s, const char* table) {
  return s.app().db->queryInt(std::string("SELECT COUNT(*) FROM ") + table);
}

TEST(RequestTx, HandlerWritesAreAllOrNothing) {
  std::atomic<int> after{0};
  Router rt = apiRoutes();
  auto writeThen = [&](std::function<void(Ctx&)> fail) {
    return [&after, fail](Ctx& c) -> Json {
      c.q.exec("INSERT INTO categories(name) VALUES('x')");
      c.log("category", "x");
      c.afterCommit([&after] { ++after; });
      fail(c);
      return nullptr;
    };
  };
  rt.add("POST", "/api/t/ok", Access::Public, writeThen([](Ctx&) {}));
  rt.add("POST", "/api/t/refused", Access::Public, writeThen([](Ctx&) { throw badRequest("نه"); }));
  rt.add("POST", "/api/t/fault", Access::Public, writeThen([](Ctx&) { throw std::logic_error("bug"); }));
  rt.add("POST", "/api/t/dberr", Access::Public,
         writeThen([](Ctx& c) { c.q.exec("INSERT INTO nowhere VALUES(1)"); }));
  // The commit itself fails: the handler ended the transaction under it.
  rt.add("POST", "/api/t/commitfails", Access::Public, writeThen([](Ctx& c) { c.q.exec("ROLLBACK"); }));
  // A write through the pool would escape the transaction: refused.
  rt.add("POST", "/api/t/escape", Access::Public,
         writeThen([](Ctx& c) { c.app.db->exec("INSERT INTO categories(name) VALUES('escaped')"); }));
  TestServer s(std::move(rt));
  s.app().db->exec("DELETE FROM categories");
  s.app().db->exec("DELETE FROM logs");

  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/api/t/refused", 400}, {"/api/t/fault", 500},       {"/api/t/dberr", 500},
      {"/api/t/commitfails", 500}, {"/api/t/escape", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = s.post(c.path);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(rowsIn(s, "categories"), 0);
    EXPECT_EQ(rowsIn(s, "logs"), 0);
    EXPECT_EQ(after.load(), 0);
  }
  auto ok = s.post("/api/t/ok");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(rowsIn(s, "categories"), 1);
  EXPECT_EQ(rowsIn(s, "logs"), 1);
  EXPECT_EQ(after.load(), 1);
}

// Every record's column list names real columns, and every column of its
// table is either mapped or listed as deliberately unmapped.
// selectOne: a one-row SELECT of the record where its computed columns need
// more than the table (a join); by default the table alone.
template <class T>
void checkTable(DB& db, const Table<T>& t, std::string selectOne = "") {
  SCOPED_TRACE(t.name());
  std::set<std::string> actual;
  db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {t.name()},
           [&](Row& r) { actual.insert(r.str(0)); });
  ASSERT_FALSE(actual.empty());
  std::set<std::string> covered(t.unmapped().begin(), t.unmapped().end());
  for (const auto& c : t.columns()) {
    if ((c.flags & Col::kComputed) == Col::kComputed) continue;
    EXPECT_TRUE(actual.count(c.name)) << "no column " << c.name;
    EXPECT_TRUE(covered.insert(c.name).second) << "mapped twice: " << c.name;
  }
  EXPECT_EQ(covered, actual);
  // The whole list reads back in one SELECT.
  if (selectOne.empty()) selectOne = t.select("LIMIT 1");
  EXPECT_NO_THROW(db.query(selectOne, {}, [&](Row& r) { t.scan(r); }));
}

TEST(RequestTx, RecordColumnListsMatchTheSchema) {
  TestServer s;
  DB& db = *s.app().db;
  checkTable(db, kTariffs);
  checkTable(db, kStations);
  checkTable(db, kCategories);
  checkTable(db, kProducts);
  checkTable(db, kStockMoves);
  checkTable(db, kUsers);
  checkTable(db, kWorkdays);
  checkTable(db, kSessions);
  checkTable(db, kSegments);
  checkTable(db, kItems);
  checkTable(db, kCustomers, customerSelect("LIMIT 1"));
  checkTable(db, kLedger);
  checkTable(db, kBills);
  checkTable(db, kPayments);
  checkTable(db, kExpenses);
  checkTable(db, kReservations);
  checkTable(db, kWaitlist);
}

}  // namespace
