// Callers from the café's network: they always log in with a PIN, cannot
// lock the café PC or each other out, and their tokens live in the database
// as hashes. 127.0.0.1 stands for the café PC; the server is told that other
// loopback sources (127.0.0.2, ...) are phones on the Wi-Fi.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <openssl/evp.h>

#include "app.h"
#include "auth.h"
#include "db.h"
#include "fixture.h"

namespace {

const char* kPc = "127.0.0.1";
const char* kPhone = "127.0.0.2";
const char* kOtherPhone = "127.0.0.3";
const char* kNoPinYet = "برای این کاربر رمز تعریف نشده است؛ مدیر باید ابتدا رمز تعیین کند";
constexpr int64_t kDayMs = 24 * 3600 * 1000LL;

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

class Lan : public ::testing::Test {
 protected:
  TestServer s;

  void SetUp() override {
    s.app().db->exec("DELETE FROM users");
    s.app().localPeer = [](const std::string& addr) { return addr == kPc; };
  }

  Resp from(const char* addr, const std::string& method, const std::string& path, const Json& body = nullptr,
            const httplib::Headers& headers = {}) {
    return s.requestFrom(addr, method, path, body.is_null() ? "" : body.dump(), headers);
  }

  int64_t addUser(const std::string& name, const std::string& role, const std::string& pinHash) {
    return s.app()
        .db->exec("INSERT INTO users(name,role,pin_hash,active,created_at) VALUES(?,?,?,1,0)", {name, role, pinHash})
        .lastInsertId;
  }

  Resp login(const char* addr, int64_t id, const std::string& pin) {
    return from(addr, "POST", "/api/auth/login", {{"user_id", id}, {"pin", pin}});
  }

  static std::string tokenOf(const Resp& r) {
    std::smatch m;
    std::string c = r.header("Set-Cookie");
    if (!std::regex_search(c, m, std::regex("^zv_token=([0-9a-f]+);"))) return "";
    return m[1];
  }
};

// While login is optional the café PC works anonymously; a phone gets 401
// on every route that is not public, administrators' routes included.
TEST_F(Lan, APhoneAlwaysNeedsALoginThePcDoesNot) {
  struct Case {
    const char* method;
    const char* path;
    Json body;
  } cases[] = {
      {"GET", "/api/bootstrap", nullptr},
      {"GET", "/api/state", nullptr},
      {"GET", "/api/backups", nullptr},
      {"GET", "/api/backups/zarvo-20250321-100000-manual.db", nullptr},
      {"GET", "/api/reports/export", nullptr},
      {"POST", "/api/users", {{"name", "Intruder"}, {"role", "admin"}, {"pin", "1"}}},
      {"PUT", "/api/settings", {{"security", {{"require_login", false}}}}},
      {"POST", "/api/backups/restore", {{"name", "x.db"}}},
      {"POST", "/api/system/shutdown", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = from(kPhone, c.method, c.path, c.body);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.error(), kLoginNeeded);
  }
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM users"), 0);
  // The PC, as the café uses it today.
  EXPECT_EQ(from(kPc, "GET", "/api/bootstrap").status, 200);
  EXPECT_EQ(from(kPc, "GET", "/api/backups").status, 200);
  EXPECT_EQ(from(kPhone, "GET", "/api/ping").status, 200);  // public stays public
}

// The phone learns that it must log in, and whom it may log in as: active
// users with a PIN; with none, the login screen has nobody to offer.
TEST_F(Lan, MeTellsThePhoneToLogIn) {
  auto none = from(kPhone, "GET", "/api/auth/me");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.json["required"], true);
  EXPECT_EQ(none.json["users"], Json::array());
  int64_t boss = addUser("Boss", "admin", hashPin("2580"));
  addUser("NoPin", "operator", "");
  auto me = from(kPhone, "GET", "/api/auth/me");
  EXPECT_EQ(me.json["required"], true);
  EXPECT_EQ(me.json["users"], Json::parse(R"([{"id":)" + std::to_string(boss) + R"(,"name":"Boss","role":"admin"}])"));
  auto pc = from(kPc, "GET", "/api/auth/me");
  EXPECT_EQ(pc.json["required"], false);
  EXPECT_EQ(pc.json["users"], Json::array());
}

