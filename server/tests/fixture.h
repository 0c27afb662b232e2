// The in-process test server: a real App with a temporary data folder and a
// fake clock, serving the real route table on an ephemeral loopback port, and
// a small client for it.
//
//   TestServer s;                          // or TestServer s(router)
//   auto r = s.post("/api/things", {{"name", "x"}});
//   EXPECT_EQ(r.status, 200);
//   EXPECT_EQ(r.json["thing"]["name"], "x");
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app.h"
#include "http.h"
#include "json.h"

// A fresh temporary folder, removed with everything in it on destruction.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
};

struct Resp {
  int status = 0;
  std::string body;
  Json json;  // parsed body; null when the body is not JSON
  httplib::Headers headers;
  std::string header(const std::string& name) const;
  std::string error() const;  // json["error"] or ""
};

// The headers that present a token as a bearer and as the login cookie.
httplib::Headers bearer(const std::string& token);
httplib::Headers cookie(const std::string& token);
// The whole file, bytes as they are ("" when it cannot be read).
std::string readFile(const std::filesystem::path& p);
// unit written n times.
std::string repeat(const std::string& unit, int n);
// The "id" of each record of a JSON list, in order.
std::vector<int64_t> ids(const Json& items);

// Sends data on a fresh loopback connection (optionally ending the sending
// side) and returns everything read until the server closes, or until 5 s
// pass without a byte. The pieces form goes out one piece at a time, pauseMs
// apart, so that the server reads them apart.
std::string rawExchange(int port, const std::string& data, bool closeWrite = false);
std::string rawExchange(int port, const std::vector<std::string>& pieces, bool closeWrite, int pauseMs);

// A minute of the fake clock, in milliseconds.
inline constexpr int64_t kMin = 60000;

class TestServer {
 public:
  // 2025-03-21 10:00:00 UTC: the fake clock's starting instant.
  static constexpr int64_t kStartMs = 1742551200000;

  TestServer();
  // Serves this table instead of the real one (routes added by a test).
  explicit TestServer(Router table, std::string webDir = "");
  // Serves an existing data folder, left in place, with the clock at startMs.
  TestServer(const std::filesystem::path& dataDir, int64_t startMs);
  ~TestServer();

  App& app() { return *app_; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return data_; }
  // The fake clock, in Unix milliseconds.
  std::atomic<int64_t> clockMs{kStartMs};

  Resp request(const std::string& method, const std::string& path, const std::string& body = "",
               const httplib::Headers& headers = {});
  // The same from another loopback source address ("127.0.0.2"), for a
  // caller that App::localPeer may call a phone on the network.
  Resp requestFrom(const std::string& source, const std::string& method, const std::string& path,
                   const std::string& body = "", const httplib::Headers& headers = {});
  Resp get(const std::string& path, const httplib::Headers& headers = {}) { return request("GET", path, "", headers); }
  Resp post(const std::string& path, const Json& body = nullptr, const httplib::Headers& headers = {});
  Resp put(const std::string& path, const Json& body = nullptr, const httplib::Headers& headers = {});
  Resp del(const std::string& path, const httplib::Headers& headers = {}) {
    return request("DELETE", path, "", headers);
  }

  // ---- arranging the database straight through its tables ----

  // Replaces a settings section's stored keys (the rest keep their defaults).
  void setting(const std::string& section, const std::string& json);
  // security.require_login on or off.
  void requireLogin(bool on = true);
  // An account with the PIN hashed as the program hashes it; returns its id.
  int64_t addUser(const std::string& name, const std::string& role, const std::string& pin = "1234",
                  bool active = true, bool deleted = false);
  // A token issued at the fake clock's instant, for tests about something
  // other than the login itself.
  std::string tokenFor(int64_t userID);
  std::string pinHashOf(int64_t userID);

 private:
  void start(Router table, std::string webDir);

  TempDir dir_;
  std::filesystem::path data_ = dir_.path;
  std::unique_ptr<App> app_;
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
  int port_ = 0;
};

// What a query of one number (SELECT COUNT(*) …) gives on the server's database.
int64_t count(TestServer& s, const std::string& sql);
