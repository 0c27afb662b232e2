/*
 * Builds the application object, opens and closes its database, and answers questions about time
 * and addresses. newApp only fills in paths, configuration and start time, so openDatabase must
 * run before db is used. It can run again after close, and the event hub then carries over to the
 * new handle.
 */
#include "app.h"

#include <filesystem>

#include "events.h"
#include "platform.h"

int64_t toMs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t App::nowMs() const { return toMs(now()); }

bool isLoopbackAddress(const std::string& addr) {
  std::string a = addr;
  if (a.rfind("::ffff:", 0) == 0) a = a.substr(7);
  if (a == "::1") return true;
  // 127.x.y.z, digits and dots only.
  if (a.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char ch : a) {
    if (ch == '.') ++dots;
    else if (ch < '0' || ch > '9') return false;
  }
  return dots == 3;
}

std::unique_ptr<App> newApp(const std::string& dataDir, const Config& cfg) {
  auto app = std::make_unique<App>();
  app->dataDir = dataDir;
  app->dbPath = (std::filesystem::path(dataDir) / "zarvo.db").string();
  app->cfg = cfg;
  app->started = Clock::now();
  return app;
}

void App::openDatabase() {
  auto handle = openDB(dbPath);
  try {
    migrate(*handle);
  } catch (...) {
    // The member db is assigned last, so a failed migration leaves it untouched.
    handle->close();
    throw;
  }
  if (!events) events = std::make_shared<Events>(*this);
  events->attach(*handle);
  db = std::move(handle);
}

void App::close() {
  if (db) {
    db->close();
    db.reset();
  }
}

std::vector<std::string> App::lanURLs() const {
  std::vector<std::string> out;
  if (!cfg.LAN) return out;
  for (const auto& addr : lanIPv4Addresses()) out.push_back("http://" + addr + ":" + std::to_string(port) + "/");
  return out;
}
