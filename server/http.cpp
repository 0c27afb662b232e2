#include "http.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

// The HTTP library brings the platform's socket headers along.
#include <httplib.h>

#include "app.h"
#include "auth.h"
#include "ctx.h"
#include "db.h"
#include "platform.h"
#include "text.h"

// ---- request and reply ----

static int compareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool CaseLess::operator()(const std::string& a, const std::string& b) const { return compareNoCase(a, b) < 0; }

std::string Req::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool Req::hasHeader(const std::string& name) const { return headers.count(name) > 0; }

std::string Req::cookie(const std::string& name) const {
  auto range = headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view s = it->second;
    while (!s.empty()) {
      size_t semi = s.find(';');
      std::string_view part = s.substr(0, semi);
      size_t eq = part.find('=');
      if (eq != std::string_view::npos) {
        std::string k = trimSpace(part.substr(0, eq));
        std::string v = trimSpace(part.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (k == name) return v;
      }
      if (semi == std::string_view::npos) break;
      s.remove_prefix(semi + 1);
    }
  }
  return "";
}

std::optional<std::string> Req::queryParam(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

void Reply::setHeader(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers) {
    if (compareNoCase(k, name) == 0) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void writeJSON(Reply& w, int status, const Json& v) {
  w.status = status;
  w.contentType = "application/json; charset=utf-8";
  w.setHeader("Cache-Control", "no-store");
  w.body = dumpJson(v);
  w.body += '\n';
}

void writeErr(Reply& w, const apiErr& e) { writeJSON(w, e.Status, H({{"error", e.Msg}})); }

void writeErr(Reply& w, std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const apiErr& e) {
    writeErr(w, e);
  } catch (const NoRow&) {
    writeJSON(w, 404, H({{"error", "مورد یافت نشد"}}));
  } catch (const std::exception& e) {
    logLine(std::string("error: ") + e.what());
    writeJSON(w, 500, H({{"error", std::string("خطای سرور: ") + e.what()}}));
  } catch (...) {
    logLine("error: unknown error");
    writeJSON(w, 500, H({{"error", "خطای سرور: unknown error"}}));
  }
}

static constexpr size_t kMaxBody = 20u << 20;     // 20 MiB
static constexpr size_t kDrainLimit = 256u << 20;  // read and dropped beyond kMaxBody

std::optional<Json> readBody(const Req& r) {
  std::string_view body = r.body;
  if (body.size() > kMaxBody) body = body.substr(0, kMaxBody);
  if (trimSpace(body).empty()) return std::nullopt;
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at …" → "parse error at …"
    if (!msg.empty() && msg[0] == '[') {
      size_t close = msg.find("] ");
      if (close != std::string::npos) msg = msg.substr(close + 2);
    }
    throw badBody(msg);
  }
}

int64_t pathID(const Req& r, const std::string& name) {
  auto it = r.params.find(name);
  std::optional<int64_t> id;
  if (it != r.params.end()) id = parseInt64(it->second);
  if (!id || *id <= 0) throw badRequest("شناسه نامعتبر است");
  return *id;
}

int64_t qInt(const Req& r, const std::string& name, int64_t fallback) {
  auto v = r.queryParam(name);
  if (!v || v->empty()) return fallback;
  if (auto i = parseInt64(*v)) return *i;
  if (auto d = parseDouble(*v); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18) {
    return static_cast<int64_t>(std::trunc(*d));
  }
  return fallback;
}

const User* userOf(const Req& r) { return r.user ? &*r.user : nullptr; }
std::string userName(const Req& r) { return r.user ? r.user->Name : ""; }

// ---- process log ----

namespace {
std::mutex logMu;
FILE* logFile = nullptr;
}  // namespace

bool logToFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return false;
  std::lock_guard lk(logMu);
  if (logFile) std::fclose(logFile);
  logFile = f;
  return true;
}


void logLine(const std::string& msg) {
  time_t t = time(nullptr);
  struct tm tm = localTm(t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + msg + "\n";
  std::lock_guard lk(logMu);
  if (logFile) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), logFile);
    std::fflush(logFile);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

// ---- router ----

