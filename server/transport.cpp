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

// The HTTP library's client only (httpGetLocal); the server is ours.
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
// requests give theirs up (see Link::readHead).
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

// 0-15 for a hex digit, -1 for anything else.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = s[i] == '%' && i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = hi >= 0 ? hexValue(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// How busy the workers are (HttpServer::Impl holds one, so it is not in the
// anonymous namespace).
namespace transport_load {
struct PoolLoad {
  std::atomic<int> waiting{0};
  std::atomic<int> running{0};
  // Every worker is taken and a connection waits for one.
  bool starved(size_t workers) const { return waiting > 0 && running >= static_cast<int>(workers); }
};
}  // namespace transport_load

namespace {

using transport_load::PoolLoad;

// One client connection: the bytes read ahead (a request head whole, and
// whatever followed it), then the socket. Reads after the head are bounded
// in time: a pause, and the whole body.
class Link {
 public:
  Link(SocketHandle fd, const std::atomic<bool>& stopping, const PoolLoad& load)
      : fd_(fd), stopping_(stopping), load_(load) {}

  // Waits for the next request head, whole, at the front of the buffer.
  // first: the connection is new (the head deadline runs from now);
  // otherwise the keep-alive applies until its first byte.
  enum class Head { Ok, Closed, TimedOut, TooLarge };
  Head readHead(bool first) {
    buf_.erase(0, off_);
    off_ = 0;
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(first ? kHeadTimeoutMs : kKeepAliveMs);
    bool started = !buf_.empty();
    if (started && !first) deadline = SteadyClock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
    size_t scanned = 0;
    for (;;) {
      // Empty lines before a request line are passed over (a client may end
      // a body with one more line break).
      size_t lead = 0;
      while (buf_.compare(lead, 2, "\r\n") == 0) lead += 2;
      if (lead > 0) {
        buf_.erase(0, lead);
        scanned = 0;
      }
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
      long n = recvSocket(fd_, tmp, sizeof tmp);
      if (n <= 0) return Head::Closed;
      if (!started) {
        started = true;
        if (!first) deadline = SteadyClock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
      }
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  // The head readHead found; startBody moves past it.
  std::string_view head() const { return std::string_view(buf_).substr(0, headEnd_); }

  // Starts the request's body after its head: it may take the usual
  // time-out, plus the time a declared length needs at a slow network's
  // pace (a large upload from a phone).
  void startBody(uint64_t declared) {
    off_ = headEnd_;
    int64_t ms = kBodyTimeoutMs + static_cast<int64_t>(std::min<uint64_t>(declared / kSlowBytesPerMs, 1u << 30));
    bodyDeadline_ = SteadyClock::now() + std::chrono::milliseconds(ms);
  }

  // Up to size body bytes: >0 read, 0 the client ended the stream, <0 an
  // error or the time ran out.
  long read(char* ptr, size_t size) {
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
      if (waitReadable(std::min(kReadPauseMs, msUntil(bodyDeadline_)), false) <= 0) return -1;
      char tmp[16 * 1024];
      long n = recvSocket(fd_, tmp, sizeof tmp);
      if (n <= 0) return n < 0 ? -1 : 0;
      buf_.assign(tmp, static_cast<size_t>(n));
    }
    size_t got = std::min(size, buf_.size() - off_);
    std::memcpy(ptr, buf_.data() + off_, got);
    off_ += got;
    return static_cast<long>(got);
  }

  // One line of a chunked body's framing, without its CRLF; false when it
  // does not arrive or is longer than max.
  bool readLine(std::string& line, size_t max) {
    line.clear();
    char ch;
    while (line.size() <= max) {
      if (read(&ch, 1) != 1) return false;
      if (ch == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line += ch;
    }
    return false;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      if (pollSocket(fd_, /*forWrite=*/true, kWriteTimeoutSec * 1000) <= 0) return false;
      long n = sendSocket(fd_, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // After a reply whose request body was not read: the client may still be
  // sending it, so stop writing, let it finish for a moment and then close;
  // closing at once would reset the connection before it reads the reply.
  void lingeringClose() {
    shutdownSocketSend(fd_);
    auto until = SteadyClock::now() + std::chrono::milliseconds(1000);
    size_t dropped = 0;
    char tmp[4096];
    while (dropped < (1u << 20) && waitReadable(msUntil(until), false) > 0) {
      long n = recvSocket(fd_, tmp, sizeof tmp);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }

  SocketHandle socket() const { return fd_; }

 private:
  // 1 readable, 0 timed out, -1 error or stopping.
  int waitReadable(int ms, bool stoppable,
                   SteadyClock::time_point yieldAt = SteadyClock::time_point::max()) const {
    auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (stoppable && stopping_) return -1;
      if (stoppable && SteadyClock::now() >= yieldAt && load_.starved(kWorkers)) return -1;
      int slice = stoppable ? std::min(msUntil(until), kStopCheckMs) : msUntil(until);
      int r = pollSocket(fd_, /*forWrite=*/false, slice);
      if (r > 0) return 1;
      if (r < 0) return -1;
      if (SteadyClock::now() >= until) return 0;
    }
  }

  SocketHandle fd_;
  const std::atomic<bool>& stopping_;
  const PoolLoad& load_;
  std::string buf_;
  size_t off_ = 0;
  size_t headEnd_ = 0;
  SteadyClock::time_point bodyDeadline_{};
};

// A request head, parsed once: the request line and the header lines as
// sent, and what the connection loop needs of them.
struct Head {
  std::string method;
  std::string target;
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<uint64_t> contentLength;
  bool chunked = false;
  bool badFraming = false;  // a length or coding that cannot be read safely
  bool keepAlive = true;
  bool expectContinue = false;
};

// Without the spaces and tabs around it (HTTP's optional white space only).
std::string trimOws(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

bool hasToken(std::string_view list, std::string_view token) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    if (equalsNoCase(trimOws(list.substr(pos, end - pos)), token)) return true;
    pos = end + 1;
  }
  return false;
}

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// nullopt when the head is not a well-formed HTTP/1.x request.
std::optional<Head> parseHead(std::string_view text) {
  Head h;
  size_t eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1 + 1) return std::nullopt;
  h.method = std::string(line.substr(0, sp1));
  h.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (h.method.empty() || !std::all_of(h.method.begin(), h.method.end(), isTokenChar)) return std::nullopt;
  if (h.target.empty() || (h.target[0] != '/' && h.target != "*") ||
      h.target.find_first_of(" \t") != std::string::npos) {
    return std::nullopt;
  }
  if (version == "HTTP/1.0") {
    h.http10 = true;
  } else if (version != "HTTP/1.1") {
    return std::nullopt;
  }
  std::optional<std::string> connection;
  size_t pos = eol + 2;
  while (pos + 2 < text.size()) {  // the head ends with an empty line
    size_t end = text.find("\r\n", pos);
    std::string_view hl = text.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = hl.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string_view name = hl.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) return std::nullopt;
    std::string value = trimOws(hl.substr(colon + 1));
    if (equalsNoCase(name, "Content-Length")) {
      auto n = parseInt64(value);
      if (!n || *n < 0 || value[0] == '+' || (h.contentLength && *h.contentLength != static_cast<uint64_t>(*n))) {
        h.badFraming = true;
      } else {
        h.contentLength = static_cast<uint64_t>(*n);
      }
    } else if (equalsNoCase(name, "Transfer-Encoding")) {
      // Chunked is the only coding read here; a body in any other could
      // not be told from the next request.
      if (equalsNoCase(value, "chunked") && !h.chunked) {
        h.chunked = true;
      } else {
        h.badFraming = true;
      }
    } else if (equalsNoCase(name, "Connection")) {
      connection = connection ? *connection + "," + value : value;
    } else if (equalsNoCase(name, "Expect")) {
      h.expectContinue = equalsNoCase(value, "100-continue");
    }
    h.headers.emplace_back(std::string(name), std::move(value));
  }
  // A length beside chunks could be read either way by whatever stands
  // between the client and here.
  if (h.chunked && h.contentLength) h.badFraming = true;
  h.keepAlive = h.http10 ? connection && hasToken(*connection, "keep-alive") : !connection || !hasToken(*connection, "close");
  return h;
}

// "a=1&b=x+y" → its pairs, percent- and plus-decoded.
void parseQuery(std::string_view q, std::multimap<std::string, std::string>& out) {
  auto decode = [](std::string_view s) {
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return percentDecode(plus);
  };
  size_t pos = 0;
  while (pos < q.size()) {
    size_t end = q.find('&', pos);
    if (end == std::string_view::npos) end = q.size();
    std::string_view pair = q.substr(pos, end - pos);
    pos = end + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace(decode(pair), "");
    } else {
      out.emplace(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    }
  }
}

// A request body as it arrives, by its length or in chunks, counted
// against the route's limit. Read once.
class BodyReader {
 public:
  BodyReader(Link& c, const Head& h, size_t limit)
      : c_(c), length_(h.contentLength.value_or(0)), chunked_(h.chunked), limit_(limit) {}