// A phone signs in only as an active user with a PIN; a token handed to a
// user without a PIN at the café PC does not work from a phone.
TEST_F(Lan, APhoneSignsInOnlyWithAPin) {
  int64_t boss = addUser("Boss", "admin", hashPin("2580"));
  int64_t noPin = addUser("NoPin", "admin", "");
  auto refused = login(kPhone, noPin, "");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), kNoPinYet);
  EXPECT_EQ(login(kPhone, noPin, "anything").status, 400);
  auto pcTok = login(kPc, noPin, "");
  ASSERT_EQ(pcTok.status, 200) << pcTok.body;
  EXPECT_EQ(from(kPc, "GET", "/api/users", nullptr, cookie(tokenOf(pcTok))).status, 200);
  EXPECT_EQ(from(kPhone, "GET", "/api/users", nullptr, cookie(tokenOf(pcTok))).status, 401);

  auto ok = login(kPhone, boss, "2580");
  ASSERT_EQ(ok.status, 200) << ok.body;
  std::string tok = tokenOf(ok);
  EXPECT_EQ(from(kPhone, "GET", "/api/users", nullptr, cookie(tok)).status, 200);
  EXPECT_EQ(from(kPhone, "GET", "/api/auth/me", nullptr, cookie(tok)).json["user"]["name"], "Boss");
}

// A flood of wrong PINs for the administrator from one phone locks that
// phone out, not the administrator: another phone and the café PC still sign
// in, and the PC is never locked whatever it sends.
TEST_F(Lan, AFloodFromOneAddressLocksOnlyThatAddress) {
  int64_t boss = addUser("Boss", "admin", hashPin("2580"));
  int locked = 0;
  for (int i = 0; i < 7; ++i) locked += login(kPhone, boss, "0000").status == 429;
  EXPECT_EQ(locked, 2);
  EXPECT_EQ(login(kPhone, boss, "2580").status, 429);
  EXPECT_EQ(login(kOtherPhone, boss, "2580").status, 200);
  for (int i = 0; i < 6; ++i) {
    auto r = login(kPc, boss, "0000");
    EXPECT_EQ(r.status, 400) << r.body;  // late, never locked
  }
  EXPECT_EQ(login(kPc, boss, "2580").status, 200);
}

// Failures are forgiven with quiet time: a phone that got a PIN wrong now
// and then is never locked for it.
TEST_F(Lan, FailuresDecay) {
  int64_t boss = addUser("Boss", "admin", hashPin("2580"));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(login(kPhone, boss, "0000").status, 400);
  s.clockMs += 20 * 60'000;  // two failures forgiven
  for (int i = 0; i < 2; ++i) EXPECT_EQ(login(kPhone, boss, "0000").status, 400);
  EXPECT_EQ(login(kPhone, boss, "0000").status, 400);  // the fifth failure locks
  EXPECT_EQ(login(kPhone, boss, "2580").status, 429);
}

// New PINs: a salt per PIN and a slow derivation, so equal PINs differ; an
// old single-salt hash still signs in and is stored in the new form then.
TEST_F(Lan, PinsAreDerivedSlowlyAndOldHashesAreUpgradedAtLogin) {
  std::string a = hashPin("1234"), b = hashPin("1234");
  EXPECT_NE(a, b);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(a, m, std::regex("pbkdf2-sha256\\$([0-9]+)\\$([0-9a-f]{32})\\$([0-9a-f]{64})")));
  EXPECT_EQ(std::stoul(m[1].str()), kPinIterations);
  EXPECT_EQ(checkPin(*s.app().db, "1234", a), PinCheck::Right);
  EXPECT_EQ(checkPin(*s.app().db, "1235", a), PinCheck::Wrong);
  struct Bad {
    const char* what;
    std::string stored;
  } bad[] = {
      {"empty", ""},
      {"other tag", "scrypt$1$00$" + std::string(64, '0')},
      {"no rounds", "pbkdf2-sha256$0$" + std::string(m[2]) + "$" + std::string(m[3])},
      {"rounds past the cap", "pbkdf2-sha256$999999999$" + std::string(m[2]) + "$" + std::string(m[3])},
      {"short key", "pbkdf2-sha256$" + std::string(m[1]) + "$" + std::string(m[2]) + "$abcd"},
      {"upper-case hex", "pbkdf2-sha256$" + std::string(m[1]) + "$" + std::string(m[2]) + "$" + std::string(64, 'A')},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(checkPin(*s.app().db, "1234", c.stored), PinCheck::Wrong);
  }

  // The form before: SHA-256 of the database's salt, ":" and the PIN.
  setMeta(*s.app().db, "pin_salt", "00112233445566778899aabbccddeeff");
  std::string old = sha256Hex("00112233445566778899aabbccddeeff:4321");
  int64_t boss = addUser("Boss", "admin", old);
  EXPECT_EQ(checkPin(*s.app().db, "4321", old), PinCheck::RightStale);
  EXPECT_EQ(login(kPc, boss, "0000").status, 400);
  EXPECT_EQ(s.pinHashOf(boss), old);
  ASSERT_EQ(login(kPhone, boss, " 4321 ").status, 200);
  std::string now = s.pinHashOf(boss);
  EXPECT_EQ(now.rfind("pbkdf2-sha256$", 0), 0u) << now;
  EXPECT_EQ(checkPin(*s.app().db, "4321", now), PinCheck::Right);
  EXPECT_EQ(login(kPhone, boss, "4321").status, 200);
  EXPECT_EQ(s.pinHashOf(boss), now);
}

