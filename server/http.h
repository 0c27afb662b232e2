// The request side of the program: the request and reply records handlers
// see, the JSON reply and error writers, the wrapper that takes the locks and
// authenticates, the router, and the HTTP server itself. Only http.cpp knows
// the HTTP library.
//
//   Json listThings(Ctx& c) {                    // a wrapped handler (ctx.h)
//     int64_t limit = qInt(c.req, "limit", 200);
//     return H({{"items", ...}});
//   }
//   Router rt; rt.add("GET", "/api/things/{id}", Access::Login, listThings);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "user.h"
#include "json.h"

struct App;
class Ctx;

// Header names compare case-insensitively.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct Req {
  std::string method;
  std::string path;  // without the query
  std::multimap<std::string, std::string, CaseLess> headers;
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string> params;  // path wildcards
  std::string body;
  std::string remoteAddr;
  // The logged-in user the wrapper attached; empty for anonymous callers.
  std::optional<User> user;

  std::string header(const std::string& name) const;  // first value or ""
  bool hasHeader(const std::string& name) const;
  std::string cookie(const std::string& name) const;  // first cookie of that name or ""
  std::optional<std::string> queryParam(const std::string& name) const;  // first value
};

struct Reply {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void setHeader(const std::string& name, const std::string& value);
};

// JSON reply: status, JSON content type, no-store, body + line feed.
void writeJSON(Reply& w, int status, const Json& v);
// Error reply for an exception in flight (call inside a catch block):
// apiErr → its status; NoRow → 404; DbError and anything else → 500.
void writeErr(Reply& w, std::exception_ptr e);
void writeErr(Reply& w, const apiErr& e);

// Parses the request body as JSON (at most 20 MiB are read). An empty or
// blank body gives nullopt: the caller keeps its defaults. Malformed JSON
// throws badBody.
std::optional<Json> readBody(const Req& r);
// readBody + an object check; calls fn(JsonIn&) with a strict reader when a
// body is present. The usual way to read a request record over defaults.
template <class F>
void readJSON(const Req& r, F fn) {
  auto j = readBody(r);
  if (!j) return;
  JsonIn in(*j, /*strict=*/true);
  if (!in.isObject()) {
    in.notObject();
    return;
  }
  fn(in);
}

// The path wildcard `name` as a positive integer; anything else is a 400.
int64_t pathID(const Req& r, const std::string& name);
int64_t qInt(const Req& r, const std::string& name, int64_t fallback);

// The user the wrapper attached, or nullptr.
const User* userOf(const Req& r);
// The name recorded on rows and log entries: the user's name or "".
std::string userName(const Req& r);

// Process log: "yyyy/mm/dd hh:mm:ss message" to stderr, or to stdout and the
// log file once logToFile() succeeded.
void logLine(const std::string& msg);
bool logToFile(const std::string& path);

// ---- routing ----

enum class Access { Login, Public, Admin };

// A wrapped handler: returns a JSON value, or null for {"ok": true}; throws
// apiErr for refusals. It runs inside the request's transaction when the
// method is not GET (see ctx.h).
using handlerFunc = std::function<Json(Ctx&)>;
// An own handler writes the reply itself and does its own locking.
using ownFunc = std::function<void(App&, Req&, Reply&)>;

class Router {
 public:
  void add(const std::string& method, const std::string& pattern, Access access, handlerFunc fn);
  void addOwn(const std::string& method, const std::string& pattern, ownFunc fn);

  struct Match {
    const handlerFunc* fn = nullptr;
    const ownFunc* own = nullptr;
    Access access = Access::Login;
  };
  // Finds the route for method and path and fills r.params. HEAD uses the
  // GET routes. A literal segment beats a wildcard at the same place.
  std::optional<Match> match(const std::string& method, const std::string& path,
                             std::map<std::string, std::string>& params) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segs;  // "{x}" is a wildcard
    Access access;
    handlerFunc fn;
    ownFunc own;
  };
  std::vector<Route> routes_;
};

// Runs a wrapped handler: the shared hold of mu, authentication, the
// administrator check, and for every method but GET the write lock and one
// transaction around the handler; then the reply, or the error mapping.
void runWrapped(App& app, const handlerFunc& fn, Access access, Req& r, Reply& w);

// Host / Sec-Fetch-Site / Origin checks for /api/ paths; false after writing
// the 403.
bool guardOK(const Req& r, Reply& w);

// ---- server ----

// The HTTP server: a worker pool, TCP_NODELAY, a short keep-alive, and
// SO_REUSEADDR without SO_REUSEPORT so that a port in use is really busy.
//
//   HttpServer s(handler);
//   if (auto err = s.bind("127.0.0.1", 7777); !err.empty()) ...
//   s.serve();            // until stop()
class HttpServer {
 public:
  using Handler = std::function<void(Req&, Reply&)>;
  explicit HttpServer(Handler h);
  ~HttpServer();
  // Binds host:port (port 0 picks a free one); returns "" or the error text.
  std::string bind(const std::string& host, int port);
  int port() const { return port_; }
  // Serves until stop(); returns "" after a stop, else the error text.
  std::string serve();
  // Stops accepting; requests being served finish. Safe from any thread,
  // also before serve() has started.
  void stop();
  void waitUntilRunning();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// One GET to http://127.0.0.1:port/path with a total time-out; the body of a
// 200 reply, or nullopt on any failure.
std::optional<std::string> httpGetLocal(int port, const std::string& path, int timeoutMs);
