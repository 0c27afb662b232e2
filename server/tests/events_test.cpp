// The change stream: which stations and areas each committed write names,
// the version that grows by one per write and not on a refused one, the
// stream's end when its login is voided or the server stops; and gzip of
// JSON replies.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <thread>

#include "auth.h"
#include "compress.h"
#include "db.h"
#include "events.h"
#include "fixture.h"

namespace {

using namespace std::chrono_literals;

// One block of the stream as `feed` parses it. A field that the block lacks keeps its default, so
// a keep-alive comment, which matches none of the known prefixes, comes out with empty strings and
// null `data`.
struct Event {
  std::string name;  // hello, change, or "" for a comment line
  std::string id;
  Json data;
};

// A client of GET /api/events on its own thread: the events as they come,
// and whether (and when) the server ended the stream.
class EventClient {
 public:
  // The thread starts in the constructor's body, not in the initializer list, because its
  // callbacks use the mutex, the queue and the flags, which are declared after `thread_` and must
  // be built first. The lambda holds its own copy of `headers`, as the argument is gone before the
  // request ends.
  explicit EventClient(int port, httplib::Headers headers = {}) : cli_("127.0.0.1", port) {
    // Must stay longer than any quiet stretch a test waits through: a read that timed out here
    // would set `ended_` and look as if the server had ended the stream.
    cli_.set_read_timeout(60, 0);
    thread_ = std::thread([this, headers] {
      auto res = cli_.Get(
          "/api/events", headers,
          [this](const httplib::Response& r) {
            // The head arrives before any of the body, so `status_` is known when `feed` has to
            // choose between events and an error body.
            std::lock_guard lk(mu_);
            status_ = r.status;
            type_ = r.get_header_value("Content-Type");
            encoding_ = r.get_header_value("Content-Encoding");
            return true;
          },
          [this](const char* data, size_t len) {
            feed(std::string_view(data, len));
            // Returning false makes the client library abandon the request, so a chunk that
            // arrives during destruction ends the thread's `Get`.
            return !closing_;
          });
      std::lock_guard lk(mu_);
      // A status of 0 here means the head callback never ran. If the request failed without a
      // reply it stays 0.
      if (res && status_ == 0) status_ = res->status;
      if (res) body_ = res->body;
      // Set on every return from `Get`, failed connections included, so that waiters wake at once
      // and do not sit out their timeouts.
      ended_ = true;
      cv_.notify_all();
    });
  }
  // The order matters: the flag refuses further chunks, `stop` unblocks a read that is waiting on
  // a silent stream, and only then can `join` return. The join has to come before the members go,
  // since the thread still uses them.
  ~EventClient() {
    closing_ = true;
    cli_.stop();
    thread_.join();
  }

