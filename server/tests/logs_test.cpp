// The action log: writing entries inside and outside a transaction, and the
// listing through the real HTTP server.
#include <gtest/gtest.h>

#include "db.h"
#include "fixture.h"
#include "logs.h"

namespace {

// The raw text is compared, so an empty log must give an empty array rather than null or a missing
// member, and the reply ends in a newline.
TEST(ActionLog, EmptyLogListsAnEmptyArray) {
  TestServer s;
  auto r = s.get("/api/logs");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"items\":[]}\n");
}

TEST(ActionLog, ListingIsNewestFirstWithinTheLimit) {
  TestServer s;
  // Five more than the 200 entries a listing gives by default, so the table can tell the default
  // (200) from a limit large enough for the whole log (205).
  const int64_t n = 205;
  tx(*s.app().db, [&](Q& q) {
    for (int64_t i = 1; i <= n; ++i) {
      // The clock moves 1 ms per entry, so entry 205 must carry kStartMs + 205 further down.
      s.clockMs = TestServer::kStartMs + i;
      logAction(q, s.app().nowMs(), i % 2 ? "مدیر" : "", "settings", "entry " + std::to_string(i));
    }
  });
  struct Case {
    const char* query;
    // Entries expected back: limits below 1 are raised to 1, text that is no number falls back to
    // 200, and 2.9 is cut to 2.
    int64_t count;
  } cases[] = {
      {"", 200}, {"?limit=1", 1}, {"?limit=0", 1}, {"?limit=-1", 1}, {"?limit=x", 200}, {"?limit=2.9", 2},
      {"?limit=", 200}, {"?limit=1000", n},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = s.get(std::string("/api/logs") + c.query);
    ASSERT_EQ(r.status, 200);
    const Json& items = r.json["items"];
    ASSERT_TRUE(items.is_array());
    ASSERT_EQ(static_cast<int64_t>(items.size()), c.count);
    // Ids count up from 1 in a fresh database, so newest first means 205, 204, 203 and so on
    // without a gap.
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i]["id"], n - static_cast<int64_t>(i));
  }
  // Members in record order.
  auto top = s.get("/api/logs?limit=1").json["items"][0];
  EXPECT_EQ(top.dump(), Json({{"id", n},
                              {"at", TestServer::kStartMs + n},
                              {"user", "مدیر"},
                              {"action", "settings"},
                              {"details", "entry 205"}})
                            .dump());
}

TEST(ActionLog, AnonymousSettingsChangeIsTheNewestEntry) {
  TestServer s;
  ASSERT_EQ(s.put("/api/settings", {{"billing", {{"free_minutes", 3}}}}).status, 200);
  auto r = s.get("/api/logs?limit=1");
  ASSERT_EQ(r.json["items"].size(), 1u);
  EXPECT_EQ(r.json["items"][0]["user"], "");
  EXPECT_EQ(r.json["items"][0]["action"], "settings");
  EXPECT_EQ(r.json["items"][0]["at"], TestServer::kStartMs);
}

TEST(ActionLog, EntryFollowsItsTransaction) {
  TestServer s;
  DB& db = *s.app().db;
  EXPECT_THROW(tx(db, [&](Q& q) {
                 // The entry is written before the throw; a count of 0 afterwards shows the
                 // rollback took it along.
                 logAction(q, 1, "", "settings", "x");
                 throw apiErr(400, "no");
               }),
               apiErr);
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM logs"), 0);

  db.exec("DROP TABLE logs");
  // A failed log write is not swallowed: it reaches the caller as a DbError.
  EXPECT_THROW(tx(db, [&](Q& q) { logAction(q, 1, "u", "backup", "fails"); }), DbError);
}

}  // namespace
