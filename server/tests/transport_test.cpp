// The HTTP server under a service of its own: each request's head is read
// once, its route found once and carried to its handler; heads, bodies and
// forms that are not well-formed never reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <httplib.h>

#include "fixture.h"
#include "http.h"

namespace {

// A service whose route says how each path's body is read and notes what it
// found in the request; the handler answers with what reached it.
struct CountingService {
  // Atomic because the service runs on the server's side, begun on another thread, while the test
  // thread reads the counts.
  std::atomic<int> routed{0};
  std::atomic<int> handled{0};

  // Both lambdas capture this, so the CountingService must outlive the server that holds them. The
  // tests declare svc before ServedOnLoopback, which destroys the server first.
  Service make() {
    Service s;
    s.route = [this](Req& r) {
      ++routed;
      // Written while routing and read back in the handler: the note arrives only if the same Req,
      // with its params, is carried from one to the other.
      r.params["found"] = r.method + " " + r.path;
      // The limit is 256 bytes: the 250-byte JSON body below fits, the 300-byte one is refused
      // with 413. The second field is true for /stream alone, whose handler then reads the form
      // itself.
      return BodyPlan{256, r.path == "/stream"};
    };
    s.handle = [this](Req& r, Reply& w) {
      ++handled;
      std::string query;
      // The pairs are joined in the order r.query yields them. The test of raw heads expects them
      // sorted by key, so the empty key comes first although it was sent last.
      for (const auto& [k, v] : r.query) query += k + "=" + v + ";";
      Json out = H({{"found", r.params["found"]},
                    {"range", r.header("Range")},
                    {"type", r.header("Content-Type")},
                    {"query", query},
                    {"body", r.body.size()}});
      // On a plain route there is no stream, and the body has already been read into r.body. On
      // /stream, r.body stays empty and the form is pulled from here.
      if (r.stream) {
        std::string parts, data;
        BodyRead got = r.stream->form(
            [&](const FormPart& p) {
              parts += p.name + ";";
              if (!p.filename.empty()) parts += "(" + p.filename + ")";
              // A bar marks where a part's data begins, so the joined data still shows which bytes
              // belong to which part. None of the test forms contains a bar of its own.
              data += "|";
              return true;
            },
            [&](const char* d, size_t n) {
              data.append(d, n);
              return true;
            });
        // The bars are taken off the size again, so the number counts the bytes of the parts
        // alone: "|abc" gives 3, reported as "file;(x)3".
        out["form"] = got == BodyRead::Ok ? parts + std::to_string(data.size() - std::count(data.begin(), data.end(), '|')) : "broken";
        out["data"] = data;
      }
      writeJSON(w, 200, out);
    };
    return s;
  }
};

// Runs a service on a free port for as long as the object lives. The thread uses the server
// member, so it must have ended before that member is destroyed.
struct ServedOnLoopback {
  HttpServer server;
  std::thread thread;
  explicit ServedOnLoopback(Service s) : server(std::move(s)) {
    // Port 0 lets the system pick a free port, which the tests read back with port(). A failed
    // bind throws before the thread exists, so there is nothing to join.
    if (auto err = server.bind("127.0.0.1", 0); !err.empty()) throw std::runtime_error(err);
    thread = std::thread([this] { server.serve(); });
    server.waitUntilRunning();
  }
  ~ServedOnLoopback() {
    // stop() has to come before join(), which waits for serve() to return. A thread left unjoined
    // would end the process when it is destroyed.
    server.stop();
    thread.join();
  }
};

TEST(Transport, EachRequestIsRoutedOnceAndCarriesWhatTheHeadSaid) {
  CountingService svc;
  ServedOnLoopback s(svc.make());
  httplib::Client cli("127.0.0.1", s.server.port());
  // With the connection kept open, bytes left over from one request would be taken as the start of
  // the next, so the cases also check that bodies are consumed exactly.
  cli.set_keep_alive(true);
  const std::string form = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\nabc\r\n--b--\r\n";
  struct Case {
    std::string name, method, path, type, body;
    httplib::Headers headers;
    int status;
    Json want;  // fields of the reply
  } cases[] = {
      {"a GET keeps its Range", "GET", "/a", "", "", {{"Range", "bytes=oops"}}, 200,
       {{"found", "GET /a"}, {"range", "bytes=oops"}, {"body", 0}}},
      {"a JSON body within the limit", "POST", "/a", "application/json", std::string(250, ' '), {}, 200,
       {{"found", "POST /a"}, {"type", "application/json"}, {"body", 250}}},
      {"a form body on a plain route is read as bytes", "PUT", "/a", "multipart/form-data; boundary=b", form, {},
       200, {{"found", "PUT /a"}, {"type", "multipart/form-data; boundary=b"}, {"body", form.size()}}},
      {"a form on a streamed route is read as a form", "POST", "/stream", "multipart/form-data; boundary=b", form,
       {}, 200, {{"found", "POST /stream"}, {"form", "file;(x)3"}, {"body", 0}}},
      {"a path is decoded once", "DELETE", "/%61b", "", "", {}, 200, {{"found", "DELETE /ab"}}},
  };
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    req.body = c.body;
    if (!c.type.empty()) req.set_header("Content-Type", c.type);
    auto res = cli.send(req);
    ++requests;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    Json got = Json::parse(res->body);
    // Fields not named in want are not compared. "found" holds the path as the route saw it: %61
    // is "a", so "/%61b" must be reported as "DELETE /ab".
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << k;
    // One service answers the whole table, so the counts are running totals: after the third case
    // both must be 3.
    EXPECT_EQ(svc.routed.load(), requests);
    EXPECT_EQ(svc.handled.load(), requests);
  }
}

