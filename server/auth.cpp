#include "auth.h"

#include <chrono>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app.h"
#include "ctx.h"
#include "db.h"
#include "http.h"
#include "logs.h"
#include "platform.h"
#include "settings.h"
#include "text.h"

namespace {

const char* kNoUser = "کاربر یافت نشد";
const char* kLoginNeeded = "لطفاً وارد حساب کاربری شوید";
const char* kWrongPin = "رمز وارد شده اشتباه است";

const char* kCookie = "zv_token";
constexpr int kCookieMaxAge = 2592000;  // 30 days
// A wrong PIN is answered late so that PINs cannot be tried at speed.
constexpr std::chrono::milliseconds kWrongPinDelay{600};

std::string randomHex(size_t n) {
  std::vector<unsigned char> b(n);
  secureRandom(b.data(), n);
  return toHex(b.data(), n);
}

// Compares two hashes without leaking through timing where they differ.
bool sameHash(const std::string& a, const std::string& b) {
  if (a.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A bearer token (the scheme in any case) wins: a client that sends one
// means it, and a stale cookie of the same browser must not hide it. Then
// the cookie; then an Authorization header without the scheme, taken whole.
std::string requestToken(const Req& r) {
  std::string auth = r.header("Authorization");
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (auth.size() > 7 && lower(auth.substr(0, 7)) == "bearer ") {
    std::string t = trimSpace(std::string_view(auth).substr(7));
    if (!t.empty()) return t;
  }
  std::string t = r.cookie(kCookie);
  if (!t.empty()) return t;
  return auth;
}

// The active user a token stands for. The token map is locked only for the
// look-up itself, never while the database is in use.
std::optional<User> tokenUser(App& app, Q& q, const std::string& token) {
  if (token.empty()) return std::nullopt;
  int64_t id = 0;
  {
    std::lock_guard lk(app.tokMu);
    auto it = app.tokens.find(token);
    if (it != app.tokens.end()) id = it->second;
  }
  if (id <= 0) return std::nullopt;
  try {
    User u = userByID(q, id);
    if (u.Active) return u;
  } catch (const NoRow&) {
    // deleted since the login: the token no longer counts
  }
  return std::nullopt;
}

std::string cookieHeader(const std::string& value, int maxAge) {
  return std::string(kCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Lax";
}

// A failing settings read must not let a request through anonymously: it
// becomes a server error instead of "login not required".
bool loginRequired(Q& q) { return loadSettings(q).Security.RequireLogin; }

struct UserIn {
  std::string Name;
  std::string Role;
  std::string Pin;
  std::optional<bool> Active;
};

// The body read over `u` (defaults, or the stored user for an update).
UserIn readUserIn(const Req& r, UserIn u) {
  readJSON(r, [&](JsonIn& in) {
    in.get("name", u.Name);
    in.get("role", u.Role);
    in.get("pin", u.Pin);
    in.get("active", u.Active);
  });
  u.Name = trimCut(u.Name, 60);
  if (u.Name.empty()) throw badRequest("نام کاربر را وارد کنید");
  if (u.Role != "admin") u.Role = "operator";
  u.Pin = trimSpace(u.Pin);
  return u;
}

User existingUser(Q& q, int64_t id) {
  return orNotFound(kNoUser, [&] { return userByID(q, id); });
}

// Ends every token of one user (id > 0) or of everybody (id 0).
void dropTokens(App& app, int64_t id) {
  std::lock_guard lk(app.tokMu);
  std::erase_if(app.tokens, [&](const auto& kv) { return id == 0 || kv.second == id; });
}

}  // namespace

Json toJson(const User& u) {
  Json j = Json::object();
  j["id"] = u.ID;
  j["name"] = u.Name;
  j["role"] = u.Role;
  j["active"] = u.Active;
  j["has_pin"] = u.HasPin;
  return j;
}

const Table<User> kUsers("users",
                         {
                             key("id", &User::ID),
                             field("name", &User::Name),
                             field("role", &User::Role),
                             field("active", &User::Active),
                             custom<User>(
                                 "pin_hash", [](Row& r, int i, User& u) { u.HasPin = !r.str(i).empty(); }, nullptr),
                         },
                         {"created_at", "deleted"});

std::string pinSalt(Q& q) {
  std::string salt = getMeta(q, "pin_salt");
  if (!salt.empty()) return salt;
  // Only an absent or empty salt is filled in: replacing a salt would make
  // every stored PIN hash unverifiable.
  q.exec(
      "INSERT INTO meta(key,value) VALUES('pin_salt',?) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value WHERE meta.value=''",
      {randomHex(16)});
  std::string stored = getMeta(q, "pin_salt");
  if (stored.empty()) throw DbError("pin salt could not be stored");
  return stored;
}

std::string hashPin(Q& q, const std::string& pin) {
  if (pin.empty()) return "";
  std::string data = pinSalt(q) + ":" + pin;
  std::string md = sha256(data);
  return toHex(reinterpret_cast<const unsigned char*>(md.data()), md.size());
}

User userByID(Q& q, int64_t id) {
  static const std::string kSql = kUsers.select("WHERE id=? AND deleted=0");
  return q.queryRow(kSql, {id}, kUsers.scanner());
}

std::string newToken() { return randomHex(24); }

std::optional<User> authenticate(Ctx& c) {
  if (auto u = tokenUser(c.app, c.q, requestToken(c.req))) return u;
  if (c.settings().Security.RequireLogin) throw apiErr(401, kLoginNeeded);
  return std::nullopt;
}

Json authInfo(Ctx& c) {
  bool required = c.settings().Security.RequireLogin;
  // The login screen asks about the browser's own cookie only; a bearer
  // token says nothing about who sits at this browser.
  Json user = nullptr;
  if (auto u = tokenUser(c.app, c.q, c.req.cookie(kCookie))) user = toJson(*u);
  Json users = Json::array();
  if (required) {
    c.q.query(
        "SELECT id,name,role FROM users WHERE active=1 AND deleted=0 AND pin_hash<>'' "
        "ORDER BY role='admin' DESC, id",
        {}, [&](Row& row) {
          Json u = Json::object();
          u["id"] = row.i64(0);
          u["name"] = row.str(1);
          u["role"] = row.str(2);
          users.push_back(std::move(u));
        });
  }
  return H({{"required", required}, {"user", user}, {"users", users}});
}

Json authMe(Ctx& c) { return authInfo(c); }

namespace {

// Wrong PINs are counted per user and per client address. Past the limit the
// key is locked for a time that doubles with every further failure; an
// attempt in progress holds a slot, so attempts sent in parallel cannot get
// past the limit either.
constexpr int kUserAttempts = 5;
constexpr int kAddrAttempts = 10;
constexpr int64_t kFirstLockMs = 30'000;
constexpr int64_t kMaxLockMs = 15 * 60'000;

class AttemptSlots {
 public:
  AttemptSlots(App& app, std::vector<std::pair<std::string, int>> keys, int64_t now)
      : app_(app), keys_(std::move(keys)) {
    std::lock_guard lk(app_.loginMu);
    int64_t waitMs = 0;
    for (const auto& [k, limit] : keys_) {
      LoginFails& f = app_.loginFails[k];
      if (f.lockedUntil > now) waitMs = std::max(waitMs, f.lockedUntil - now);
      // Below the limit, attempts in progress count as failures to come;
      // past it (the lock ran out), one attempt at a time.
      else if (f.failures >= limit ? f.inFlight > 0 : f.failures + f.inFlight >= limit) {
        waitMs = std::max<int64_t>(waitMs, 1000);
      }
    }
    if (waitMs > 0) {
      int64_t secs = (waitMs + 999) / 1000;
      throw apiErr(429, withInt("تلاش‌های ناموفق زیاد بود؛ %d ثانیه دیگر دوباره امتحان کنید", secs));
    }
    for (const auto& [k, limit] : keys_) ++app_.loginFails[k].inFlight;
    held_ = true;
  }
  ~AttemptSlots() { finish(std::nullopt, 0); }

  // ok: the PIN matched (clears the counts) or did not (counts a failure).
  void finish(std::optional<bool> ok, int64_t now) {
    if (!held_) return;
    held_ = false;
    std::lock_guard lk(app_.loginMu);
    for (const auto& [k, limit] : keys_) {
      LoginFails& f = app_.loginFails[k];
      --f.inFlight;
      if (ok == true) {
        f.failures = 0;
        f.lockedUntil = 0;
      } else if (ok == false && ++f.failures >= limit) {
        int doublings = std::min(f.failures - limit, 10);
        f.lockedUntil = now + std::min(kMaxLockMs, kFirstLockMs << doublings);
      }
      if (f.failures == 0 && f.inFlight == 0) app_.loginFails.erase(k);
    }
  }

 private:
  App& app_;
  std::vector<std::pair<std::string, int>> keys_;
  bool held_ = false;
};

}  // namespace

void login(App& app, Req& r, Reply& w) {
  bool wrongPin = false;
  try {
    std::shared_lock hold(app.mu);
    int64_t userID = 0;
    std::string pin;
    readJSON(r, [&](JsonIn& in) {
      in.get("user_id", userID);
      in.get("pin", pin);
    });
    Q& q = *app.db;
    struct Stored {
      std::string hash;
      bool active = false;
    };
    Stored st;
    try {
      st = q.queryRow("SELECT pin_hash, active FROM users WHERE id=? AND deleted=0", {userID},
                      [](Row& row) { return Stored{row.str(0), row.b(1)}; });
    } catch (const NoRow&) {
      throw badRequest(kNoUser);
    }
    if (!st.active) throw badRequest(kNoUser);
    const int64_t now = app.nowMs();
    std::optional<AttemptSlots> slots;
    if (st.hash.empty()) {
      if (loginRequired(q)) {
        throw badRequest("برای این کاربر رمز تعریف نشده است؛ مدیر باید ابتدا رمز تعیین کند");
      }
    } else {
      slots.emplace(app, std::vector<std::pair<std::string, int>>{{"user:" + std::to_string(userID), kUserAttempts},
                                                                  {"addr:" + r.remoteAddr, kAddrAttempts}},
                    now);
      wrongPin = !sameHash(hashPin(q, trimSpace(pin)), st.hash);
      slots->finish(!wrongPin, now);
    }
    if (!wrongPin) {
      User u = existingUser(q, userID);
      // The log entry is a write: it takes its turn with the other writes.
      tx(*app.db, [&](Q& t) { logAction(t, now, u.Name, "login", "ورود به سیستم"); });
      std::string token = newToken();
      {
        std::lock_guard lk(app.tokMu);
        app.tokens[token] = u.ID;
      }
      writeJSON(w, 200, H({{"user", toJson(u)}}));
      w.headers.emplace_back("Set-Cookie", cookieHeader(token, kCookieMaxAge));
    }
  } catch (...) {
    writeErr(w, std::current_exception());
    return;
  }
  if (wrongPin) {
    // The hold of mu is gone: other requests and a restore go on meanwhile.
    std::this_thread::sleep_for(kWrongPinDelay);
    writeErr(w, badRequest(kWrongPin));
  }
}

void logout(App& app, Req& r, Reply& w) {
  // Only the cookie's token ends; a bearer token elsewhere stays valid.
  std::string token = r.cookie(kCookie);
  if (!token.empty()) {
    std::lock_guard lk(app.tokMu);
    app.tokens.erase(token);
  }
  writeJSON(w, 200, H({{"ok", true}}));
  w.headers.emplace_back("Set-Cookie", cookieHeader("", 0));
}

Json listUsers(Ctx& c) {
  static const std::string kSql = kUsers.select("WHERE deleted=0 ORDER BY id");
  return H({{"items", toJsonList(c.q.queryList(kSql, {}, kUsers.scanner()))}});
}

namespace {

// The count of other active administrators who can log in (have a PIN).
int64_t otherAdminsWithPin(Q& q, int64_t id) {
  return q.queryInt(
      "SELECT COUNT(*) FROM users WHERE role='admin' AND active=1 AND deleted=0 AND pin_hash<>'' AND id<>?", {id});
}

const char* kKeepAdminWithPin = "حداقل یک مدیر فعال با رمز باید باقی بماند";

}  // namespace

Json createUser(Ctx& c) {
  UserIn in = readUserIn(c.req, UserIn{});
  User u;
  u.Name = in.Name;
  u.Role = in.Role;
  u.Active = in.Active.value_or(true);
  u.ID = kUsers.insert(c.q, u, {{"pin_hash", hashPin(c.q, in.Pin)}, {"created_at", c.now}});
  c.log("user", "ایجاد کاربر " + in.Name);
  return H({{"user", toJson(userByID(c.q, u.ID))}});
}

Json updateUser(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  User cur = existingUser(c.q, id);
  // Members left out keep their stored values.
  UserIn in = readUserIn(c.req, UserIn{cur.Name, cur.Role, "", cur.Active});
  User u = cur;
  u.Name = in.Name;
  u.Role = in.Role;
  u.Active = in.Active.value_or(cur.Active);
  // While login is required, someone must still be able to log in as an
  // administrator afterwards.
  bool staysAdmin = u.Role == "admin" && u.Active;
  if (cur.Role == "admin" && !staysAdmin && c.settings().Security.RequireLogin && otherAdminsWithPin(c.q, id) == 0) {
    throw badRequest(kKeepAdminWithPin);
  }
  kUsers.update(c.q, u);
  // An empty PIN leaves the stored one: there is no way to remove a PIN.
  if (!in.Pin.empty()) c.q.exec("UPDATE users SET pin_hash=? WHERE id=?", {hashPin(c.q, in.Pin), id});
  c.log("user", "ویرایش کاربر " + u.Name);
  // Who the token stands for changed: sign the user out everywhere.
  if (!in.Pin.empty() || u.Role != cur.Role || u.Active != cur.Active) {
    c.afterCommit([&app = c.app, id] { dropTokens(app, id); });
  }
  return H({{"user", toJson(userByID(c.q, id))}});
}

Json deleteUser(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  User u = existingUser(c.q, id);
  if (u.Role == "admin") {
    int64_t others =
        c.q.queryInt("SELECT COUNT(*) FROM users WHERE role='admin' AND active=1 AND deleted=0 AND id<>?", {id});
    if (others == 0) throw badRequest("آخرین مدیر را نمیتوان حذف کرد");
    // Deleting the last administrator who can log in locks everyone out.
    if (u.Active && c.settings().Security.RequireLogin && otherAdminsWithPin(c.q, id) == 0) {
      throw badRequest(kKeepAdminWithPin);
    }
  }
  c.q.exec("UPDATE users SET deleted=1, active=0 WHERE id=?", {id});
  c.log("user", "حذف کاربر " + u.Name);
  c.afterCommit([&app = c.app, id] { dropTokens(app, id); });
  return nullptr;
}

void dropAllTokens(App& app) { dropTokens(app, 0); }
