// Users, PIN login, tokens and request authentication through the real
// HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <thread>

#include "auth.h"
#include "db.h"
#include "ctx.h"
#include "fixture.h"
#include "platform.h"
#include "routes.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;

// Expected server messages, compared whole with the reply's error text, so a change of wording on
// the server has to be made here too.
const char* kNoUser = "کاربر یافت نشد";
const char* kWrongPin = "رمز وارد شده اشتباه است";
const char* kNoPin = "برای این کاربر رمز تعریف نشده است؛ مدیر باید ابتدا رمز تعیین کند";
const char* kNoName = "نام کاربر را وارد کنید";
const char* kKeepAdmin = "حداقل یک مدیر فعال با رمز باید باقی بماند";
const char* kLastAdmin = "آخرین مدیر را نمیتوان حذف کرد";

// The real table plus a login-marked route that reports whom the wrapper
// attached, so authentication is seen independently of other handlers.
Router tableWithWhoAmI() {
  Router rt = apiRoutes();
  // Access::Login lets a request through anonymously while login is off, and the name then comes
  // back empty; the cases below use this to tell an anonymous 200 from a logged-in one.
  rt.add("GET", "/api/test/whoami", Access::Login, [](Ctx& c) -> Json { return H({{"user", c.userName()}}); });
  return rt;
}

