// The HTTP server over the library: its own connection loop (head and body
// time limits, body limits before the body is read, idle connections that
// give their worker up), the adapter between the library's request and
// reply and Req/Reply, and a small local client. Only transport.cpp knows
// the HTTP library.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "replies.h"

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
