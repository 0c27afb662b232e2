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
// a handler never leaves half its writes behind. A GET handler reads through
// one read transaction (readTx, the same as q): one snapshot for the whole
// reply, and no write. Work that must only happen once the writes are safe
// on disk (a backup, the delayed shutdown) goes to afterCommit or
// afterRelease, which run once the write lock is released.
//
// A handler may reply with a file instead of JSON (replyFile) and add headers
// (a cookie is a "Set-Cookie" header); the file is opened by the handler and
// sent after every lock and connection of the request was given back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"
#include "user.h"

struct App;
struct Req;
struct Reply;
class Q;
class ReadTx;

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
  // A GET's read transaction (q itself); null for other methods.
  ReadTx* readTx = nullptr;
  // Where replyLate keeps its wait; set by the wrapper.
  std::chrono::milliseconds* lateBy = nullptr;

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

  // Sends the file at path as the reply (ranges and validators honoured)
  // instead of the handler's return value; returns null for the handler to
  // return. The file is opened now. A temporary file is removed once sent.
  std::nullptr_t replyFile(const std::string& path, const std::string& contentType, bool temporary = false);
  // Sets a header of the reply, whatever it carries.
  void setHeader(const std::string& name, const std::string& value);
  // Adds a header line even when one of that name is there (Set-Cookie).
  void addHeader(const std::string& name, const std::string& value);
  // Moves the file reply and the headers into w, the wrapper's reply; false
  // when there is no file reply (the headers are added all the same).
  bool finishReply(Reply& w);

  // Holds the reply back by d (at least), after the request has given back
  // every lock and connection, whether it succeeds or fails: an answer that
  // must not come fast (a wrong PIN) costs nobody else anything.
  void replyLate(std::chrono::milliseconds d) {
    if (lateBy && d > *lateBy) *lateBy = d;
  }

  // Runs fn after the transaction committed (never when it rolled back) and
  // the write lock was released; a failure is logged only.
  void afterCommit(std::function<void()> fn) { after_.push_back(std::move(fn)); }
  // The same for work whose outcome belongs in the reply: fn gets the reply
  // to complete, and a throw fails the request (the writes stay committed).
  void afterRelease(std::function<void(Json& reply)> fn) { release_.push_back(std::move(fn)); }
  // Called by the wrapper once the commit succeeded and the lock is gone.
  void runAfterCommit();
  void runAfterRelease(Json& reply);

 private:
  std::optional<SettingsMap> map_;
  std::optional<std::string> replyText_;
  std::optional<Settings> settings_;
  std::vector<std::function<void()>> after_;
  std::vector<std::function<void(Json&)>> release_;
  std::shared_ptr<Reply> file_;
  std::vector<std::pair<std::string, std::string>> headers_;
};
