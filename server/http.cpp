#include "http.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

// The HTTP library brings the platform's socket headers along; the calls
// whose spelling differs are in the platform module.
#include <httplib.h>

#include "app.h"
#include "auth.h"
#include "ctx.h"
#include "db.h"
#include "idempotency.h"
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

void writeJSONText(Reply& w, int status, std::string text) {
  w.status = status;
  w.contentType = "application/json; charset=utf-8";
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(text);
  w.body += '\n';
}

void writeJSON(Reply& w, int status, const Json& v) { writeJSONText(w, status, dumpJson(v)); }

void writeErr(Reply& w, const apiErr& e) {
  if (e.DetailKey.empty()) return writeJSON(w, e.Status, H({{"error", e.Msg}}));
  writeJSON(w, e.Status, H({{"error", e.Msg}, {e.DetailKey, Json::parse(e.DetailJson)}}));
}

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

// The decoder's message names the last token it read, which may be most of
// the body: the quoted part is cut to a short prefix.
static std::string shortParseError(std::string msg) {
  constexpr size_t kQuoteMax = 32;
  size_t open = msg.find("last read: '");
  if (open != std::string::npos) {
    open += 12;
    size_t close = msg.find("'; expected ", open);
    if (close == std::string::npos) close = msg.rfind('\'');
    if (close == std::string::npos || close < open) close = msg.size();
    if (close - open > kQuoteMax) {
      size_t cut = open + kQuoteMax;
      // Never split a UTF-8 sequence.
      while (cut > open && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
      msg = msg.substr(0, cut) + "…" + msg.substr(close);
    }
  }
  constexpr size_t kMsgMax = 200;
  if (msg.size() > kMsgMax) {
    size_t cut = kMsgMax;
    while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
    msg = msg.substr(0, cut) + "…";
  }
  return msg;
}

std::optional<Json> readBody(const Req& r) {
  std::string_view body = r.body;
  if (trimSpace(body).empty()) return std::nullopt;
  if (jsonTooDeep(body)) {
    throw badBody("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    return parseRequestJson(body);
  } catch (const DuplicateKey& e) {
    throw badBody("duplicate key \"" + shortParseError(e.what()) + "\"");
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at …" → "parse error at …"
    if (!msg.empty() && msg[0] == '[') {
      size_t close = msg.find("] ");
      if (close != std::string::npos) msg = msg.substr(close + 2);
    }
    throw badBody(shortParseError(msg));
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

int64_t qLimit(const Req& r, int64_t fallback) {
  return std::clamp<int64_t>(qInt(r, "limit", fallback), 1, kListLimitMax);
}
int64_t qOffset(const Req& r) { return std::max<int64_t>(qInt(r, "offset", 0), 0); }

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

void Router::add(const std::string& method, const std::string& pattern, Access access, handlerFunc fn,
                 size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), access, std::move(fn), nullptr, bodyLimit, false, nullptr});
}

void Router::addOwn(const std::string& method, const std::string& pattern, ownFunc fn, size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), Access::Public, nullptr, std::move(fn), bodyLimit, false, nullptr});
}

void Router::addStream(const std::string& method, const std::string& pattern, ownFunc fn, size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), Access::Public, nullptr, std::move(fn), bodyLimit, true, nullptr});
}

void Router::addHeavy(const std::string& method, const std::string& pattern, Access access, handlerFunc fn) {
  add(method, pattern, access, std::move(fn));
  routes_.back().heavy = true;
}

namespace {

// Threads of lower priority, started when none is idle, kept for the next
// task.
class LowPriorityThreads {
 public:
  void run(const std::function<void()>& fn) {
    // The task owns its state: the caller may go as soon as it is ready.
    auto task = std::make_shared<std::packaged_task<void()>>([&fn] { fn(); });
    auto f = task->get_future();
    {
      std::lock_guard lk(mu_);
      tasks_.push_back([task] { (*task)(); });
      if (static_cast<size_t>(idle_) < tasks_.size()) {
        std::thread([this] { loop(); }).detach();
      } else {
        cv_.notify_one();
      }
    }
    f.get();
  }

 private:
  void loop() {
    lowerThreadPriority();
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [&] { return !tasks_.empty(); });
      --idle_;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      task();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int idle_ = 0;
};

}  // namespace

