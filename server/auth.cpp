#include "auth.h"

#include <chrono>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app.h"
#include "ctx.h"
#include "db.h"
#include "jalali.h"
#include "logs.h"
#include "platform.h"
#include "process_log.h"
#include "replies.h"
#include "text.h"

namespace {

const char* kNoUser = "کاربر یافت نشد";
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

// A token unused this long no longer signs anyone in and is dropped.
constexpr int64_t kTokenIdleMs = 30 * kDayMs;
// Its last use is written at most this often: reads stay reads.
constexpr int64_t kTokenTouchMs = kDayMs;

// Only this is stored: the token itself never reaches the file or a backup.
std::string tokenHash(const std::string& token) {
  std::string md = sha256(token);
  return toHex(reinterpret_cast<const unsigned char*>(md.data()), md.size());
}

// The active user a token stands for; a caller from the network only as a
// user who has a PIN.
// Writes a token's last use: inside a write's own transaction, or for a read
// once its snapshot is given back (reads stay reads).
void touchToken(Ctx& c, const std::string& hash) {
  static const char* const kSql = "UPDATE login_tokens SET used_at=? WHERE hash=? AND used_at<?";
  const int64_t now = c.now;
  if (c.req.method != "GET" && c.req.method != "HEAD") {
    c.q.exec(kSql, {now, hash, now});
    return;
  }
  App& app = c.app;
  c.afterRelease([&app, hash, now](Json&) {
    try {
      app.db->exec(kSql, {now, hash, now});
    } catch (const std::exception& e) {
      // The reply stands; the token is touched again on a later use.
      logLine(std::string("error: token use not recorded: ") + e.what());
    }
  });
}

std::optional<User> tokenUser(Ctx& c, const std::string& token) {
  Q& q = c.q;
  const bool local = c.app.isLocal(c.req.remoteAddr);
  const int64_t now = c.now;
  if (token.empty()) return std::nullopt;
  struct Stored {
    int64_t user = 0;
    int64_t usedAt = 0;
  };
  std::string hash = tokenHash(token);
  Stored st;
  try {
    st = q.queryRow("SELECT user_id, used_at FROM login_tokens WHERE hash=?", {hash},
                    [](Row& row) { return Stored{row.i64(0), row.i64(1)}; });
  } catch (const NoRow&) {
    return std::nullopt;
  }
  if (st.user <= 0 || st.usedAt < now - kTokenIdleMs) return std::nullopt;
  std::optional<User> u;
  try {
    u = userByID(q, st.user);
  } catch (const NoRow&) {
    // deleted since the login: the token no longer counts
  }
  if (!u || !u->Active || (!local && !u->HasPin)) return std::nullopt;
  // Once a day per token.
  if (now - st.usedAt >= kTokenTouchMs) touchToken(c, hash);
  return u;
}

std::string cookieHeader(const std::string& value, int maxAge) {
  return std::string(kCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Lax";
}

// A failing settings read must not let a request through anonymously: it
// becomes a server error instead of "login not required". A caller from the
// network always needs a login, whatever the setting says.
bool loginRequired(Ctx& c) { return !c.app.isLocal(c.req.remoteAddr) || c.settings().Security.RequireLogin; }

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

namespace {

// PINs are stored as "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>": a
// salt of its own per PIN and a derivation slow enough (about 50 ms here)
// that trying every short PIN of a stolen file takes minutes per user, not
// milliseconds for all of them.
const std::string kKdfTag = "pbkdf2-sha256";
constexpr size_t kKdfSaltBytes = 16;
constexpr size_t kKdfKeyBytes = 32;
// A stored count past this is refused rather than run (a crafted file must
// not tie up the server).
constexpr uint32_t kMaxPinIterations = 10'000'000;

std::string derivePin(const std::string& pin, const std::string& salt, uint32_t iterations) {
  std::string key = pbkdf2Sha256(pin, salt, iterations, kKdfKeyBytes);
  return toHex(reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

struct KdfHash {
  uint32_t iterations = 0;
  std::string salt;  // bytes
  std::string key;   // hex
};

std::optional<KdfHash> parseKdfHash(const std::string& stored) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = stored.find('$', from);
    parts.push_back(stored.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (parts.size() != 4 || parts[0] != kKdfTag || parts[1].empty() || parts[1].size() > 9) return std::nullopt;
  KdfHash h;
  for (char ch : parts[1]) {
    if (ch < '0' || ch > '9') return std::nullopt;
    h.iterations = h.iterations * 10 + static_cast<uint32_t>(ch - '0');
  }
  auto salt = fromHex(parts[2]);
  if (h.iterations == 0 || h.iterations > kMaxPinIterations || !salt || salt->empty() ||
      parts[3].size() != 2 * kKdfKeyBytes || !fromHex(parts[3])) {
    return std::nullopt;
  }
  h.salt = *salt;
  h.key = parts[3];
  return h;
}

// The form written before PINs had salts of their own: SHA-256 over the
// database's one salt + ":" + PIN.
std::string legacyPinHash(Q& q, const std::string& pin) {
  std::string salt = getMeta(q, "pin_salt");
  if (salt.empty()) return "";
  std::string md = sha256(salt + ":" + pin);
  return toHex(reinterpret_cast<const unsigned char*>(md.data()), md.size());
}

}  // namespace

std::string hashPin(const std::string& pin) {
  if (pin.empty()) return "";
  std::string salt(kKdfSaltBytes, '\0');
  secureRandom(reinterpret_cast<unsigned char*>(salt.data()), salt.size());
  return kKdfTag + "$" + std::to_string(kPinIterations) + "$" +
         toHex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + "$" +
         derivePin(pin, salt, kPinIterations);
}

PinCheck checkPin(Q& q, const std::string& pin, const std::string& stored) {
  if (pin.empty() || stored.empty()) return PinCheck::Wrong;
  if (auto h = parseKdfHash(stored)) {
    if (!sameHash(derivePin(pin, h->salt, h->iterations), h->key)) return PinCheck::Wrong;
    return h->iterations < kPinIterations ? PinCheck::RightStale : PinCheck::Right;
  }
  if (stored.size() == 64 && sameHash(legacyPinHash(q, pin), stored)) return PinCheck::RightStale;
  return PinCheck::Wrong;
}

User userByID(Q& q, int64_t id) {
  static const std::string kSql = kUsers.select("WHERE id=? AND deleted=0");
  return q.queryRow(kSql, {id}, kUsers.scanner());
}

std::string newToken() { return randomHex(24); }

std::string issueToken(Q& q, int64_t userID, int64_t now) {
  std::string token = newToken();
  q.exec("DELETE FROM login_tokens WHERE used_at<?", {now - kTokenIdleMs});
  q.exec("INSERT INTO login_tokens(hash,user_id,created_at,used_at) VALUES(?,?,?,?)",
         {tokenHash(token), userID, now, now});
  return token;
}

void dropTokens(Q& q, int64_t userID) { q.exec("DELETE FROM login_tokens WHERE user_id=?", {userID}); }

void dropAllTokens(Q& q) { q.exec("DELETE FROM login_tokens"); }

std::optional<User> authenticate(Ctx& c) {
  if (auto u = tokenUser(c, requestToken(c.req))) return u;
  if (loginRequired(c)) throw apiErr(401, kLoginNeeded);
  return std::nullopt;
}

Json authInfo(Ctx& c) {
  bool required = loginRequired(c);
  // The login screen asks about the browser's own cookie only; a bearer
  // token says nothing about who sits at this browser.
  Json user = nullptr;
  if (auto u = tokenUser(c, c.req.cookie(kCookie))) {
    user = toJson(*u);
  }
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

// Wrong PINs from the network are counted per user at each address and
// per address. Past the limit the key is locked for a time that doubles
// with every further failure; an attempt in progress holds a slot, so
// attempts sent in parallel cannot get past the limit either. Failures are
// forgiven one by one as quiet time passes. Counting per user across all
// addresses would let anyone on the Wi-Fi keep the administrator out; the
// café PC is never locked out (the delay of a wrong PIN still holds there).
constexpr int kUserAttempts = 5;
constexpr int kAddrAttempts = 10;
constexpr int64_t kFirstLockMs = 30'000;
constexpr int64_t kMaxLockMs = 15 * 60'000;
constexpr int64_t kForgiveMs = 10 * 60'000;

// Forgives the failures that quiet time has earned back (never while locked).
void decay(LoginFails& f, int64_t now) {
  if (f.failures <= 0 || f.lockedUntil > now || now <= f.lastFailAt) return;
  int64_t steps = (now - f.lastFailAt) / kForgiveMs;
  if (steps <= 0) return;
  f.failures = static_cast<int>(std::max<int64_t>(0, f.failures - steps));
  f.lastFailAt += steps * kForgiveMs;
}

class AttemptSlots {
 public:
  AttemptSlots(App& app, std::vector<std::pair<std::string, int>> keys, int64_t now)
      : app_(app), keys_(std::move(keys)) {
    std::lock_guard lk(app_.loginMu);
    int64_t waitMs = 0;
    for (const auto& [k, limit] : keys_) {
      LoginFails& f = app_.loginFails[k];
      decay(f, now);
      if (f.lockedUntil > now) waitMs = std::max(waitMs, f.lockedUntil - now);
      // Below the limit, attempts in progress count as failures to come;
      // past it (the lock ran out), one attempt at a time.
      else if (f.failures >= limit ? f.inFlight > 0 : f.failures + f.inFlight >= limit) {
        waitMs = std::max<int64_t>(waitMs, 1000);
      }
    }
    if (waitMs > 0) {
      for (const auto& [k, limit] : keys_) forgetIfIdle(k);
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
      } else if (ok == false) {
        decay(f, now);
        f.lastFailAt = now;
        if (++f.failures >= limit) {
          int doublings = std::min(f.failures - limit, 10);
          f.lockedUntil = now + std::min(kMaxLockMs, kFirstLockMs << doublings);
        }
      }
      forgetIfIdle(k);
    }
  }

 private:
  void forgetIfIdle(const std::string& k) {
    auto it = app_.loginFails.find(k);
    if (it != app_.loginFails.end() && it->second.failures == 0 && it->second.inFlight == 0) {
      app_.loginFails.erase(it);
    }
  }

  App& app_;
  std::vector<std::pair<std::string, int>> keys_;
  bool held_ = false;
};

const char* kNoPinYet = "برای این کاربر رمز تعریف نشده است؛ مدیر باید ابتدا رمز تعیین کند";

}  // namespace

namespace {

struct StoredPin {
  std::string hash;
  bool active = false;
};

// The PIN form and state of a user who is not deleted; an unknown or
// inactive user is the one refusal.
StoredPin storedPin(Q& q, int64_t userID) {
  StoredPin st;
  try {
    st = q.queryRow("SELECT pin_hash, active FROM users WHERE id=? AND deleted=0", {userID},
                    [](Row& row) { return StoredPin{row.str(0), row.b(1)}; });
  } catch (const NoRow&) {
    throw badRequest(kNoUser);
  }
  if (!st.active) throw badRequest(kNoUser);
  return st;
}

}  // namespace

std::function<Json(Ctx&)> login(Ctx& c) {
  // The PIN is checked here, on a snapshot and without the write lock: its
  // derivation is slow on purpose, and writes go on meanwhile.
  int64_t userID = 0;
  std::string pin;
  readJSON(c.req, [&](JsonIn& in) {
    in.get("user_id", userID);
    in.get("pin", pin);
  });
  pin = trimSpace(pin);
  StoredPin st = storedPin(c.q, userID);
  std::string again;
  if (st.hash.empty()) {
    // Without a PIN only at the café PC, and only while login is optional.
    if (loginRequired(c)) throw badRequest(kNoPinYet);
  } else {
    const std::string& addr = c.req.remoteAddr;
    std::optional<AttemptSlots> slots;
    if (!c.app.isLocal(addr)) {
      slots.emplace(c.app,
                    std::vector<std::pair<std::string, int>>{
                        {"user:" + std::to_string(userID) + "@" + addr, kUserAttempts}, {"addr:" + addr, kAddrAttempts}},
                    c.now);
    }
    PinCheck check = checkPin(c.q, pin, st.hash);
    if (slots) slots->finish(check != PinCheck::Wrong, c.now);
    if (check == PinCheck::Wrong) {
      // Answered late, once the request holds nothing: other requests and a
      // restore go on meanwhile.
      c.replyLate(kWrongPinDelay);
      throw badRequest(kWrongPin);
    }
    // A PIN stored in an older form is stored again in the current one,
    // derived here too.
    if (check == PinCheck::RightStale) again = hashPin(pin);
  }
  return [userID, checked = st.hash, again](Ctx& w) -> Json {
    // The user as the write finds them: a PIN changed or a user switched off
    // since the check does not log in.
    StoredPin now = storedPin(w.q, userID);
    if (now.hash != checked) throw badRequest(kWrongPin);
    if (!again.empty()) w.q.exec("UPDATE users SET pin_hash=? WHERE id=? AND pin_hash=?", {again, userID, checked});
    User u = existingUser(w.q, userID);
    std::string token = issueToken(w.q, u.ID, w.now);
    logAction(w.q, w.now, u.Name, "login", "ورود به سیستم");
    w.addHeader("Set-Cookie", cookieHeader(token, kCookieMaxAge));
    return H({{"user", toJson(u)}});
  };
}

Json logout(Ctx& c) {
  // Only the cookie's token ends; a bearer token elsewhere stays valid.
  std::string token = c.req.cookie(kCookie);
  if (!token.empty()) c.q.exec("DELETE FROM login_tokens WHERE hash=?", {tokenHash(token)});
  // The browser forgets the cookie.
  c.addHeader("Set-Cookie", cookieHeader("", 0));
  return nullptr;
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
  u.ID = kUsers.insert(c.q, u, {{"pin_hash", hashPin(in.Pin)}, {"created_at", c.now}});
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
  if (!in.Pin.empty()) c.q.exec("UPDATE users SET pin_hash=? WHERE id=?", {hashPin(in.Pin), id});
  c.log("user", "ویرایش کاربر " + u.Name);
  // Who the token stands for changed: sign the user out everywhere.
  if (!in.Pin.empty() || u.Role != cur.Role || u.Active != cur.Active) dropTokens(c.q, id);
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
  dropTokens(c.q, id);
  return nullptr;
}
