// The request pipeline through the real HTTP server: guard, router,
// wrapper, JSON conventions, error mapping, locks and the client files.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "db.h"
#include "ctx.h"
#include "fixture.h"
#include "routes.h"
#include "static_files.h"

namespace {

// The same message answers an unknown path and a known path with the wrong method, so a caller
// can't tell the two apart.
const char* kNoRoute = "مسیر API یافت نشد";

TEST(Pipeline, PingAndJsonConventions) {
  TestServer s;
  auto r = s.get("/api/ping");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"app\":\"zarvo\",\"version\":\"1.1.0\"}\n");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");

  // HEAD is answered by the GET route, with its status but without its body.
  auto head = s.request("HEAD", "/api/ping");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// A wrong method gives 404, not 405, and a trailing slash makes another path: /api/ping/ does not
// reach /api/ping.
TEST(Pipeline, UnknownPathsAndWrongMethodsGetJson404) {
  TestServer s;
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {
      {"DELETE", "/api/ping"}, {"POST", "/api/ping"},   {"PATCH", "/api/tariffs/1"},
      {"GET", "/api/ping/"},   {"GET", "/api/nothing"}, {"PUT", "/api/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = s.request(c.method, c.path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.error(), kNoRoute);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST(Pipeline, GuardChecksHostAndOrigin) {
  TestServer s;
  const std::string host = "localhost:7777";
  struct Case {
    httplib::Headers headers;
    int status;
    const char* error;
  } cases[] = {
      {{{"Host", "example.test:7777"}}, 403, "دسترسی از این آدرس مجاز نیست"},
      {{{"Host", "LOCALHOST:7777"}}, 403, "دسترسی از این آدرس مجاز نیست"},
      {{{"Host", "192.168.1.20:7777"}}, 200, ""},
      {{{"Host", "[::1]:7777"}}, 200, ""},
      {{{"Host", "localhost"}}, 200, ""},
      {{{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}, 403, "درخواست از سایت دیگر مجاز نیست"},
      {{{"Host", host}, {"Sec-Fetch-Site", "same-origin"}}, 200, ""},
      {{{"Host", host}, {"Origin", "null"}}, 200, ""},
      {{{"Host", host}, {"Origin", "http://localhost:7777"}}, 200, ""},
      {{{"Host", "127.0.0.1:7777"}, {"Origin", "http://localhost:7777"}}, 403, "درخواست از سایت دیگر مجاز نیست"},
      {{{"Host", host}, {"Origin", "localhost:7777"}}, 403, "درخواست از سایت دیگر مجاز نیست"},
      {{{"Host", host}, {"Origin", "http://evil.test"}}, 403, "درخواست از سایت دیگر مجاز نیست"},
  };
  for (const auto& c : cases) {
    // The second header is read only when the case has two; stepping past a single header would
    // dereference the end iterator.
    SCOPED_TRACE(c.headers.begin()->second + " / " + (c.headers.size() > 1 ? std::next(c.headers.begin())->second : ""));
    auto r = s.get("/api/ping", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), c.error);
  }
  // The guard covers /api/ only: the client files are served to any host.
  auto page = s.get("/index.html", {{"Host", "example.test:7777"}});
  EXPECT_EQ(page.status, 200);
}

// A table of test routes that exercise the wrapper.
struct Probe {
  // Slow handlers running right now; maxInside keeps the highest value this ever had, which is
  // what shows whether two writes overlapped.
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  // Guards release, which the slow handlers wait for through cv.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
};

// Adds the test routes to the real API table, so /api/ping and the others still answer. The slow
// route keeps a reference to p: the Probe must outlive the server, which is why the tests declare
// it first.
Router probeRoutes(Probe& p) {
  Router rt = apiRoutes();
  rt.add("GET", "/api/t/{id}", Access::Public, [](Ctx& c) { return H({{"id", pathID(c.req, "id")}}); });
  // Added after /api/t/{id}, which also matches this path, so a literal segment has to win by the
  // router's rule and not by being registered earlier.
  rt.add("GET", "/api/t/lookup", Access::Public, [](Ctx&) { return H({{"lookup", true}}); });
  rt.add("GET", "/api/t/{id}/x/{item}", Access::Public,
         [](Ctx& c) { return H({{"id", c.req.params["id"]}, {"item", c.req.params["item"]}}); });
  rt.add("GET", "/api/e/apierr", Access::Public, [](Ctx&) -> Json { throw apiErr(409, "ناسازگار"); });
  // No log has id -1, so queryInt finds no row and throws; the wrapper turns that into a 404
  // rather than a 500.
  rt.add("GET", "/api/e/norow", Access::Public, [](Ctx& c) -> Json {
    return c.q.queryInt("SELECT id FROM logs WHERE id=-1");
  });
  rt.add("GET", "/api/e/dberr", Access::Public, [](Ctx& c) -> Json {
    c.q.query("SELECT * FROM no_such_table", {}, [](Row&) {});
    return nullptr;
  });
  rt.add("GET", "/api/e/panic", Access::Public, [](Ctx&) -> Json { throw std::logic_error("oops"); });
  rt.add("GET", "/api/e/nothing", Access::Public, [](Ctx&) -> Json { return nullptr; });
  rt.add("POST", "/api/e/echo", Access::Public, [](Ctx& c) -> Json {
    // These values survive when the body is empty or the member is missing or null, so the reply
    // shows which members were really read.
    int64_t n = 5;
    std::string text = "default";
    readJSON(c.req, [&](JsonIn& in) {
      in.get("n", n);
      in.get("text", text);
    });
    return Json{{"n", n}, {"text", text}};
  });
  rt.add("POST", "/api/e/slow", Access::Public, [&p](Ctx&) -> Json {
    int now = ++p.inside;
    int prev = p.maxInside.load();
    // Raises the maximum without a lock. A failed exchange reloads prev with the current maximum,
    // and the loop ends once now is stored or is no longer larger.
    while (now > prev && !p.maxInside.compare_exchange_weak(prev, now)) {
    }
    {
      std::unique_lock lk(p.mu);
      // The time limit keeps a failed test from hanging the server. The predicate also covers a
      // handler that arrives after the release: it finds the flag set and does not wait for a
      // notification that has already gone by.
      p.cv.wait_for(lk, std::chrono::seconds(5), [&] { return p.release; });
    }
    --p.inside;
    return nullptr;
  });
  return rt;
}

TEST(Pipeline, RoutingPrefersLiteralsAndMatchesOneSegment) {
  Probe p;
  TestServer s(probeRoutes(p));
  EXPECT_EQ(s.get("/api/t/lookup").json, Json({{"lookup", true}}));
  EXPECT_EQ(s.get("/api/t/12").json, Json({{"id", 12}}));
  EXPECT_EQ(s.get("/api/t/abc").status, 400);
  // This route hands back the raw path parameters, so they are strings here, while /api/t/12 above
  // gives a number through pathID.
  EXPECT_EQ(s.get("/api/t/7/x/9").json, Json({{"id", "7"}, {"item", "9"}}));
  EXPECT_EQ(s.get("/api/t/7/8").status, 404);
  // An empty segment does not match {id}.
  EXPECT_EQ(s.get("/api/t//x/9").status, 404);
}

TEST(Pipeline, ErrorsMapToStatusAndMessage) {
  Probe p;
  TestServer s(probeRoutes(p));
  struct Case {
    const char* path;
    int status;
    std::string error;
  } cases[] = {
      {"/api/e/apierr", 409, "ناسازگار"},
      {"/api/e/norow", 404, "مورد یافت نشد"},
      {"/api/e/dberr", 500, "خطای سرور: no such table: no_such_table"},
      {"/api/e/panic", 500, "خطای داخلی: oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = s.get(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), c.error);
  }
  // A handler that returns null has nothing to report, and the wrapper sends a plain ok object in
  // its place.
  auto ok = s.get("/api/e/nothing");
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  // The server is still serving after a fault.
  EXPECT_EQ(s.get("/api/ping").status, 200);
}

TEST(Pipeline, BodyDecoding) {
  Probe p;
  TestServer s(probeRoutes(p));
  const std::string bad = kBadBody;
  // An empty or blank body counts as no members, unknown members are ignored and null keeps the
  // default. A number sent as text, a fraction for an integer, a second value after the first and
  // a top-level array or string are all refused.
  struct Case {
    std::string body;
    int status;
    Json want;  // reply when 200
  } cases[] = {
      {"", 200, {{"n", 5}, {"text", "default"}}},
      {"  \n ", 200, {{"n", 5}, {"text", "default"}}},
      {R"({"n": 7, "unknown": [1,2]})", 200, {{"n", 7}, {"text", "default"}}},
      {R"({"text": "<b>&</b>"})", 200, {{"n", 5}, {"text", "<b>&</b>"}}},
      {R"({"n": null})", 200, {{"n", 5}, {"text", "default"}}},
      {R"({"n": "7"})", 400, nullptr},
      {R"({"n": 7.5})", 400, nullptr},
      {R"({"n": 7)", 400, nullptr},
      {R"({"n": 7} {"n": 8})", 400, nullptr},
      {R"([1,2])", 400, nullptr},
      {R"("text")", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = s.request("POST", "/api/e/echo", c.body);
    EXPECT_EQ(r.status, c.status);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix;
    // the detail after it may vary.
    if (c.status == 200) EXPECT_EQ(r.json, c.want);
    else EXPECT_EQ(r.error().rfind(bad, 0), 0u) << r.error();
  }
  // <, > and & travel unescaped.
  auto r = s.request("POST", "/api/e/echo", R"({"text": "<b>&</b>"})");
  EXPECT_NE(r.body.find("<b>&</b>"), std::string::npos);
  // A body past the route's limit is refused whole, never cut and decoded.
  std::string big = "{\"text\": \"" + std::string(kDefaultBodyLimit, 'a') + "\"}";
  // The text alone is as long as the limit, so the key, quotes and braces around it push the body
  // over.
  EXPECT_EQ(s.request("POST", "/api/e/echo", big).status, 413);
}

TEST(Pipeline, WritesRunOneAtATimeWhileReadsGoOn) {
  Probe p;
  TestServer s(probeRoutes(p));
  // Either request may get the write lock first; the checks below hold for both orders.
  auto a = std::async(std::launch::async, [&] { return s.post("/api/e/slow").status; });
  auto b = std::async(std::launch::async, [&] { return s.post("/api/e/slow").status; });
  // Wait until one write is inside its handler.
  for (int i = 0; i < 500 && p.inside.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above lasts about 500 × 5 ms = 2.5 s at most, less than the 5 s a handler holds on,
  // so the first write is still inside here.
  ASSERT_EQ(p.inside.load(), 1);
  // A read is answered while the write is still held inside.
  EXPECT_EQ(s.get("/api/ping").status, 200);
  // Still 1: the second write is waiting outside its handler, not inside it.
  EXPECT_EQ(p.inside.load(), 1);
  {
    // The flag is set under the mutex so that it can't change between a handler's check of it and
    // its going to sleep, which would lose the wake-up.
    std::lock_guard lk(p.mu);
    p.release = true;
  }
  p.cv.notify_all();
  EXPECT_EQ(a.get(), 200);
  EXPECT_EQ(b.get(), 200);
  // Read after both replies are in, when no slow handler can raise it any more.
  EXPECT_EQ(p.maxInside.load(), 1);
}

// ---- client files ----

void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the data is on disk before the
  // server is asked for it. Binary mode keeps the byte counts exact.
  std::ofstream(p, std::ios::binary) << data;
}

// A path that names no file, such as /sessions/12, gets the start page so the client can route it
// itself; paths climbing out with .. end there too. Only the files under /assets/ get the one-year
// cache, while the start page must be checked again on each load.
TEST(ClientFiles, FolderRoot) {
  TempDir web;
  const std::string index = "<!doctype html><title>z</title>";
  const std::string js(1000, 'x');
  writeFile(web.path / "index.html", index);
  writeFile(web.path / "favicon.svg", "<svg/>");
  writeFile(web.path / "assets/index-abc123.js", js);
  Probe p;
  TestServer s(probeRoutes(p), web.path.string());

  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string type;
    std::string cache;
  } cases[] = {
      {"/", 200, index, "text/html; charset=utf-8", "no-cache"},
      {"/index.html", 200, index, "text/html; charset=utf-8", "no-cache"},
      {"/sessions/12", 200, index, "text/html; charset=utf-8", "no-cache"},
      {"/../../../etc/passwd", 200, index, "text/html; charset=utf-8", "no-cache"},
      {"/assets/../../index.html", 200, index, "text/html; charset=utf-8", "no-cache"},
      {"/assets/index-abc123.js", 200, js, "text/javascript; charset=utf-8", "public, max-age=31536000, immutable"},
      {"/favicon.svg", 200, "<svg/>", "image/svg+xml", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = s.get(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Cache-Control"), c.cache);
  }
  // Ranges and conditional requests on assets.
  auto part = s.get("/assets/index-abc123.js", {{"Range", "bytes=10-19"}});
  // Both ends of a range count, so 10-19 is 10 bytes out of 1000; a range starting at 2000 lies
  // past the end and gives 416.
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, std::string(10, 'x'));
  EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/1000");
  auto outside = s.get("/assets/index-abc123.js", {{"Range", "bytes=2000-"}});
  EXPECT_EQ(outside.status, 416);
  auto full = s.get("/assets/index-abc123.js");
  // Sending back the ETag of the full reply must save the body.
  auto again = s.get("/assets/index-abc123.js", {{"If-None-Match", full.header("ETag")}});
  EXPECT_EQ(again.status, 304);
  // A folder gets its slash, then a listing.
  auto dir = s.get("/assets");
  EXPECT_EQ(dir.status, 301);
  EXPECT_NE(s.get("/assets/").body.find("index-abc123.js"), std::string::npos);
  // An API path is never answered with a page.
  EXPECT_EQ(s.get("/api/whatever").status, 404);
}

// Without an index.html every page path tried here gets the same hint, with status 200.
TEST(ClientFiles, EmptyFolderSaysNotBuilt) {
  TempDir web;
  Probe p;
  TestServer s(probeRoutes(p), web.path.string());
  for (const char* path : {"/", "/index.html", "/floor"}) {
    SCOPED_TRACE(path);
    auto r = s.get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<h1 style=\"font-family:sans-serif\">Frontend not built. Run build.sh</h1>");
    EXPECT_EQ(r.body.size(), 72u);
  }
}

TEST(ClientFiles, BuiltInSet) {
  if (kWebFileCount == 0) GTEST_SKIP() << "client not built into this binary";
  TestServer s;
  auto page = s.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Cache-Control"), "no-cache");
  // The start page names its fingerprinted script; that script is served
  // with the one-year cache.
  auto at = page.body.find("/assets/index-");
  ASSERT_NE(at, std::string::npos);
  auto end = page.body.find(".js", at);
  // The 3 takes in ".js" itself: with at = 40 and end = 60 the name is 23 characters long.
  std::string script = page.body.substr(at, end + 3 - at);
  auto js = s.get(script);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(s.get("/favicon.svg").header("Content-Type"), "image/svg+xml");
}

}  // namespace