  BodyRead read(const std::function<bool(const char*, size_t)>& sink) {
    if (used_) return BodyRead::Broken;
    used_ = true;
    BodyRead got = chunked_ ? readChunks(sink) : readBytes(length_, sink);
    whole_ = got == BodyRead::Ok;
    return got;
  }

  // Reads and keeps the whole body.
  BodyRead readAll(std::string& out) {
    return read([&](const char* data, size_t n) {
      out.append(data, n);
      return true;
    });
  }

  // The body was read to its end: the connection can carry another request.
  bool whole() const { return whole_ || (!chunked_ && length_ == 0); }

 private:
  BodyRead readBytes(uint64_t n, const std::function<bool(const char*, size_t)>& sink) {
    if (n > limit_ - counted_) return BodyRead::TooLarge;
    counted_ += n;
    char buf[16 * 1024];
    while (n > 0) {
      long got = c_.read(buf, static_cast<size_t>(std::min<uint64_t>(n, sizeof buf)));
      if (got <= 0) return BodyRead::Broken;
      n -= static_cast<uint64_t>(got);
      if (!sink(buf, static_cast<size_t>(got))) return BodyRead::Stopped;
    }
    return BodyRead::Ok;
  }

  BodyRead readChunks(const std::function<bool(const char*, size_t)>& sink) {
    std::string line;
    // The chunks' own lines are bounded too: a body of one-byte chunks with
    // long extensions would otherwise hold the connection for its limit many
    // times over.
    const size_t framingLimit = (64u << 10) + std::min<size_t>(limit_, 1u << 30) * 8;
    size_t framing = 0;
    for (;;) {
      if (!c_.readLine(line, kMaxChunkLine)) return BodyRead::Broken;
      framing += line.size() + 4;
      if (framing > framingLimit) return BodyRead::Broken;
      size_t digits = 0;
      uint64_t size = 0;
      for (int d; digits < line.size() && (d = hexValue(line[digits])) >= 0; ++digits) {
        if (digits == 15) return BodyRead::Broken;
        size = size * 16 + static_cast<uint64_t>(d);
      }
      if (digits == 0 || (digits < line.size() && line[digits] != ';' && line[digits] != ' ')) return BodyRead::Broken;
      if (size == 0) break;
      if (BodyRead got = readBytes(size, sink); got != BodyRead::Ok) return got;
      if (!c_.readLine(line, 2) || !line.empty()) return BodyRead::Broken;
    }
    // Trailer lines, passed over, up to the empty line.
    for (size_t n = 0; n < 64; ++n) {
      if (!c_.readLine(line, kMaxChunkLine)) return BodyRead::Broken;
      if (line.empty()) return BodyRead::Ok;
    }
    return BodyRead::Broken;
  }