static std::vector<std::string> splitPath(const std::string& p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

static bool isWild(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

void Router::add(const std::string& method, const std::string& pattern, Access access, handlerFunc fn) {
  routes_.push_back(Route{method, splitPath(pattern), access, std::move(fn), nullptr});
}

void Router::addOwn(const std::string& method, const std::string& pattern, ownFunc fn) {
  routes_.push_back(Route{method, splitPath(pattern), Access::Public, nullptr, std::move(fn)});
}

std::optional<Router::Match> Router::match(const std::string& method, const std::string& path,
                                           std::map<std::string, std::string>& params) const {
  const std::string& m = method == "HEAD" ? std::string("GET") : method;
  auto segs = splitPath(path);
  const Route* best = nullptr;
  for (const auto& rt : routes_) {
    if (rt.method != m || rt.segs.size() != segs.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      ok = isWild(rt.segs[i]) ? !segs[i].empty() : rt.segs[i] == segs[i];
    }
    if (!ok) continue;
    if (best) {
      // The earlier literal wins: compare wildcard positions left to right.
      for (size_t i = 0; i < segs.size(); ++i) {
        bool a = isWild(rt.segs[i]), b = isWild(best->segs[i]);
        if (a != b) {
          if (!a) best = &rt;
          break;
        }
      }
    } else {
      best = &rt;
    }
  }
  if (!best) return std::nullopt;
  params.clear();
  for (size_t i = 0; i < segs.size(); ++i) {
    if (isWild(best->segs[i])) params[best->segs[i].substr(1, best->segs[i].size() - 2)] = segs[i];
  }
  Match out;
  out.access = best->access;
  if (best->own) out.own = &best->own;
  else out.fn = &best->fn;
  return out;
}

// ---- wrapper ----

static void panicReply(Reply& w, const Req& r, const std::string& what) {
  logLine("panic " + r.method + " " + r.path + ": " + what);
  writeJSON(w, 500, H({{"error", "خطای داخلی: " + what}}));
}

void runWrapped(App& app, const handlerFunc& fn, Access access, Req& r, Reply& w) {
  std::shared_lock readLock(app.mu);
  try {
    Ctx pre(app, r, *app.db, app.nowMs());
    if (access != Access::Public) {
      r.user = authenticate(pre);
      if (access == Access::Admin && r.user && r.user->Role != "admin") {
        throw forbidden("این کار فقط برای مدیر مجاز است");
      }
    }
    Json v;
    if (r.method == "GET" || r.method == "HEAD") {
      v = fn(pre);
      pre.runAfterCommit();
    } else {
      std::lock_guard writeLock(app.wmu);
      Tx t(*app.db);
      // The settings are read again inside the transaction: what the handler
      // decides on is what it commits against.
      Ctx c(app, r, t, pre.now);
      v = fn(c);
      t.commit();
      c.runAfterCommit();
    }
    if (v.is_null()) v = Json{{"ok", true}};
    writeJSON(w, 200, v);
  } catch (const apiErr&) {
    writeErr(w, std::current_exception());
  } catch (const NoRow&) {
    writeErr(w, std::current_exception());
  } catch (const std::runtime_error&) {
    // Failures the code reports (database, files): a server error.
    writeErr(w, std::current_exception());
  } catch (const std::exception& e) {
    // Anything else is a defect in a handler: keep serving, say so.
    panicReply(w, r, e.what());
  } catch (...) {
    panicReply(w, r, "unknown fault");
  }
}

// ---- guard ----

// "host:port" → host; "[v6]:port" → v6; anything without exactly one port
// separator is returned whole.
static std::string hostOnly(const std::string& hostport) {
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close != std::string::npos && close + 1 < hostport.size() && hostport[close + 1] == ':') {
      return hostport.substr(1, close - 1);
    }
    return hostport;
  }
  size_t c = hostport.find(':');
  if (c != std::string::npos && hostport.find(':', c + 1) == std::string::npos) return hostport.substr(0, c);
  return hostport;
}