// Tokens are rows holding only a hash; they survive a restart, end after
// 30 days without use (each use moves that on) and at every revocation.
TEST_F(Lan, TokensAreStoredHashedAndEndUnused) {
  int64_t boss = addUser("Boss", "admin", hashPin("2580"));
  auto r = login(kPhone, boss, "2580");
  std::string tok = tokenOf(r);
  ASSERT_FALSE(tok.empty());
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM login_tokens WHERE hash=?", {sha256Hex(tok)}), 1);
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM login_tokens WHERE hash=?", {tok}), 0);
  auto works = [&](const std::string& t) { return from(kPhone, "GET", "/api/state", nullptr, cookie(t)).status == 200; };

  s.clockMs += 29 * kDayMs;
  EXPECT_TRUE(works(tok));  // used: another 30 days from now
  s.clockMs += 29 * kDayMs;
  EXPECT_TRUE(works(tok));
  s.clockMs += 30 * kDayMs + 1;
  EXPECT_FALSE(works(tok));
  // The next login sweeps it away.
  std::string fresh = tokenOf(login(kPhone, boss, "2580"));
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM login_tokens"), 1);

  // Revocations: logout of the cookie's token, a changed PIN.
  auto out = from(kPhone, "POST", "/api/auth/logout", nullptr, cookie(fresh));
  EXPECT_EQ(out.status, 200);
  EXPECT_FALSE(works(fresh));
  std::string again = tokenOf(login(kPhone, boss, "2580"));
  ASSERT_TRUE(works(again));
  ASSERT_EQ(from(kPhone, "PUT", "/api/users/" + std::to_string(boss), {{"name", "Boss"}, {"pin", "1470"}},
                 cookie(again))
                .status,
            200);
  EXPECT_FALSE(works(again));
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM login_tokens"), 0);
}

TEST(LanRestart, TokensSurviveARestart) {
  TempDir keep;
  std::string tok;
  {
    TestServer s(keep.path, TestServer::kStartMs);
    s.app().localPeer = [](const std::string& addr) { return addr == kPc; };
    int64_t boss = s.app()
                       .db->exec("INSERT INTO users(name,role,pin_hash,active,created_at) VALUES('Boss','admin',?,1,0)",
                                 {hashPin("2580")})
                       .lastInsertId;
    auto r = s.requestFrom(kPhone, "POST", "/api/auth/login", Json{{"user_id", boss}, {"pin", "2580"}}.dump());
    ASSERT_EQ(r.status, 200);
    std::smatch m;
    std::string c = r.header("Set-Cookie");
    ASSERT_TRUE(std::regex_search(c, m, std::regex("^zv_token=([0-9a-f]+);")));
    tok = m[1];
  }
  TestServer s(keep.path, TestServer::kStartMs + kDayMs);
  s.app().localPeer = [](const std::string& addr) { return addr == kPc; };
  auto me = s.requestFrom(kPhone, "GET", "/api/auth/me", "", {{"Cookie", "zv_token=" + tok}});
  EXPECT_EQ(me.json["user"]["name"], "Boss");
}

TEST(LoopbackAddresses, Recognised) {
  for (const char* yes : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopbackAddress(yes)) << yes;
  for (const char* no : {"", "192.168.1.5", "10.0.0.127", "127.0.0", "127.0.0.1.5x", "::ffff:192.168.1.5", "fe80::1",
                         "1127.0.0.1"}) {
    EXPECT_FALSE(isLoopbackAddress(no)) << no;
  }
}

}  // namespace