  static constexpr size_t kMaxChunkLine = 1024;
  Link& c_;
  uint64_t length_;
  bool chunked_;
  size_t limit_;
  uint64_t counted_ = 0;
  bool used_ = false;
  bool whole_ = false;
};

// The parameters after a header value's first ';': `; name="a b"; x=1`.
std::vector<std::pair<std::string, std::string>> headerParams(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < s.size()) {
    if (s[pos] == ';' || s[pos] == ' ' || s[pos] == '\t') {
      ++pos;
      continue;
    }
    size_t eq = s.find_first_of("=;", pos);
    if (eq == std::string_view::npos || s[eq] == ';') {
      pos = eq == std::string_view::npos ? s.size() : eq;
      continue;
    }
    std::string name = trimOws(s.substr(pos, eq - pos));
    std::string value;
    pos = eq + 1;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    if (pos < s.size() && s[pos] == '"') {
      for (++pos; pos < s.size() && s[pos] != '"'; ++pos) {
        if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
        value += s[pos];
      }
      ++pos;
    } else {
      size_t end = s.find(';', pos);
      if (end == std::string_view::npos) end = s.size();
      value = trimOws(s.substr(pos, end - pos));
      pos = end;
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// The boundary of a multipart/form-data type, or "" when it is not one.
std::string formBoundary(const std::string& type) {
  size_t semi = type.find(';');
  if (!equalsNoCase(trimOws(std::string_view(type).substr(0, semi)), "multipart/form-data")) return "";
  for (const auto& [k, v] : headerParams(std::string_view(type).substr(semi == std::string::npos ? type.size() : semi)))
    if (equalsNoCase(k, "boundary")) return v.size() <= 70 ? v : "";
  return "";
}

// A multipart/form-data body fed piece by piece: the head of each part to
// onPart, its bytes to onData. Whole once the closing boundary was seen.
class FormReader {
 public:
  FormReader(const std::string& boundary, const std::function<bool(const FormPart&)>& onPart,
             const std::function<bool(const char*, size_t)>& onData)
      : delim_("\r\n--" + boundary), onPart_(onPart), onData_(onData), pending_("\r\n") {}

  // false: malformed, or a callback said stop (stopped() tells which).
  bool feed(const char* data, size_t n) {
    pending_.append(data, n);
    for (;;) {
      switch (state_) {
        case State::Preamble: {
          size_t at = pending_.find(delim_);
          if (at == std::string::npos) {
            keepTail();
            return true;
          }
          pending_.erase(0, at + delim_.size());
          state_ = State::AfterDelim;
          break;
        }
        case State::AfterDelim:
          if (pending_.size() < 2) return true;
          if (pending_.compare(0, 2, "--") == 0) {
            state_ = State::Done;
          } else if (pending_.compare(0, 2, "\r\n") == 0) {
            state_ = State::PartHead;
          } else {
            return false;
          }
          pending_.erase(0, 2);
          break;
        case State::PartHead: {
          size_t end = pending_.find("\r\n\r\n");
          if (end == std::string::npos) return pending_.size() <= kMaxPartHead;
          FormPart part;
          if (!parsePartHead(std::string_view(pending_).substr(0, end + 2), part)) return false;
          pending_.erase(0, end + 4);
          if (!onPart_(part)) return stop();
          state_ = State::Data;
          break;
        }
        case State::Data: {
          size_t at = pending_.find(delim_);
          size_t give = at == std::string::npos ? (pending_.size() >= delim_.size() ? pending_.size() - delim_.size() + 1 : 0) : at;
          if (give > 0 && !onData_(pending_.data(), give)) return stop();
          if (at == std::string::npos) {
            pending_.erase(0, give);
            return true;
          }
          pending_.erase(0, at + delim_.size());
          state_ = State::AfterDelim;
          break;
        }
        case State::Done:
          pending_.clear();  // the epilogue is passed over
          return true;
      }
    }
  }

  bool done() const { return state_ == State::Done; }
  bool stopped() const { return stopped_; }

 private:
  enum class State { Preamble, AfterDelim, PartHead, Data, Done };
  static constexpr size_t kMaxPartHead = 8u << 10;

  bool stop() {
    stopped_ = true;
    return false;
  }
  void keepTail() {
    if (pending_.size() >= delim_.size()) pending_.erase(0, pending_.size() - delim_.size() + 1);
  }

  static bool parsePartHead(std::string_view text, FormPart& part) {
    bool disposition = false;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 2;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return false;
      std::string_view name = line.substr(0, colon);
      std::string value = trimOws(line.substr(colon + 1));
      if (equalsNoCase(name, "Content-Type")) {
        part.contentType = value;
      } else if (equalsNoCase(name, "Content-Disposition")) {
        size_t semi = value.find(';');
        if (!equalsNoCase(trimOws(std::string_view(value).substr(0, semi)), "form-data")) return false;
        disposition = true;
        if (semi == std::string::npos) continue;
        for (const auto& [k, v] : headerParams(std::string_view(value).substr(semi))) {
          if (equalsNoCase(k, "name")) part.name = v;
          if (equalsNoCase(k, "filename")) part.filename = v;
        }
      }
    }
    return disposition;
  }

  const std::string delim_;
  const std::function<bool(const FormPart&)>& onPart_;
  const std::function<bool(const char*, size_t)>& onData_;
  std::string pending_;
  State state_ = State::Preamble;
  bool stopped_ = false;
};

// Sent with every reply: no page may frame the client, no reply is read as
// another type than it says, and no address leaves in a Referer.
const std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"Content-Security-Policy", "frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 507: return "Insufficient Storage";
    default: return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

// Writes a reply: its head, then the body (none for HEAD, 204 and 304);
// false when the connection cannot go on (the client is gone, or a streamed
// or file body was cut short).
bool writeReply(Link& c, const Reply& w, bool headOnly, bool close) {
  const bool bodiless = w.status == 204 || w.status == 304 || w.status < 200;
  std::string out = "HTTP/1.1 " + std::to_string(w.status) + " " + reasonPhrase(w.status) + "\r\n";
  bool hasType = false;
  for (const auto& [k, v] : w.headers) {
    if (equalsNoCase(k, "Content-Length") || equalsNoCase(k, "Transfer-Encoding") || equalsNoCase(k, "Connection")) {
      continue;  // the framing is the transport's
    }
    hasType = hasType || equalsNoCase(k, "Content-Type");
    out += k + ": " + v + "\r\n";
  }
  for (const auto& [k, v] : kSecurityHeaders) {
    if (std::none_of(w.headers.begin(), w.headers.end(), [&](const auto& h) { return equalsNoCase(h.first, k); })) {
      out += std::string(k) + ": " + v + "\r\n";
    }
  }
  const bool hasBody = w.stream || w.file || !w.body.empty() || !w.contentType.empty();
  if (!hasType && hasBody && !bodiless) {
    out += "Content-Type: " + (w.contentType.empty() ? std::string("application/octet-stream") : w.contentType) + "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  if (bodiless) {
    out += "\r\n";
    return c.write(out);
  }
  if (w.stream) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    if (!c.write(out)) return false;
    if (headOnly) return true;
    bool sent = w.stream([&c](std::string_view part) {
      if (part.empty()) return true;
      char size[24];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      // One send per part: the change stream's events go out as one packet.
      std::string chunk = size;
      chunk.append(part).append("\r\n");
      return c.write(chunk);
    });
    // Cut short: no last chunk, so the client sees an incomplete reply.
    return sent && c.write("0\r\n\r\n");
  }
  const uint64_t size = w.file ? w.file->size : w.body.size();
  out += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  if (headOnly) return c.write(out);
  if (!w.file) {
    out += w.body;
    return c.write(out);
  }
  if (!c.write(out)) return false;
  char buf[64 * 1024];
  for (uint64_t off = 0; off < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(size - off, sizeof buf));
    try {
      n = w.file->in->readAt(buf, n, w.file->offset + off);
    } catch (const std::exception& e) {
      logLine(std::string("error: ") + e.what());
      return false;
    }
    if (n == 0) return false;  // the file became shorter: end the connection
    if (!c.write(std::string_view(buf, n))) return false;
    off += n;
  }
  return true;
}

// A JSON error reply to a request the service never saw; the connection
// ends after it.
void writeRefusal(Link& c, int status, const std::string& msg) {
  Reply w;
  writeJSON(w, status, H({{"error", msg}}));
  writeReply(c, w, false, true);
}

// The worker pool: a thread is started only when a connection finds every
// worker busy, up to `limit`, and stays for the life of the server. (Starting
// all of them at once costs the start-up time and memory of hundreds of
// threads that a quiet café never uses.) It also counts the connections that
// wait for a worker and the workers taken.
class GrowingPool {
 public:
  GrowingPool(size_t limit, PoolLoad& load) : limit_(limit), load_(load) {}
  ~GrowingPool() { shutdown(); }