void runLowPriority(const std::function<void()>& fn) {
  // Process-wide and never destroyed: its threads outlive any one server.
  static auto* threads = new LowPriorityThreads;
  threads->run(fn);
}

bool HeavyGate::enter() {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, kHeavyWait, [&] { return running_ < kHeavySlots; })) return false;
  ++running_;
  return true;
}

void HeavyGate::leave() {
  {
    std::lock_guard lk(mu_);
    --running_;
  }
  cv_.notify_one();
}

void Router::addStaged(const std::string& method, const std::string& pattern, Access access, stagedFunc fn,
                       size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), access, nullptr, nullptr, bodyLimit, false, std::move(fn)});
}

const Router::Route* Router::find(const std::string& method, const std::vector<std::string>& segs) const {
  const std::string& m = method == "HEAD" ? std::string("GET") : method;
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
  return best;
}

std::optional<Router::Match> Router::match(const std::string& method, const std::string& path,
                                           std::map<std::string, std::string>& params) const {
  auto segs = splitPath(path);
  const Route* best = find(method, segs);
  if (!best) return std::nullopt;
  params.clear();
  for (size_t i = 0; i < segs.size(); ++i) {
    if (isWild(best->segs[i])) params[best->segs[i].substr(1, best->segs[i].size() - 2)] = segs[i];
  }
  Match out;
  out.access = best->access;
  if (best->heavy) out.heavy = heavy_.get();
  if (best->own) out.own = &best->own;
  else if (best->staged) out.staged = &best->staged;
  else out.fn = &best->fn;
  return out;
}

size_t Router::bodyLimit(const std::string& method, const std::string& path) const {
  const Route* rt = find(method, splitPath(path));
  return rt ? rt->bodyLimit : kDefaultBodyLimit;
}

bool Router::streams(const std::string& method, const std::string& path) const {
  const Route* rt = find(method, splitPath(path));
  return rt && rt->stream;
}

// ---- wrapper ----

static void panicReply(Reply& w, const Req& r, const std::string& what) {
  logLine("panic " + r.method + " " + r.path + ": " + what);
  writeJSON(w, 500, H({{"error", "خطای داخلی: " + what}}));
}

