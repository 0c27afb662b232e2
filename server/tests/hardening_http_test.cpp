// Hostile and careless input at the HTTP layer: nesting depth, body limits,
// bodies that stop short, pipelined and length-less requests, parse errors
// that would echo the body, Range and Sec-Fetch-Site spellings.
#include <gtest/gtest.h>

#include <fstream>

#include "db.h"
#include "fixture.h"
#include "routes.h"

namespace {

// Compared as a prefix, because details of the parse error follow it; kTooLarge is compared as the
// whole message.
const char* const kBad = kBadBody;
const char* kTooLarge = "حجم داده ارسالی بیش از حد مجاز است";

// Asks the server's own database, so a test sees what was stored whatever the reply said.
int64_t categoriesNamed(TestServer& s, const std::string& name) {
  return s.app().db->queryInt("SELECT COUNT(*) FROM categories WHERE name=?", {name});
}

// Gives balanced arrays around inner: nested(2) is [[1]], two levels deep.
std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonDepth, ScanCountsOnlyBracketsOutsideStrings) {
  // The two escape cases differ by one backslash. In the first the text starts with a quote, a
  // backslash and a quote, so the string is still open and its 1000 brackets do not count. In the
  // second the backslash is itself escaped, the next quote closes the string, and the brackets
  // after it count.
  struct Case {
    const char* what;
    std::string text;
    bool tooDeep;
  } cases[] = {
      {"at the limit", nested(kMaxJsonDepth), false},
      {"one past", nested(kMaxJsonDepth + 1), true},
      {"objects count too", [] {
         std::string s;
         // The <= makes kMaxJsonDepth + 1 objects, one past the limit. They are never closed and
         // the last has no value; the scan judges depth, not whether the text is valid JSON.
         for (size_t i = 0; i <= kMaxJsonDepth; ++i) s += "{\"a\":";
         return s;
       }(), true},
      {"unbalanced, at the limit", std::string(kMaxJsonDepth, '['), false},
      {"brackets inside a string", "\"" + std::string(1000, '[') + "\"", false},
      {"an escaped quote keeps the string open", "\"\\\"" + std::string(1000, '[') + "\"", false},
      {"an escaped backslash ends the string", "\"\\\\\"" + std::string(kMaxJsonDepth + 1, '['), true},
      {"closers never go below zero", std::string(100, ']') + nested(kMaxJsonDepth), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jsonTooDeep(c.text), c.tooDeep);
  }
}

TEST(JsonDepth, TooDeepStoredTextIsACleanDecodeFailure) {
  std::string deep = nested(200000);
  // A discarded value is how the JSON library reports a failed parse without throwing.
  EXPECT_TRUE(parseJsonLenient(deep).is_discarded());
  bool called = false;
  // The callback is where a caller would fill its fields, so not calling it leaves the defaults in
  // place.
  readStoredJson(deep, [&](JsonIn&) { called = true; });
  EXPECT_FALSE(called);
  // The same shape at the limit parses, so the failure above is due to depth and not to the
  // arrays.
  EXPECT_FALSE(parseJsonLenient(nested(kMaxJsonDepth)).is_discarded());

  // A settings row stored too deep (by an older build) reads as its
  // defaults; the login check and every request go on.
  TestServer s;
  // Written straight into the table, since PUT /api/settings refuses a body this deep. The upsert
  // covers a security row that is already there.
  s.app().db->exec(
      "INSERT INTO settings(key,value) VALUES('security',?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
      {"{\"require_login\":true,\"x\":" + deep + "}"});
  auto r = s.get("/api/settings");
  ASSERT_EQ(r.status, 200);
  // x is the marker: finding it in the reply would mean that the stored row had been decoded.
  EXPECT_FALSE(r.json["security"].contains("x"));
  EXPECT_EQ(s.get("/api/users").status, 200);
  EXPECT_EQ(s.get("/api/bootstrap").status, 200);
}

TEST(JsonDepth, RequestBodiesPastTheLimitAreRefusedAndStoreNothing) {
  TestServer s;
  // {"general": {"x": …}} adds two levels around the arrays.
  struct Case {
    // Counts the arrays alone. kMaxJsonDepth - 2 of them plus the two objects is exactly the limit
    // and passes; one more array is one level too many.
    size_t arrays;
    int status;
  } cases[] = {{kMaxJsonDepth - 2, 200}, {kMaxJsonDepth - 1, 400}, {30000, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arrays);
    std::string body = "{\"general\":{\"x\":" + nested(c.arrays) + "}}";
    auto r = s.request("PUT", "/api/settings", body);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.status == 400) {
      EXPECT_EQ(r.error().rfind(kBad, 0), 0u) << r.error();
      // Means something only because the accepted first case, which did store x, was reset at the
      // end of its pass.
      EXPECT_FALSE(s.get("/api/settings").json["general"].contains("x"));
    }
    // Puts general back to an empty object, so that no x from this case is left for the next one
    // to find.
    s.request("PUT", "/api/settings", "{\"general\":{}}");
  }
}

