#include "ctx.h"

#include "http.h"
#include "logs.h"

const User* Ctx::user() const { return userOf(req); }

std::string Ctx::userName() const { return ::userName(req); }

const SettingsMap& Ctx::settingsMap() {
  if (!map_) map_ = loadSettingsMap(q);
  return *map_;
}

const Settings& Ctx::settings() {
  if (!settings_) settings_ = settingsFromMap(settingsMap());
  return *settings_;
}

void Ctx::log(const std::string& action, const std::string& details) {
  logAction(q, now, userName(), action, details);
}

void Ctx::runAfterCommit() {
  auto fns = std::move(after_);
  after_.clear();
  for (auto& fn : fns) {
    // The writes are committed and the reply will say so; a failure here is
    // the follow-up's own and is logged.
    try {
      fn();
    } catch (const std::exception& e) {
      logLine(std::string("error: after commit: ") + e.what());
    }
  }
}