  // The next event other than a comment, or nullopt after timeout.
  std::optional<Event> next(std::chrono::milliseconds timeout = 5s, bool comments = false) {
    std::unique_lock lk(mu_);
    // The deadline is fixed once, so comments skipped along the way do not lengthen the wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The queue is emptied before `ended_` is looked at, so events that arrived just before the
      // end are still handed out. Skipped comments are removed for good and a later call with
      // `comments` set will not see them.
      while (!events_.empty()) {
        Event e = std::move(events_.front());
        events_.pop_front();
        if (comments || !e.name.empty()) return e;
      }
      // Waking with the stream ended and nothing queued goes round the loop once more and returns
      // nullopt here, well before the deadline.
      if (ended_ || !cv_.wait_until(lk, until, [&] { return !events_.empty() || ended_; })) return std::nullopt;
    }
  }
  // Waits for the server to end the stream; false after timeout.
  bool waitEnded(std::chrono::milliseconds timeout) {
    // Leaves the queue alone: unread events neither block this wait nor are lost by it.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return ended_; });
  }
  int status() {
    // 0 until the head of the reply has come. The lock is needed because the client's thread
    // writes the field.
    std::lock_guard lk(mu_);
    return status_;
  }
  std::string type() {
    std::lock_guard lk(mu_);
    return type_;
  }
  std::string encoding() {
    std::lock_guard lk(mu_);
    return encoding_;
  }
  // Waits for the head of the reply.
  bool started(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return status_ != 0 || ended_; });
  }

 private:
  // Runs on the client's thread for each chunk. Chunk borders need not match event borders: one
  // chunk may hold several events or half of one, so the unfinished tail stays in `buf_` for the
  // next call.
  void feed(std::string_view data) {
    std::lock_guard lk(mu_);
    // A refused request answers with an ordinary body, which must not be parsed as events.
    if (status_ != 200) {
      body_.append(data);
      return;
    }
    buf_.append(data);
    for (;;) {
      // A blank line closes a block. With "event: hello\nid: 5\ndata: {}\n\nev" in the buffer, one
      // event is taken out and "ev" remains.
      size_t end = buf_.find("\n\n");
      if (end == std::string::npos) break;
      std::string block = buf_.substr(0, end);
      buf_.erase(0, end + 2);
      Event e;
      size_t pos = 0;
      while (pos <= block.size()) {
        size_t nl = block.find('\n', pos);
        std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // The offsets 7, 4 and 6 are the prefix lengths: "event: change" gives "change", "id: 12"
        // gives "12". Each data line has to be a whole JSON text, and a second one in the same
        // block would replace the first.
        if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
        else if (line.rfind("id: ", 0) == 0) e.id = line.substr(4);
        else if (line.rfind("data: ", 0) == 0) e.data = Json::parse(line.substr(6));
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }

  httplib::Client cli_;
  std::thread thread_;
  // Atomic because the destructor sets it and the receiver reads it without holding `mu_`.
  std::atomic<bool> closing_{false};
  // Guards the queue, the reply's fields and `ended_`, which the client's thread writes and the
  // test's thread reads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::string buf_, body_, type_, encoding_;
  int status_ = 0;
  bool ended_ = false;
};

// Each test gets its own server, with the stations cleared and a tariff at hand. `db` is bound to
// the server's database during construction, so `s` has to be declared before it.
class ChangeStream : public ::testing::Test {
 protected:
  TestServer s;
  DB& db = *s.app().db;

  // Needed for removals, which the stream reports as bare ids. `station` fills it, and a test that
  // renames a station must update it.
  std::map<int64_t, std::string> names;  // station names by id
  int64_t tariffID = 0;

  int64_t station(const std::string& name) {
    auto r = s.post("/api/stations", {{"name", name}, {"tariff_id", tariffID}});
    EXPECT_EQ(r.status, 200) << r.body;
    int64_t id = r.json["station"]["id"];
    names[id] = name;
    return id;
  }
  void SetUp() override {
    // The tests compare exact station lists, so no station may be left from the server's start.
    db.exec("DELETE FROM stations");
    auto t = s.get("/api/tariffs");
    tariffID = t.json["items"][0]["id"];
    settle();
  }
  // Waits until the hub has published the writes made so far (it does so
  // on its own thread), so that a stream opened now starts after them.
  void settle() {
    auto hub = eventsOf(db);
    // Ends when two readings 100 ms apart agree. Readings of 5, 7, 7 sleep twice and then stop;
    // the initial -1 forces at least one sleep, so a write still on its way to the hub gets time
    // to show.
    for (int64_t v = -1; v != hub->version();) {
      v = hub->version();
      std::this_thread::sleep_for(100ms);
    }
  }
  std::vector<std::string> stationNames(const Json& list) {
    std::vector<std::string> out;
    for (const auto& st : list) out.push_back(st["name"]);
    return out;
  }
  std::vector<std::string> removedNames(const Json& list) {
    std::vector<std::string> out;
    // An id that is not in the map yields an empty name, so an unexpected removal shows up as a
    // failed comparison.
    for (const auto& id : list) out.push_back(names[id.get<int64_t>()]);
    return out;
  }
};

TEST_F(ChangeStream, EachWriteNamesWhatItChanged) {
  int64_t a = station("A"), b = station("B"), c = station("C"), d = station("D");
  settle();
  EventClient ev(s.port());
  auto hello = ev.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->name, "hello");
  EXPECT_EQ(ev.type(), "text/event-stream");
  EXPECT_EQ(ev.encoding(), "");
  // Not const, unlike the epoch: the loop below counts it up by one for each step.
  int64_t version = hello->data["version"];
  const int64_t epoch = hello->data["epoch"];
  EXPECT_EQ(s.get("/api/state").json["version"], version);

  // The ids that follow are filled in by earlier steps and read by later ones through reference
  // captures. The paths are built when a step runs, not when the table is, so the steps depend on
  // their order.
  auto S = [](int64_t id) { return "/api/sessions/" + std::to_string(id); };
  int64_t sa = 0, sc = 0, item = 0, bill = 0, booking = 0;
  const int64_t now = TestServer::kStartMs;
  // The expected lists are compared whole and in order: a missing name, an extra one or a
  // different order fails the step.
  struct Step {
    std::string name;
    std::function<Resp()> write;
    std::vector<std::string> stations, removed, areas;
  };
  std::vector<Step> steps = {
      {"start", [&] { auto r = s.post("/api/sessions", {{"station_id", a}}); sa = r.json["session"]["id"]; return r; },
       {"A"}, {}, {"today"}},
      {"pause", [&] { return s.post(S(sa) + "/pause"); }, {"A"}, {}, {"today"}},
      {"resume", [&] { return s.post(S(sa) + "/resume"); }, {"A"}, {}, {"today"}},
      {"add a line",
       [&] {
         // The extra pair of braces makes `items` an array holding one object; without it the JSON
         // would be a plain object.
         auto r = s.post(S(sa) + "/items", {{"items", {{{"name", "هدست"}, {"unit_price", 5000}}}}});
         item = r.json["session"]["items"][0]["id"];
         return r;
       },
       {"A"}, {}, {}},
      {"remove the line", [&] { return s.del(S(sa) + "/items/" + std::to_string(item)); }, {"A"}, {}, {}},
      {"countdown", [&] { return s.post(S(sa) + "/countdown", {{"planned_minutes", 30}}); }, {"A"}, {}, {}},
      {"transfer", [&] { return s.post(S(sa) + "/transfer", {{"station_id", b}}); }, {"A", "B"}, {}, {}},
      {"checkout",
       [&] {
         // The transfer before this moved the session from A to B, so B alone is expected here.
         // The bill's id is kept for the void that follows.
         auto r = s.post(S(sa) + "/checkout", Json::object());
         bill = r.json["bill"]["id"];
         return r;
       },
       {"B"}, {}, {"bills", "workday", "today"}},
      {"void the bill", [&] { return s.post("/api/bills/" + std::to_string(bill) + "/void", Json::object()); }, {}, {},
       {"bills", "workday", "today"}},
      {"book a station",
       [&] {
         // The start lies 600,000 ms, ten minutes, after `now`. The booking's id is kept for the
         // arrival.
         auto r = s.post("/api/reservations",
                         {{"station_id", c}, {"start_at", now + 600000}, {"minutes", 60}, {"name", "علی"}});
         booking = r.json["reservation"]["id"];
         return r;
       },
       {"C"}, {}, {"reservations"}},
      {"arrival",
       [&] {
         // The arrival opens a session of its own at C; the later cancel step works on this one,
         // not on the session already checked out.
         auto r = s.post("/api/reservations/" + std::to_string(booking) + "/arrive");
         sc = r.json["session"]["id"];
         return r;
       },
       {"C"}, {}, {"customers", "reservations", "today"}},
      {"rename a station", [&] { return s.put("/api/stations/" + std::to_string(b), {{"name", "B2"}}); }, {"B2"}, {},
       {"catalog"}},
      {"switch a free station off", [&] { return s.put("/api/stations/" + std::to_string(d), {{"active", false}}); },
       {}, {"D"}, {"catalog"}},
      {"delete a station", [&] { return s.del("/api/stations/" + std::to_string(b)); }, {}, {"B2"}, {"catalog"}},
      {"cancel the session", [&] { return s.post(S(sc) + "/cancel", Json::object()); }, {"C"}, {}, {"today"}},
      {"expense", [&] { return s.post("/api/expenses", {{"title", "نان"}, {"amount", 1000}}); }, {}, {},
       {"workday", "expenses"}},
      {"customer", [&] { return s.post("/api/customers", {{"name", "رضا"}, {"phone", "09120000009"}}); }, {}, {},
       {"customers"}},
  };
  // The deletion later in the table reports B's id alone, which has to translate to the new name.
  // The rename step itself is not affected, since its names come from the records in the event.
  names[b] = "B2";  // its name from the rename on
  for (const auto& st : steps) {
    SCOPED_TRACE(st.name);
    Resp r = st.write();
    // Stops the whole test on a refusal, because the later steps would run with missing ids and
    // every version after it would be off.
    ASSERT_EQ(r.status, 200) << r.body;
    auto e = ev.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "change");
    // From a hello at version 20 the first step must give 21 and the second 22. A step that
    // published twice would leave an extra event in the queue and fail the next one.
    EXPECT_EQ(e->data["version"], ++version);
    EXPECT_EQ(e->id, std::to_string(version));
    EXPECT_EQ(e->data["epoch"], epoch);
    EXPECT_EQ(stationNames(e->data["stations"]), st.stations);
    EXPECT_EQ(removedNames(e->data["removed"]), st.removed);
    // An empty list converts to an empty JSON array, so the event must carry `areas` even when no
    // area changed; a missing key would compare as null and fail.
    EXPECT_EQ(e->data["areas"], Json(st.areas));
    // Each record is the one GET /api/state gives at that instant.
    auto state = s.get("/api/state").json;
    EXPECT_EQ(state["version"], version);
    for (const auto& rec : e->data["stations"]) {
      // Without this flag, a station named by the event but absent from the state would pass with
      // nothing compared.
      bool found = false;
      for (const auto& shown : state["stations"])
        if (shown["id"] == rec["id"]) {
          found = true;
          EXPECT_EQ(shown, rec);
        }
      EXPECT_TRUE(found) << rec["name"];
    }
  }
}

