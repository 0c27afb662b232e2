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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "user.h"
#include "json.h"

struct App;
class Ctx;
class InFile;

// The head of one part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
};

// How the reading of a streamed body ended: Ok, all of it; TooLarge, past
// the route's limit; Broken, it did not arrive whole or is not well-formed;
// Stopped, a callback of the reader returned false.
enum class BodyRead { Ok, TooLarge, Broken, Stopped };

// The body of a route added with Router::addStream, which its handler reads
// itself, in pieces, instead of Req::body (left empty): a large upload never
// sits in memory. Valid during the handler call; one read per request. A
// body the handler leaves unread ends the connection after the reply.
struct BodyStream {
  // The bytes as they arrive.
  std::function<BodyRead(const std::function<bool(const char*, size_t)>& sink)> raw;
  // A multipart/form-data body: onPart for the head of each part, then
  // onData for that part's bytes. Any other type is Broken.
  std::function<BodyRead(const std::function<bool(const FormPart&)>& onPart,
                         const std::function<bool(const char*, size_t)>& onData)>
      form;
};

// A reply body sent from an open file: size bytes from offset. The handler
// opens the file, so a rename or deletion afterwards does not change what is
// sent, and no lock needs to be held while it goes out.
struct FileBody {
  std::shared_ptr<InFile> in;
  uint64_t offset = 0;
  uint64_t size = 0;
};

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
  // Set for streamed routes only (Router::addStream).
  BodyStream* stream = nullptr;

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
  // A body written after the head, part by part, instead of body: called
  // once with a writer that sends each part to the client as it comes
  // (chunked) and says false when the client is gone. Returning false cuts
  // the transfer short, so the client sees an incomplete reply rather than
  // a whole one. Whatever it captures lives until the reply is written.
  std::function<bool(const std::function<bool(std::string_view)>& write)> stream;
  // When set, the body comes from this file instead.
  std::shared_ptr<FileBody> file;

  void setHeader(const std::string& name, const std::string& value);
};

// JSON reply: status, JSON content type, no-store, body + line feed.
void writeJSON(Reply& w, int status, const Json& v);
// The same with the JSON already encoded.
void writeJSONText(Reply& w, int status, std::string text);
// Error reply for an exception in flight (call inside a catch block):
// apiErr → its status; NoRow → 404; DbError and anything else → 500.
void writeErr(Reply& w, std::exception_ptr e);
void writeErr(Reply& w, const apiErr& e);

// Parses the request body as JSON. The server has already refused a body
// over its route's limit (413) and one that did not arrive whole. An empty
// or blank body gives nullopt: the caller keeps its defaults. Malformed JSON,
// and JSON nested deeper than kMaxJsonDepth, throw badBody before anything
// recursive touches the value.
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
// A list's page size (qInt, held within 1..kListLimitMax: a negative LIMIT
// would be no limit at all) and its offset (qInt, at least 0).
inline constexpr int64_t kListLimitMax = 1000;
int64_t qLimit(const Req& r, int64_t fallback);
int64_t qOffset(const Req& r);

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
// A write in two steps: the first runs on a read snapshot without the write
// lock (checks that take long, such as a PIN's slow derivation) and returns
// the second, which runs in the write transaction like a wrapped handler.
// Whatever the second needs from the first, it captures.
//
//   rt.addStaged("POST", "/api/auth/login", Access::Public, [](Ctx& c) -> handlerFunc {
//     ... check on c.q (a snapshot) ...
//     return [found](Ctx& w) -> Json { ... write on w.q ... };
//   });
using stagedFunc = std::function<handlerFunc(Ctx&)>;
// An own handler writes the reply itself and does its own locking.
using ownFunc = std::function<void(App&, Req&, Reply&)>;

// The few reads that take seconds on a large file (a report over years, a
// CSV export): at most kHeavySlots of them run at once, so they never take
// every reader of the pool from the short requests. One waiting for its turn
// holds nothing (no lock, no connection); after kHeavyWait it is a 503.
inline constexpr int kHeavySlots = 2;
inline constexpr std::chrono::seconds kHeavyWait{60};

// Runs fn on a thread of lower scheduling priority (lowerThreadPriority)
// and waits for it; what fn throws is thrown here. Heavy reads and backups
// give way to the short requests when the processor is busy.
void runLowPriority(const std::function<void()>& fn);

