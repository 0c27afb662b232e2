// The workday record and the lookup-or-open step every money row goes
// through.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "db.h"
#include "fixture.h"
#include "workday.h"

namespace {

// A workday is open while its closed_at is 0; the tests expect this count to be 0 or 1.
int64_t openCount(DB& db) { return db.queryInt("SELECT COUNT(*) FROM workdays WHERE closed_at=0"); }

TEST(CurrentWorkday, ReturnsTheOpenOneOrOpensOne) {
  TestServer s;
  DB& db = *s.app().db;
  // Whether the day was opened at server start or by this call, the test clock still stands at
  // kStartMs, so OpenedAt is known.
  Workday first = currentWorkday(db, s.clockMs.load());
  EXPECT_GT(first.ID, 0);
  EXPECT_EQ(first.OpenedAt, TestServer::kStartMs);
  EXPECT_EQ(currentWorkday(db, s.clockMs.load()).ID, first.ID);

  db.exec("UPDATE workdays SET closed_at=1");
  // Moving the clock by 5 seconds makes the new day's OpenedAt differ from the first one's, which
  // proves that the time passed in was used.
  s.clockMs = TestServer::kStartMs + 5000;
  Workday next = currentWorkday(db, s.clockMs.load());
  EXPECT_GT(next.ID, first.ID);
  EXPECT_EQ(next.OpenedAt, TestServer::kStartMs + 5000);
  EXPECT_EQ(next.OpeningCash, 0);
  EXPECT_EQ(openCount(db), 1);

  // A failing insert is an error, never a made-up day that money rows
  // would be stamped with.
  db.exec("UPDATE workdays SET closed_at=1");
  // Makes each later insert into workdays fail, so with no day open the call has neither a row to
  // return nor a way to create one.
  db.exec("CREATE TRIGGER no_days BEFORE INSERT ON workdays BEGIN SELECT RAISE(FAIL,'x'); END");
  EXPECT_THROW(currentWorkday(db, s.clockMs.load()), DbError);
  EXPECT_EQ(openCount(db), 0);
}

// Several threads ask for the workday while none is open. They must all get the same new row, as a
// second open day would split the money rows between two days.
TEST(CurrentWorkday, ConcurrentCallsOpenOnlyOne) {
  TestServer s;
  DB& db = *s.app().db;
  const int kThreads = 4;
  // A race may not show in a single try, so the same contest is run eight times.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Without this, rounds after the first would find the open day and no thread would need to
    // insert.
    db.exec("UPDATE workdays SET closed_at=1 WHERE closed_at=0");
    // A start gate: each thread counts itself in and spins until all four have arrived, so that
    // the calls overlap instead of following thread start-up.
    std::atomic<int> ready{0};
    std::vector<int64_t> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed.
        // The slots are read after the joins.
        ids[i] = currentWorkday(db, s.clockMs.load()).ID;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(openCount(db), 1);
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_GT(ids[0], 0);
  }
}

// Diff and the two totals are worked out on reading. Diff is counted minus expected cash, 100 -
// 130 = -30, and stays 0 while the day is open. The totals come from the summary text, and fall
// back to 0 when it is empty or not valid JSON.
TEST(CurrentWorkday, RecordReadsDerivedValues) {
  TestServer s;
  DB& db = *s.app().db;
  // Removes the day the server may have opened, leaving only the rows inserted below.
  db.exec("DELETE FROM workdays");
  struct Case {
    const char* name;
    int64_t closedAt;
    const char* summary;
    int64_t diff, sales, received;
  } cases[] = {
      {"open ignores a summary", 0, R"({"sales_total":500,"received_total":400})", 0, 0, 0},
      {"closed with summary", 9, R"({"sales_total":500,"received_total":400,"other":1})", -30, 500, 400},
      {"closed without summary", 9, "", -30, 0, 0},
      {"closed with broken summary", 9, "{not json", -30, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = db.exec("INSERT INTO workdays(opened_at,closed_at,opening_cash,counted_cash,expected_cash,note,user,"
                         "summary) VALUES(5,?,7,100,130,'n','u',?)",
                         {c.closedAt, c.summary})
                     .lastInsertId;
    Workday w = db.queryRow(kWorkdays.select("WHERE id=?"), {id}, kWorkdays.scanner());
    EXPECT_EQ(w.Diff, c.diff);
    EXPECT_EQ(w.TotalSales, c.sales);
    EXPECT_EQ(w.Received, c.received);
    // Comparing the dumped text covers the order of the fields as well as their values, and fails
    // on an extra field.
    EXPECT_EQ(toJson(w).dump(), Json({{"id", id},
                                      {"opened_at", 5},
                                      {"closed_at", c.closedAt},
                                      {"opening_cash", 7},
                                      {"counted_cash", 100},
                                      {"expected_cash", 130},
                                      {"diff", c.diff},
                                      {"note", "n"},
                                      {"user", "u"},
                                      {"total_sales", c.sales},
                                      {"received", c.received}})
                                    .dump());
  }
}

}  // namespace