TEST(Transport, ABodyLeftUnreadEndsTheConnectionAndTheReplySaysSo) {
  CountingService svc;
  ServedOnLoopback s(svc.make());
  httplib::Client cli("127.0.0.1", s.server.port());
  cli.set_keep_alive(true);
  // Chunked, so that the length is known only as the body arrives: past the
  // route's limit it is refused after its head was routed.
  auto res = cli.Post("/a", [](size_t, httplib::DataSink& sink) {
        // 300 bytes against the route's limit of 256.
        std::string part(300, 'x');
        sink.write(part.data(), part.size());
        sink.done();
        return true;
      }, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // The rest of the refused body may still be on its way, and on a reused connection it would be
  // read as a new request.
  EXPECT_EQ(res->get_header_value("Connection"), "close");
  EXPECT_FALSE(res->has_header("Keep-Alive"));
  // Routed but not handled: the refusal falls between the two steps.
  EXPECT_EQ(svc.routed.load(), 1);
  EXPECT_EQ(svc.handled.load(), 0);
}

// The reply's JSON body (after its head), or null.
Json replyJson(const std::string& reply) {
  // The search runs from the end because a reply may hold two heads, a 100 Continue before the
  // 200. The JSON cannot mislead it, since line breaks inside JSON strings are escaped.
  size_t at = reply.rfind("\r\n\r\n");
  return at == std::string::npos ? Json() : Json::parse(reply.substr(at + 4), nullptr, false);
}

TEST(Transport, RawHeadsAreParsedStrictlyAndOnce) {
  CountingService svc;
  ServedOnLoopback s(svc.make());
  // The HTTP/1.0 case, the two bad header lines and the two conflicts of length go without these
  // headers, so there the server must decide to close by itself.
  const std::string close = "Host: h\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string start;  // how the reply begins
    // In the query case "z" without "=" gets an empty value and "=w" an empty name. In the chunk
    // case the extension and the trailer are dropped, leaving "abc" and "de", 5 bytes.
    Json want;          // fields of its JSON body; null: the handler never ran
  } cases[] = {
      {"a query, plus- and percent-decoded", "GET /a?x=1+2&y=%C3%A9&z&=w HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 200 OK",
       {{"query", "=w;x=1 2;y=\u00e9;z=;"}}},
      {"HTTP/1.0 closes after its reply", "GET /a HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", {{"found", "GET /a"}}},
      {"empty lines before the request line", "\r\n\r\nGET /b HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 200 OK",
       {{"found", "GET /b"}}},
      {"Expect: 100-continue is answered before the body",
       "POST /a HTTP/1.1\r\n" + close + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", {{"body", 2}}},
      {"chunks with an extension and a trailer",
       "POST /a HTTP/1.1\r\n" + close + "Transfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n",
       "HTTP/1.1 200 OK", {{"body", 5}}},
      {"no version", "GET /a\r\n" + close + "\r\n", "HTTP/1.1 400", nullptr},
      {"another version", "GET /a HTTP/2.0\r\n" + close + "\r\n", "HTTP/1.1 400", nullptr},
      {"a target that is not a path", "GET a HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 400", nullptr},
      {"a header line without a colon", "GET /a HTTP/1.1\r\nHost h\r\n\r\n", "HTTP/1.1 400", nullptr},
      {"a header name with a space", "GET /a HTTP/1.1\r\nHost : h\r\n\r\n", "HTTP/1.1 400", nullptr},
      {"a length beside chunks", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400", nullptr},
      {"two different lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400",
       nullptr},
      {"a chunk size that is not hex", "POST /a HTTP/1.1\r\n" + close + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 400", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int before = svc.handled;
    std::string reply = rawExchange(s.server.port(), c.request);
    // rfind from position 0 tests for a prefix. For Expect, the prefix spans both heads, so the
    // 100 must come first.
    EXPECT_EQ(reply.rfind(c.start, 0), 0u) << reply.substr(0, 300);
    // Each of these ends its connection, and says so.
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply.substr(0, 300);
    if (c.want.is_null()) {
      // Only handled is compared: the bad chunk size follows a well-formed head, which may already
      // have been routed.
      EXPECT_EQ(svc.handled.load(), before);
      continue;
    }
    EXPECT_EQ(svc.handled.load(), before + 1);
    Json got = replyJson(reply);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << k;
  }
  // HEAD: the head a GET would have, with its length, and no body.
  std::string head = rawExchange(s.server.port(), "HEAD /a HTTP/1.1\r\n" + close + "\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: "), std::string::npos) << head;
  // The blank line that ends the head must be the last thing sent, even though Content-Length
  // announces a body.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;
}

TEST(Transport, FormsAreReadWhereverThePiecesBreak) {
  CountingService svc;
  ServedOnLoopback s(svc.make());
  // The boundary holds a space and is therefore quoted; the delimiter in the body is "--b b".
  const std::string head = "POST /stream HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=\"b b\"\r\n";
  // A preamble, two parts, and data that nearly holds the delimiter.
  const std::string form = "preamble\r\n--b b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--b a\r\n--b b\r\n"
                           "Content-Disposition: form-data; name=\"file\"; filename=\"z.db\"\r\nContent-Type: application/x-sqlite3\r\n\r\n"
                           "\r\n--b\r\n--b b--\r\nepilogue";
  // Split inside a part head, inside the data, and inside the delimiters.
  for (size_t cut : {size_t{5}, size_t{14}, size_t{40}, size_t{62}, size_t{70}, form.size() - 18, form.size() - 12}) {
    SCOPED_TRACE(cut);
    std::string lengthLine = "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n";
    std::string reply = rawExchange(s.server.port(), {head + lengthLine + form.substr(0, cut), form.substr(cut)}, false, 30);
    Json got = replyJson(reply);
    // 14 is 9 bytes of "hi", a line break and "--b a", plus 5 bytes of a line break and "--b". The
    // line break right before a real delimiter belongs to the delimiter and is not counted.
    EXPECT_EQ(got["form"], "note;file;(z.db)14") << reply;
    EXPECT_EQ(got["data"], "|hi\r\n--b a|\r\n--b") << reply;
  }
  // These bodies are sent with their true length, so the request itself is well-formed. The
  // handler runs, and it is form() that reports the fault.
  struct Bad {
    const char* what;
    std::string body;
  } bad[] = {
      {"no closing delimiter", "--b b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nabc"},
      {"a part without its disposition", "--b b\r\nContent-Type: text/plain\r\n\r\nabc\r\n--b b--\r\n"},
      {"no delimiter at all", "garbage"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    std::string reply = rawExchange(s.server.port(), head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    EXPECT_EQ(replyJson(reply)["form"], "broken") << reply;
  }
}

}  // namespace
