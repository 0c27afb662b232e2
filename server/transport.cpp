#include "transport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// The HTTP library brings the platform's socket headers along; the calls
// whose spelling differs are in the platform module.
#include <httplib.h>

#include "platform.h"
#include "errors.h"
#include "process_log.h"
#include "text.h"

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

  // The connection ends after this reply: the request's body was not read
  // whole.
  bool closeAfter = false;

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

// One request on its way through the connection: the record its handler
// sees, begun from the head before the library reads it, and how its body is
// read.
struct Exchange {
  Conn* conn = nullptr;
  Req req;
  BodyPlan plan;
  // Header lines kept from the library (see inspectHead), given to req.
  std::vector<std::pair<std::string, std::string>> held;
};

// What the connection loop needs of a request head before the library reads
// it: the request line (which the service routes at once), the body's
// framing, and the head to give the library. Held back from the library,
// for the handler only: the Range header, which the library answers with an
// empty 416 before any handler runs when it is malformed, while HTTP says to
// ignore it (our file serving reads it itself); the Accept-Encoding of an
// API request, since the library would compress any JSON reply in a coding
// of its choice while ours are compressed by compressReply alone; and the
// type of a
// multipart/form-data body on a route that does not stream, which the
// library would read only through its form parser.
struct HeadInfo {
  std::optional<uint64_t> contentLength;
  bool badLength = false;
  std::optional<std::string> transferEncoding;
  std::string edited;  // the head without the held lines
};

