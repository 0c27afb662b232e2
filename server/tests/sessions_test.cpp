// Sessions through the real server: the status table, plan choice, start
// times, items with stock, cancelling, and the start race.
#include <gtest/gtest.h>

#include <thread>

#include "auth.h"
#include "catalog.h"
#include "customers.h"
#include "db.h"
#include "fixture.h"
#include "sessions.h"

namespace {


// Runs play sessions through the HTTP interface and checks the answers against the rows left in
// the database. SetUp replaces the seeded catalogue with two tariffs and four stations; the
// helpers start a session, post an action to it and move the clock that the server shares. A
// session owns segments, stretches of play at one station and price: pausing closes the open one,
// and resuming, or changing plan or station during play, opens another. The quote adds those
// stretches to the item lines. A station holds one unfinished session, so tests that start on s1
// repeatedly delete the sessions between cases.
class Sessions : public ::testing::Test {
 protected:
  TestServer s;
  DB& db = *s.app().db;
  int64_t tA = 0, tB = 0;         // tariffs: A has p1 p2 p3, B has q1 q2
  int64_t s1 = 0, s2 = 0, s3 = 0, off = 0;  // stations: s1 s2 on A, s3 on B, off inactive on A

  // The server seeds a new database, so these tables are emptied first; otherwise the catalogue
  // and the counts of logs and movements could include rows that the tests did not write.
  void SetUp() override {
    for (const char* t : {"products", "stations", "tariffs", "categories", "stock_moves", "logs", "users"}) {
      db.exec(std::string("DELETE FROM ") + t);
    }
    tA = addTariff("A", {{"p1", "یک دسته", 120000}, {"p2", "دو دسته", 180000}, {"p3", "چهار دسته", 240000}});
    tB = addTariff("B", {{"q1", "عادی", 90000}, {"q2", "ویژه", 150000}});
    s1 = addStation("S1", tA);
    s2 = addStation("S2", tA);
    s3 = addStation("S3", tB);
    off = addStation("OFF", tA, false);
  }

  struct P {
    const char* id;
    const char* label;
    int64_t price;
  };
  // Stores the plans in the order given. That order matters, because the default index and a
  // transfer by position both pick a plan by its place in the list.
  int64_t addTariff(const std::string& name, std::vector<P> plans) {
    std::vector<Plan> ps;
    for (const auto& p : plans) ps.push_back(Plan{p.id, p.label, p.price, 0});
    return db.exec("INSERT INTO tariffs(name,plans) VALUES(?,?)", {name, plansToText(ps)}).lastInsertId;
  }
  int64_t addStation(const std::string& name, int64_t tariff, bool active = true) {
    return db.exec("INSERT INTO stations(name,tariff_id,active) VALUES(?,?,?)", {name, tariff, active}).lastInsertId;
  }
  // The opening stock is written straight into the row without a movement, so a check of stock
  // against its history has to add that number itself. The cost is set to half the price.
  int64_t addProduct(const std::string& name, int64_t price, int64_t stock, bool tracked = true,
                     const std::string& kind = "goods") {
    return db
        .exec("INSERT INTO products(name,kind,price,cost,stock,track_stock) VALUES(?,?,?,?,?,?)",
              {name, kind, price, price / 2, stock, tracked})
        .lastInsertId;
  }
  int64_t now() const { return s.clockMs.load(); }
  void advance(int64_t ms) { s.clockMs += ms; }