// A response may repeat Set-Cookie, so the whole equal_range is collected. An empty result means
// the server set no cookie, which the tests expect of a refused login.
std::vector<std::string> setCookies(const Resp& r) {
  std::vector<std::string> out;
  auto range = r.headers.equal_range("Set-Cookie");
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

// GoogleTest builds a new fixture for each test, and with it a new TestServer, so a test cannot
// rely on accounts or tokens set up by another one.
class Auth : public ::testing::Test {
 protected:
  TestServer s{tableWithWhoAmI()};

  // Every test arranges its own accounts; a first-run administrator would
  // change the administrator counts.
  void SetUp() override {
    s.app().db->exec("DELETE FROM users");
    // 127.0.0.1 is the café PC; other loopback sources stand for phones.
    s.app().localPeer = [](const std::string& addr) { return addr == "127.0.0.1"; };
  }

  // Logs in through the endpoint and returns the cookie's token.
  std::string loginToken(int64_t id, const std::string& pin) {
    // EXPECT is used because the ASSERT macros do not compile in a function that returns a value.
    // A failed login is recorded here and gives an empty string, so the caller runs on and its own
    // checks see a useless token.
    auto r = s.post("/api/auth/login", {{"user_id", id}, {"pin", pin}});
    EXPECT_EQ(r.status, 200) << r.body;
    auto c = setCookies(r);
    if (c.size() != 1) return "";
    std::smatch m;
    if (!std::regex_search(c[0], m, std::regex("^zv_token=([0-9a-f]*);"))) return "";
    return m[1];
  }

  struct LogRow {
    std::string user, action, details;
  };
  std::vector<LogRow> logRows() {
    // Ordered by id, so that a row's index is its place in the order of writing; the tests that
    // compare log entries by position depend on it.
    return s.app().db->queryList("SELECT user,action,details FROM logs ORDER BY id", {},
                                 [](Row& r) { return LogRow{r.str(0), r.str(1), r.str(2)}; });
  }
};

// Three tokens are taken first, then the cases switch login on and off around them. This relies on
// s.requireLogin leaving tokens alive, unlike the settings endpoint, which ends them in
// TokensEndWhenWhatTheyStoodForChanges.
TEST_F(Auth, TokensAuthenticateAndAnonymousPassesOnlyWhileLoginIsOff) {
  int64_t admin = s.addUser("Boss", "admin", "1111");
  int64_t op = s.addUser("Sara", "operator", "2222");
  int64_t gone = s.addUser("Gone", "operator", "3333");
  std::string adminTok = loginToken(admin, "1111");
  std::string opTok = loginToken(op, "2222");
  std::string goneTok = loginToken(gone, "3333");
  // Switched off by SQL after its login, so the token was handed out properly and only the state
  // of its user can make the request fail.
  s.app().db->exec("UPDATE users SET active=0 WHERE id=?", {gone});

  const std::string who = "/api/test/whoami", users = "/api/users";
  // Together the cases fix the order in which credentials count: a Bearer header first, then a
  // cookie that is not empty, then a bare Authorization header. A token that is unknown makes the
  // request anonymous, which is a 200 while login is off and a 401 while it is on. A known
  // operator on an administrator route gets 403 in both modes, although an anonymous request
  // passes there while login is off.
  struct Case {
    const char* what;
    bool required;
    std::string path;
    httplib::Headers headers;
    int status;
    std::string error;
    std::string user;  // whoami only
  } cases[] = {
      {"anonymous, login off", false, who, {}, 200, "", ""},
      {"unknown cookie, login off", false, who, cookie("feed"), 200, "", ""},
      {"unknown bearer, login off", false, who, bearer("feed"), 200, "", ""},
      {"operator cookie, login off", false, who, cookie(opTok), 200, "", "Sara"},
      {"anonymous, login on", true, who, {}, 401, kLoginNeeded, ""},
      {"unknown cookie, login on", true, who, cookie("feed"), 401, kLoginNeeded, ""},
      {"bearer header", true, who, bearer(opTok), 200, "", "Sara"},
      {"bare token header", true, who, {{"Authorization", opTok}}, 200, "", "Sara"},
      {"the scheme in any case", true, who, {{"Authorization", "bearer " + opTok}}, 200, "", "Sara"},
      {"bearer wins over cookie", true, who, {{"Cookie", "zv_token=" + opTok}, {"Authorization", "Bearer " + adminTok}},
       200, "", "Boss"},
      {"stale cookie beside a valid bearer", true, who,
       {{"Cookie", "zv_token=feed"}, {"Authorization", "BEARER " + opTok}}, 200, "", "Sara"},
      {"cookie wins over a bare header", true, who, {{"Cookie", "zv_token=" + opTok}, {"Authorization", adminTok}},
       200, "", "Sara"},
      {"empty cookie falls back to header", true, who, {{"Cookie", "zv_token="}, {"Authorization", "Bearer " + opTok}},
       200, "", "Sara"},
      {"inactive user's token", true, who, cookie(goneTok), 401, kLoginNeeded, ""},
      {"admin route, anonymous, login off", false, users, {}, 200, "", ""},
      {"admin route, operator, login off", false, users, cookie(opTok), 403, kAdminOnly, ""},
      {"admin route, operator, login on", true, users, bearer(opTok), 403, kAdminOnly, ""},
      {"admin route, anonymous, login on", true, users, {}, 401, kLoginNeeded, ""},
      {"admin route, administrator", true, users, cookie(adminTok), 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.requireLogin(c.required);
    auto r = s.get(c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
    // The user is compared just for whoami replies that succeeded; a refused request and the users
    // list have no such member to compare.
    if (c.path == who && c.status == 200) {
      EXPECT_EQ(r.json["user"], c.user);
    }
  }
}

// The accounts are added as Op, Adm, Op2 but expected as Adm, Op, Op2, so a list ordered by id
// alone would fail. The accounts without a PIN, switched off or deleted must be missing from it,
// since none of them could log in.
TEST_F(Auth, MeReadsOnlyTheCookieAndListsLoginCandidatesWhenRequired) {
  int64_t op = s.addUser("Op", "operator", "1");
  int64_t adm = s.addUser("Adm", "admin", "2");
  s.addUser("NoPin", "admin", "");
  s.addUser("Sleeping", "admin", "3", /*active=*/false);
  s.addUser("Removed", "admin", "4", true, /*deleted=*/true);
  int64_t op2 = s.addUser("Op2", "operator", "5");
  std::string tok = s.tokenFor(op);

  s.requireLogin(false);
  auto off = s.get("/api/auth/me", cookie(tok));
  ASSERT_EQ(off.status, 200);
  // The raw text is compared, not the parsed value, so the order of members, the final newline and
  // the absence of further members such as a PIN hash are all part of the check.
  EXPECT_EQ(off.body, "{\"required\":false,\"user\":{\"id\":" + std::to_string(op) +
                          ",\"name\":\"Op\",\"role\":\"operator\",\"active\":true,\"has_pin\":true},\"users\":[]}\n");

  s.requireLogin(true);
  // Holds just id, name and role. As the comparison below is for equality, a public list that also
  // gave away active or has_pin would fail.
  auto candidate = [](int64_t id, const char* name, const char* role) {
    Json u = Json::object();
    u["id"] = id;
    u["name"] = name;
    u["role"] = role;
    return u;
  };
  Json candidates = Json::array({candidate(adm, "Adm", "admin"), candidate(op, "Op", "operator"),
                                 candidate(op2, "Op2", "operator")});
  auto on = s.get("/api/auth/me", cookie(tok));
  ASSERT_EQ(on.status, 200);
  EXPECT_EQ(on.json["required"], true);
  EXPECT_EQ(on.json["user"]["name"], "Op");
  EXPECT_EQ(on.json["users"], candidates);

  // Public: no 401, and a bearer token is not taken as the browser's login.
  auto viaHeader = s.get("/api/auth/me", bearer(tok));
  ASSERT_EQ(viaHeader.status, 200);
  EXPECT_TRUE(viaHeader.json["user"].is_null());
  EXPECT_EQ(viaHeader.json["users"], candidates);
  // The same token is accepted on an ordinary route, which shows that the null user above comes
  // from how this endpoint reads credentials and not from a dead token.
  EXPECT_EQ(s.get("/api/test/whoami", bearer(tok)).json["user"], "Op");
}

// The login runs on its own thread while this one probes both locks. t0 is taken before the
// request is sent, so the 600 ms asked for at the end cover the whole time until the answer.
TEST_F(Auth, WrongPinIsAnsweredLateWithoutHoldingTheLocks) {
  int64_t id = s.addUser("Sara", "operator", "1234");
  auto t0 = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] {
    auto r = s.post("/api/auth/login", {{"user_id", id}, {"pin", "9999"}});
    return std::make_pair(r, std::chrono::steady_clock::now());
  });
  std::this_thread::sleep_for(200ms);  // the request is in
  {
    // What a restore and a mutating request need must be free meanwhile:
    // once the PIN is checked (a slow derivation, slower still under the
    // sanitizers on a busy machine) and for the whole wait after it.
    std::unique_lock mu(s.app().mu, std::defer_lock);
    // The loop condition does the work: try_lock is repeated every 5 ms until it succeeds or 3 s
    // have passed. On success the loop ends with mu held, which owns_lock() then reports; after a
    // timeout it is not held and the expectation fails.
    for (auto until = std::chrono::steady_clock::now() + 3s;
         !mu.try_lock() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(mu.owns_lock()) << "mu was held through the wait";
    // Taking the writer and dropping it at once measures how long a write would have had to wait.
    // It is done while mu is still held, so the login can have neither lock at that moment.
    auto before = std::chrono::steady_clock::now();
    { auto writer = s.app().db->acquireWriter(); }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms) << "the write lock was held through the wait";
  }
  // The login must still be unanswered here. Had it finished earlier, the two locks would have
  // been free for that reason and the checks above would have shown nothing.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  // Sent after the block has ended and released mu; with the exclusive hold still in place this
  // request would itself be kept waiting.
  auto me = s.get("/api/auth/me");
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "a concurrent request waited for the login";

  auto [r, done] = pending.get();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), kWrongPin);
  EXPECT_GE(done - t0, 600ms);
  // A refused login leaves no trace: neither a cookie nor a log row.
  EXPECT_TRUE(setCookies(r).empty());
  EXPECT_TRUE(logRows().empty());
}