namespace {

void runRequest(App& app, const handlerFunc* fn, const stagedFunc* staged, Access access, HeavyGate* heavy, Req& r,
                Reply& w) {
  // Set by a handler (Ctx::replyLate): the reply waits this long once every
  // lock of the request is given back, whatever it says.
  std::chrono::milliseconds late{0};
  try {
    Json v;
    std::optional<std::string> text;
    bool file = false;
    {
      // A heavy read waits for its turn before it holds anything.
      struct Turn {
        HeavyGate* gate = nullptr;
        ~Turn() {
          if (gate) gate->leave();
        }
      } turn;
      if (heavy) {
        if (!heavy->enter()) throw apiErr(503, DB::kBusy);
        turn.gate = heavy;
      }
      std::shared_lock readLock(app.mu, std::defer_lock);
      // A swap of the database file holds everybody back; a request that
      // cannot get in soon is told to come again rather than left hanging.
      if (!readLock.try_lock_for(kHoldWait)) throw apiErr(503, DB::kBusy);
      // Only a restore whose way back failed too leaves no database open.
      if (!app.db) throw DbError("sql: database is closed");
      auto authorize = [&](Ctx& c) {
        if (access == Access::Public) return;
        r.user = authenticate(c);
        if (access == Access::Admin && r.user && r.user->Role != "admin") {
          throw forbidden("این کار فقط برای مدیر مجاز است");
        }
      };
      if (r.method == "GET" || r.method == "HEAD") {
        // One snapshot for the whole reply; the reader is given back before
        // any byte goes to the client.
        const int64_t now = app.nowMs();
        std::optional<Ctx> c;
        {
          ReadTx rtx(*app.db);
          c.emplace(app, r, rtx, now);
          c->readTx = &rtx;
          c->lateBy = &late;
          authorize(*c);
          if (!fn) throw std::logic_error("a GET route cannot be staged");
          if (heavy) runLowPriority([&] { v = (*fn)(*c); });
          else v = (*fn)(*c);
          text = std::move(c->replyTextSet());
        }
        file = c->finishReply(w);
        c->runAfterCommit();
        c->runAfterRelease(v);
      } else {
        handlerFunc second;
        if (staged) {
          // The first step checks on a snapshot of its own; the write lock
          // is taken only for what it found to write.
          ReadTx rtx(*app.db);
          Ctx c(app, r, rtx, app.nowMs());
          c.readTx = &rtx;
          c.lateBy = &late;
          authorize(c);
          second = (*staged)(c);
          if (!second) throw std::logic_error("a staged handler returned no second step");
          fn = &second;
        }
        // The writer connection is the write lock: one write at a time.
        std::optional<Ctx> c;
        {
          Tx t(*app.db);
          // The instant is taken once the write lock is held, so a close
          // cannot fall between it and the workday its rows are filed under.
          c.emplace(app, r, t, app.nowMs());
          c->lateBy = &late;
          authorize(*c);
          if (auto stored = idempotentReplay(*c)) {
            // A retry of a write already done: its reply, and nothing else.
            text = std::move(stored);
            w.setHeader(kIdemReplayHeader, "true");
          } else {
            v = (*fn)(*c);
            text = std::move(c->replyTextSet());
            idempotentRecord(*c, text ? *text : dumpJson(v.is_null() ? Json{{"ok", true}} : v));
          }
          t.commit();
        }
        file = c->finishReply(w);
        c->runAfterCommit();
        c->runAfterRelease(v);
      }
    }
    if (late.count() > 0) std::this_thread::sleep_for(late);
    if (file) return;
    if (text) {
      writeJSONText(w, 200, std::move(*text));
    } else {
      if (v.is_null()) v = Json{{"ok", true}};
      writeJSON(w, 200, v);
    }
  } catch (...) {
    w = Reply{};
    try {
      throw;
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
    if (w.status == 503) w.setHeader("Retry-After", std::to_string(kRetryAfterSec));
    if (late.count() > 0) std::this_thread::sleep_for(late);
  }
}

}  // namespace

void runWrapped(App& app, const handlerFunc& fn, Access access, Req& r, Reply& w) {
  runRequest(app, &fn, nullptr, access, nullptr, r, w);
}

void runWrapped(App& app, const Router::Match& m, Req& r, Reply& w) {
  runRequest(app, m.fn, m.staged, m.access, m.heavy, r, w);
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
  if (compareNoCase(trimSpace(r.header("Sec-Fetch-Site")), "cross-site") == 0) {
    writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
    return false;
  }
  std::string origin = r.header("Origin");
  const bool write = r.method != "GET" && r.method != "HEAD";
  // "null" is what a sandboxed frame or a local file sends: such a page may
  // read, but not write.
  if (origin == "null" && write) {
    writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
    return false;
  }
  if (!origin.empty() && origin != "null") {
    auto oh = urlHost(origin);
    if (!oh || *oh != host) {
      writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
      return false;
    }
  }
  return true;
}

bool jsonTypeOK(const Req& r, Reply& w) {
  if (r.method == "GET" || r.method == "HEAD") return true;
  // A form or a text/plain post from another site is a "simple" request
  // that browsers send without asking; a JSON type is not.
  std::string type = r.header("Content-Type");
  std::string base = trimSpace(std::string_view(type).substr(0, type.find(';')));
  if (compareNoCase(base, "application/json") == 0) return true;
  writeJSON(w, 415, H({{"error", "نوع داده ارسالی باید JSON باشد"}}));
  return false;
}

// ---- server ----

namespace {

// Connection time limits. Idle connections wait in poll() (no thread spins
// on them); the keep-alive outlasts every polling interval of the client, so
// a connection in use is never closed just as its next request goes out.
constexpr int kHeadTimeoutMs = 10000;    // a request head arrives whole within this
constexpr int kReadPauseMs = 5000;       // the longest silence inside a body
constexpr int kBodyTimeoutMs = 60000;    // a body arrives whole within this
constexpr uint64_t kSlowBytesPerMs = 1000;  // plus this much time per byte declared (1 MB/s)
constexpr int kWriteTimeoutSec = 10;
constexpr int kKeepAliveMs = 65000;
constexpr size_t kKeepAliveMaxCount = 1000;
constexpr int kStopCheckMs = 100;        // how soon a waiting connection notices stop() or a queue
constexpr size_t kMaxHead = 16u << 10;   // request line and headers
// One worker per open connection: enough for every browser tab, phone and
// idle connection of a café, and for a few dozen slow or hostile clients.
// When every worker is taken all the same, connections idle between
// requests give theirs up (see Conn::readHead).
constexpr size_t kWorkers = 512;
constexpr int kYieldAfterMs = 200;  // idle at least this long before giving way

const char* kTooLarge = "حجم داده ارسالی بیش از حد مجاز است";
const char* kReadFailed = "خواندن درخواست ناموفق بود";

using SteadyClock = std::chrono::steady_clock;

int msUntil(SteadyClock::time_point t) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - SteadyClock::now()).count();
  return d < 0 ? 0 : static_cast<int>(std::min<int64_t>(d, 1 << 30));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct PoolLoad {
  std::atomic<int> waiting{0};
  std::atomic<int> running{0};
  // Every worker is taken and a connection waits for one.
  bool starved() const { return waiting > 0 && running >= static_cast<int>(kWorkers); }
};

// One client connection as the library's request parser reads it: the bytes
// read ahead with the request head first, then the socket. Reads after the
// head are bounded in time (pause and whole body) and in bytes.
class Conn : public httplib::Stream {
 public:
  Conn(socket_t fd, const std::atomic<bool>& stopping, const PoolLoad& load)
      : fd_(fd), stopping_(stopping), load_(load) {}

