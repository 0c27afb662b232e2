#include "auth.h"

#include <chrono>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app.h"
#include "db.h"
#include "http.h"
#include "logs.h"
#include "settings.h"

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
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("secure random source failed");
  return toHex(b.data(), n);
}

// Compares two hashes without leaking through timing where they differ.
bool sameHash(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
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
std::optional<User> tokenUser(App& app, const std::string& token) {
  if (token.empty()) return std::nullopt;
  int64_t id = 0;
  {
    std::lock_guard lk(app.tokMu);
    auto it = app.tokens.find(token);
    if (it != app.tokens.end()) id = it->second;
  }
  if (id <= 0) return std::nullopt;
  try {
    User u = userByID(app, *app.db, id);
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
bool loginRequired(Q& q) { return settingsFromMap(loadSettingsMapOrThrow(q)).Security.RequireLogin; }

struct UserIn {
  std::string Name;
  std::string Role;
  std::string Pin;
  std::optional<bool> Active;
};

UserIn readUserIn(const Req& r) {
  UserIn u;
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

User existingUser(App& app, Q& q, int64_t id) {
  try {
    return userByID(app, q, id);
  } catch (const NoRow&) {
    throw notFound(kNoUser);
  }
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

std::string pinSalt(App& app) {
  std::string salt = getMeta(*app.db, "pin_salt");
  if (!salt.empty()) return salt;
  salt = randomHex(16);
  // Only an absent or empty salt is filled in: replacing a salt would make
  // every stored PIN hash unverifiable.
  try {
    app.db->exec(
        "INSERT INTO meta(key,value) VALUES('pin_salt',?) "
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value WHERE meta.value=''",
        {salt});
  } catch (const std::exception&) {
    // judged below by reading back
  }
  std::string stored = getMeta(*app.db, "pin_salt");
  // A hash made with a salt that was never saved could never be checked
  // again, so an unsaved salt is a failure rather than a fallback.
  if (stored.empty()) throw DbError("pin salt could not be stored");
  return stored;
}

std::string hashPin(App& app, const std::string& pin) {
  if (pin.empty()) return "";
  std::string data = pinSalt(app) + ":" + pin;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return toHex(md, len);
}

User userByID(App&, Q& q, int64_t id) {
  return q.queryRow("SELECT id,name,role,pin_hash,active FROM users WHERE id=? AND deleted=0", {id}, [](Row& row) {
    User u;
    u.ID = row.i64(0);
    u.Name = row.str(1);
    u.Role = row.str(2);
    u.HasPin = !row.str(3).empty();
    u.Active = row.b(4);
    return u;
  });
}

std::string newToken() { return randomHex(24); }

std::optional<User> authenticate(App& app, const Req& r) {
  if (auto u = tokenUser(app, requestToken(r))) return u;
  if (loginRequired(*app.db)) throw apiErr(401, kLoginNeeded);
  return std::nullopt;
}

Json authInfo(App& app, const Req& r) {
  bool required = loginRequired(*app.db);
  // The login screen asks about the browser's own cookie only; a bearer
  // token says nothing about who sits at this browser.
  Json user = nullptr;
  try {
    if (auto u = tokenUser(app, r.cookie(kCookie))) user = toJson(*u);
  } catch (const std::exception&) {
    user = nullptr;
  }
  Json users = Json::array();
  if (required) {
    try {
      app.db->query(
          "SELECT id,name,role FROM users WHERE active=1 AND deleted=0 AND pin_hash<>'' "
          "ORDER BY role='admin' DESC, id",
          {}, [&](Row& row) {
            Json u = Json::object();
            u["id"] = row.i64(0);
            u["name"] = row.str(1);
            u["role"] = row.str(2);
            users.push_back(std::move(u));
          });
    } catch (const std::exception&) {
      users = Json::array();
    }
  }
  return H({{"required", required}, {"user", user}, {"users", users}});
}

Json authMe(App& app, Req& r) { return authInfo(app, r); }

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
    struct Stored {
      std::string hash;
      bool active = false;
    };
    Stored st;
    try {
      st = app.db->queryRow("SELECT pin_hash, active FROM users WHERE id=? AND deleted=0", {userID},
                            [](Row& row) { return Stored{row.str(0), row.b(1)}; });
    } catch (const NoRow&) {
      throw badRequest(kNoUser);
    }
    if (!st.active) throw badRequest(kNoUser);
    if (st.hash.empty()) {
      if (loginRequired(*app.db)) {
        throw badRequest("برای این کاربر رمز تعریف نشده است؛ مدیر باید ابتدا رمز تعیین کند");
      }
    } else if (!sameHash(hashPin(app, trimSpace(pin)), st.hash)) {
      wrongPin = true;
    }
    if (!wrongPin) {
      User u = existingUser(app, *app.db, userID);
      std::string token = newToken();
      {
        std::lock_guard lk(app.tokMu);
        app.tokens[token] = u.ID;
      }
      logAction(app, nullptr, u.Name, "login", "ورود به سیستم");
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

Json listUsers(App& app, Req&) {
  auto ids = app.db->queryList("SELECT id FROM users WHERE deleted=0 ORDER BY id", {},
                               [](Row& row) { return row.i64(0); });
  Json items = Json::array();
  for (int64_t id : ids) {
    try {
      items.push_back(toJson(userByID(app, *app.db, id)));
    } catch (const std::exception&) {
      // gone between the two reads
    }
  }
  return H({{"items", items}});
}

Json createUser(App& app, Req& r) {
  UserIn in = readUserIn(r);
  bool active = in.Active.value_or(true);
  // Hashed before the transaction: the first hash writes the salt through
  // another connection.
  std::string hash = hashPin(app, in.Pin);
  User u = tx(*app.db, [&](Q& q) {
    int64_t id = q.exec("INSERT INTO users(name,role,pin_hash,active,created_at) VALUES(?,?,?,?,?)",
                        {in.Name, in.Role, hash, active, app.nowMs()})
                     .lastInsertId;
    logAction(app, &q, userName(r), "user", "ایجاد کاربر " + in.Name);
    return userByID(app, q, id);
  });
  return H({{"user", toJson(u)}});
}

Json updateUser(App& app, Req& r) {
  int64_t id = pathID(r, "id");
  UserIn in = readUserIn(r);
  User cur = existingUser(app, *app.db, id);
  bool active = in.Active.value_or(true);
  std::string hash = hashPin(app, in.Pin);
  User u = tx(*app.db, [&](Q& q) {
    // While login is required, someone must still be able to log in as an
    // administrator afterwards.
    bool staysAdmin = in.Role == "admin" && active;
    if (cur.Role == "admin" && !staysAdmin && loginRequired(q)) {
      int64_t others = q.queryInt(
          "SELECT COUNT(*) FROM users WHERE role='admin' AND active=1 AND deleted=0 AND pin_hash<>'' AND id<>?", {id});
      if (others == 0) throw badRequest("حداقل یک مدیر فعال با رمز باید باقی بماند");
    }
    if (!hash.empty()) {
      q.exec("UPDATE users SET name=?, role=?, active=?, pin_hash=? WHERE id=?", {in.Name, in.Role, active, hash, id});
    } else {
      q.exec("UPDATE users SET name=?, role=?, active=? WHERE id=?", {in.Name, in.Role, active, id});
    }
    logAction(app, &q, userName(r), "user", "ویرایش کاربر " + in.Name);
    return userByID(app, q, id);
  });
  return H({{"user", toJson(u)}});
}

Json deleteUser(App& app, Req& r) {
  int64_t id = pathID(r, "id");
  tx(*app.db, [&](Q& q) {
    User u = existingUser(app, q, id);
    if (u.Role == "admin") {
      int64_t others =
          q.queryInt("SELECT COUNT(*) FROM users WHERE role='admin' AND active=1 AND deleted=0 AND id<>?", {id});
      if (others == 0) throw badRequest("آخرین مدیر را نمیتوان حذف کرد");
    }
    q.exec("UPDATE users SET deleted=1, active=0 WHERE id=?", {id});
    logAction(app, &q, userName(r), "user", "حذف کاربر " + u.Name);
  });
  return nullptr;
}