  Resp start(int64_t station, Json extra = Json::object()) {
    extra["station_id"] = station;
    return s.post("/api/sessions", extra);
  }
  int64_t started(int64_t station, Json extra = Json::object()) {
    auto r = start(station, std::move(extra));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["session"]["id"].get<int64_t>();
  }
  Resp act(int64_t id, const std::string& what, const Json& body = nullptr) {
    return s.post("/api/sessions/" + std::to_string(id) + "/" + what, body);
  }
  Json session(int64_t id) { return s.get("/api/sessions/" + std::to_string(id)).json["session"]; }
  int64_t q(const std::string& sql, const Args& args = {}) { return db.queryInt(sql, args); }
  int64_t stock(int64_t product) { return q("SELECT stock FROM products WHERE id=?", {product}); }
  std::string statusOf(int64_t id) {
    return db.queryRow("SELECT status FROM sessions WHERE id=?", {id}, [](Row& r) { return r.str(0); });
  }
};

// ---- the status table ----

TEST_F(Sessions, StatusTable) {
  // In the counts, a change while active closes the running segment and opens a second, so 2 with
  // 1 open. While paused nothing is open, and a new plan or station waits for the next resume, so
  // 1 with 0 open. Repeating the current state or plan succeeds but writes no log line.
  struct Case {
    const char* what;
    const char* from;  // active, paused, closed, cancelled
    const char* action;
    Json body;
    int status;
    const char* to;
    int segments;       // after the action
    int openSegments;
    int newLogs;
  } cases[] = {
      {"plan on active", "active", "plan", {{"plan_id", "p2"}}, 200, "active", 2, 1, 1},
      {"plan on paused", "paused", "plan", {{"plan_id", "p2"}}, 200, "paused", 1, 0, 1},
      {"same plan", "active", "plan", {{"plan_id", "p1"}}, 200, "active", 1, 1, 0},
      {"unknown plan", "active", "plan", {{"plan_id", "zz"}}, 400, "active", 1, 1, 0},
      {"pause active", "active", "pause", nullptr, 200, "paused", 1, 0, 1},
      {"pause paused", "paused", "pause", nullptr, 200, "paused", 1, 0, 0},
      {"resume paused", "paused", "resume", nullptr, 200, "active", 2, 1, 1},
      {"resume active", "active", "resume", nullptr, 200, "active", 1, 1, 0},
      {"transfer active", "active", "transfer", {{"station_id", 0}}, 200, "active", 2, 1, 1},
      {"transfer paused", "paused", "transfer", {{"station_id", 0}}, 200, "paused", 1, 0, 1},
      {"cancel active", "active", "cancel", {{"reason", "x"}}, 200, "cancelled", 1, 0, 1},
      {"cancel paused", "paused", "cancel", {{"reason", "x"}}, 200, "cancelled", 1, 0, 1},
      {"pause cancelled", "cancelled", "pause", nullptr, 400, "cancelled", 1, 0, 0},
      {"note on closed", "closed", "note", {{"note", "n"}}, 400, "closed", 1, 0, 0},
      {"cancel closed", "closed", "cancel", {{"reason", "x"}}, 400, "closed", 1, 0, 0},
      {"items on closed", "closed", "items", {{"items", {{{"name", "x"}, {"unit_price", 1}}}}}, 400, "closed", 1, 0, 0},
  };
  // Copied per iteration, because the transfer cases have their station_id filled in further down.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("DELETE FROM sessions");
    db.exec("DELETE FROM segments");
    int64_t id = started(s1);
    advance(10 * kMin);
    if (std::string(c.from) == "paused") {
      ASSERT_EQ(act(id, "pause").status, 200);
    }
    if (std::string(c.from) == "cancelled") {
      ASSERT_EQ(act(id, "cancel").status, 200);
    }
    if (std::string(c.from) == "closed") {
      // What checkout leaves behind.
      db.exec("UPDATE segments SET ended_at=? WHERE session_id=?", {now(), id});
      db.exec("UPDATE sessions SET status='closed', ended_at=? WHERE id=?", {now(), id});
    }
    // More time passes before the action, so a segment that was not paused has run 15 minutes by
    // then, and a split at that instant leaves a first part of real length.
    advance(5 * kMin);
    // The table carries 0 as the destination of the transfers; the free station s2 is put in its
    // place.
    if (c.body.is_object() && c.body.contains("station_id")) c.body["station_id"] = s2;
    const int64_t logs = q("SELECT COUNT(*) FROM logs");
    auto r = act(id, c.action, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 400 && std::string(c.from) == "closed") {
      EXPECT_EQ(r.error(), "این بازی قبلاً بسته شده است");
    }
    EXPECT_EQ(statusOf(id), c.to);
    EXPECT_EQ(q("SELECT COUNT(*) FROM segments WHERE session_id=?", {id}), c.segments);
    // An ended_at of 0 marks a running segment: an active session must have exactly one and the
    // other states none.
    EXPECT_EQ(q("SELECT COUNT(*) FROM segments WHERE session_id=? AND ended_at=0", {id}), c.openSegments);
    EXPECT_EQ(q("SELECT COUNT(*) FROM logs") - logs, c.newLogs);
    // A segment never ends before it starts; a new one starts where the old one ended.
    EXPECT_EQ(q("SELECT COUNT(*) FROM segments WHERE ended_at<>0 AND ended_at<started_at"), 0);
    if (c.status == 200 && std::string(c.to) != "cancelled") {
      Json sj = r.json["session"];
      EXPECT_EQ(sj["status"], c.to);
      EXPECT_EQ(sj["quote"]["running"], std::string(c.to) == "active");
    }
  }
}

