/*
 * Runs a whole server inside the test process and talks to it over real loopback sockets. The
 * constructors all go through start, which builds the App on a data folder and a settable clock,
 * opens the database, binds a port and serves from a second thread. The verb helpers funnel into
 * requestFrom, which turns each HTTP exchange into a Resp. Database helpers write through the same
 * App the server thread uses, so their rows need no request to get in. rawExchange skips the HTTP
 * client, for tests that choose the exact bytes and their timing.
 */
#include "fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include <fstream>
#include <sstream>

#include "auth.h"
#include "db.h"
#include "events.h"
#include "routes.h"
#include "system.h"

namespace fs = std::filesystem;

// mkdtemp overwrites the six X characters in place, hence the mutable string, and path is taken
// only after it succeeds.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zarvo-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

// The error_code overload reports a failed removal through ec, which is ignored, instead of
// throwing from a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string Resp::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// The is_object test comes first because json is null for a non-JSON body and may also be a list;
// a non-string error also gives "".
std::string Resp::error() const {
  if (json.is_object() && json.contains("error") && json["error"].is_string()) return json["error"];
  return "";
}

TestServer::TestServer() { start(apiRoutes(), ""); }
TestServer::TestServer(Router table, std::string webDir) { start(std::move(table), std::move(webDir)); }
// data_ is pointed at the caller's folder instead of dir_. The temporary folder is still created
// and removed, but holds none of this server's data.
TestServer::TestServer(const fs::path& dataDir, int64_t startMs) : clockMs(startMs), data_(dataDir) {
  start(apiRoutes(), "");
}

void TestServer::start(Router table, std::string webDir) {
  app_ = newApp(data_.string(), Config{});
  // Reads clockMs on every call, so a test that stores a new value moves the server's time at
  // once; it is atomic because the server thread reads it too.
  app_->clock = [this] { return Clock::time_point(std::chrono::milliseconds(clockMs.load())); };
  app_->webDir = std::move(webDir);
  startDatabase(*app_);
  http_ = std::make_unique<HttpServer>(routesWith(*app_, std::move(table)));
  // Port 0 lets the kernel pick a free port, so it is known only after bind. A throw here comes
  // before thread_ starts, leaving no running thread to join.
  if (auto err = http_->bind("127.0.0.1", 0); !err.empty()) throw std::runtime_error(err);
  port_ = http_->port();
  app_->port = port_;
  thread_ = std::thread([this] { http_->serve(); });
  http_->waitUntilRunning();
}

// The thread is joined before the App closes, since its routes use that App. Members then go in
// reverse order, so dir_ removes its folder last.
TestServer::~TestServer() {
  stopEventStreams(*app_);
  http_->stop();
  if (thread_.joinable()) thread_.join();
  app_->close();
}

Resp TestServer::request(const std::string& method, const std::string& path, const std::string& body,
                         const httplib::Headers& headers) {
  return requestFrom("", method, path, body, headers);
}

Resp TestServer::requestFrom(const std::string& source, const std::string& method, const std::string& path,
                             const std::string& body, const httplib::Headers& headers) {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(30, 0);
  if (!source.empty()) {
    // The connection leaves from another loopback address (all of
    // 127.0.0.0/8 reaches this machine), which the server sees as the peer.
    cli.set_socket_options([source](socket_t sock) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = 0;
      if (inet_pton(AF_INET, source.c_str(), &a.sin_addr) != 1 ||
          ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("cannot bind the test client to " + source);
      }
    });
  }
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  req.body = body;
  // The client's own habit: every write says it carries JSON.
  if (method != "GET" && method != "HEAD" && !req.has_header("Content-Type")) {
    req.set_header("Content-Type", "application/json");
  }
  auto res = cli.send(req);
  Resp out;
  // No HTTP response at all gives -1, distinct from any real status and from Resp's initial 0.
  if (!res) {
    out.status = -1;
    return out;
  }
  out.status = res->status;
  out.body = res->body;
  out.headers = res->headers;
  // With exceptions off, bad input parses to a discarded value, which the next line turns into
  // plain null.
  out.json = Json::parse(out.body, nullptr, false);
  if (out.json.is_discarded()) out.json = nullptr;
  return out;
}

Resp TestServer::post(const std::string& path, const Json& body, const httplib::Headers& headers) {
  // A null body is sent as zero bytes, not as the JSON text "null".
  return request("POST", path, body.is_null() ? "" : body.dump(), headers);
}

Resp TestServer::put(const std::string& path, const Json& body, const httplib::Headers& headers) {
  return request("PUT", path, body.is_null() ? "" : body.dump(), headers);
}

void TestServer::setting(const std::string& section, const std::string& json) {
  app_->db->exec("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                 {section, json});
}

void TestServer::requireLogin(bool on) {
  setting("security", on ? "{\"require_login\":true}" : "{\"require_login\":false}");
}

int64_t TestServer::addUser(const std::string& name, const std::string& role, const std::string& pin, bool active,
                            bool deleted) {
  return app_->db
      ->exec("INSERT INTO users(name,role,pin_hash,active,created_at,deleted) VALUES(?,?,?,?,0,?)",
             {name, role, hashPin(pin), active, deleted})
      .lastInsertId;
}

std::string TestServer::tokenFor(int64_t userID) { return issueToken(*app_->db, userID, clockMs); }

std::string TestServer::pinHashOf(int64_t userID) {
  return app_->db->queryRow("SELECT pin_hash FROM users WHERE id=?", {userID}, [](Row& r) { return r.str(0); });
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
httplib::Headers cookie(const std::string& token) { return {{"Cookie", "zv_token=" + token}}; }

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int64_t count(TestServer& s, const std::string& sql) { return s.app().db->queryInt(sql); }

std::vector<int64_t> ids(const Json& items) {
  std::vector<int64_t> out;
  for (const auto& it : items) out.push_back(it["id"].get<int64_t>());
  return out;
}

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

std::string rawExchange(int port, const std::string& data, bool closeWrite) {
  return rawExchange(port, std::vector<std::string>{data}, closeWrite, 0);
}

// Pauses fall only between pieces: three pieces with pauseMs 50 wait 100 ms in total. Replies are
// read only after the last piece.
std::string rawExchange(int port, const std::vector<std::string>& pieces, bool closeWrite, int pauseMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int yes = 1;
    // Without this, the kernel could hold back a small piece and merge it with the next.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      const std::string& data = pieces[i];
      size_t sent = 0;
      while (sent < data.size()) {
        // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a connection
        // closed by the server into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    // Closes only the sending side: the server sees end of input, while its reply can still be
    // read.
    if (closeWrite) ::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}