  // Waits for the next request head, whole, in buf_. first: the connection
  // is new (the head deadline runs from now); otherwise the keep-alive
  // applies until its first byte.
  enum class Head { Ok, Closed, TimedOut, TooLarge };
  Head readHead(bool first) {
    buf_.erase(0, off_);
    off_ = 0;
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(first ? kHeadTimeoutMs : kKeepAliveMs);
    bool started = !buf_.empty();
    if (started && !first) deadline = SteadyClock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
    size_t scanned = 0;
    for (;;) {
      size_t end = buf_.find("\r\n\r\n", scanned);
      if (end != std::string::npos) {
        headEnd_ = end + 4;
        return Head::Ok;
      }
      scanned = buf_.size() > 3 ? buf_.size() - 3 : 0;
      if (buf_.size() > kMaxHead) return Head::TooLarge;
      // Between requests a connection gives its worker up when another
      // connection waits for one; it has not sent anything, so nothing is lost.
      auto yieldAt = started || first ? SteadyClock::time_point::max()
                                      : SteadyClock::now() + std::chrono::milliseconds(kYieldAfterMs);
      int r = waitReadable(msUntil(deadline), /*stoppable=*/true, yieldAt);
      if (r <= 0) return r < 0 || !started ? Head::Closed : Head::TimedOut;
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return Head::Closed;
      if (!started) {
        started = true;
        if (!first) deadline = SteadyClock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
      }
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  // The head as read; replaceHead swaps in an edited one.
  std::string_view head() const { return std::string_view(buf_).substr(0, headEnd_); }
  void replaceHead(const std::string& h) {
    buf_.replace(0, headEnd_, h);
    headEnd_ = h.size();
  }

  // Starts a request: its body may take budget bytes past the head, and
  // the time a declared length needs at a slow network's pace on top of the
  // usual time-out (a large upload from a phone).
  void beginRequest(size_t budget, uint64_t declared = 0) {
    int64_t ms = kBodyTimeoutMs + static_cast<int64_t>(std::min<uint64_t>(declared / kSlowBytesPerMs, 1u << 30));
    bodyDeadline_ = SteadyClock::now() + std::chrono::milliseconds(ms);
    bodyBudget_ = budget;
    bodyRead_ = 0;
    headLeft_ = headEnd_;
    closeAfter = false;
    range.clear();
  }

  bool is_readable() const override { return off_ < buf_.size() || waitReadable(readWait(), false) > 0; }
  bool is_writable() const override { return waitWritable(); }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ == buf_.size()) {
      // Read ahead like the library's own stream: its line reader asks for
      // one byte at a time.
      buf_.clear();
      off_ = 0;
      headEnd_ = 0;
      char tmp[4096];
      ssize_t n = waitReadable(readWait(), false) > 0 ? ::recv(fd_, tmp, sizeof tmp, 0) : -1;
      if (n <= 0) {
        closeAfter = true;  // the request cannot be finished
        return n < 0 ? -1 : 0;
      }
      buf_.assign(tmp, static_cast<size_t>(n));
    }
    size_t got = std::min(size, buf_.size() - off_);
    std::memcpy(ptr, buf_.data() + off_, got);
    off_ += got;
    // Head bytes are free; body bytes count against the budget.
    size_t head = std::min(got, headLeft_);
    headLeft_ -= head;
    bodyRead_ += got - head;
    if (bodyRead_ > bodyBudget_) {
      closeAfter = true;
      return -1;
    }
    return static_cast<ssize_t>(got);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!waitWritable()) return -1;
    return sendSocket(fd_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addr(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addr(false, ip, port); }
  socket_t socket() const override { return fd_; }

  // After a reply whose request body was not read: the client may still be
  // sending it, so stop writing, let it finish for a moment and then close;
  // closing at once would reset the connection before it reads the reply.
  void lingeringClose() {
    shutdownSocketSend(fd_);
    auto until = SteadyClock::now() + std::chrono::milliseconds(1000);
    size_t dropped = 0;
    char tmp[4096];
    while (dropped < (1u << 20) && waitReadable(msUntil(until), false) > 0) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }

  // Set by the handler: the connection ends after this reply.
  bool closeAfter = false;
  // The Range header of the request, kept from the library (see
  // inspectHead); empty when there is none.
  std::string range;
  // The Accept-Encoding of an API request, kept from the library (see
  // inspectHead).
  std::optional<std::string> acceptEncoding;

 private:
  int readWait() const { return std::min(kReadPauseMs, msUntil(bodyDeadline_)); }

  // 1 readable, 0 timed out, -1 error or stopping.
  int waitReadable(int ms, bool stoppable,
                   SteadyClock::time_point yieldAt = SteadyClock::time_point::max()) const {
    auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (stoppable && stopping_) return -1;
      if (stoppable && SteadyClock::now() >= yieldAt && load_.starved()) return -1;
      int slice = stoppable ? std::min(msUntil(until), kStopCheckMs) : msUntil(until);
      int r = pollSocket(fd_, /*forWrite=*/false, slice);
      if (r > 0) return 1;
      if (r < 0) return -1;
      if (SteadyClock::now() >= until) return 0;
    }
  }