// Played 30 minutes, paused 20, played 30: the two segments add up to 3600 seconds, which at
// 120000 an hour costs 120000. Charging the pause would give 4800 seconds and 160000.
TEST_F(Sessions, PauseTimeIsNotCharged) {
  int64_t id = started(s1);  // 120000 per hour
  advance(30 * kMin);
  ASSERT_EQ(act(id, "pause").status, 200);
  advance(20 * kMin);
  ASSERT_EQ(act(id, "resume").status, 200);
  advance(30 * kMin);
  Json sj = session(id);
  ASSERT_EQ(sj["segments"].size(), 2u);
  EXPECT_EQ(sj["quote"]["played_seconds"], 3600);
  EXPECT_EQ(sj["quote"]["game_amount"], 120000);
  // Quoting at an instant inside the pause prices only the first stretch.
  auto qr = s.get("/api/sessions/" + std::to_string(id) + "/quote?end_at=" + std::to_string(now() - 40 * kMin));
  EXPECT_EQ(qr.json["quote"]["played_seconds"], 1800);
  // A future end is priced at now; quoting writes nothing.
  auto fut = s.get("/api/sessions/" + std::to_string(id) + "/quote?end_at=" + std::to_string(now() + 60 * kMin));
  EXPECT_EQ(fut.json["quote"]["at"], now());
  EXPECT_EQ(q("SELECT COUNT(*) FROM segments WHERE session_id=? AND ended_at=0", {id}), 1);
}

// ---- plan choice ----

TEST_F(Sessions, PlanChoiceOnStartAndTransfer) {
  // A plan the tariff does not have is treated like none at all: the default index picks. With
  // index 2, "nope" gives p3; an index outside the three plans, 5 or -1, falls back to the first
  // plan.
  struct Case {
    const char* what;
    int defaultIndex;
    const char* planID;
    const char* want;
  } starts[] = {
      {"named plan", 0, "p3", "p3"},
      {"empty plan, index 1", 1, "", "p2"},
      {"unknown plan, index 2", 2, "nope", "p3"},
      {"index past the plans", 5, "", "p1"},
      {"negative index", -1, "", "p1"},
  };
  for (const auto& c : starts) {
    SCOPED_TRACE(c.what);
    db.exec("DELETE FROM sessions");
    s.setting("session", "{\"default_plan_index\":" + std::to_string(c.defaultIndex) + "}");
    auto r = start(s1, {{"plan_id", c.planID}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["session"]["plan_id"], c.want);
    EXPECT_EQ(r.json["session"]["segments"][0]["plan_id"], c.want);
  }
  s.setting("session", "{}");

  // Transfer: the same id when the destination has it, else the same
  // position, else the first plan.
  int64_t b2 = addTariff("B2", {{"p9", "x", 1000}, {"p2", "دو", 2000}});
  int64_t onB2 = addStation("onB2", b2);
  // The expected plans follow from the lists: p2 is at index 1 and becomes q2 on s3, while p3 at
  // index 2 is past B's two plans and becomes q1.
  struct Move {
    const char* what;
    const char* plan;
    int64_t to;
    const char* want;
  } moves[] = {
      {"same id", "p2", onB2, "p2"},
      {"same position", "p2", s3, "q2"},
      {"position beyond", "p3", s3, "q1"},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.what);
    db.exec("DELETE FROM sessions");
    int64_t id = started(s1, {{"plan_id", m.plan}});
    advance(kMin);
    auto r = act(id, "transfer", {{"station_id", m.to}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["session"]["station_id"], m.to);
    EXPECT_EQ(r.json["session"]["plan_id"], m.want);
    EXPECT_EQ(r.json["session"]["segments"].back()["plan_id"], m.want);
    EXPECT_EQ(r.json["session"]["segments"].back()["station_id"], m.to);
  }

  // Refusals of transfer: busy, inactive, unknown.
  db.exec("DELETE FROM sessions");
  int64_t a = started(s1), b = started(s2);
  (void)b;
  EXPECT_EQ(act(a, "transfer", {{"station_id", s2}}).status, 409);
  EXPECT_EQ(act(a, "transfer", {{"station_id", off}}).error(), "ایستگاه مقصد معتبر نیست");
  EXPECT_EQ(act(a, "transfer", {{"station_id", 999}}).error(), "ایستگاه مقصد معتبر نیست");

  // A paused session moved to B resumes there with B's prices.
  ASSERT_EQ(act(a, "pause").status, 200);
  ASSERT_EQ(act(a, "transfer", {{"station_id", s3}}).status, 200);
  // Plan p1 is at index 0, so B gives q1. The new segment takes the tariff and price of the
  // station the session is on when it resumes: 90000 in place of 120000.
  auto r = act(a, "resume");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["session"]["segments"].back()["tariff_id"], tB);
  EXPECT_EQ(r.json["session"]["segments"].back()["price"], 90000);
}