TEST_F(ChangeStream, RefusedAndFailedWritesPublishNothing) {
  int64_t a = station("A");
  ASSERT_EQ(s.post("/api/sessions", {{"station_id", a}}).status, 200);
  // Makes the insert of an expense fail inside the database although the request itself is valid.
  // It is created before `settle` and before the stream opens, so that nothing it sets off can
  // reach the client.
  db.exec("CREATE TRIGGER no_expenses BEFORE INSERT ON expenses BEGIN SELECT RAISE(ABORT, 'refused'); END");
  settle();
  EventClient ev(s.port());
  auto hello = ev.next();
  ASSERT_TRUE(hello);
  const int64_t version = hello->data["version"];
  // A refusal, a database failure (the trigger refuses the row), a missing
  // record and a write that changes nothing publish nothing.
  EXPECT_EQ(s.post("/api/sessions", {{"station_id", a}}).status, 409);
  EXPECT_EQ(s.post("/api/expenses", {{"title", "نان"}, {"amount", 1000}}).status, 500);
  EXPECT_EQ(s.post("/api/sessions/999/pause").status, 404);
  // A is the sole station, so the first record is the one with the running session.
  auto sid = s.get("/api/state").json["stations"][0]["session"]["id"].get<int64_t>();
  ASSERT_EQ(s.post("/api/sessions/" + std::to_string(sid) + "/pause").status, 200);
  auto e = ev.next();
  ASSERT_TRUE(e);
  // This shows that the three requests above were silent without waiting for silence: had one of
  // them published, its event would have come first in the queue, and this pause would carry a
  // higher version.
  EXPECT_EQ(e->data["version"], version + 1);
  EXPECT_EQ(stationNames(e->data["stations"]), std::vector<std::string>{"A"});
  ASSERT_EQ(s.post("/api/sessions/" + std::to_string(sid) + "/pause").status, 200);  // already paused
  // Serves as a marker after the repeated pause. If that pause had published, the next event would
  // be its own and would not name the customers area.
  ASSERT_EQ(s.post("/api/customers", {{"name", "x"}}).status, 200);
  e = ev.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data["version"], version + 2);
  EXPECT_EQ(e->data["areas"], Json({"customers"}));
}

