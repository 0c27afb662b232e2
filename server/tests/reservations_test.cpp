// Reservations and the waiting list through the real server: the overlap
// rules, the warning on a session start, no-shows on the fake clock, one-tap
// arrival, the floor's next reservation, the report's day counts and the
// waiting list's order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "catalog.h"
#include "db.h"
#include "fixture.h"

namespace {


// A local wall-clock time in the process's zone.
int64_t localAt(int y, int mo, int d, int h, int mi) {
  // Zeroed first so that the seconds, which are not set below, are 0. mktime also carries over
  // fields that are out of range, so a day past the month's end becomes the next month's first.
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  // -1 lets mktime decide from the zone's rules whether summer time applies. A fixed 0 or 1 would
  // put some dates an hour off.
  t.tm_isdst = -1;
  // mktime returns seconds, while the bookings and the server's clock count in milliseconds.
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

// Runs the real server on a clock the tests move by hand. Requests go through the helpers below,
// and the `db` reference looks straight into the tables to see what was really stored. Times sent
// to the server are built from now() or localAt().
class Reservations : public ::testing::Test {
 protected:
  // Must stay declared before `db`, which is bound from it: members are initialised in the order
  // of their declaration.
  TestServer s;
  DB& db = *s.app().db;
  int64_t p1 = 0, p2 = 0, pc = 0;  // two PS5 stations and one PC

  // Leaves exactly two PS5 stations and one PC on one tariff with one plan. The rules for "any
  // PS5" and "any PC" depend on these numbers, so another station here would change the expected
  // results.
  void SetUp() override {
    const char* tz = getenv("TZ");
    // An unset TZ is kept apart from an empty one, because TearDown has to remove the variable in
    // the first case and restore it in the second.
    hadTz_ = tz != nullptr;
    // Copied into a string at once, since a later setenv may invalidate the pointer that getenv
    // gave.
    if (hadTz_) savedTz_ = tz;
    // Stations go before the tariffs they refer to. Logs are emptied because several tests compare
    // exact numbers of log rows.
    for (const char* t : {"stations", "tariffs", "logs"}) db.exec(std::string("DELETE FROM ") + t);
    const int64_t tariff =
        db.exec("INSERT INTO tariffs(name,plans) VALUES('T',?)", {plansToText({Plan{"p1", "یک دسته", 120000, 0}})})
            .lastInsertId;
    p1 = addStation("P1", "ps5", tariff);
    p2 = addStation("P2", "ps5", tariff);
    pc = addStation("PC1", "pc", tariff);
  }
  // The zone belongs to the whole process, so it is put back for the tests that follow. gtest runs
  // this after a failed assertion too.
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Affects localAt and the server alike, as both run in this process. The tzset call makes the C
  // library read the changed variable; the zone then holds until the next useZone or TearDown.
  void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  int64_t addStation(const std::string& name, const std::string& kind, int64_t tariff) {
    return db.exec("INSERT INTO stations(name,kind,tariff_id) VALUES(?,?,?)", {name, kind, tariff}).lastInsertId;
  }
  // Reads the server's fake clock, which the tests move by assigning clockMs. A time worked out
  // from now() therefore shifts if the clock is moved first.
  int64_t now() const { return s.clockMs.load(); }

  // A booking body: a station id, or a kind.
  static Json booking(int64_t station, const std::string& kind, int64_t start, int64_t minutes,
                      const std::string& name) {
    // Both place members are sent each time: 0 or "" stands for the one not chosen. The server
    // wants exactly one of them, as the "no place" and "both places" refusals show.
    return {{"station_id", station}, {"station_kind", kind}, {"start_at", start},
            {"minutes", minutes},    {"name", name},         {"party", 2}};
  }
  // For bookings that must succeed; returns the new id. It uses EXPECT because gtest's ASSERT
  // macros need a function that returns void.
  int64_t booked(const Json& body) {
    auto r = s.post("/api/reservations", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["reservation"].value("id", int64_t{0});
  }
  // `extra` is taken by value, so adding station_id leaves the caller's object as it was and a
  // case can reuse its start body.
  Resp start(int64_t station, Json extra = Json::object()) {
    extra["station_id"] = station;
    return s.post("/api/sessions", extra);
  }
  // Reads the status column itself. It can differ from what the API reports: a missed booking
  // shows as no_show in a GET while the row still says booked.
  std::string stored(int64_t id) {
    return db.queryRow("SELECT status FROM reservations WHERE id=?", {id}, [](Row& r) { return r.str(0); });
  }
  // Gives the station's entry from the floor state, null when no booking is shown there. A station
  // absent from the list is reported as a failure, since its null would otherwise pass for
  // "nothing next".
  Json nextOn(int64_t station) {
    auto st = s.get("/api/state");
    for (const auto& x : st.json["stations"])
      if (x["id"] == station) return x["next_reservation"];
    ADD_FAILURE() << "station " << station << " not on the floor";
    return nullptr;
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

// Each case books `before` in order (all must pass), then `next`, which is
// refused with 409 naming `meets` (a name among `before`) or accepted.
TEST_F(Reservations, OverlapRules) {
  const int64_t h21 = localAt(2025, 3, 22, 21, 0);
  const int64_t h23 = localAt(2025, 3, 22, 23, 30);
  struct B {
    char where;  // '1' P1, '2' P2, 'c' PC, 'k' any PS5, 'q' any PC
    int64_t start;
    int64_t minutes;
    const char* name;
  };
  // Where several bookings stand in the way, `meets` names the one the server must report, which
  // in these cases is the first of `before`.
  struct Case {
    const char* what;
    std::vector<B> before;
    B next;
    const char* meets;  // "" when accepted
  };
  // An end is exclusive: 21:00 for 60 minutes leaves 22:00 free, while 21:59 on the only PC is
  // refused. Kind bookings count against the stations of that kind: 21:00-22:00 and 21:30-22:30 on
  // any PS5 use up both from 21:30 to 22:00, so a third at 21:45 fails. The one from 23:30 for 90
  // minutes ends at 01:00, so 00:30 is refused and 01:00 fits.
  const std::vector<Case> cases = {
      {"same station, overlapping", {{'1', h21, 60, "علی"}}, {'1', h21 + 30 * kMin, 60, "رضا"}, "علی"},
      {"same station, inside", {{'1', h21, 120, "علی"}}, {'1', h21 + 30 * kMin, 30, "رضا"}, "علی"},
      {"same station, back to back after", {{'1', h21, 60, "علی"}}, {'1', h21 + 60 * kMin, 60, "رضا"}, ""},
      {"same station, back to back before", {{'1', h21, 60, "علی"}}, {'1', h21 - 60 * kMin, 60, "رضا"}, ""},
      {"other station, same time", {{'1', h21, 60, "علی"}}, {'2', h21, 60, "رضا"}, ""},
      {"any PS5 while one is booked", {{'1', h21, 60, "علی"}}, {'k', h21, 60, "رضا"}, ""},
      {"any PS5 while both are booked", {{'1', h21, 60, "علی"}, {'2', h21, 60, "سارا"}}, {'k', h21, 60, "رضا"}, "علی"},
      {"third any PS5", {{'k', h21, 60, "علی"}, {'k', h21 + 30 * kMin, 60, "سارا"}}, {'k', h21 + 45 * kMin, 30, "رضا"},
       "علی"},
      {"station under two any PS5", {{'k', h21, 60, "علی"}, {'k', h21, 60, "سارا"}}, {'2', h21 + 50 * kMin, 30, "رضا"},
       "علی"},
      {"any PS5 after the others end", {{'k', h21, 60, "علی"}, {'k', h21, 60, "سارا"}}, {'k', h21 + 60 * kMin, 30, "رضا"},
       ""},
      {"any PC while PS5s are full", {{'k', h21, 60, "علی"}, {'k', h21, 60, "سارا"}}, {'q', h21, 60, "رضا"}, ""},
      {"the one PC twice", {{'q', h21, 60, "علی"}}, {'c', h21 + 59 * kMin, 60, "رضا"}, "علی"},
      {"across midnight", {{'1', h23, 90, "علی"}}, {'1', localAt(2025, 3, 23, 0, 30), 60, "رضا"}, "علی"},
      {"after a booking across midnight", {{'1', h23, 90, "علی"}}, {'1', localAt(2025, 3, 23, 1, 0), 60, "رضا"}, ""},
  };
  // Turns the one-letter place into a request body. The default branch serves 'q', any PC.
  auto body = [&](const B& b) {
    switch (b.where) {
      case '1': return booking(p1, "", b.start, b.minutes, b.name);
      case '2': return booking(p2, "", b.start, b.minutes, b.name);
      case 'c': return booking(pc, "", b.start, b.minutes, b.name);
      case 'k': return booking(0, "ps5", b.start, b.minutes, b.name);
      default: return booking(0, "pc", b.start, b.minutes, b.name);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("DELETE FROM reservations");
    std::map<std::string, int64_t> ids;
    // Ids are kept by name, so the names within one case must differ.
    for (const auto& b : c.before) ids[b.name] = booked(body(b));
    const int64_t rows = db.queryInt("SELECT COUNT(*) FROM reservations");
    auto r = s.post("/api/reservations", body(c.next));
    if (std::string(c.meets).empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_NE(r.error().find(c.meets), std::string::npos) << r.error();
    // The refusal also carries the booking that is in the way, not just a message, and it must be
    // the very one named.
    EXPECT_EQ(r.json["reservation"]["id"], ids[c.meets]);
    EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM reservations"), rows);  // refused: nothing stored
  }
  // An edit is held to the same rules (its own old times do not count), and
  // a cancelled booking holds nothing.
  db.exec("DELETE FROM reservations");
  const int64_t a = booked(booking(p1, "", h21, 60, "علی"));
  const int64_t b = booked(booking(p1, "", h21 + 60 * kMin, 60, "رضا"));
  // a holds 21:00-22:00 and b 22:00-23:00. With 90 minutes a would end at 22:30, inside b.
  EXPECT_EQ(s.put("/api/reservations/" + std::to_string(a), {{"minutes", 90}}).status, 409);
  EXPECT_EQ(s.put("/api/reservations/" + std::to_string(b), {{"start_at", h21 + 30 * kMin}}).status, 409);
  // The new time 20:30-21:30 overlaps a's own old 21:00-22:00, so it passes only if the check
  // leaves out the booking being edited.
  EXPECT_EQ(s.put("/api/reservations/" + std::to_string(a), {{"start_at", h21 - 30 * kMin}}).status, 200);
  EXPECT_EQ(s.post("/api/reservations/" + std::to_string(a) + "/cancel").status, 200);
  // Takes exactly the 20:30-21:30 that the cancelled booking had held.
  EXPECT_EQ(s.post("/api/reservations", booking(p1, "", h21 - 30 * kMin, 60, "سارا")).status, 200);
}

// Lengths are real minutes: where the clocks spring forward an hour, a
// 60-minute booking from 01:30 runs to 03:30 on the wall clock.
TEST_F(Reservations, OverlapIsInRealTimeInEveryZone) {
  struct Case {
    const char* zone;
    int day;
    int status;  // of the 03:00 booking after 01:30 for 60 minutes
    const char* clock;
  };
  // In Berlin on 30 March 2025 the clock jumps from 02:00 to 03:00, so 03:00 is only 30 real
  // minutes after 01:30 and meets the 60-minute booking. On the 29th, and in Tehran on the 22nd,
  // nothing jumps: the first booking ends at 02:30 and 03:00 is free.
  for (const Case& c : {Case{"Asia/Tehran", 22, 200, "01:30"}, Case{"Europe/Berlin", 30, 409, "01:30"},
                        Case{"Europe/Berlin", 29, 200, "01:30"}}) {
    SCOPED_TRACE(std::string(c.zone) + " day " + std::to_string(c.day));
    // Must come before the localAt calls, which convert wall-clock times with the zone in force at
    // that moment.
    useZone(c.zone);
    db.exec("DELETE FROM reservations");
    booked(booking(p1, "", localAt(2025, 3, c.day, 1, 30), 60, "علی"));
    auto r = s.post("/api/reservations", booking(p1, "", localAt(2025, 3, c.day, 3, 0), 60, "رضا"));
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 409) {
      // The message has to show the booking's start in local time, 01:30, and not in UTC.
      EXPECT_NE(r.error().find(c.clock), std::string::npos) << r.error();
    }
    // The day view of the first booking's local day lists both or one.
    auto day = s.get("/api/reservations?from=" + std::to_string(localAt(2025, 3, c.day, 0, 0)) +
                     "&to=" + std::to_string(localAt(2025, 3, c.day + 1, 0, 0)));
    EXPECT_EQ(day.json["items"].size(), c.status == 200 ? 2u : 1u);
  }
}

TEST_F(Reservations, RefusalsStoreNothing) {
  // An hour ahead of the clock, so the cases that use it cannot be refused for lying in the past
  // and fail for their own reason.
  const int64_t t = now() + 60 * kMin;
  // Compared with a count taken beforehand and not with 0, because SetUp does not empty this
  // table. It guards against a customer being created for a booking that is then refused.
  const int64_t customers = db.queryInt("SELECT COUNT(*) FROM customers");
  struct Case {
    const char* what;
    Json body;
    int status;
  };
  const std::vector<Case> cases = {
      {"no place", booking(0, "", t, 60, "علی"), 400},
      {"both places", booking(p1, "ps5", t, 60, "علی"), 400},
      {"unknown kind", booking(0, "vr", t, 60, "علی"), 400},
      {"unknown station", booking(999, "", t, 60, "علی"), 400},
      {"no minutes", booking(p1, "", t, 0, "علی"), 400},
      {"too long", booking(p1, "", t, 24 * 60 + 1, "علی"), 400},
      {"nobody", booking(p1, "", t, 60, ""), 400},
      {"in the past", booking(p1, "", now() - 120 * kMin, 60, "علی"), 400},
      {"party of 0", Json{{"station_id", p1}, {"start_at", t}, {"minutes", 60}, {"name", "x"}, {"party", 0}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.post("/api/reservations", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM reservations"), 0);
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM customers"), customers);
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM logs"), 0);
}

// A session that would still run at a booking's start asks first, naming
// it; confirmed, it starts.
TEST_F(Reservations, StartWarnsOfABookingItWouldRunInto) {
  struct Case {
    const char* what;
    Json booking;
    int64_t station;
    Json start;  // the start body without station_id
    const char* meets;
  };
  const int64_t at = now() + 60 * kMin;
  // 60 planned minutes end exactly when the booking starts and pass; 61 run one minute into it.
  // Without a countdown the session has no known end, so it counts as running into the booking.
  // One that began 5 minutes ago still holds its station while its guest is awaited. A kind
  // booking objects only when the start would leave it no station of that kind.
  const std::vector<Case> cases = {
      {"ends before it", booking(p1, "", at, 60, "علی"), p1, {{"planned_minutes", 60}}, ""},
      {"runs into it", booking(p1, "", at, 60, "علی"), p1, {{"planned_minutes", 61}}, "علی"},
      {"no countdown", booking(p1, "", at, 60, "علی"), p1, Json::object(), "علی"},
      {"started and awaited", booking(p1, "", now() - 5 * kMin, 60, "علی"), p1, {{"planned_minutes", 10}}, "علی"},
      {"other station", booking(p2, "", at, 60, "علی"), p1, Json::object(), ""},
      {"any PS5, another free", booking(0, "ps5", at, 60, "علی"), p1, Json::object(), ""},
      {"any PC, the only one", booking(0, "pc", at, 60, "علی"), pc, Json::object(), "علی"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("DELETE FROM reservations");
    db.exec("DELETE FROM segments");
    // Sessions left from the case before would keep their stations occupied and change which ones
    // count as free.
    db.exec("DELETE FROM sessions");
    const int64_t id = booked(c.booking);
    auto r = start(c.station, c.start);
    if (std::string(c.meets).empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_NE(r.error().find(c.meets), std::string::npos) << r.error();
    EXPECT_EQ(r.json["reservation"]["id"], id);
    // The refused start must leave no session behind, otherwise the confirmed start below would
    // find the station in use.
    EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM sessions"), 0);
    // The same request is sent again with `confirm` added, which is the answer to the question the
    // 409 asks.
    Json confirmed = c.start;
    confirmed["confirm"] = true;
    EXPECT_EQ(start(c.station, confirmed).status, 200);
  }
  // Any PS5 with one PS5 taken: the last free one is held.
  db.exec("DELETE FROM reservations");
  db.exec("DELETE FROM segments");
  db.exec("DELETE FROM sessions");
  booked(booking(0, "ps5", at, 60, "علی"));
  // Starting on p1 raises no question because p2 can still take the booking. After that p2 is the
  // last free PS5, so a start there gets the 409.
  EXPECT_EQ(start(p1).status, 200);
  EXPECT_EQ(start(p2).status, 409);
}

// A booking becomes a no-show 15 minutes after its start unless the setting says otherwise: at 14
// minutes it is still booked, at 15 it is not. Reads work this out from the clock, and a later
// write records it in the table.
TEST_F(Reservations, NoShowAfterTheSettingsMinutes) {
  const int64_t t = now() + 10 * kMin;
  const int64_t id = booked(booking(p1, "", t, 60, "علی"));
  // The range opens one minute before the booking, so items[0] is the booking under test.
  const std::string path = "/api/reservations?from=" + std::to_string(t - kMin);
  auto statusNow = [&] { return s.get(path).json["items"][0]["status"].get<std::string>(); };
  s.clockMs = t + 14 * kMin;
  EXPECT_EQ(statusNow(), "booked");
  EXPECT_EQ(nextOn(p1)["id"], id);
  s.clockMs = t + 15 * kMin;
  EXPECT_EQ(statusNow(), "no_show");
  EXPECT_TRUE(nextOn(p1).is_null());
  EXPECT_EQ(stored(id), "booked");  // reads never write
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM logs WHERE action='reservation_no_show'"), 0);
  // The next write stores it, once.
  EXPECT_EQ(start(p2).status, 200);
  // The write that stored it was a start on another station: the no-show is recorded by a write
  // that does not concern the booking itself.
  EXPECT_EQ(stored(id), "no_show");
  EXPECT_EQ(start(pc).status, 200);
  // Two writes followed the missed time, yet there is one log row, so a booking already stored as
  // no_show is not recorded again.
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM logs WHERE action='reservation_no_show'"), 1);

  // The setting moves the limit.
  EXPECT_EQ(s.put("/api/settings", {{"session", {{"no_show_minutes", 30}}}}).status, 200);
  const int64_t t2 = now() + 10 * kMin;
  // The clock stands at t+15 minutes, so this one starts at t+25, inside the first booking's hour
  // on the same station. It is accepted because a no-show no longer holds its time.
  const int64_t id2 = booked(booking(p1, "", t2, 60, "رضا"));
  // 20 minutes is past the former 15 but inside the new 30, so the two writes that follow must
  // leave the row booked.
  s.clockMs = t2 + 20 * kMin;
  EXPECT_EQ(s.post("/api/waitlist", {{"name", "x"}}).status, 200);
  EXPECT_EQ(s.post("/api/reservations", booking(p2, "", now() + 60 * kMin, 30, "سارا")).status, 200);
  EXPECT_EQ(stored(id2), "booked");
  s.clockMs = t2 + 30 * kMin;
  EXPECT_EQ(s.post("/api/reservations", booking(pc, "", now() + 60 * kMin, 30, "مینا")).status, 200);
  EXPECT_EQ(stored(id2), "no_show");
}

// Arrival starts the session in one call, with the booking's customer and
// minutes; a kind booking takes the free station the floor shows it on.
TEST_F(Reservations, ArrivalStartsTheSessionAndTheFloorShowsBookings) {
  const int64_t t = now() + 30 * kMin;
  // Built by hand because booking() carries no phone, and this test follows the customer from the
  // booking into the session.
  auto r1 = s.post("/api/reservations", Json{{"station_id", p1}, {"start_at", t}, {"minutes", 90},
                                             {"phone", "09121234567"}, {"name", "علی"}, {"party", 3}});
  ASSERT_EQ(r1.status, 200) << r1.body;
  const Json res = r1.json["reservation"];
  EXPECT_EQ(res["customer"]["phone"], "09121234567");
  EXPECT_EQ(res["status"], "booked");
  const int64_t kind = booked(booking(0, "ps5", t, 60, "رضا"));
  // A station booked later than now+4h shows nothing yet.
  booked(booking(pc, "", now() + 5 * 60 * kMin, 60, "سارا"));

  // p1 has a booking of its own at t, so the kind booking for the same time is shown on p2. The
  // PC's booking is five hours away and does not show.
  EXPECT_EQ(nextOn(p1)["id"], res["id"]);
  EXPECT_EQ(nextOn(p2)["id"], kind);  // the free PS5 it holds
  EXPECT_TRUE(nextOn(pc).is_null());

  // The guest arrives 30 minutes before the booked time, and the session starts all the same.
  auto a = s.post("/api/reservations/" + std::to_string(res["id"].get<int64_t>()) + "/arrive");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["reservation"]["status"], "arrived");
  EXPECT_EQ(a.json["session"]["station_id"], p1);
  EXPECT_EQ(a.json["session"]["planned_minutes"], 90);
  EXPECT_EQ(a.json["session"]["customer"]["id"], res["customer"]["id"]);
  EXPECT_EQ(a.json["reservation"]["session_id"], a.json["session"]["id"]);
  // A booking can be used for one arrival: it is already marked arrived, so the second call is
  // refused.
  EXPECT_EQ(s.post("/api/reservations/" + std::to_string(res["id"].get<int64_t>()) + "/arrive").status, 400);

  auto k = s.post("/api/reservations/" + std::to_string(kind) + "/arrive");
  ASSERT_EQ(k.status, 200) << k.body;
  // p1 is occupied by the first guest's session, so the kind booking gets p2, the station the
  // floor had shown for it.
  EXPECT_EQ(k.json["session"]["station_id"], p2);
  EXPECT_EQ(k.json["session"]["planned_minutes"], 60);
  // No PS5 left for another kind booking now.
  const int64_t late = booked(booking(0, "ps5", now() + 200 * kMin, 30, "مینا"));
  // Both PS5 stations now run sessions, so there is nothing to seat this guest on and the call
  // ends in a conflict.
  EXPECT_EQ(s.post("/api/reservations/" + std::to_string(late) + "/arrive").status, 409);
  // The two refused arrivals left no log row. The four creations are p1, any PS5, the PC and the
  // late one.
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM logs WHERE action='reservation_arrive'"), 2);
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM logs WHERE action='reservation_create'"), 4);

  // The report counts the day's bookings by outcome.
  s.clockMs = now() + 12 * 3600 * 1000LL;
  // now() is read after the clock moved 12 hours, so the range covers the bookings 200 minutes and
  // five hours ahead as well, both well past the no-show limit by then.
  auto rep = s.get("/api/reports?from=" + std::to_string(t - 60 * kMin) + "&to=" + std::to_string(now()));
  ASSERT_EQ(rep.status, 200);
  int64_t total = 0, arrived = 0, noShow = 0;
  // Summed over the days because the 12 hours may cross midnight and split the counts.
  for (const auto& d : rep.json["reservations"]) {
    total += d["booked"].get<int64_t>();
    arrived += d["arrived"].get<int64_t>();
    noShow += d["no_show"].get<int64_t>();
  }
  // `booked` counts the bookings whatever became of them: 4 = 2 arrived + 2 that did not come.
  EXPECT_EQ(total, 4);
  EXPECT_EQ(arrived, 2);
  EXPECT_EQ(noShow, 2);
}

TEST_F(Reservations, WaitingListKeepsArrivalOrder) {
  for (const char* name : {"الف", "ب", "پ"}) {
    EXPECT_EQ(s.post("/api/waitlist", {{"name", name}, {"party", 2}, {"station_kind", "ps5"}}).status, 200);
    // A minute between entries gives them different times, so the order checked below does not
    // hang on a tie.
    s.clockMs += kMin;
  }
  auto names = [&] {
    std::vector<std::string> out;
    // Kept in a variable because looping over a part of a temporary reply would leave the
    // reference dangling once the reply is destroyed.
    const Resp r = s.get("/api/waitlist");
    for (const auto& e : r.json["items"]) out.push_back(e["name"]);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"الف", "ب", "پ"}));
  // A copy taken before anything is removed: the ids remain usable below although the server's
  // list changes.
  const auto items = s.get("/api/waitlist").json["items"];
  EXPECT_EQ(s.del("/api/waitlist/" + std::to_string(items[1]["id"].get<int64_t>())).status, 200);
  // The entry is already gone, so a second removal finds nothing and answers 404.
  EXPECT_EQ(s.del("/api/waitlist/" + std::to_string(items[1]["id"].get<int64_t>())).status, 404);
  EXPECT_EQ(names(), (std::vector<std::string>{"الف", "پ"}));
  // Seating the first takes them off.
  EXPECT_EQ(start(p1, {{"waitlist_id", items[0]["id"]}}).status, 200);
  EXPECT_EQ(names(), (std::vector<std::string>{"پ"}));
  EXPECT_EQ(s.post("/api/waitlist", {{"name", ""}, {"phone", ""}}).status, 400);
  // Three entries added, one removed and one seated make 5. The removal answered with 404 and the
  // entry with neither name nor phone leave no log row.
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM logs WHERE action LIKE 'waitlist_%'"), 5);
}

}  // namespace