TEST_F(Sessions, StartRefusals) {
  // A paused session still holds its station, so a start on s2 must be refused with 409.
  int64_t paused = started(s2);
  ASSERT_EQ(act(paused, "pause").status, 200);
  struct Case {
    const char* what;
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {"unknown station", {{"station_id", 999}}, 404, "ایستگاه یافت نشد"},
      {"inactive station", {{"station_id", off}}, 400, "این ایستگاه غیرفعال است"},
      {"paused session on it", {{"station_id", s2}}, 409, "روی این ایستگاه بازی در جریان است"},
      {"unknown customer", {{"station_id", s1}, {"customer_id", 999}}, 400, kCustomerNotFound},
      {"2 minutes ahead", {{"station_id", s1}, {"started_at", TestServer::kStartMs + 2 * kMin}}, 400,
       "زمان شروع نمیتواند در آینده باشد"},
      {"25 hours ago", {{"station_id", s1}, {"started_at", TestServer::kStartMs - 25 * 60 * kMin}}, 400,
       "زمان شروع بیش از ۲۴ ساعت قبل است"},
  };
  // Taken once before the loop: a refused start must add neither a session nor a customer,
  // whatever the reason.
  const int64_t sessions = q("SELECT COUNT(*) FROM sessions"), customers = q("SELECT COUNT(*) FROM customers");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.post("/api/sessions", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(q("SELECT COUNT(*) FROM sessions"), sessions);
    EXPECT_EQ(q("SELECT COUNT(*) FROM customers"), customers);
  }
  s.setting("payment", "{\"require_customer\":true}");
  EXPECT_EQ(start(s1).error(), "ثبت شماره مشتری برای شروع بازی الزامی است");
  // A phone creates the customer, and the session carries its summary.
  auto r = start(s1, {{"phone", "+98 912 000 1111"}, {"name", "Ali"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["session"]["customer"]["phone"], "09120001111");
  EXPECT_EQ(r.json["session"]["customer"]["visits"], 0);
}

// ---- start times ----

TEST_F(Sessions, StartTimes) {
  // INT64_MIN is a marker that makes the loop send a literal 0, which the server takes as now. A
  // start 30 seconds ahead is pulled back to now and not treated as manual, whereas StartRefusals
  // shows that 2 minutes ahead is refused.
  struct Case {
    const char* what;
    int64_t offset;  // from now
    int64_t wantStart;
    bool manual;
  } cases[] = {
      {"30 s ahead counts as now", 30000, 0, false},
      {"zero is now", INT64_MIN, 0, false},
      {"10 minutes ago", -10 * kMin, -10 * kMin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("DELETE FROM sessions");
    db.exec("DELETE FROM logs");
    auto r = start(s1, {{"started_at", c.offset == INT64_MIN ? 0 : now() + c.offset}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["session"]["started_at"], now() + c.wantStart);
    EXPECT_EQ(r.json["session"]["segments"][0]["started_at"], now() + c.wantStart);
    std::string details = db.queryRow("SELECT details FROM logs", {}, [](Row& row) { return row.str(0); });
    // The log line mentions a manual start time just when the start was really moved into the
    // past. Logs are cleared per case, so the row read above belongs to this start.
    EXPECT_EQ(details.find("زمان شروع دستی") != std::string::npos, c.manual) << details;
  }

  // Editing the start: operators are refused while the setting is off;
  // admins and anonymous callers are not.
  db.exec("DELETE FROM sessions");
  int64_t id = started(s1);
  advance(30 * kMin);
  // Inserts a user and returns a cookie header with a token for it; a request sent without such a
  // header counts as anonymous.
  auto tokenOf = [&](const char* name, const char* role) {
    int64_t uid = db.exec("INSERT INTO users(name,role) VALUES(?,?)", {name, role}).lastInsertId;
    std::string t = issueToken(db, uid, s.clockMs);
    return httplib::Headers{{"Cookie", "zv_token=" + t}};
  };
  auto op = tokenOf("Sara", "operator"), admin = tokenOf("Boss", "admin");
  s.setting("session", "{\"allow_edit_start\":false}");
  const std::string path = "/api/sessions/" + std::to_string(id) + "/start-time";
  auto r = s.post(path, {{"started_at", now() - 40 * kMin}}, op);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.error(), "تغییر زمان شروع غیرفعال است");
  EXPECT_EQ(s.post(path, {{"started_at", now() - 40 * kMin}}, admin).status, 200);
  EXPECT_EQ(s.post(path, {{"started_at", now() - 45 * kMin}}).status, 200);
  s.setting("session", "{\"allow_edit_start\":true}");
  EXPECT_EQ(s.post(path, {{"started_at", now() - 50 * kMin}}, op).status, 200);
  Json sj = session(id);
  // The start of the session and that of its first segment have to move together. Played time
  // comes from the segments, so 50 minutes in the quote show that the segment followed.
  EXPECT_EQ(sj["started_at"], now() - 50 * kMin);
  EXPECT_EQ(sj["segments"][0]["started_at"], now() - 50 * kMin);
  EXPECT_EQ(sj["quote"]["played_seconds"], 50 * 60);

  // The limit is the end of the first segment once it has one.
  ASSERT_EQ(act(id, "pause").status, 200);
  // The pause ends the first segment at this instant, and the edits below are measured against it.
  // The resume then opens a second segment, but the limit stays at the end of the first.
  const int64_t firstEnd = now();
  advance(10 * kMin);
  ASSERT_EQ(act(id, "resume").status, 200);
  // The start must lie strictly before the first segment's end; a start equal to it would leave a
  // segment of no length and is refused. A start 25 hours back is refused as well. Here 0 does not
  // mean now, unlike when a session is started.
  struct Edit {
    const char* what;
    int64_t at;
    int status;
  } edits[] = {
      {"after the first segment's end", firstEnd + kMin, 400},
      {"at its end", firstEnd, 400},
      {"more than a day ago", now() - 25 * 60 * kMin, 400},
      {"zero", 0, 400},
      {"just before its end", firstEnd - kMin, 200},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(s.post(path, {{"started_at", e.at}}).status, e.status);
  }
}

// ---- items and stock ----

TEST_F(Sessions, ItemsMergeAndStock) {
  s.setting("buffet", "{\"allow_negative_stock\":false}");
  // The cola's stock goes 5 - 2 = 3, then qty 0 counts as one and leaves 2, and the sale at the
  // new price leaves 1.
  int64_t cola = addProduct("کولا", 30000, 5);
  int64_t chips = addProduct("چیپس", 20000, 2);
  int64_t headset = addProduct("هدست", 50000, 0, false, "service");
  int64_t id = started(s1);
  const std::string items = "/api/sessions/" + std::to_string(id) + "/items";

  // Adding the same product twice gives one line and two sale movements.
  ASSERT_EQ(s.post(items, {{"items", {{{"product_id", cola}, {"qty", 2}}}}}).status, 200);
  auto r = s.post(items, {{"items", {{{"product_id", cola}, {"qty", 0}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json["session"]["items"].size(), 1u);
  EXPECT_EQ(r.json["session"]["items"][0]["qty"], 3);
  EXPECT_EQ(stock(cola), 2);
  EXPECT_EQ(q("SELECT COUNT(*) FROM stock_moves WHERE product_id=? AND reason='sale'", {cola}), 2);

  // A new price opens a second line.
  db.exec("UPDATE products SET price=35000 WHERE id=?", {cola});
  // Lines merge by product and unit price, so the earlier three stay at 30000 and the fourth gets
  // a line of its own.
  r = s.post(items, {{"items", {{{"product_id", cola}, {"qty", 1}}}}});
  ASSERT_EQ(r.json["session"]["items"].size(), 2u);
  EXPECT_EQ(r.json["session"]["items"][1]["unit_price"], 35000);

  // Free-form and service lines count as services and move no stock.
  r = s.post(items, {{"items", {{{"name", " هدست "}, {"unit_price", 20000}, {"qty", 2}},
                                {{"product_id", headset}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json line = r.json["session"]["items"][2];
  EXPECT_EQ(line["name"], "هدست");
  EXPECT_EQ(line["kind"], "service");
  EXPECT_EQ(line["icon"], "✨");
  EXPECT_EQ(line["total"], 40000);
  EXPECT_EQ(r.json["session"]["quote"]["service_amount"], 90000);
  EXPECT_EQ(r.json["session"]["quote"]["buffet_amount"], 3 * 30000 + 35000);

  // Refusals, each rolling back the whole request (valid first lines too).
  struct Case {
    const char* what;
    Json lines;
    std::string error;
  } cases[] = {
      {"beyond stock", {{{"product_id", chips}, {"qty", 3}}}, "موجودی «چیپس» کافی نیست (موجودی: 2)"},
      {"second line beyond the stock the first left",
       {{{"product_id", chips}, {"qty", 2}}, {{"product_id", chips}, {"qty", 1}}},
       "موجودی «چیپس» کافی نیست (موجودی: 0)"},
      {"negative qty", {{{"product_id", cola}}, {{"product_id", chips}, {"qty", -1}}}, "تعداد نامعتبر است"},
      {"unknown product", {{{"product_id", cola}}, {{"product_id", 9999}}}, "کالا یافت نشد"},
      {"free-form without name", {{{"product_id", cola}}, {{"name", "  "}}}, "نام آیتم دلخواه را وارد کنید"},
      {"empty list", Json::array(), "هیچ آیتمی انتخاب نشده است"},
  };
  const int64_t lines = q("SELECT COUNT(*) FROM items"), moves = q("SELECT COUNT(*) FROM stock_moves");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rr = s.post(items, {{"items", c.lines}});
    EXPECT_EQ(rr.status, 400);
    EXPECT_EQ(rr.error(), c.error);
    EXPECT_EQ(q("SELECT COUNT(*) FROM items"), lines);
    EXPECT_EQ(q("SELECT COUNT(*) FROM stock_moves"), moves);
    EXPECT_EQ(stock(cola), 1);
    EXPECT_EQ(stock(chips), 2);
  }
  db.exec("UPDATE products SET active=0 WHERE id=?", {chips});
  EXPECT_EQ(s.post(items, {{"items", {{{"product_id", chips}}}}}).error(), "کالای «چیپس» غیرفعال است");
  db.exec("UPDATE products SET active=1 WHERE id=?", {chips});

  // With negative stock allowed the sale goes through.
  s.setting("buffet", "{\"allow_negative_stock\":true}");
  ASSERT_EQ(s.post(items, {{"items", {{{"product_id", chips}, {"qty", 3}}}}}).status, 200);
  EXPECT_EQ(stock(chips), -1);
}

TEST_F(Sessions, ChangingAndRemovingLines) {
  s.setting("buffet", "{\"allow_negative_stock\":false}");
  int64_t cola = addProduct("کولا", 30000, 10);
  int64_t id = started(s1);
  const std::string base = "/api/sessions/" + std::to_string(id) + "/items";
  // A session of 0 means the test's own. The last line of the answer is returned as the new one,
  // which holds as long as the product does not merge into an earlier line.
  auto add = [&](int64_t product, int64_t qty, int64_t session = 0) {
    auto r = s.post("/api/sessions/" + std::to_string(session ? session : id) + "/items",
                    {{"items", {{{"product_id", product}, {"qty", qty}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["session"]["items"].back()["id"].get<int64_t>();
  };
  int64_t line = add(cola, 3);
  const std::string path = base + "/" + std::to_string(line);
  EXPECT_EQ(stock(cola), 7);
  // Down 3 → 1 gives 2 back; up to 4 takes 3; above stock is refused.
  EXPECT_EQ(s.put(path, {{"qty", 1}}).json["session"]["items"][0]["qty"], 1);
  EXPECT_EQ(stock(cola), 9);
  EXPECT_EQ(s.put(path, {{"qty", 4}}).status, 200);
  EXPECT_EQ(stock(cola), 6);
  // A quantity of 20 needs 16 more than the line's 4, but 6 are in stock, so nothing changes.
  auto r = s.put(path, {{"qty", 20}});
  EXPECT_EQ(r.error(), "موجودی «کولا» کافی نیست");
  EXPECT_EQ(stock(cola), 6);
  // A body without qty is refused; 0 and negatives remove the line.
  EXPECT_EQ(s.put(path, Json::object()).status, 400);
  EXPECT_EQ(s.put(path, {{"qty", -5}}).json["session"]["items"].size(), 0u);
  EXPECT_EQ(stock(cola), 10);
  // The movements cancel out: -3 + 2 - 3 + 4 = 0. The refused change left none.
  EXPECT_EQ(q("SELECT COALESCE(SUM(qty),0) FROM stock_moves WHERE product_id=?", {cola}), 0);
  // Gone now; a line of another session is not found either.
  EXPECT_EQ(s.del(path).error(), "آیتم یافت نشد");
  // This line exists but belongs to the session on s2, so asking for it through the first
  // session's path has to answer 404.
  std::string otherLine = std::to_string(add(cola, 1, started(s2)));
  EXPECT_EQ(s.del(base + "/" + otherLine).status, 404);
}

// Stock comes back as far as the line's own sales took it, whatever the
// product's tracking says by then.
TEST_F(Sessions, StockReturnFollowsTheLinesOwnSales) {
  // In the third case the sale took no stock, because the product was untracked then, so nothing
  // comes back although tracking is on at the return. The first two cases give back the 3 that
  // were sold.
  struct Case {
    const char* what;
    bool trackedAtSale;
    bool trackedAtReturn;
    int64_t wantBack;
  } cases[] = {
      {"tracked throughout", true, true, 3},
      {"tracking switched off after the sale", true, false, 3},
      {"tracking switched on after the sale", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("DELETE FROM sessions");
    int64_t p = addProduct("x", 1000, 10, c.trackedAtSale);
    int64_t id = started(s1);
    ASSERT_EQ(s.post("/api/sessions/" + std::to_string(id) + "/items", {{"items", {{{"product_id", p}, {"qty", 3}}}}})
                  .status,
              200);
    const int64_t before = stock(p);
    db.exec("UPDATE products SET track_stock=? WHERE id=?", {c.trackedAtReturn, p});
    auto r = act(id, "cancel", {{"reason", " مشتری رفت "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(stock(p) - before, c.wantBack);
    EXPECT_EQ(q("SELECT COUNT(*) FROM items WHERE session_id=?", {id}), 0);
    EXPECT_EQ(q("SELECT COUNT(*) FROM stock_moves WHERE product_id=? AND reason='return'", {p}), c.wantBack ? 1 : 0);
    // Stock equals its history.
    EXPECT_EQ(stock(p), 10 + q("SELECT COALESCE(SUM(qty),0) FROM stock_moves WHERE product_id=?", {p}));
  }
}

TEST_F(Sessions, CancelClosesAndLogs) {
  int64_t cola = addProduct("کولا", 30000, 10);
  int64_t id = started(s1);
  ASSERT_EQ(s.post("/api/sessions/" + std::to_string(id) + "/items", {{"items", {{{"product_id", cola}, {"qty", 2}}}}})
                .status,
            200);
  // The two colas add 60000 to the rounded play, which makes the 135000 in the log line; the 20
  // seconds are dropped from its 37 minutes.
  advance(37 * kMin + 20000);  // 74667 of play, 75000 after rounding
  db.exec("DELETE FROM logs");
  ASSERT_EQ(act(id, "cancel", {{"reason", " مشتری رفت "}}).status, 200);
  EXPECT_EQ(stock(cola), 10);
  auto row = db.queryRow("SELECT status, ended_at, cancel_reason FROM sessions WHERE id=?", {id}, [](Row& r) {
    return std::make_tuple(r.str(0), r.i64(1), r.str(2));
  });
  EXPECT_EQ(row, std::make_tuple(std::string("cancelled"), now(), std::string("مشتری رفت")));
  EXPECT_EQ(db.queryRow("SELECT details FROM logs WHERE action='session_cancel'", {}, [](Row& r) { return r.str(0); }),
            "لغو بازی S1 (مدت 37 دقیقه، مبلغ 135000) — دلیل: مشتری رفت");
  // The played time stays visible.
  Json sj = session(id);
  EXPECT_EQ(sj["status"], "cancelled");
  EXPECT_EQ(sj["quote"]["played_seconds"], 37 * 60 + 20);
  EXPECT_EQ(sj["quote"]["running"], false);
  // The station is free again.
  EXPECT_EQ(start(s1).status, 200);
}

TEST_F(Sessions, CountdownCustomerAndNote) {
  int64_t id = started(s1, {{"planned_minutes", 90}, {"note", "  میز کنار پنجره  "}});
  Json sj = session(id);
  EXPECT_EQ(sj["planned_minutes"], 90);
  EXPECT_EQ(sj["note"], "میز کنار پنجره");
  // An explicit null removes the countdown, and a later number sets it again.
  EXPECT_EQ(act(id, "countdown", {{"planned_minutes", nullptr}}).json["session"]["planned_minutes"], nullptr);
  EXPECT_EQ(act(id, "countdown", {{"planned_minutes", 30}}).json["session"]["planned_minutes"], 30);
  // A note that is too long is cut to 200 characters and not refused.
  EXPECT_EQ(act(id, "note", {{"note", std::string(300, 'a')}}).json["session"]["note"], std::string(200, 'a'));
  int64_t cust = db.exec("INSERT INTO customers(phone,name,discount_percent,created_at) VALUES('09121234567','Sam',10,1)")
                     .lastInsertId;
  // The phone lacks its leading 0 and still finds the customer stored as 09121234567 instead of
  // creating a second one.
  auto r = act(id, "customer", {{"phone", "9121234567"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["session"]["customer"]["id"], cust);
  EXPECT_EQ(r.json["session"]["customer"]["discount_percent"], 10.0);
  EXPECT_EQ(act(id, "customer", {{"customer_id", 999}}).error(), kCustomerNotFound);
  // A body with neither phone nor id takes the customer off the session.
  EXPECT_EQ(act(id, "customer", Json::object()).json["session"]["customer"], nullptr);
  EXPECT_EQ(q("SELECT COUNT(*) FROM logs WHERE action NOT IN ('session_start')"), 0);
}

// ---- the start race ----

TEST_F(Sessions, RacingStartsLeaveOneSession) {
  constexpr int kThreads = 8;
  std::vector<int> status(kThreads);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes its own element of a vector sized beforehand, so the results need no
    // lock; they are read after the joins.
    ts.emplace_back([&, i] { status[i] = start(s1).status; });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1);
  EXPECT_EQ(std::count(status.begin(), status.end(), 409), kThreads - 1);
  EXPECT_EQ(q("SELECT COUNT(*) FROM sessions WHERE station_id=?", {s1}), 1);
  EXPECT_EQ(q("SELECT COUNT(*) FROM segments WHERE ended_at=0"), 1);
}

}  // namespace