static bool isIPLiteral(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// The host[:port] of an absolute URL; nullopt when it is not one.
static std::optional<std::string> urlHost(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  for (size_t i = 0; i < sep; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string auth = rest.substr(0, end);
  size_t at = auth.rfind('@');
  if (at != std::string::npos) auth = auth.substr(at + 1);
  return auth;
}

bool guardOK(const Req& r, Reply& w) {
  std::string host = r.header("Host");
  std::string h = hostOnly(host);
  size_t b = h.find_first_not_of("[]");
  size_t e = h.find_last_not_of("[]");
  h = b == std::string::npos ? "" : h.substr(b, e - b + 1);
  if (h != "localhost" && !isIPLiteral(h)) {
    writeJSON(w, 403, H({{"error", "دسترسی از این آدرس مجاز نیست"}}));
    return false;
  }
  if (r.header("Sec-Fetch-Site") == "cross-site") {
    writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
    return false;
  }
  std::string origin = r.header("Origin");
  if (!origin.empty() && origin != "null") {
    auto oh = urlHost(origin);
    if (!oh || *oh != host) {
      writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
      return false;
    }
  }
  return true;
}

// ---- server ----

struct HttpServer::Impl {
  httplib::Server svr;
  Handler handler;
  int lastSock = -1;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> serving{false};
};

static void fillReq(const httplib::Request& hr, Req& r) {
  r.method = hr.method;
  r.path = hr.path;
  for (const auto& [k, v] : hr.headers) r.headers.emplace(k, v);
  for (const auto& [k, v] : hr.params) r.query.emplace(k, v);
  r.remoteAddr = hr.remote_addr;
}

static void sendReply(const Reply& w, httplib::Response& res) {
  res.status = w.status;
  for (const auto& [k, v] : w.headers) res.set_header(k, v);
  if (!w.contentType.empty() || !w.body.empty()) {
    res.set_content(w.body, w.contentType.empty() ? "application/octet-stream" : w.contentType);
  }
}

HttpServer::HttpServer(Handler h) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(h);
  auto& s = impl_->svr;
  s.set_tcp_nodelay(true);
  // SO_REUSEADDR lets a restart bind over TIME_WAIT; SO_REUSEPORT (the
  // library's default) would let a second process share a busy port.
  s.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl_->lastSock = sock;
  });
  // Phones keep idle connections open: many workers, short keep-alive, so
  // an idle or slow client never holds up another's request.
  s.new_task_queue = [] { return new httplib::ThreadPool(48); };
  s.set_keep_alive_timeout(2);
  s.set_keep_alive_max_count(1000);
  s.set_read_timeout(20, 0);

  auto run = [this](const httplib::Request& hr, httplib::Response& res, const std::string& body) {
    Req r;
    fillReq(hr, r);
    r.body = body;
    // Range requests are answered by our own file serving; the library's
    // automatic range handling must not cut the reply a second time.
    const_cast<httplib::Request&>(hr).ranges.clear();
    Reply w;
    try {
      impl_->handler(r, w);
    } catch (const std::exception& e) {
      logLine(std::string("panic ") + r.method + " " + r.path + ": " + e.what());
      throw;
    }
    sendReply(w, res);
  };
  auto plain = [run](const httplib::Request& hr, httplib::Response& res) { run(hr, res, hr.body); };
  // Bodies are read by us: up to one byte past the JSON limit is kept (so an
  // oversized body fails to decode with the usual 400), the rest is drained
  // and dropped, and a body past kDrainLimit ends the connection.
  auto streamed = [run](const httplib::Request& hr, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    size_t seen = 0;
    reader([&](const char* data, size_t len) {
      seen += len;
      if (body.size() <= kMaxBody) body.append(data, std::min(len, kMaxBody + 1 - body.size()));
      return seen <= kDrainLimit;
    });
    run(hr, res, body);
  };
  s.Get(".*", plain);
  s.Options(".*", plain);
  s.Post(".*", streamed);
  s.Put(".*", streamed);
  s.Patch(".*", streamed);
  s.Delete(".*", streamed);
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::bind(const std::string& host, int port) {
  auto& s = impl_->svr;
  errno = 0;
  int got = port;
  bool ok;
  if (port == 0) {
    got = s.bind_to_any_port(host);
    ok = got > 0;
  } else {
    ok = s.bind_to_port(host, port);
  }
  if (!ok) {
    int err = errno ? errno : EADDRINUSE;
    return "listen tcp " + host + ":" + std::to_string(port) + ": bind: " + std::strerror(err);
  }
  // The library listens with a backlog of 5; a busy evening needs more.
  if (impl_->lastSock >= 0) ::listen(impl_->lastSock, 256);
  port_ = got;
  return "";
}

std::string HttpServer::serve() {
  if (impl_->stopRequested) return "";
  impl_->serving = true;
  bool ok = impl_->svr.listen_after_bind();
  impl_->serving = false;
  if (!ok && !impl_->stopRequested) return "listen failed";
  return "";
}

void HttpServer::waitUntilRunning() {
  while (!impl_->svr.is_running() && !impl_->stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void HttpServer::stop() {
  impl_->stopRequested = true;
  // stop() before the accept loop runs would be lost: wait for it briefly.
  for (int i = 0; i < 500 && impl_->serving && !impl_->svr.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (impl_->svr.is_running()) impl_->svr.stop();
}

std::optional<std::string> httpGetLocal(int port, const std::string& path, int timeoutMs) {
  httplib::Client cli("127.0.0.1", port);
  auto t = std::chrono::milliseconds(timeoutMs);
  cli.set_connection_timeout(t);
  cli.set_read_timeout(t);
  cli.set_write_timeout(t);
  auto res = cli.Get(path);
  if (!res || res->status != 200) return std::nullopt;
  return res->body;
}
