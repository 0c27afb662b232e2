// The bootstrap reply and the system endpoints.
#include <gtest/gtest.h>

#include <atomic>

#include "auth.h"
#include "db.h"
#include "fixture.h"
#include "settings.h"

namespace {

// These tests check what the bootstrap and system endpoints answer on a newly started server, and
// what they do when a table is gone or the caller lacks the right. Each test starts its own
// TestServer and changes its database or shutdown callback directly before sending a request.
// keysOf lists an object's keys, so that a missing key and an extra one both fail.
std::vector<std::string> keysOf(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Bootstrap, FreshDatabase) {
  TestServer s;
  auto r = s.get("/api/bootstrap");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& b = r.json;
  EXPECT_EQ(keysOf(b), (std::vector<std::string>{"auth", "categories", "products", "server_time", "settings",
                                                 "stations", "system", "tariffs"}));
  EXPECT_EQ(b["stations"].size(), 8u);
  EXPECT_EQ(b["tariffs"].size(), 4u);
  EXPECT_EQ(b["categories"].size(), 5u);
  EXPECT_EQ(b["products"].size(), 15u);
  // The settings are the defaults, keys sorted at every level.
  EXPECT_EQ(b["settings"].dump(), Json(defaultSettings()).dump());
  EXPECT_EQ(b["auth"], Json({{"required", false}, {"user", nullptr}, {"users", Json::array()}}));
  EXPECT_EQ(b["server_time"], TestServer::kStartMs);
  // Bootstrap must embed the same object that the system endpoint returns on its own.
  EXPECT_EQ(b["system"], s.get("/api/system").json);
  // The lists are the same records the catalogue endpoints answer.
  EXPECT_EQ(b["stations"], s.get("/api/stations").json["items"]);
  EXPECT_EQ(b["products"], s.get("/api/products").json["items"]);
}

TEST(Bootstrap, OnlyTheStationListIsRequired) {
  TestServer s;
  // Dropping the table makes its query fail. The reply must still be 200, with null for that list
  // and the others intact.
  s.app().db->exec("DROP TABLE categories");
  // Capturing has to start before the request, as the server runs in this process and logs to the
  // same stderr.
  testing::internal::CaptureStderr();
  auto r = s.get("/api/bootstrap");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json["categories"].is_null());
  EXPECT_EQ(r.json["products"].size(), 15u);
  // The list left out is not left out in silence: the process log names it
  // and the database's reason.
  EXPECT_NE(log.find("error: bootstrap without categories: "), std::string::npos) << log;
  EXPECT_NE(log.find("no such table: categories"), std::string::npos) << log;
  EXPECT_EQ(log.find("products"), std::string::npos) << log;

  s.app().db->exec("DROP TABLE stations");
  r = s.get("/api/bootstrap");
  EXPECT_EQ(r.status, 500);
  // rfind with position 0 matches only at the start, so the prefix is checked and the text after
  // it is left open.
  EXPECT_EQ(r.error().rfind("خطای سرور: ", 0), 0u) << r.error();
}

TEST(System, InfoWithLanOff) {
  TestServer s;
  auto r = s.get("/api/system");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string port = std::to_string(s.port());
  // The whole object is compared, so with LAN off the loopback address must be the only URL.
  Json want = {{"data_dir", s.app().dataDir},
               {"db_path", s.app().dbPath},
               {"lan", false},
               {"port", s.port()},
               {"started_at", toMs(s.app().started)},
               {"urls", Json::array({"http://127.0.0.1:" + port + "/"})},
               {"version", "1.1.0"}};
  EXPECT_EQ(r.json, want);
}

TEST(System, ShutdownByAnonymousCallerStopsAndLogs) {
  TestServer s;
  std::atomic<int> calls{0};
  s.app().shutdown = [&] { ++calls; };
  // Clears the log so that the row read below can only come from the shutdown.
  s.app().db->exec("DELETE FROM logs");
  auto r = s.post("/api/system/shutdown");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(calls, 1);
  auto row = s.app().db->queryRow("SELECT user, action, details FROM logs", {},
                                  [](Row& x) { return Json::array({x.str(0), x.str(1), x.str(2)}); });
  EXPECT_EQ(row, Json::array({"", "shutdown", "خروج از برنامه"}));
  // The callback refers to the local counter, which is destroyed before the server, so it is
  // removed first.
  s.app().shutdown = nullptr;
}

TEST(System, ShutdownRefusedToOperator) {
  TestServer s;
  std::atomic<int> calls{0};
  s.app().shutdown = [&] { ++calls; };
  s.app().db->exec("DELETE FROM logs");
  int64_t uid = s.app().db->exec("INSERT INTO users(name,role,active,created_at) VALUES('op','operator',1,1)")
                    .lastInsertId;
  // The token is issued at the server's test time, and the cookie makes the request come from the
  // operator.
  std::string token = issueToken(*s.app().db, uid, s.clockMs);
  auto r = s.post("/api/system/shutdown", nullptr, {{"Cookie", "zv_token=" + token}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.error(), "این کار فقط برای مدیر مجاز است");
  EXPECT_EQ(calls, 0);
  // A refused shutdown neither runs the callback nor leaves a log row.
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM logs"), 0);
  s.app().shutdown = nullptr;
}

}  // namespace