TEST(BodyLimits, EachRouteRefusesBodiesPastItsLimitWith413) {
  TestServer s;
  // A valid JSON object of exactly n bytes.
  auto sized = [](const std::string& key, size_t n) {
    // With the key "name" the head is 9 bytes and the tail 2, so n = 65536 is filled with 65525
    // letters. n must be at least head plus tail, or the unsigned subtraction wraps.
    std::string head = "{\"" + key + "\":\"", tail = "\"}";
    return head + std::string(n - head.size() - tail.size(), 'a') + tail;
  };
  struct Case {
    const char* method;
    const char* path;
    size_t limit;
  } cases[] = {
      {"POST", "/api/auth/login", kDefaultBodyLimit},
      {"POST", "/api/categories", kDefaultBodyLimit},
      {"PUT", "/api/users/1", kDefaultBodyLimit},
      {"POST", "/api/tariffs", 64u << 10},
      {"PUT", "/api/settings", 256u << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // One byte past the limit here and exactly the limit below, so an off-by-one in either
    // direction shows.
    auto over = s.request(c.method, c.path, sized("name", c.limit + 1));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.error(), kTooLarge);
    // A body at the limit may still be refused for its content, such as a name thousands of
    // letters long, so the test asks just that size is not the reason.
    auto at = s.request(c.method, c.path, sized("name", c.limit));
    EXPECT_NE(at.status, 413);
    // A failed exchange without a real HTTP status would also pass the check above.
    EXPECT_GT(at.status, 0);
  }
  // Refused settings leave the stored ones alone.
  auto before = s.get("/api/settings").body;
  // 300 KiB is 307200 bytes, past the 262144 that the settings route takes. The snapshot is taken
  // after the loop, whose settings body at the limit may have been accepted.
  EXPECT_EQ(s.request("PUT", "/api/settings", "{\"print\":" + sized("footer", 300u << 10) + "}").status, 413);
  EXPECT_EQ(s.get("/api/settings").body, before);
}

TEST(BodyLimits, RawBodiesPastTheLimitOrShortOfTheirLengthStoreNothing) {
  TestServer s;
  // Stops before the blank line that ends the headers, so each case can add its own framing
  // headers.
  const std::string post = "POST /api/categories HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  auto chunk = [](const std::string& data) {
    char size[32];
    // Chunk sizes are hexadecimal: the 14 bytes of {"name":"cut"} are announced as e. Empty data
    // would produce the closing zero-size chunk, so it must not be passed for an ordinary one.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  };
  // name is the category that would exist if the body were accepted. The cut-off bodies hold
  // complete JSON, 16 bytes under a declared length of 100 for "short", so a server that parsed
  // whatever had arrived would store them.
  struct Case {
    const char* what;
    std::string request;
    bool closeWrite;
    std::string name;
    std::string statusLine;  // "" when no reply is required
  } cases[] = {
      // Answered from the headers alone: the client never sends the 21 MiB.
      {"declared length past the limit", post + "Content-Length: 22020096\r\n\r\n{\"name\":\"huge\"}", false, "huge",
       "HTTP/1.1 413"},
      {"the same with Expect: 100-continue",
       post + "Expect: 100-continue\r\nContent-Length: 22020096\r\n\r\n", false, "huge", "HTTP/1.1 413"},
      {"chunks adding up past the limit",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunk("{\"name\":\"chunks\",\"icon\":\"" + std::string(20000, ' ')) +
           chunk("\"}") + "0\r\n\r\n",
       false, "chunks", "HTTP/1.1 413"},
      {"body shorter than its length", post + "Content-Length: 100\r\n\r\n{\"name\":\"short\"}", true, "short", ""},
      {"chunked body without its last chunk",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunk("{\"name\":\"cut\"}"), true, "cut", ""},
      {"an unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n{\"name\":\"gz\"}", false, "gz",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply = rawExchange(s.port(), c.request, c.closeWrite);
    // rfind with position 0 tests the start of the reply alone.
    if (!c.statusLine.empty()) {
      EXPECT_EQ(reply.rfind(c.statusLine, 0), 0u) << reply.substr(0, 200);
    }
    // Covers the cases without a status line too: closing without a word or answering with an
    // error are both accepted, success is not.
    EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << reply.substr(0, 200);
    EXPECT_EQ(categoriesNamed(s, c.name), 0);
  }
  // The same framing, complete, is stored: the refusals above are about
  // the framing only.
  std::string whole = rawExchange(s.port(), post + "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                                chunk("{\"name\":") + chunk("\"whole\"}") + "0\r\n\r\n");
  // The JSON is split in the middle of the object, so a 200 also shows that chunks are joined
  // before parsing.
  EXPECT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u) << whole.substr(0, 200);
  EXPECT_EQ(categoriesNamed(s, "whole"), 1);
}

