// The application object: one per process (or per test server), owning the
// database handle, the request locks, the login bookkeeping, the start-up
// configuration and the clock. Every handler works on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db.h"
#include "rwlock.h"

class Events;

inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* kAppID = "zarvo";
inline constexpr const char* kProduct = "ZARVO";

// The contents of config.json.
struct Config {
  int Port = 7777;
  bool LAN = false;
  bool OpenBrowser = true;
};

using Clock = std::chrono::system_clock;

// Wrong-PIN bookkeeping of one user at one address, or of one address.
struct LoginFails {
  int failures = 0;
  int inFlight = 0;
  int64_t lockedUntil = 0;  // Unix ms
  int64_t lastFailAt = 0;   // Unix ms; failures are forgiven one by one after it
};

// True for a loopback address (127.0.0.0/8, ::1, IPv4-mapped loopback).
bool isLoopbackAddress(const std::string& addr);

struct App {
  std::unique_ptr<DB> db;
  // Held shared by every request while it uses the database (never while a
  // reply goes out), exclusively only while the database file is swapped; a
  // waiting swap holds new requests back. Writes run one at a time on the
  // database's writer connection (DB::acquireWriter), the one write lock.
  RwLock mu;
  std::string dataDir;
  std::string dbPath;
  Config cfg;
  int port = 0;
  Clock::time_point started;
  // Which callers sit at the café PC itself: they work as the settings say,
  // every other caller must log in with a PIN. Loopback unless replaced
  // (tests stand in for callers from the network).
  std::function<bool(const std::string& addr)> localPeer;
  // Wrong PINs per "user:<id>@<address>" and "addr:<address>", guarded by loginMu
  // (never held while the database is in use).
  std::map<std::string, LoginFails> loginFails;
  std::mutex loginMu;
  // Starts the delayed orderly stop; set by the start-up code.
  std::function<void()> shutdown;
  // Replaces the system clock (tests).
  std::function<Clock::time_point()> clock;
  // Serve the client from this folder instead of the built-in copy.
  std::string webDir;
  // A restore is under way (from its upload to its reply); a second one is
  // refused meanwhile.
  std::atomic<bool> restoring{false};
  // The change hub (events.h): made with the first database opened, and
  // following every one opened after it.
  std::shared_ptr<Events> events;

  Clock::time_point now() const { return clock ? clock() : Clock::now(); }
  int64_t nowMs() const;
  bool isLocal(const std::string& addr) const { return localPeer ? localPeer(addr) : isLoopbackAddress(addr); }

  // Opens and migrates the database at dbPath. Throws on failure.
  void openDatabase();
  // Checkpoints and closes the database, if open.
  void close();
  // http://a.b.c.d:port/ for every non-loopback IPv4 address when LAN is on.
  std::vector<std::string> lanURLs() const;
};

// An App for dataDir with dbPath set; the database is not opened yet.
std::unique_ptr<App> newApp(const std::string& dataDir, const Config& cfg);

int64_t toMs(Clock::time_point t);
