// The route table: each route's method, path pattern, access and handler,
// and the lookup of the route for a request.
//
//   Router rt;
//   rt.add("GET", "/api/things/{id}", Access::Login, getThing);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "replies.h"

struct App;
class Ctx;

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

// One row of the table. A request carries the row it matched (Req::route)
// from its head to its handler; rows live as long as their router.
struct Route {
  std::string method;
  std::vector<std::string> segs;  // "{x}" is a wildcard
  Access access = Access::Login;
  // Exactly one of the three is set.
  handlerFunc fn;
  stagedFunc staged;
  ownFunc own;
  size_t bodyLimit = kDefaultBodyLimit;
  bool stream = false;          // its handler reads the body (Req::stream)
  HeavyGate* heavy = nullptr;   // a heavy read: the table's gate
};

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

  // The route for method and path, or nullptr; fills params with the path
  // wildcards. HEAD uses the GET routes. A literal segment beats a wildcard
  // at the same place.
  const Route* match(const std::string& method, const std::string& path,
                     std::map<std::string, std::string>& params) const;

 private:
  std::vector<Route> routes_;
  std::shared_ptr<HeavyGate> heavy_ = std::make_shared<HeavyGate>();
};