class HeavyGate {
 public:
  // Waits at most kHeavyWait for a slot; false when none came free.
  bool enter();
  void leave();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

// Body limits: a request body longer than its route's limit is answered
// 413 before it is read, and nothing runs. Records and the login fit the
// default; a route that needs more says so on its row.
constexpr size_t kDefaultBodyLimit = 8u << 10;  // 8 KiB

class Router {
 public:
  void add(const std::string& method, const std::string& pattern, Access access, handlerFunc fn,
           size_t bodyLimit = kDefaultBodyLimit);
  // A read that takes seconds (HeavyGate).
  void addHeavy(const std::string& method, const std::string& pattern, Access access, handlerFunc fn);
  // A write route (not GET) whose handler runs in two steps (stagedFunc).
  void addStaged(const std::string& method, const std::string& pattern, Access access, stagedFunc fn,
                 size_t bodyLimit = kDefaultBodyLimit);
  void addOwn(const std::string& method, const std::string& pattern, ownFunc fn,
              size_t bodyLimit = kDefaultBodyLimit);
  // An own handler that reads its body through Req::stream, up to bodyLimit.
  void addStream(const std::string& method, const std::string& pattern, ownFunc fn, size_t bodyLimit);

  struct Match {
    const handlerFunc* fn = nullptr;
    const stagedFunc* staged = nullptr;
    const ownFunc* own = nullptr;
    Access access = Access::Login;
    HeavyGate* heavy = nullptr;  // set for a heavy route
  };
  // Finds the route for method and path and fills r.params. HEAD uses the
  // GET routes. A literal segment beats a wildcard at the same place.
  std::optional<Match> match(const std::string& method, const std::string& path,
                             std::map<std::string, std::string>& params) const;
  // The body limit of the route for method and path; kDefaultBodyLimit when
  // no route matches (such a request is answered without its body).
  size_t bodyLimit(const std::string& method, const std::string& path) const;
  // True for a streamed route.
  bool streams(const std::string& method, const std::string& path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segs;  // "{x}" is a wildcard
    Access access;
    handlerFunc fn;
    ownFunc own;
    size_t bodyLimit;
    bool stream = false;
    stagedFunc staged;
    bool heavy = false;
  };
  const Route* find(const std::string& method, const std::vector<std::string>& segs) const;
  std::vector<Route> routes_;
  std::shared_ptr<HeavyGate> heavy_ = std::make_shared<HeavyGate>();
};

// How long a request waits for its shared hold of App::mu (a restore's swap
// holds everybody back) before it is answered 503 kBusy, and the
// Retry-After every 503 carries, in seconds.
inline constexpr std::chrono::milliseconds kHoldWait{1500};
inline constexpr int kRetryAfterSec = 1;

// Runs a wrapped handler: the shared hold of mu, authentication, the
// administrator check, and for every method but GET the write lock and one
// transaction around the handler; then the reply, or the error mapping.
// A staged route's first step runs on a read snapshot before the write lock
// is taken. A request that waits longer than kHoldWait for its shared hold
// (a restore swapping the file) is answered 503 with Retry-After.
void runWrapped(App& app, const handlerFunc& fn, Access access, Req& r, Reply& w);
void runWrapped(App& app, const Router::Match& m, Req& r, Reply& w);

// Host / Sec-Fetch-Site / Origin checks for /api/ paths; false after writing
// the 403.
bool guardOK(const Req& r, Reply& w);
// Every write but a streamed upload carries JSON: Content-Type
// application/json, else 415 and false.
bool jsonTypeOK(const Req& r, Reply& w);

// ---- server ----

// The body limit of a request, asked with its method and path before any
// byte of the body is read.
using BodyLimitFunc = std::function<size_t(const std::string& method, const std::string& path)>;

// Whether a route reads its own body (Req::stream), asked like the limit.
using StreamsFunc = std::function<bool(const std::string& method, const std::string& path)>;

// What the server runs: the request handler, the body limits and the
// streamed routes.
struct Service {
  std::function<void(Req&, Reply&)> handle;
  BodyLimitFunc bodyLimit;
  StreamsFunc streamsBody;
  // Called as the server stops, before it waits for the requests being
  // served: ends the replies that would run on (event streams).
  std::function<void()> onStop;
  void operator()(Req& r, Reply& w) const { handle(r, w); }
};

// The HTTP server: TCP_NODELAY, SO_REUSEADDR without SO_REUSEPORT so that a
// port in use is really busy, and its own connection loop: a request head
// must arrive whole within a few seconds, a body over its limit is refused
// before it is read, a body that stops short never reaches the handler, and
// a keep-alive connection waits without spinning.
//
//   HttpServer s(routes(app));
//   if (auto err = s.bind("127.0.0.1", 7777); !err.empty()) ...
//   s.serve();            // until stop()
class HttpServer {
 public:
  using Handler = std::function<void(Req&, Reply&)>;
  // Every body gets kDefaultBodyLimit.
  explicit HttpServer(Handler h);
  explicit HttpServer(Service s);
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
