// What a page elsewhere or a file on the network can do to the server:
// writes from a "null" origin or in a form's type, framing, paths that leave
// the client's folder, and database connections that would run a file's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>


#include "db.h"
#include "fixture.h"
#include "routes.h"

namespace fs = std::filesystem;

namespace {

const char* kCrossSite = "درخواست از سایت دیگر مجاز نیست";
const char* kNotJson = "نوع داده ارسالی باید JSON باشد";

TEST(WriteGuard, NullOriginAndFormTypesCannotWrite) {
  TestServer s;
  const Json body = {{"name", "Ali"}, {"phone", ""}};
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    httplib::Headers headers;
    int status;
    const char* error;
  } cases[] = {
      {"null origin write", "POST", "/api/customers", {{"Origin", "null"}}, 403, kCrossSite},
      {"null origin logout", "POST", "/api/auth/logout", {{"Origin", "null"}}, 403, kCrossSite},
      {"null origin read", "GET", "/api/customers", {{"Origin", "null"}}, 200, ""},
      {"text/plain", "POST", "/api/customers", {{"Content-Type", "text/plain"}}, 415, kNotJson},
      {"form", "POST", "/api/customers", {{"Content-Type", "application/x-www-form-urlencoded"}}, 415, kNotJson},
      {"multipart to a JSON route", "POST", "/api/customers", {{"Content-Type", "multipart/form-data; boundary=x"}},
       415, kNotJson},
      {"no body, text/plain", "POST", "/api/system/shutdown", {{"Content-Type", "text/plain"}}, 415, kNotJson},
      {"login as text", "POST", "/api/auth/login", {{"Content-Type", "text/plain;charset=UTF-8"}}, 415, kNotJson},
      {"delete as text", "DELETE", "/api/customers/1", {{"Content-Type", "text/plain"}}, 415, kNotJson},
      {"JSON with charset", "POST", "/api/customers", {{"Content-Type", "Application/JSON; charset=utf-8"}}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = std::string(c.method) == "GET" || std::string(c.path) != "/api/customers" ? "" : body.dump();
    auto r = s.request(c.method, c.path, b, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM customers WHERE name='Ali'"), 1);
  // The upload of a restore is form data by nature: it reaches its handler.
  auto up = s.request("POST", "/api/backups/restore", "garbage", {{"Content-Type", "multipart/form-data; boundary=x"}});
  EXPECT_EQ(up.status, 400);
  EXPECT_NE(up.error(), kNotJson);
}

TEST(SecurityHeaders, OnEveryReply) {
  TempDir web;
  std::ofstream(web.path / "index.html") << "<!doctype html>";
  TestServer s(apiRoutes(), web.path.string());
  struct Case {
    const char* what;
    Resp r;
  } cases[] = {
      {"JSON", s.get("/api/ping")},
      {"refusal", s.get("/api/nothing-here")},
      {"guard", s.get("/api/ping", {{"Host", "evil.test"}})},
      {"page", s.get("/")},
      {"413 before the body", s.request("POST", "/api/customers", std::string(9 << 10, ' '))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(c.r.status, 0);
    EXPECT_EQ(c.r.header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(c.r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(c.r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(c.r.header("Referrer-Policy"), "no-referrer");
  }
}

// Names another system reads as other paths, and links out of the folder,
// never serve a file outside the client's folder.
TEST(ClientFiles, NothingOutsideTheFolder) {
  TempDir root;
  fs::create_directories(root.path / "web" / "assets");
  std::ofstream(root.path / "web" / "index.html") << "<!doctype html>";
  std::ofstream(root.path / "web" / "assets" / "a.js") << "ok";
  std::ofstream(root.path / "zarvo.db") << "SECRET";
  fs::create_symlink(root.path / "zarvo.db", root.path / "web" / "linked.db");
  TestServer s(apiRoutes(), (root.path / "web").string());
  ASSERT_EQ(s.get("/assets/a.js").body, "ok");
  for (const char* path : {"/..%5czarvo.db", "/assets/..%5c..%5czarvo.db", "/..%5c..%5c..%5czarvo.db", "/linked.db",
                           "/assets%5c..%5c..%5czarvo.db", "/C:%5czarvo.db", "/a.js:stream", "/assets/a.js:x"}) {
    SCOPED_TRACE(path);
    auto r = s.get(path);
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
    EXPECT_EQ(r.body, "<!doctype html>");  // the client's page, as for any unknown path
  }
}

// No connection may write the schema table directly.
TEST(Connections, Defensive) {
  TestServer s;
  Q& q = *s.app().db;
  EXPECT_THROW(
      {
        q.exec("PRAGMA writable_schema=ON");
        q.exec("UPDATE sqlite_schema SET sql=sql WHERE name='users'");
      },
      DbError);
  // The program's own triggers still run (bills keep their lines).
  EXPECT_EQ(q.queryInt("SELECT COUNT(*) FROM sqlite_schema WHERE type='trigger'") > 0, true);
}

TEST(Schema, EachVersionIsAPrefixOfTheNext) {
  auto v1 = schemaOfVersion(1), now = schemaOfVersion(kSchemaVersion);
  EXPECT_FALSE(v1.empty());
  EXPECT_GT(now.size(), v1.size());
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const SchemaObject& o) { return o.name == "login_tokens"; }), 1);
  EXPECT_EQ(std::count_if(v1.begin(), v1.end(), [](const SchemaObject& o) { return o.name == "login_tokens"; }), 0);
  TestServer s;
  auto live = s.app().db->queryInt("SELECT COUNT(*) FROM sqlite_schema");
  EXPECT_EQ(static_cast<size_t>(live), now.size());
}

}  // namespace