  bool waitWritable() const {
    return pollSocket(fd_, /*forWrite=*/true, kWriteTimeoutSec * 1000) > 0;
  }

  void addr(bool peer, std::string& ip, int& port) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int r = peer ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len)
                 : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    if (r != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(serv);
    }
  }

  socket_t fd_;
  const std::atomic<bool>& stopping_;
  const PoolLoad& load_;
  std::string buf_;
  size_t off_ = 0;
  size_t headEnd_ = 0;
  size_t headLeft_ = 0;
  SteadyClock::time_point bodyDeadline_{};
  size_t bodyBudget_ = 0;
  size_t bodyRead_ = 0;
};

// The connection whose request this thread is serving, for the handlers.
thread_local Conn* tlsConn = nullptr;

// What the connection loop needs of a request head before the library reads
// it. The Range header is taken out: the library answers a malformed one
// with an empty 416 before any handler runs, while HTTP says to ignore it;
// our file serving reads the kept value. So is the Accept-Encoding of an
// API request: the library would compress any JSON reply, in a coding of
// its choice; ours are compressed by compressReply alone.
struct HeadInfo {
  std::string method, path;
  std::optional<uint64_t> contentLength;
  bool badLength = false;
  std::optional<std::string> transferEncoding;
  std::string range;
  std::optional<std::string> acceptEncoding;
  std::string edited;  // the head without Range lines
};

