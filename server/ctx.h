// The request context a wrapped handler receives: the request, the caller,
// the request's instant and the query interface to use.
//
//   Json createThing(Ctx& c) {
//     Thing t;
//     readJSON(c.req, [&](JsonIn& in) { readThing(in, t); });
//     t.ID = kThings.insert(c.q, t);        // inside the request's transaction
//     c.log("thing", "ایجاد " + t.Name);    // same transaction
//     return H({{"thing", toJson(t)}});
//   }
//
// For a request whose method is not GET, q is one transaction that the
// wrapper commits after the handler returns and rolls back on any throw, so
// a handler never leaves half its writes behind. GET handlers read through
// the connection pool. Work that must only happen once the writes are safe
// on disk (a backup, the delayed shutdown) goes to afterCommit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"
#include "user.h"

struct App;
struct Req;
class Q;

class Ctx {
 public:
  Ctx(App& app, Req& req, Q& q, int64_t now) : app(app), req(req), q(q), now(now) {}
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  App& app;
  Req& req;
  Q& q;
  // The request's instant in Unix milliseconds, from the injectable clock.
  const int64_t now;

  // The logged-in user, or nullptr for an anonymous caller.
  const User* user() const;
  // The name recorded on rows and log entries: the user's name or "".
  std::string userName() const;

  // The settings, read through q on first use and kept for this request.
  const SettingsMap& settingsMap();
  const Settings& settings();

  // An action-log entry in this request's transaction.
  void log(const std::string& action, const std::string& details);

  // Sends text (already-encoded JSON) as the reply instead of the handler's
  // return value; returns null for the handler to return.
  std::nullptr_t replyText(std::string text) {
    replyText_ = std::move(text);
    return nullptr;
  }
  std::optional<std::string>& replyTextSet() { return replyText_; }

  // Runs fn after the transaction committed (never when it rolled back).
  void afterCommit(std::function<void()> fn) { after_.push_back(std::move(fn)); }
  // Called by the wrapper once the commit succeeded.
  void runAfterCommit();

 private:
  std::optional<SettingsMap> map_;
  std::optional<std::string> replyText_;
  std::optional<Settings> settings_;
  std::vector<std::function<void()>> after_;
};