TEST_F(ChangeStream, KeepAliveCommentWhileNothingHappens) {
  // Set before the client connects, and far below the three seconds waited for the comment.
  eventsOf(db)->keepAlive = 200ms;
  EventClient ev(s.port());
  auto hello = ev.next();
  ASSERT_TRUE(hello);
  auto ka = ev.next(3s, /*comments=*/true);
  ASSERT_TRUE(ka);
  EXPECT_EQ(ka->name, "");
}

TEST_F(ChangeStream, LoginRulesOfTheStream) {
  // Every caller is from the network here: all must log in with a PIN.
  s.app().localPeer = [](const std::string&) { return false; };
  // Writes the row directly, which needs no login, and returns the new user's id for `login` and
  // the cases below.
  auto addUser = [&](const std::string& name, const std::string& role) {
    return db
        .exec("INSERT INTO users(name,role,pin_hash,active,created_at,deleted) VALUES(?,?,?,1,0,0)",
              {name, role, hashPin("1234")})
        .lastInsertId;
  };
  int64_t admin = addUser("Admin", "admin");
  auto login = [&](int64_t id) {
    auto r = s.post("/api/auth/login", {{"user_id", id}, {"pin", "1234"}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::smatch m;
    std::string cookie = r.header("Set-Cookie");
    EXPECT_TRUE(std::regex_search(cookie, m, std::regex("^zv_token=([0-9a-f]*);"))) << cookie;
    // The match points into `cookie`, so the token is copied out before that string is destroyed.
    return std::string(m[1]);
  };
  // The streams below present the token this way while logout sends it as a cookie, so a stream
  // has to end with its login however the token was sent.
  auto bearer = [](const std::string& t) { return httplib::Headers{{"Authorization", "Bearer " + t}}; };
  {
    EventClient none(s.port());
    ASSERT_TRUE(none.waitEnded(5s));
    EXPECT_EQ(none.status(), 401);
  }
  std::string adminToken = login(admin);
  // One way to void a login. Logout acts with the user's own token; the other three are done to
  // the user by the admin, whose login must survive all the cases.
  struct Case {
    std::string name;
    std::function<void(int64_t user, const std::string& token)> voidIt;
  };
  std::vector<Case> cases = {
      {"logout", [&](int64_t, const std::string& t) {
         EXPECT_EQ(s.post("/api/auth/logout", nullptr, {{"Cookie", "zv_token=" + t}}).status, 200);
       }},
      {"user switched off", [&](int64_t u, const std::string&) {
         EXPECT_EQ(s.put("/api/users/" + std::to_string(u), {{"active", false}}, bearer(adminToken)).status, 200);
       }},
      {"new PIN", [&](int64_t u, const std::string&) {
         EXPECT_EQ(s.put("/api/users/" + std::to_string(u), {{"pin", "5678"}}, bearer(adminToken)).status, 200);
       }},
      {"user deleted", [&](int64_t u, const std::string&) {
         EXPECT_EQ(s.del("/api/users/" + std::to_string(u), bearer(adminToken)).status, 200);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh user for each case, since the case before has voided, switched off or deleted its
    // own.
    int64_t user = addUser("Op" + std::to_string(++n), "operator");
    std::string token = login(user);
    EventClient ev(s.port(), bearer(token));
    // The hello shows that the stream is running before its login is voided; otherwise a refused
    // connection could pass for an ended stream.
    auto hello = ev.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(ev.status(), 200);
    // Another user's writes leave the stream open.
    std::string other = login(admin);
    EXPECT_FALSE(ev.waitEnded(300ms));
    // Taken before the request, so the limit below covers the voiding call as well as the end of
    // the stream.
    auto t0 = std::chrono::steady_clock::now();
    c.voidIt(user, token);
    EXPECT_TRUE(ev.waitEnded(1500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  }
}

TEST_F(ChangeStream, VoidedLoginEndsTheStreamAtTheCafePcToo) {
  // The café PC needs no login, yet a stream opened with one ends when the
  // login is voided: it does not go on anonymously.
  int64_t user = db.exec("INSERT INTO users(name,role,pin_hash,active,created_at,deleted) VALUES('Op','operator',?,1,0,0)",
                         {hashPin("1234")})
                     .lastInsertId;
  auto r = s.post("/api/auth/login", {{"user_id", user}, {"pin", "1234"}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string cookie = r.header("Set-Cookie");
  // Keeps the name and value and drops the attributes: "zv_token=ab; Path=/" becomes
  // "zv_token=ab", the form a Cookie header takes.
  cookie = cookie.substr(0, cookie.find(';'));
  EventClient withLogin(s.port(), {{"Cookie", cookie}});
  EventClient anonymous(s.port());
  // Both streams must be up before the logout. The anonymous one is the control: it shows that the
  // logout ends the stream tied to the login and not every stream.
  ASSERT_TRUE(withLogin.next());
  ASSERT_TRUE(anonymous.next());
  ASSERT_EQ(s.post("/api/auth/logout", nullptr, {{"Cookie", cookie}}).status, 200);
  EXPECT_TRUE(withLogin.waitEnded(1500ms));
  EXPECT_FALSE(anonymous.waitEnded(300ms));
}

TEST_F(ChangeStream, StopEndsStreamsAtOnce) {
  // A second server, so that it can be destroyed inside the test while the fixture's own stays up.
  auto server = std::make_unique<TestServer>();
  std::vector<std::unique_ptr<EventClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<EventClient>(server->port()));
    ASSERT_TRUE(clients.back()->next());
  }
  auto t0 = std::chrono::steady_clock::now();
  // Destroying the server has to finish while three streams are still open; one that waited for
  // its clients to leave would break the limit below.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  for (auto& c : clients) EXPECT_TRUE(c->waitEnded(1s));
}

TEST_F(ChangeStream, ANewDatabaseEndsStreamsAndStartsAnEpoch) {
  EventClient ev(s.port());
  auto hello = ev.next();
  ASSERT_TRUE(hello);
  {
    // What a restore does under its exclusive hold: the file closes and a
    // database opens anew, with a hub of its own.
    std::unique_lock lk(s.app().mu);
    s.app().close();
    // The fixture's `db` was bound to the database opened at the start, so from here on the test
    // goes through `s`.
    s.app().openDatabase();
  }
  EXPECT_TRUE(ev.waitEnded(1s));
  EventClient again(s.port());
  auto next = again.next();
  ASSERT_TRUE(next);
  // The growing epoch tells the two databases apart even if their version numbers happen to
  // coincide.
  EXPECT_GT(next->data["epoch"], hello->data["epoch"]);
  EXPECT_EQ(s.get("/api/state").json["epoch"], next->data["epoch"]);
}

// ---- gzip ----

TEST(Gzip, AcceptEncoding) {
  struct Case {
    const char* header;
    bool gzip;
  };
  // The cases cover whole-token matching ("gzipped" is not gzip), letter case, the x-gzip alias
  // and weights. An explicit gzip entry outranks the wildcard, so "gzip;q=0.000, *" refuses, and a
  // weight that is not a number counts as a refusal.
  for (const Case& c : std::vector<Case>{{"gzip", true},
                                         {"gzip, deflate, br", true},
                                         {"deflate, GZIP;q=0.5", true},
                                         {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
                                         {"x-gzip", true},
                                         {"*", true},
                                         {"", false},
                                         {"identity", false},
                                         {"br, deflate", false},
                                         {"gzip;q=0", false},
                                         {"gzip;q=0.000, *", false},
                                         {"*;q=0", false},
                                         {"gzipped", false},
                                         {"gzip;q=x", false}}) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(acceptsGzip(c.header), c.gzip);
  }
  std::string text(5000, 'x');
  EXPECT_EQ(gunzipText(gzipText(text)), text);
  EXPECT_EQ(gunzipText(gzipText("")), "");
  EXPECT_THROW(gunzipText("not gzip"), std::runtime_error);
  // Twenty bytes keep the gzip header but lose the end of the data: a cut text must raise an error
  // and not return what was unpacked so far.
  EXPECT_THROW(gunzipText(gzipText(text).substr(0, 20)), std::runtime_error);
}

TEST_F(ChangeStream, JsonRepliesOverAKilobyteAreGzipped) {
  // Enough stations to push the state reply over the size limit, which is asserted below before
  // anything relies on it.
  for (int i = 0; i < 12; ++i) station("S" + std::to_string(i));
  // The replies compared below carry the version: it must hold still.
  settle();
  httplib::Client cli("127.0.0.1", s.port());
  // The client would otherwise unpack the reply itself, and the test could not see what was sent.
  cli.set_decompress(false);
  auto get = [&](const std::string& path, const std::string& accept) {
    httplib::Headers h;
    if (!accept.empty()) h.emplace("Accept-Encoding", accept);
    auto r = cli.Get(path, h);
    EXPECT_TRUE(r);
    return r;
  };
  auto plainState = get("/api/state", "");
  ASSERT_GT(plainState->body.size(), kGzipMinBytes);
  auto plainPing = get("/api/ping", "");
  // A body of exactly `kGzipMinBytes` counts as too small, hence the strict comparison above and
  // the inclusive one here.
  ASSERT_LE(plainPing->body.size(), kGzipMinBytes);
  struct Case {
    std::string path, accept;
    bool gzip;
  };
  for (const Case& c : std::vector<Case>{{"/api/state", "gzip, deflate, br", true},
                                         {"/api/state", "", false},
                                         {"/api/state", "identity", false},
                                         {"/api/state", "br", false},
                                         {"/api/ping", "gzip", false},
                                         {"/api/nothing-here", "gzip", false}}) {
    SCOPED_TRACE(c.path + " " + c.accept);
    auto r = get(c.path, c.accept);
    // Expected on plain replies too, error replies included: a cache must know that the same path
    // can be answered differently to another client.
    EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
    // An absent header reads as an empty string, so this also checks that plain replies name no
    // encoding.
    EXPECT_EQ(r->get_header_value("Content-Encoding"), c.gzip ? "gzip" : "");
    std::string body = c.gzip ? gunzipText(r->body) : r->body;
    if (c.path == "/api/state") {
      EXPECT_EQ(body, plainState->body);
    }
    if (c.path == "/api/ping") {
      EXPECT_EQ(body, plainPing->body);
    }
    if (c.gzip) {
      // The station records are much alike and compress well; a body marked gzip but hardly
      // smaller would fail here.
      EXPECT_LT(r->body.size(), body.size() / 3);
    }
  }
  // The stream goes out as it is, whatever the client accepts.
  EventClient ev(s.port(), {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(ev.next());
  EXPECT_EQ(ev.encoding(), "");
}

}  // namespace