// A PIN's slow derivation runs without the write lock: writes go on while a
// login checks, and the login's own write finds the user as they are then.
TEST_F(Auth, SlowPinCheckLetsWritesThroughAndTheWriteSeesTheUserAsItIsThen) {
  // A stored form with many rounds: its check takes about a second.
  const uint32_t rounds = 3'000'000;
  const std::string salt = "0123456789abcdef";
  // The key is derived from the raw salt, while the stored form holds salt and key in hex: 16 salt
  // bytes become 32 digits and 32 key bytes become 64. The rounds are part of the string, which is
  // what lets this test ask for a slow check without touching the server.
  const std::string key = pbkdf2Sha256("1234", salt, rounds, 32);
  const std::string slow = "pbkdf2-sha256$" + std::to_string(rounds) + "$" +
                           toHex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + "$" +
                           toHex(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  // An empty string in meanwhile leaves the user alone. In the other two cases the PIN sent is
  // right for the hash read at the start, so the refusal can come just from looking at the user
  // again when the login writes.
  struct Case {
    const char* what;
    const char* meanwhile;  // SQL run on the user while the PIN is checked
    int status;
    std::string error;
  } cases[] = {
      {"untouched", "", 200, ""},
      {"PIN changed meanwhile", "UPDATE users SET pin_hash='x' WHERE id=?", 400, kWrongPin},
      {"switched off meanwhile", "UPDATE users SET active=0 WHERE id=?", 400, kNoUser},
  };
  s.requireLogin(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the count at the end is 1 for a login that succeeded and 0
    // for one that was refused.
    s.app().db->exec("DELETE FROM logs");
    int64_t id = s.addUser(std::string("Slow ") + c.what, "operator", "");
    // addUser takes a PIN, not a finished hash, so the account is made without one and the slow
    // form is written straight into its row.
    s.app().db->exec("UPDATE users SET pin_hash=? WHERE id=?", {slow, id});
    auto pending = std::async(std::launch::async, [&] { return s.post("/api/auth/login", {{"user_id", id}, {"pin", "1234"}}); });
    std::this_thread::sleep_for(200ms);  // the check is under way
    auto t0 = std::chrono::steady_clock::now();
    { auto writer = s.app().db->acquireWriter(); }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "the write lock was held through the check";
    if (*c.meanwhile) s.app().db->exec(c.meanwhile, {id});
    // Guards the test itself: if the derivation were already over, the change made above would
    // have come too late to fall within the check. A much faster machine needs more rounds.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the check was faster than this test assumes";
    auto r = pending.get();
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(setCookies(r).size(), c.status == 200 ? 1u : 0u);
    EXPECT_EQ(logRows().size(), c.status == 200 ? 1u : 0u);
  }
}

// The cases show the order of the checks. A deleted or inactive user gets kNoUser even with the
// right PIN, so its state is looked at before the PIN. An account without a PIN takes whatever is
// sent while login is off and is refused while it is on, but an account that has a PIN needs it in
// both modes.
TEST_F(Auth, LoginOutcomes) {
  int64_t pinned = s.addUser("Pinned", "operator", "1234");
  int64_t noPin = s.addUser("NoPin", "operator", "");
  int64_t inactive = s.addUser("Inactive", "operator", "1234", false);
  int64_t deleted = s.addUser("Deleted", "operator", "1234", true, true);
  struct Case {
    const char* what;
    bool required;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"PIN with spaces around", true, {{"user_id", pinned}, {"pin", " \t1234\n "}}, 200, ""},
      {"empty PIN never matches", false, {{"user_id", pinned}, {"pin", "  "}}, 400, kWrongPin},
      {"no PIN while required", true, {{"user_id", noPin}, {"pin", "1234"}}, 400, kNoPin},
      {"no PIN while not required", false, {{"user_id", noPin}, {"pin", "whatever"}}, 200, ""},
      {"inactive", false, {{"user_id", inactive}, {"pin", "1234"}}, 400, kNoUser},
      {"deleted", true, {{"user_id", deleted}, {"pin", "1234"}}, 400, kNoUser},
      {"unknown", true, {{"user_id", 987654321012LL}, {"pin", "1234"}}, 400, kNoUser},
      {"no body", true, nullptr, 400, kNoUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.requireLogin(c.required);
    auto r = s.post("/api/auth/login", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(setCookies(r).size(), c.status == 200 ? 1u : 0u);
  }

  // The id is sent as a string. It must be refused as a wrong type and not converted, although the
  // digits name an existing user and the PIN is right; of the message it is just required that
  // there is one.
  auto badType = s.post("/api/auth/login", {{"user_id", std::to_string(pinned)}, {"pin", "1234"}});
  EXPECT_EQ(badType.status, 400);
  EXPECT_NE(badType.error(), "");
  EXPECT_TRUE(setCookies(badType).empty());
}

TEST_F(Auth, LoginCookieLogEntryAndLogoutOfTheCookieTokenOnly) {
  int64_t id = s.addUser("Sara", "operator", "1234");
  s.requireLogin(true);

  auto r = s.post("/api/auth/login", {{"user_id", id}, {"pin", "1234"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"user\":{\"id\":" + std::to_string(id) +
                        ",\"name\":\"Sara\",\"role\":\"operator\",\"active\":true,\"has_pin\":true}}\n");
  auto c = setCookies(r);
  ASSERT_EQ(c.size(), 1u);
  std::smatch m;
  // regex_match has to cover the whole header, so an added or missing attribute fails. The token
  // is 48 hex digits, which is 24 bytes, and Max-Age 2592000 is 30 days of 86400 seconds.
  ASSERT_TRUE(std::regex_match(
      c[0], m, std::regex("zv_token=([0-9a-f]{48}); Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax")));
  // Copied into a string because the match results point into c[0].
  std::string first = m[1];
  // A second login of the same user gives another token and leaves the first one valid, so there
  // are two to tell apart when logging out.
  std::string second = loginToken(id, "1234");
  EXPECT_NE(first, second);

  auto logs = logRows();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].user, "Sara");
  EXPECT_EQ(logs[0].action, "login");
  EXPECT_EQ(logs[0].details, "ورود به سیستم");
  for (const auto& l : logs) {
    // Neither token, nor the stored hash, nor the PIN may turn up in a log row, since the log is
    // kept and read long after the login.
    for (const std::string& secret : {first, second, s.pinHashOf(id), std::string("1234")}) {
      EXPECT_EQ(l.details.find(secret), std::string::npos);
      EXPECT_EQ(l.user.find(secret), std::string::npos);
    }
  }

  // The cookie's token ends; the one sent as a header stays valid.
  auto out = s.post("/api/auth/logout", nullptr, {{"Cookie", "zv_token=" + first}, {"Authorization", "Bearer " + second}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{\"ok\":true}\n");
  // Max-Age=0 makes the browser drop its cookie. The name and Path have to equal those of the
  // login cookie, or the browser would treat it as a different one and keep the old.
  EXPECT_EQ(setCookies(out), std::vector<std::string>{"zv_token=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"});
  EXPECT_EQ(s.get("/api/test/whoami", cookie(first)).status, 401);
  EXPECT_EQ(s.get("/api/test/whoami", cookie(second)).json["user"], "Sara");

  // Without a cookie there is no token to end: the reply is still 200 and still clears the cookie,
  // but the token in the header goes on working.
  auto headerOnly = s.post("/api/auth/logout", nullptr, bearer(second));
  EXPECT_EQ(headerOnly.status, 200);
  EXPECT_EQ(setCookies(headerOnly).size(), 1u);
  EXPECT_EQ(s.get("/api/test/whoami", bearer(second)).json["user"], "Sara");
}

// One long scenario whose steps build on each other: Sara is created, switched off, renamed, given
// a new PIN and deleted, and the log is compared at the end as a whole. A step added in between
// also changes the expected log entries.
TEST_F(Auth, UserAdministration) {
  int64_t boss = s.addUser("Boss", "admin", "0000");
  auto as = cookie(s.tokenFor(boss));

  // Create: trimmed name and PIN, strict role, active by default.
  auto created = s.post("/api/users", {{"name", "  Sara  "}, {"role", "Admin"}, {"pin", " 4321 "}}, as);
  ASSERT_EQ(created.status, 200) << created.body;
  int64_t sara = created.json["user"]["id"];
  // The role was sent as Admin with a capital A and comes back as operator: a role that is not
  // spelled exactly gives the lesser rights and not an error.
  EXPECT_EQ(created.body, "{\"user\":{\"id\":" + std::to_string(sara) +
                              ",\"name\":\"Sara\",\"role\":\"operator\",\"active\":true,\"has_pin\":true}}\n");
  std::string saraHash = s.pinHashOf(sara);
  EXPECT_TRUE(std::regex_match(saraHash, std::regex("pbkdf2-sha256\\$[0-9]+\\$[0-9a-f]{32}\\$[0-9a-f]{64}")))
      << saraHash;
  EXPECT_EQ(checkPin(*s.app().db, "4321", saraHash), PinCheck::Right);
  // The empty string is the stored form of having no PIN, so hashing an empty PIN must not produce
  // a real hash.
  EXPECT_EQ(hashPin(""), "");

  // Shows that the name limit counts letters and not bytes: 61 letters of two bytes are 122 bytes,
  // and the expected cut is 60 letters or 120 bytes. A cut at 60 bytes would leave 30 letters.
  std::string sin = "\xd8\xb3";  // one two-byte letter
  std::string longName;
  for (int i = 0; i < 61; ++i) longName += sin;
  auto cut = s.post("/api/users", {{"name", longName}, {"role", "admin"}, {"active", false}}, as);
  ASSERT_EQ(cut.status, 200);
  EXPECT_EQ(cut.json["user"]["name"], longName.substr(0, 60 * sin.size()));
  EXPECT_EQ(cut.json["user"]["role"], "admin");
  EXPECT_EQ(cut.json["user"]["active"], false);
  EXPECT_EQ(cut.json["user"]["has_pin"], false);
  int64_t cutID = cut.json["user"]["id"];

  // An empty error means that the text is not compared, just the status.
  struct Bad {
    const char* what;
    std::string method, path;
    Json body;
    int status;
    std::string error;
  } bad[] = {
      {"blank name on create", "POST", "/api/users", {{"name", " \n "}}, 400, kNoName},
      {"no body on create", "POST", "/api/users", nullptr, 400, kNoName},
      {"blank name on update", "PUT", "/api/users/" + std::to_string(sara), {{"name", ""}}, 400, kNoName},
      {"wrong type", "POST", "/api/users", {{"name", "X"}, {"active", "yes"}}, 400, ""},
      {"update unknown", "PUT", "/api/users/99999", {{"name", "X"}}, 404, kNoUser},
      {"update bad id", "PUT", "/api/users/abc", {{"name", "X"}}, 400, "شناسه نامعتبر است"},
      {"delete zero id", "DELETE", "/api/users/0", nullptr, 400, "شناسه نامعتبر است"},
      {"delete unknown", "DELETE", "/api/users/99999", nullptr, 404, kNoUser},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    // A null body is sent as no bytes at all; dump() would send the word null instead, which is a
    // JSON body.
    auto r = s.request(c.method, c.path, c.body.is_null() ? "" : c.body.dump(), as);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
  }

  // Update: an empty PIN keeps the PIN; members left out keep their values.
  auto off = s.put("/api/users/" + std::to_string(sara), {{"name", "Sara"}, {"active", false}}, as);
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(off.json["user"]["active"], false);
  auto upd = s.put("/api/users/" + std::to_string(sara), {{"name", " Sara B "}, {"role", "admin"}, {"pin", "  "}}, as);
  ASSERT_EQ(upd.status, 200);
  EXPECT_EQ(upd.json["user"]["name"], "Sara B");
  EXPECT_EQ(upd.json["user"]["role"], "admin");
  EXPECT_EQ(upd.json["user"]["active"], false);
  EXPECT_EQ(upd.json["user"]["has_pin"], true);
  // The PIN of two spaces is empty once trimmed, so the hash must be the same string as before,
  // not a new hash of the old PIN.
  EXPECT_EQ(s.pinHashOf(sara), saraHash);
  // Sets active again, as the login three steps further down would be refused for a user that is
  // switched off. The role is left out and has to remain admin.
  auto repin = s.put("/api/users/" + std::to_string(sara), {{"name", "Sara B"}, {"pin", "77"}, {"active", true}}, as);
  ASSERT_EQ(repin.json["user"]["role"], "admin");
  ASSERT_EQ(repin.status, 200);
  EXPECT_NE(s.pinHashOf(sara), saraHash);
  EXPECT_EQ(checkPin(*s.app().db, "77", s.pinHashOf(sara)), PinCheck::Right);
  // Login is switched on here so that Sara's token, once she is deleted, gives a 401. While login
  // is off a dead token would pass as an anonymous 200.
  s.requireLogin(true);
  std::string saraTok = loginToken(sara, "77");

  // List: every user that is not deleted, by id, never the hash.
  auto list = s.get("/api/users", as);
  ASSERT_EQ(list.status, 200);
  // The account switched off on creation is listed too, so the count is three: Boss, Sara and the
  // one with the long name.
  ASSERT_EQ(list.json["items"].size(), 3u);
  EXPECT_EQ(list.json["items"][0]["id"], boss);
  EXPECT_EQ(list.json["items"][1]["id"], sara);
  EXPECT_EQ(list.json["items"][2]["id"], cutID);
  EXPECT_EQ(list.body.find("pin_hash"), std::string::npos);
  EXPECT_EQ(list.body.find(saraHash), std::string::npos);

  // Delete: soft, gone from the list, and its token no longer counts.
  auto del = s.del("/api/users/" + std::to_string(sara), as);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, "{\"ok\":true}\n");
  EXPECT_EQ(s.get("/api/users", as).json["items"].size(), 2u);
  EXPECT_EQ(s.get("/api/test/whoami", cookie(saraTok)).status, 401);
  EXPECT_EQ(s.put("/api/users/" + std::to_string(sara), {{"name", "Back"}}, as).error(), kNoUser);
  EXPECT_EQ(s.del("/api/users/" + std::to_string(sara), as).error(), kNoUser);
  // Packs both flags into one number: 10 means deleted=1 and active=0, while 11 would be a deleted
  // user still marked active. That a row is found at all shows that deleting keeps it.
  EXPECT_EQ(s.app().db->queryInt("SELECT deleted*10+active FROM users WHERE id=?", {sara}), 10);

  std::vector<std::string> userLogs;
  for (const auto& l : logRows()) {
    // Sara's own login is in the log as well, under another action, and is skipped. The six
    // entries left are the successful changes in order, so the refused requests above must not
    // have logged anything.
    if (l.action != "user") continue;
    EXPECT_EQ(l.user, "Boss");
    userLogs.push_back(l.details);
  }
  std::string createdAs = "ایجاد کاربر ", edited = "ویرایش کاربر ", removed = "حذف کاربر ";
  EXPECT_EQ(userLogs, (std::vector<std::string>{createdAs + "Sara", createdAs + longName.substr(0, 120), edited + "Sara",
                                                edited + "Sara B", edited + "Sara B", removed + "Sara B"}));
}

// Two rules meet here. While login is required, a change or a deletion must leave an active
// administrator with a PIN. Apart from that, the last active administrator cannot be deleted even
// while login is off, although demoting it is then allowed.
TEST_F(Auth, LastAdministratorRules) {
  // An account that exists beside the target; whether it counts as an administrator who could take
  // over depends on all three fields.
  struct Other {
    const char* role;
    const char* pin;
    bool active;
  };
  struct Case {
    const char* what;
    bool required;
    const char* targetPin;
    std::vector<Other> others;
    std::string method;  // PUT or DELETE
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"demote alone, required", true, "1", {}, "PUT", {{"name", "T"}, {"role", "operator"}}, 400, kKeepAdmin},
      {"deactivate alone, required", true, "1", {}, "PUT", {{"name", "T"}, {"role", "admin"}, {"active", false}}, 400,
       kKeepAdmin},
      {"other admin has no PIN", true, "1", {{"admin", "", true}}, "PUT", {{"name", "T"}, {"role", "operator"}}, 400, kKeepAdmin},
      {"other admin inactive", true, "1", {{"admin", "2", false}}, "PUT", {{"name", "T"}, {"active", false}}, 400, kKeepAdmin},
      {"other operator with PIN", true, "1", {{"operator", "2", true}}, "PUT", {{"name", "T"}, {"role", "operator"}}, 400, kKeepAdmin},
      {"rename without role or active stays admin", true, "1", {}, "PUT", {{"name", "T"}}, 200, ""},
      {"other usable admin", true, "1", {{"admin", "2", true}}, "PUT", {{"name", "T"}, {"role", "operator"}}, 200, ""},
      {"rename staying admin", true, "1", {}, "PUT", {{"name", "T"}, {"role", "admin"}}, 200, ""},
      {"demote alone, not required", false, "1", {}, "PUT", {{"name", "T"}, {"role", "operator"}}, 200, ""},
      {"delete alone, required", true, "1", {}, "DELETE", nullptr, 400, kLastAdmin},
      {"delete alone without PIN", false, "", {}, "DELETE", nullptr, 400, kLastAdmin},
      {"delete, other admin inactive", false, "", {{"admin", "2", false}}, "DELETE", nullptr, 400, kLastAdmin},
      // Nobody could log in afterwards.
      {"delete, other active admin without PIN", true, "1", {{"admin", "", true}}, "DELETE", nullptr, 400, kKeepAdmin},
      {"delete, other active admin without PIN, not required", false, "1", {{"admin", "", true}}, "DELETE", nullptr,
       200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, because an administrator left from the case before would count as the
    // other one.
    s.app().db->exec("DELETE FROM users");
    s.requireLogin(c.required);
    int64_t target = s.addUser("Target", "admin", c.targetPin);
    for (const auto& o : c.others) s.addUser("Other", o.role, o.pin, o.active);
    // The administrator acts on its own account.
    auto r = s.request(c.method, "/api/users/" + std::to_string(target), c.body.is_null() ? "" : c.body.dump(),
                       cookie(s.tokenFor(target)));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
    // The refused updates all send the name T, so asking for the name Target, besides role and
    // flags, also catches an update that was applied in part before the refusal.
    if (c.status != 200) {
      // Refused: nothing changed.
      EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM users WHERE id=? AND role='admin' AND active=1 AND "
                                     "deleted=0 AND name='Target'",
                                     {target}),
                1);
    }
  }
}

}  // namespace