TEST(ConnectionLoop, PipelinedAndLengthlessRequestsAreAnsweredInOrder) {
  TestServer s;
  const std::string host = "Host: 127.0.0.1\r\n";
  // A body followed at once by the next request on the same connection.
  std::string body = "{\"name\":\"piped\"}";
  // Both requests go out in one piece. Only the second asks to close, so the connection must
  // outlive the first answer and ends after the second.
  std::string reply = rawExchange(s.port(), "POST /api/categories HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" +
                                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                                                "GET /api/ping HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  size_t first = reply.find("HTTP/1.1 200");
  ASSERT_EQ(first, 0u) << reply;
  EXPECT_NE(reply.find("\"piped\""), std::string::npos);
  // Searching from first + 1 skips the first status line; the ping body is then looked for after
  // the second, which fixes the order of the answers.
  size_t second = reply.find("HTTP/1.1 200", first + 1);
  ASSERT_NE(second, std::string::npos) << reply;
  EXPECT_NE(reply.find("\"app\":\"zarvo\"", second), std::string::npos);

  // A POST with neither a length nor chunks has an empty body; it is
  // answered, not left waiting for a body until the client gives up.
  reply = rawExchange(s.port(), "POST /api/categories HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" + "Connection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
  // This is the handler's own message asking for the category name, so the empty body got past
  // parsing and failed as a missing name.
  EXPECT_NE(reply.find("نام دسته را وارد کنید"), std::string::npos);
}

TEST(BadBodies, ParseErrorsQuoteOnlyAShortPrefix) {
  TestServer s;
  // Long enough to show an unshortened echo, yet under the route's body limit, past which the
  // answer would be 413 and no parse would happen.
  const std::string longToken(7000, 'a');
  // Each prefix stops the parser in a different place: inside an open string, after a number,
  // within a literal that starts like true, and at an array's first value.
  const char* bodies[] = {"{\"name\": \"", "{\"name\": 1", "{\"name\": t", "["};
  for (const char* b : bodies) {
    SCOPED_TRACE(b);
    auto r = s.request("POST", "/api/categories", b + longToken);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error().rfind(kBad, 0), 0u) << r.error().substr(0, 200);
    // The bound covers the whole message, while each body is over 7000 bytes.
    EXPECT_LT(r.error().size(), 300u) << r.error().substr(0, 400);
  }
  // A short token is still quoted whole.
  auto r = s.request("POST", "/api/categories", "{\"name\": nope}");
  // The parser takes the n as the start of null and fails on the o, so its quote ends at "no" and
  // not at "nope".
  EXPECT_NE(r.error().find("last read: '\"name\": no'"), std::string::npos) << r.error();
}

TEST(Guard, SecFetchSiteComparesInAnyCase) {
  TestServer s;
  // Of these values cross-site alone is refused, in whatever case it is written. Ping is a plain
  // GET, so the check covers reads as well as writes.
  struct Case {
    const char* value;
    int status;
  } cases[] = {{"cross-site", 403}, {"Cross-Site", 403}, {"CROSS-SITE", 403},
               {"same-origin", 200}, {"same-site", 200}, {"none", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(s.get("/api/ping", {{"Sec-Fetch-Site", c.value}}).status, c.status);
  }
}

TEST(ClientFiles, InvalidRangeHeadersAreIgnored) {
  TempDir web;
  {
    // The unnamed streams are closed at the end of each statement, so both files are complete
    // before the server starts.
    std::ofstream(web.path / "index.html") << "<!doctype html>";
    std::ofstream(web.path / "a.txt") << "hello world";
  }
  TestServer s(apiRoutes(), web.path.string());
  // The file has 11 bytes. 0-4 is "hello" and -5 means the last five, "world". 100- is well formed
  // but starts past the end, hence 416. A range that is malformed, ends before it starts, uses
  // another unit or lists several parts gets the whole file with 200.
  struct Case {
    const char* range;
    int status;
    std::string body;
  } cases[] = {
      {"bytes=abc", 200, "hello world"},
      {"bytes=5-2", 200, "hello world"},
      {"items=0-3", 200, "hello world"},
      {"bytes=-", 200, "hello world"},
      {"bytes=0-1,3-4", 200, "hello world"},
      {"bytes=0-4", 206, "hello"},
      {"bytes=-5", 206, "world"},
      {"bytes=100-", 416, "invalid range: failed to overlap\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = s.get("/a.txt", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
