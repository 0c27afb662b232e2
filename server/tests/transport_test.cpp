// The HTTP server under a service of its own: each request's route is found
// once, from its head, and travels with the request to its handler together
// with the header lines the library is not shown.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <httplib.h>

#include "http.h"

namespace {

// A service whose route says how each path's body is read and notes what it
// found in the request; the handler answers with what reached it.
struct CountingService {
  std::atomic<int> routed{0};
  std::atomic<int> handled{0};

  Service make() {
    Service s;
    s.route = [this](Req& r) {
      ++routed;
      r.params["found"] = r.method + " " + r.path;
      return BodyPlan{256, r.path == "/stream"};
    };
    s.handle = [this](Req& r, Reply& w) {
      ++handled;
      Json out = H({{"found", r.params["found"]},
                    {"range", r.header("Range")},
                    {"type", r.header("Content-Type")},
                    {"body", r.body.size()}});
      if (r.stream) {
        std::string parts;
        size_t bytes = 0;
        BodyRead got = r.stream->form(
            [&](const FormPart& p) {
              parts += p.name + ";";
              return true;
            },
            [&](const char*, size_t n) {
              bytes += n;
              return true;
            });
        out["form"] = got == BodyRead::Ok ? parts + std::to_string(bytes) : "broken";
      }
      writeJSON(w, 200, out);
    };
    return s;
  }
};

struct ServedOnLoopback {
  HttpServer server;
  std::thread thread;
  explicit ServedOnLoopback(Service s) : server(std::move(s)) {
    if (auto err = server.bind("127.0.0.1", 0); !err.empty()) throw std::runtime_error(err);
    thread = std::thread([this] { server.serve(); });
    server.waitUntilRunning();
  }
  ~ServedOnLoopback() {
    server.stop();
    thread.join();
  }
};

TEST(Transport, EachRequestIsRoutedOnceAndCarriesWhatTheHeadSaid) {
  CountingService svc;
  ServedOnLoopback s(svc.make());
  httplib::Client cli("127.0.0.1", s.server.port());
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
       {}, 200, {{"found", "POST /stream"}, {"form", "file;3"}, {"body", 0}}},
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
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << k;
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
        std::string part(300, 'x');
        sink.write(part.data(), part.size());
        sink.done();
        return true;
      }, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->get_header_value("Connection"), "close");
  EXPECT_FALSE(res->has_header("Keep-Alive"));
  EXPECT_EQ(svc.routed.load(), 1);
  EXPECT_EQ(svc.handled.load(), 0);
}

}  // namespace
