// The HTTP/1.1 server: the accept loop, a worker per connection, and each
// connection's loop (one parse of each request head, head and body time
// limits, body limits before the body is read, chunked bodies and streamed
// forms, idle connections that give their worker up); and a small local
// client. Only transport.cpp knows the HTTP library, whose client it uses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "replies.h"

// How a request's body is read, decided once from its head: at most limit
// bytes, into Req::body, or by the handler itself through Req::stream.
struct BodyPlan {
  size_t limit = kDefaultBodyLimit;
  bool streamed = false;
};

// What the server runs. route is asked once per request, when its head has
// arrived and before any byte of the body is read, with the method and path
// of r set: it finds what serves the request, may keep that in r
// (Req::route, Req::params), and says how the body is read. handle then
// serves the whole request. Without route every body gets the default.
struct Service {
  std::function<BodyPlan(Req&)> route;
  std::function<void(Req&, Reply&)> handle;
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