HeadInfo inspectHead(std::string_view head, const Service& service, Exchange& ex) {
  HeadInfo h;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 > sp1) {
    ex.req.method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    ex.req.path = percentDecode(target.substr(0, target.find('?')));
  }
  if (service.route) ex.plan = service.route(ex.req);
  h.edited.assign(head.substr(0, eol + 2));
  std::optional<bool> holdType;  // decided by the first Content-Type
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
      bool hold = false;
      if (equalsNoCase(name, "Range")) {
        hold = true;
        if (std::none_of(ex.held.begin(), ex.held.end(), [](const auto& kv) { return kv.first == "Range"; })) {
          ex.held.emplace_back("Range", value);
        }
      } else if (equalsNoCase(name, "Accept-Encoding") && ex.req.path.rfind("/api/", 0) == 0) {
        hold = true;
        if (std::none_of(ex.held.begin(), ex.held.end(), [](const auto& kv) { return kv.first == "Accept-Encoding"; })) {
          ex.held.emplace_back("Accept-Encoding", value);
        }
      } else if (equalsNoCase(name, "Content-Type")) {
        if (!holdType) holdType = !ex.plan.streamed && value.rfind("multipart/form-data", 0) == 0;
        if (*holdType) {
          hold = true;
          ex.held.emplace_back("Content-Type", value);
        }
      } else if (equalsNoCase(name, "Content-Length")) {
        auto n = parseInt64(value);
        if (!n || *n < 0 || value[0] == '+' || (h.contentLength && *h.contentLength != static_cast<uint64_t>(*n))) {
          h.badLength = true;
        } else {
          h.contentLength = static_cast<uint64_t>(*n);
        }
      } else if (equalsNoCase(name, "Transfer-Encoding")) {
        h.transferEncoding = value;
      }
      if (hold) {
        pos = next;
        continue;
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

void fillReq(const httplib::Request& hr, Exchange& ex) {
  Req& r = ex.req;
  for (const auto& [k, v] : hr.headers) r.headers.emplace(k, v);
  for (auto& [k, v] : ex.held) r.headers.emplace(std::move(k), std::move(v));
  for (const auto& [k, v] : hr.params) r.query.emplace(k, v);
  r.remoteAddr = hr.remote_addr;
}

void sendReply(const Reply& w, httplib::Response& res) {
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

// The library's server with our own connection loop around its request
// parser: process_request, the library's entry for a transport of its own,
// reads one request from a connection and calls the handlers registered
// here. A handler finds the exchange the loop began for its request from
// the head through the request itself: the loop files the library's request
// record under its exchange when the library has parsed the head
// (setup_request) and takes it out when the request is answered.
//
// The library hands an accepted connection over only through
// process_and_close_socket, a private virtual of its server (the socket
// options and the task queue are its other hooks, and neither sees a
// connection): overriding it is what lets the loop below own the
// connection's time limits and body limits.
class LoopServer : public httplib::Server {
 public:
  Service service;
  std::atomic<bool> stopping_{false};
  PoolLoad load;

  LoopServer() {
    // A reply after a body that was not read whole says the connection ends.
    set_post_routing_handler([this](const httplib::Request& hr, httplib::Response& res) {
      // (A reply the library makes before the head is parsed has none.)
      Exchange* ex = findExchange(hr);
      if (!ex || !ex->conn->closeAfter) return;
      res.headers.erase("Keep-Alive");
      if (!res.has_header("Connection")) res.set_header("Connection", "close");
    });
    auto plain = [this](const httplib::Request& hr, httplib::Response& res) { run(hr, res, hr.body, nullptr); };
    auto withBody = [this](const httplib::Request& hr, httplib::Response& res, const httplib::ContentReader& reader) {
      readAndRun(hr, res, reader);
    };
    Get(".*", plain);
    Options(".*", plain);
    Post(".*", withBody);
    Put(".*", withBody);
    Patch(".*", withBody);
    Delete(".*", withBody);
  }

 private:
  Exchange* findExchange(const httplib::Request& hr) {
    std::lock_guard lk(exchangesMu_);
    auto it = exchanges_.find(&hr);
    return it == exchanges_.end() ? nullptr : it->second;
  }
  // For the handlers, which the library calls only after the head was parsed.
  Exchange& exchangeOf(const httplib::Request& hr) { return *findExchange(hr); }

  void run(const httplib::Request& hr, httplib::Response& res, std::string body, BodyStream* stream) {
    Exchange& ex = exchangeOf(hr);
    fillReq(hr, ex);
    Req& r = ex.req;
    r.body = std::move(body);
    r.stream = stream;
    Reply w;
    try {
      service.handle(r, w);
    } catch (const std::exception& e) {
      logLine(std::string("panic ") + r.method + " " + r.path + ": " + e.what());
      throw;
    }
    sendReply(w, res);
  }

  // Sets an error reply and ends the connection after it.
  void refuse(const httplib::Request& hr, httplib::Response& res, int status, const std::string& msg) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    setSecurityHeaders(res);
    res.set_content(dumpJson(H({{"error", msg}})) + "\n", "application/json; charset=utf-8");
    exchangeOf(hr).conn->closeAfter = true;
  }

  // The body is read here, after the connection loop has refused a declared
  // length over the route's limit: a chunked body is counted as it comes,
  // and one that stops short never reaches the handler.
  void readAndRun(const httplib::Request& hr, httplib::Response& res, const httplib::ContentReader& reader) {
    const BodyPlan plan = exchangeOf(hr).plan;
    const size_t limit = plan.limit;
    if (plan.streamed) return runStreamed(hr, res, reader, limit);
    std::string body;
    bool over = false;
    bool ok = reader([&](const char* data, size_t len) {
      if (len > limit - body.size()) {
        over = true;
        return false;
      }
      body.append(data, len);
      return true;
    });
    if (over) return refuse(hr, res, 413, kTooLarge);
    if (!ok) return refuse(hr, res, 400, kReadFailed);
    run(hr, res, std::move(body), nullptr);
  }

  // A streamed route: the handler reads the body through r.stream, counted
  // against the route's limit as it arrives. A multipart/form-data body
  // reaches the library with its type and is read as a form only.
  void runStreamed(const httplib::Request& hr, httplib::Response& res, const httplib::ContentReader& reader,
                   size_t limit) {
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
      if (used || hr.is_multipart_form_data()) return BodyRead::Broken;
      used = true;
      bool stopped = false;
      bool ok = reader([&](const char* data, size_t len) {
        if (!count(len)) return false;
        if (!sink(data, len)) stopped = true;
        return !stopped;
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
    if (!whole) exchangeOf(hr).conn->closeAfter = true;
  }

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

      Exchange ex;
      ex.conn = &c;
      HeadInfo h = inspectHead(c.head(), service, ex);
      const size_t limit = ex.plan.limit;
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

      bool closed = false;
      const httplib::Request* filed = nullptr;
      bool ok = process_request(c, count + 1 == kKeepAliveMaxCount, closed, [&](httplib::Request& hr) {
        std::lock_guard lk(exchangesMu_);
        exchanges_[&hr] = &ex;
        filed = &hr;
      });
      if (filed) {
        std::lock_guard lk(exchangesMu_);
        exchanges_.erase(filed);
      }
      if (c.closeAfter) return true;
      if (!ok || closed) return false;
    }
    return false;
  }

  std::mutex exchangesMu_;
  std::unordered_map<const httplib::Request*, Exchange*> exchanges_;
};

}  // namespace

struct HttpServer::Impl {
  LoopServer svr;
  socket_t lastSock = INVALID_SOCKET;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> serving{false};
};

HttpServer::HttpServer(Handler h) : HttpServer(Service{nullptr, std::move(h)}) {}

HttpServer::HttpServer(Service service) : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->svr;
  s.service = std::move(service);
  s.set_tcp_nodelay(true);
  // The library's default (SO_REUSEPORT) would let a second process share
  // a busy port; the platform's options take it exclusively.
  s.set_socket_options([this](socket_t sock) {
    setListenSocketOptions(static_cast<SocketHandle>(sock));
    impl_->lastSock = sock;
  });
  s.new_task_queue = [&s] { return new GrowingPool(kWorkers, s.load); };
  s.set_read_timeout(kReadPauseMs / 1000, 0);
  s.set_write_timeout(kWriteTimeoutSec, 0);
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