HeadInfo inspectHead(std::string_view head) {
  HeadInfo h;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 > sp1) {
    h.method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h.path = percentDecode(target.substr(0, target.find('?')));
  }
  h.edited.assign(head.substr(0, eol + 2));
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view hl = head.substr(pos, end - pos);
    size_t next = std::min(end + 2, head.size());
    size_t colon = hl.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = hl.substr(0, colon);
      std::string value = trimSpace(hl.substr(colon + 1));
      if (equalsNoCase(name, "Range")) {
        if (h.range.empty()) h.range = value;
        pos = next;
        continue;  // not passed on
      }
      if (equalsNoCase(name, "Accept-Encoding") && h.path.rfind("/api/", 0) == 0) {
        if (!h.acceptEncoding) h.acceptEncoding = value;
        pos = next;
        continue;  // not passed on
      }
      if (equalsNoCase(name, "Content-Length")) {
        auto n = parseInt64(value);
        if (!n || *n < 0 || value[0] == '+' || (h.contentLength && *h.contentLength != static_cast<uint64_t>(*n))) {
          h.badLength = true;
        } else {
          h.contentLength = static_cast<uint64_t>(*n);
        }
      } else if (equalsNoCase(name, "Transfer-Encoding")) {
        h.transferEncoding = value;
      }
    }
    h.edited.append(head.substr(pos, next - pos));
    pos = next;
  }
  return h;
}

// Sent with every reply: no page may frame the client, no reply is read as
// another type than it says, and no address leaves in a Referer.
const std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"Content-Security-Policy", "frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

void setSecurityHeaders(httplib::Response& res) {
  for (const auto& [k, v] : kSecurityHeaders) {
    if (!res.has_header(k)) res.set_header(k, v);
  }
}

// Writes a complete JSON error reply straight to the connection.
void writeRawError(Conn& c, int status, const char* reason, const std::string& msg) {
  std::string body = dumpJson(H({{"error", msg}})) + "\n";
  std::string security;
  for (const auto& [k, v] : kSecurityHeaders) security += std::string(k) + ": " + v + "\r\n";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n" + security +
                    "Connection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = c.write(out.data() + sent, out.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Ends the connection after the reply to hr (its body was not read whole).
void closeAfterReply(const httplib::Request& hr) {
  auto& headers = const_cast<httplib::Headers&>(hr.headers);
  headers.erase("Connection");
  headers.emplace("Connection", "close");  // the library then says so in the reply
  if (tlsConn) tlsConn->closeAfter = true;
}

// Sets an error reply from inside a handler and ends the connection after it.
void refuse(const httplib::Request& hr, httplib::Response& res, int status, const std::string& msg) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  setSecurityHeaders(res);
  res.set_content(dumpJson(H({{"error", msg}})) + "\n", "application/json; charset=utf-8");
  closeAfterReply(hr);
}

// The library reads a multipart/form-data body only through its form
// parser, whose callbacks a plain read does not give: while such a body is
// read as plain bytes its type is hidden from the library.
template <class F>
bool readPlain(const httplib::Request& hr, F read) {
  if (!hr.is_multipart_form_data()) return read();
  auto& headers = const_cast<httplib::Headers&>(hr.headers);
  std::string type = hr.get_header_value("Content-Type");
  headers.erase("Content-Type");
  bool ok = read();
  headers.emplace("Content-Type", type);
  return ok;
}

// The worker pool: a thread is started only when a connection finds every
// worker busy, up to `limit`, and stays for the life of the server. (Starting
// all of them at once costs the start-up time and memory of hundreds of
// threads that a quiet café never uses.) It also counts the connections that
// wait for a worker and the workers taken.
class GrowingPool : public httplib::TaskQueue {
 public:
  GrowingPool(size_t limit, PoolLoad& load) : limit_(limit), load_(load) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    ++load_.waiting;
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    // No thread is added once stopping_ is set, so the list holds still.
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and nothing left to serve
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      --load_.waiting;
      ++load_.running;
      fn();
      --load_.running;
    }
  }

  const size_t limit_;
  PoolLoad& load_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The library's server with our own connection loop around its request
// parser: process_request is its extension point for other transports.
class LoopServer : public httplib::Server {
 public:
  BodyLimitFunc bodyLimit;
  std::atomic<bool> stopping_{false};
  PoolLoad load;

 private:
  bool process_and_close_socket(socket_t sock) override {
    Conn c(sock, stopping_, load);
    bool linger = serveConnection(c);
    if (linger) c.lingeringClose();
    closeSocket(sock);
    return true;
  }