namespace {

// When the settings cannot be read, nobody can tell whether login is
// required: the request fails instead of running anonymously.
TEST_F(Auth, UnreadableSettingsFailClosed) {
  // Without the table the lookup fails, and a server that took this for login being off would
  // answer 200. The check with rfind at position 0 tests that the message starts with the given
  // words.
  s.app().db->exec("DROP TABLE settings");
  auto r = s.get("/api/test/whoami");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error().rfind("خطای سرور: ", 0), 0u) << r.body;
}

}  // namespace

namespace {

// A token stands for a user as the user was: a new PIN, role or active flag
// ends it, and switching login on ends every token handed out while anyone
// could work without a PIN.
TEST_F(Auth, TokensEndWhenWhatTheyStoodForChanges) {
  // This administrator has no PIN, so its login below works just because login is still off; with
  // login required it would be refused with kNoPin.
  int64_t boss = s.addUser("Boss", "admin", "");
  const std::string who = "/api/test/whoami";
  // The bodies leave out the name where it is not the point: a member left out is kept, unlike a
  // blank name, which is refused.
  struct Case {
    const char* what;
    Json body;
    bool ends;
  } cases[] = {
      {"rename only", {{"name", "Sara2"}}, false},
      {"same role and active", {{"role", "operator"}, {"active", true}}, false},
      {"new PIN", {{"pin", "2222"}}, true},
      {"promoted", {{"role", "admin"}}, true},
      {"deactivated", {{"active", false}}, true},
  };
  std::string bossTok = loginToken(boss, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.app().db->exec("DELETE FROM users WHERE id<>?", {boss});
    int64_t sara = s.addUser("Sara", "operator", "1111");
    std::string tok = loginToken(sara, "1111");
    // Checked before the change, because a token that had not worked in the first place would look
    // the same as one that was ended by it.
    ASSERT_EQ(s.get(who, cookie(tok)).json["user"], "Sara");
    auto r = s.put("/api/users/" + std::to_string(sara), c.body, cookie(bossTok));
    ASSERT_EQ(r.status, 200) << r.body;
    // While login is off an unknown token is anonymous, not refused.
    EXPECT_EQ(s.get(who, cookie(tok)).json["user"] == "", c.ends);
  }

  // The administrator of the first run, logged in without a PIN, gets one
  // and switches login on: the token taken without a PIN ends with it.
  ASSERT_EQ(s.put("/api/users/" + std::to_string(boss), {{"pin", "9999"}}, cookie(bossTok)).status, 200);
  // The new PIN has ended the token that was used to set it, so the administrator must log in
  // again before going on.
  bossTok = loginToken(boss, "9999");
  // A second token of the same user, to show that switching login on ends the others as well as
  // the one that sent the request. That is why the switch goes through the settings endpoint here
  // and not through s.requireLogin.
  std::string before = s.tokenFor(boss);
  ASSERT_EQ(s.put("/api/settings", {{"security", {{"require_login", true}}}}, cookie(bossTok)).status, 200);
  EXPECT_EQ(s.get(who, cookie(before)).status, 401);
  EXPECT_EQ(s.get(who, cookie(bossTok)).status, 401);
  EXPECT_EQ(s.get(who, cookie(loginToken(boss, "9999"))).json["user"], "Boss");
}

// Wrong PINs from a phone are limited per user at its address and per
// address, also when they are sent in parallel; the lock ends with time and
// a right PIN clears it.
TEST_F(Auth, WrongPinsLockTheUserAndTheAddress) {
  int64_t sara = s.addUser("Sara", "operator", "1111");
  auto attempt = [&](int64_t id, const char* pin) {
    return s.requestFrom("127.0.0.2", "POST", "/api/auth/login", Json{{"user_id", id}, {"pin", pin}}.dump());
  };
  auto parallel = [&](std::vector<int64_t> ids, const char* pin) {
    std::vector<std::future<Resp>> fs;
    // The id is captured by value since the loop variable is gone by the time the thread may read
    // it. The PIN can be captured by reference, as the futures are all waited for before parallel
    // returns.
    for (int64_t id : ids) fs.push_back(std::async(std::launch::async, [&, id] { return attempt(id, pin); }));
    std::map<int, int> byStatus;
    for (auto& f : fs) ++byStatus[f.get().status];
    return byStatus;
  };

  // Twelve wrong PINs at once must give exactly 5 wrong answers and 7 refusals. If failures were
  // counted just after the slow check, more than five could get past the limit together.
  auto first = parallel(std::vector<int64_t>(12, sara), "0000");
  EXPECT_EQ(first[400], 5);
  EXPECT_EQ(first[429], 7);
  // The PIN is right this time and still refused: while the lock lasts it is not given a chance,
  // otherwise guessing could go on behind the lock.
  auto locked = attempt(sara, "1111");
  EXPECT_EQ(locked.status, 429);
  EXPECT_NE(locked.error().find("30 ثانیه"), std::string::npos) << locked.error();
  // The server's clock is moved by 31 s instead of sleeping, just past the lock of 30 s.
  s.clockMs += 31'000;
  EXPECT_EQ(attempt(sara, "1111").status, 200);
  // The right PIN cleared the count: five wrong ones are allowed again.
  EXPECT_EQ(parallel(std::vector<int64_t>(5, sara), "0000")[400], 5);
  // A sixth failure after the lock ran out doubles the next lock.
  s.clockMs += 31'000;
  EXPECT_EQ(attempt(sara, "0000").status, 400);
  // After five failures and an expired lock, one more failure locks again at once, now for 60 s
  // instead of 30. So the end of a lock does not reset the count; a right PIN does.
  EXPECT_NE(attempt(sara, "1111").error().find("60 ثانیه"), std::string::npos);

  // Ten users with one wrong PIN each from one address lock the address.
  std::vector<int64_t> many;
  for (int i = 0; i < 10; ++i) many.push_back(s.addUser("U" + std::to_string(i), "operator", "1"));
  // An hour goes by so that Sara's lock of 60 s is certainly over. Her login then wipes the
  // failures counted so far for the address, and the ten that follow start from zero.
  s.clockMs += 3'600'000;
  EXPECT_EQ(attempt(sara, "1111").status, 200);  // clears the address too
  // One failure for each user is far from the limit of five, so all ten are answered as wrong
  // PINs. The refusal that Fresh gets with the right PIN and no failure of its own must therefore
  // come from the address.
  EXPECT_EQ(parallel(many, "0")[400], 10);
  int64_t fresh = s.addUser("Fresh", "operator", "5");
  EXPECT_EQ(attempt(fresh, "5").status, 429);
}

}  // namespace