  void enqueue(std::function<void()> fn) {
    ++load_.waiting;
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  // Serves what is queued, then ends every worker.
  void shutdown() {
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

// Serves the requests of one connection in turn until it ends.
class ConnectionLoop {
 public:
  ConnectionLoop(Link& c, const Service& service, const std::atomic<bool>& stopping)
      : c_(c), service_(service), stopping_(stopping) {}

  // True when the connection must close gracefully because a request body
  // may be left unread.
  bool serve() {
    const std::string peer = socketAddress(c_.socket(), true);
    for (size_t count = 0; count < kKeepAliveMaxCount && !stopping_; ++count) {
      auto got = c_.readHead(count == 0);
      if (got == Link::Head::TooLarge) {
        writeRefusal(c_, 431, "سرآیند درخواست بیش از حد بزرگ است");
        return true;
      }
      if (got != Link::Head::Ok) return false;
      auto head = parseHead(c_.head());
      if (!head || head->badFraming) {
        writeRefusal(c_, 400, kReadFailed);
        return true;
      }
      bool last = count + 1 == kKeepAliveMaxCount;
      switch (serveOne(*head, peer, last)) {
        case Outcome::KeepOpen: break;
        case Outcome::Close: return false;
        case Outcome::Linger: return true;
      }
    }
    return false;
  }

 private:
  enum class Outcome { KeepOpen, Close, Linger };

  Outcome serveOne(Head& h, const std::string& peer, bool last) {
    Req r;
    r.method = std::move(h.method);
    size_t q = h.target.find('?');
    r.path = percentDecode(std::string_view(h.target).substr(0, q));
    if (q != std::string::npos) parseQuery(std::string_view(h.target).substr(q + 1), r.query);
    for (auto& [k, v] : h.headers) r.headers.emplace(std::move(k), std::move(v));
    r.remoteAddr = peer;
    const BodyPlan plan = service_.route ? service_.route(r) : BodyPlan{};

    if (h.contentLength && *h.contentLength > plan.limit) {
      writeRefusal(c_, 413, kTooLarge);
      return Outcome::Linger;
    }
    c_.startBody(h.contentLength.value_or(0));
    BodyReader body(c_, h, plan.limit);
    const bool hasBody = h.chunked || h.contentLength.value_or(0) > 0;
    if (hasBody && h.expectContinue && !h.http10 && !c_.write("HTTP/1.1 100 Continue\r\n\r\n")) return Outcome::Close;

    Reply w;
    BodyStream stream;
    if (plan.streamed) {
      stream.raw = [&](const std::function<bool(const char*, size_t)>& sink) {
        if (!formBoundary(r.header("Content-Type")).empty()) return BodyRead::Broken;
        return body.read(sink);
      };
      stream.form = [&](const std::function<bool(const FormPart&)>& onPart,
                        const std::function<bool(const char*, size_t)>& onData) {
        std::string boundary = formBoundary(r.header("Content-Type"));
        if (boundary.empty()) return BodyRead::Broken;
        FormReader reader(boundary, onPart, onData);
        bool malformed = false;
        BodyRead got = body.read([&](const char* data, size_t n) {
          if (reader.feed(data, n)) return true;
          malformed = !reader.stopped();
          return false;
        });
        if (got == BodyRead::Stopped && malformed) return BodyRead::Broken;
        if (got == BodyRead::Ok && !reader.done()) return BodyRead::Broken;
        return got;
      };
      r.stream = &stream;
    } else if (hasBody) {
      BodyRead got = body.readAll(r.body);
      if (got != BodyRead::Ok) {
        writeRefusal(c_, got == BodyRead::TooLarge ? 413 : 400, got == BodyRead::TooLarge ? kTooLarge : kReadFailed);
        return got == BodyRead::TooLarge ? Outcome::Linger : Outcome::Close;
      }
    }

    try {
      service_.handle(r, w);
    } catch (const std::exception& e) {
      logLine(std::string("panic ") + r.method + " " + r.path + ": " + e.what());
      w = Reply{};
      writeJSON(w, 500, H({{"error", std::string("خطای داخلی: ") + e.what()}}));
    }
    r.stream = nullptr;
    const bool unread = !body.whole();
    const bool close = unread || !h.keepAlive || last || stopping_;
    if (!writeReply(c_, w, r.method == "HEAD", close)) return Outcome::Close;
    if (unread) return Outcome::Linger;
    return close ? Outcome::Close : Outcome::KeepOpen;
  }

  Link& c_;
  const Service& service_;
  const std::atomic<bool>& stopping_;
};

}  // namespace

struct HttpServer::Impl {
  Service service;
  transport_load::PoolLoad load;
  SocketHandle listener = kNoSocket;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
};

HttpServer::HttpServer(Handler h) : HttpServer(Service{nullptr, std::move(h)}) {}

HttpServer::HttpServer(Service service) : impl_(std::make_unique<Impl>()) { impl_->service = std::move(service); }

HttpServer::~HttpServer() {
  stop();
  // serve() closes the listener when it returns; one never served closes here.
  if (impl_->listener != kNoSocket) closeSocket(impl_->listener);
}

std::string HttpServer::bind(const std::string& host, int port) {
  std::string err;
  int got = 0;
  // A busy evening's connections queue behind a long backlog.
  SocketHandle s = listenTcp(host, port, 256, got, err);
  if (s == kNoSocket) return "listen tcp " + host + ":" + std::to_string(port) + ": bind: " + err;
  impl_->listener = s;
  port_ = got;
  return "";
}

std::string HttpServer::serve() {
  Impl& im = *impl_;
  if (im.listener == kNoSocket) return "listen failed";
  if (im.stopping) return "";
  {
    GrowingPool pool(kWorkers, im.load);
    im.running = true;
    while (!im.stopping) {
      SocketHandle s = acceptSocket(im.listener, kStopCheckMs);
      if (s == kNoSocket) continue;
      pool.enqueue([&im, s] {
        Link c(s, im.stopping, im.load);
        if (ConnectionLoop(c, im.service, im.stopping).serve()) c.lingeringClose();
        closeSocket(s);
      });
    }
    im.running = false;
    closeSocket(im.listener);
    im.listener = kNoSocket;
  }  // the pool finishes the requests in hand
  return "";
}

void HttpServer::waitUntilRunning() {
  while (!impl_->running && !impl_->stopping) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void HttpServer::stop() { impl_->stopping = true; }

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