  // Serves requests until the connection ends; true when it must close
  // gracefully because a request body may be left unread.
  bool serveConnection(Conn& c) {
    for (size_t count = 0; count < kKeepAliveMaxCount && !stopping_; ++count) {
      auto got = c.readHead(count == 0);
      if (got == Conn::Head::TooLarge) {
        writeRawError(c, 431, "Request Header Fields Too Large", "سرآیند درخواست بیش از حد بزرگ است");
        return true;
      }
      if (got != Conn::Head::Ok) return false;

      HeadInfo h = inspectHead(c.head());
      size_t limit = bodyLimit ? bodyLimit(h.method, h.path) : kDefaultBodyLimit;
      if (h.badLength || (h.transferEncoding && !equalsNoCase(*h.transferEncoding, "chunked"))) {
        writeRawError(c, 400, "Bad Request", kReadFailed);
        return true;
      }
      if (h.contentLength && *h.contentLength > limit) {
        writeRawError(c, 413, "Payload Too Large", kTooLarge);
        return true;
      }
      // A request with neither length nor chunks has no body (the library
      // would read one until the connection closes).
      if (!h.contentLength && !h.transferEncoding) {
        h.edited.insert(h.edited.size() - 2, "Content-Length: 0\r\n");
      }
      c.replaceHead(h.edited);
      // Chunk framing may add to the bytes on the wire; the handler counts
      // the body itself exactly.
      c.beginRequest(limit * 8 + (64u << 10), h.contentLength.value_or(0));
      c.range = std::move(h.range);
      c.acceptEncoding = std::move(h.acceptEncoding);

      bool closed = false;
      tlsConn = &c;
      bool ok = process_request(c, count + 1 == kKeepAliveMaxCount, closed, nullptr);
      tlsConn = nullptr;
      if (c.closeAfter) return true;
      if (!ok || closed) return false;
    }
    return false;
  }
};

}  // namespace

struct HttpServer::Impl {
  LoopServer svr;
  Handler handler;
  StreamsFunc streams;
  std::function<void()> onStop;
  socket_t lastSock = INVALID_SOCKET;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> serving{false};
};

static void fillReq(const httplib::Request& hr, Req& r) {
  r.method = hr.method;
  r.path = hr.path;
  for (const auto& [k, v] : hr.headers) r.headers.emplace(k, v);
  if (tlsConn && !tlsConn->range.empty()) r.headers.emplace("Range", tlsConn->range);
  if (tlsConn && tlsConn->acceptEncoding) r.headers.emplace("Accept-Encoding", *tlsConn->acceptEncoding);
  for (const auto& [k, v] : hr.params) r.query.emplace(k, v);
  r.remoteAddr = hr.remote_addr;
}

static void sendReply(const Reply& w, httplib::Response& res) {
  res.status = w.status;
  for (const auto& [k, v] : w.headers) res.set_header(k, v);
  setSecurityHeaders(res);
  if (w.stream) {
    res.set_chunked_content_provider(w.contentType.empty() ? "application/octet-stream" : w.contentType,
                                     [stream = w.stream](size_t, httplib::DataSink& sink) {
                                       bool ok = stream([&sink](std::string_view part) {
                                         return part.empty() || sink.write(part.data(), part.size());
                                       });
                                       if (ok) sink.done();
                                       return ok;
                                     });
    return;
  }
  if (w.file) {
    // The library sees no Range header (see inspectHead): it sends exactly
    // the slice the handler chose.
    auto f = w.file;
    res.set_content_provider(
        static_cast<size_t>(f->size), w.contentType.empty() ? "application/octet-stream" : w.contentType,
        [f](size_t off, size_t len, httplib::DataSink& sink) {
          char buf[64 * 1024];
          size_t n = std::min(len, sizeof buf);
          try {
            n = f->in->readAt(buf, n, f->offset + off);
          } catch (const std::exception& e) {
            logLine(std::string("error: ") + e.what());
            return false;
          }
          if (n == 0) return false;  // the file became shorter: end the connection
          return sink.write(buf, n);
        });
    return;
  }
  if (!w.contentType.empty() || !w.body.empty()) {
    res.set_content(w.body, w.contentType.empty() ? "application/octet-stream" : w.contentType);
  }
}

// A streamed route: the handler reads the body through r.stream, counted
// against the route's limit as it arrives.
template <class Run>
static void serveStreamed(const httplib::Request& hr, httplib::Response& res, const httplib::ContentReader& reader,
                          size_t limit, const Run& run) {
  bool used = false, whole = false;
  size_t got = 0;
  bool over = false;
  auto count = [&](size_t n) {
    if (n > limit - got) {
      over = true;
      return false;
    }
    got += n;
    return true;
  };
  auto outcome = [&](bool ok, bool stopped) {
    if (over) return BodyRead::TooLarge;
    if (stopped) return BodyRead::Stopped;
    if (!ok) return BodyRead::Broken;
    whole = true;
    return BodyRead::Ok;
  };
  BodyStream bs;
  bs.raw = [&](const std::function<bool(const char*, size_t)>& sink) {
    if (used) return BodyRead::Broken;
    used = true;
    bool stopped = false;
    bool ok = readPlain(hr, [&] {
      return reader([&](const char* data, size_t len) {
        if (!count(len)) return false;
        if (!sink(data, len)) stopped = true;
        return !stopped;
      });
    });
    return outcome(ok, stopped);
  };
  bs.form = [&](const std::function<bool(const FormPart&)>& onPart,
                const std::function<bool(const char*, size_t)>& onData) {
    if (used) return BodyRead::Broken;
    used = true;
    if (!hr.is_multipart_form_data()) return BodyRead::Broken;
    bool stopped = false;
    bool ok = reader(
        [&](const httplib::MultipartFormData& f) {
          if (!onPart(FormPart{f.name, f.filename, f.content_type})) stopped = true;
          return !stopped;
        },
        [&](const char* data, size_t len) {
          if (!count(len)) return false;
          if (!onData(data, len)) stopped = true;
          return !stopped;
        });
    return outcome(ok, stopped);
  };
  run(hr, res, std::string(), &bs);
  if (!whole) closeAfterReply(hr);
}

HttpServer::HttpServer(Handler h) : HttpServer(Service{std::move(h), nullptr, nullptr}) {}

HttpServer::HttpServer(Service service) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(service.handle);
  impl_->streams = std::move(service.streamsBody);
  impl_->onStop = std::move(service.onStop);
  auto& s = impl_->svr;
  s.bodyLimit = std::move(service.bodyLimit);
  s.set_tcp_nodelay(true);
  // The library's default (SO_REUSEPORT) would let a second process share
  // a busy port; the platform's options take it exclusively.
  s.set_socket_options([this](socket_t sock) {
    setListenSocketOptions(static_cast<SocketHandle>(sock));
    impl_->lastSock = sock;
  });
  s.new_task_queue = [&s] { return new GrowingPool(kWorkers, s.load); };
  s.set_keep_alive_timeout(kKeepAliveMs / 1000);  // what the replies announce
  s.set_keep_alive_max_count(kKeepAliveMaxCount);
  s.set_read_timeout(kReadPauseMs / 1000, 0);
  s.set_write_timeout(kWriteTimeoutSec, 0);

  auto run = [this](const httplib::Request& hr, httplib::Response& res, const std::string& body,
                    BodyStream* stream = nullptr) {
    Req r;
    fillReq(hr, r);
    r.body = body;
    r.stream = stream;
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
  // The body is read here, after the connection loop has refused a declared
  // length over the route's limit: a chunked body is counted as it comes,
  // and one that stops short never reaches the handler.
  auto streamed = [this, run](const httplib::Request& hr, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    size_t limit = impl_->svr.bodyLimit ? impl_->svr.bodyLimit(hr.method, hr.path) : kDefaultBodyLimit;
    if (impl_->streams && impl_->streams(hr.method, hr.path)) return serveStreamed(hr, res, reader, limit, run);
    std::string body;
    bool over = false;
    bool ok = readPlain(hr, [&] {
      return reader([&](const char* data, size_t len) {
        if (len > limit - body.size()) {
          over = true;
          return false;
        }
        body.append(data, len);
        return true;
      });
    });
    if (over) return refuse(hr, res, 413, kTooLarge);
    if (!ok) return refuse(hr, res, 400, kReadFailed);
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
  if (impl_->lastSock != INVALID_SOCKET) ::listen(impl_->lastSock, 256);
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
  impl_->svr.stopping_ = true;
  // Event streams end now, not at the end of their wait.
  if (impl_->onStop) impl_->onStop();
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
