// The first-run data and the opening sequence of a database: what a new
// database holds, that a seeded database is never filled again, and that a
// failed seeding leaves nothing and is retried.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "system.h"
#include "db.h"
#include "fixture.h"
#include "json.h"
#include "text.h"

namespace {

// Starts the app on fresh and reused directories and reads back what the start put into the
// database. One test compares the seeded rows with values written out here; the other two open one
// directory several times, so the app has to be closed before the next start. openAt fixes the
// clock, which makes the created_at and opened_at values predictable. The "seeded" key decides
// whether a start fills the tables, and kSeededTables lists the ones whose row counts are
// followed.
const int64_t kT = TestServer::kStartMs;

// The clock is replaced before startDatabase runs, because the seeding and the first workday take
// their times from it. Callers close the app themselves before they open the same directory again.
std::unique_ptr<App> openAt(const TempDir& d, int64_t ms) {
  auto app = newApp(d.path.string(), Config{});
  app->clock = [ms] { return Clock::time_point(std::chrono::milliseconds(ms)); };
  startDatabase(*app);
  return app;
}

int64_t rowsIn(Q& q, const std::string& table) { return q.queryInt("SELECT COUNT(*) FROM " + table); }

// Returns the first column of each row in the query's order. Callers join several columns with '|'
// in SQL, so that a whole row can be compared as one string.
std::vector<std::string> strings(Q& q, const std::string& sql) {
  return q.queryList(sql, {}, [](Row& r) { return r.str(0); });
}

const char* const kSeededTables[] = {"tariffs", "stations", "categories", "products", "users"};

TEST(FirstRun, NewDatabaseHoldsTheReadyFloor) {
  TestServer s;
  DB& db = *s.app().db;
  EXPECT_EQ(getMeta(db, "seeded"), "1");
  EXPECT_EQ(rowsIn(db, "settings"), 0);
  // Each stocked product's stock arrives through one "adjust" movement, so
  // the stock is the sum of its movements from the first day.
  EXPECT_EQ(rowsIn(db, "stock_moves"), db.queryInt("SELECT COUNT(*) FROM products WHERE stock<>0"));
  // The subquery adds up a product's opening movements, matched by reason, note and unit cost. A
  // missing movement gives 0 through COALESCE, so a product whose stock has no such origin is
  // counted, and the count must be 0.
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM products p WHERE stock<>(SELECT COALESCE(SUM(qty),0) FROM stock_moves "
                        "m WHERE m.product_id=p.id AND m.reason='adjust' AND m.note='موجودی اولیه' AND "
                        "m.unit_cost=p.cost)"),
            0);
  EXPECT_EQ(rowsIn(db, "logs"), 0);

  // Tariffs: plans and the shared special-hours rule, stored with their
  // members in record order.
  struct T {
    std::string name, color;
    Json plans;
  };
  auto plan = [](const char* id, const char* label, int64_t price, int64_t special) {
    return Json{{"id", id}, {"label", label}, {"price", price}, {"special_price", special}};
  };
  // The plan lists are compared as dumped text, so order and numbers must match exactly. The
  // one-plan tariff needs Json::array, since a brace list with a single Json can be taken as that
  // element instead of an array of one.
  std::vector<T> tariffs = {
      {"پلیاستیشن ۵", "#3d8bff",
       {plan("p1", "۱ دسته", 80000, 100000), plan("p2", "۲ دسته", 100000, 125000), plan("p3", "۳ دسته", 130000, 162500),
        plan("p4", "۴ دسته", 160000, 200000), plan("p5", "آنلاین", 90000, 110000)}},
      {"پلیاستیشن ۴", "#5b7cff",
       {plan("p1", "۱ دسته", 60000, 75000), plan("p2", "۲ دسته", 80000, 100000), plan("p3", "۳ دسته", 100000, 125000),
        plan("p4", "۴ دسته", 120000, 150000)}},
      {"کامپیوتر (PC)", "#00e5ff", {plan("p1", "عادی", 50000, 60000), plan("p2", "VIP", 70000, 84000)}},
      {"بیلیارد", "#2ee66b", Json::array({plan("p1", "میز", 150000, 180000)})},
  };
  // Compared as exact text with each tariff's stored rule. The rule is switched off, and its
  // window runs over midnight, from 22:00 to 02:00.
  const std::string special =
      R"({"enabled":false,"label":"ساعات شبانه","windows":[{"from":"22:00","to":"02:00","days":[]}]})";
  struct TRow {
    int64_t id;
    std::string name, color, plans, special;
    int64_t created, deleted;
  };
  auto trows = db.queryList("SELECT id,name,color,plans,special,created_at,deleted FROM tariffs ORDER BY id", {},
                            [](Row& r) {
                              return TRow{r.i64(0), r.str(1), r.str(2), r.str(3), r.str(4), r.i64(5), r.i64(6)};
                            });
  ASSERT_EQ(trows.size(), tariffs.size());
  for (size_t i = 0; i < tariffs.size(); ++i) {
    SCOPED_TRACE(tariffs[i].name);
    EXPECT_EQ(trows[i].name, tariffs[i].name);
    EXPECT_EQ(trows[i].color, tariffs[i].color);
    EXPECT_EQ(trows[i].plans, tariffs[i].plans.dump());
    EXPECT_EQ(trows[i].special, special);
    EXPECT_EQ(trows[i].created, kT);
    EXPECT_EQ(trows[i].deleted, 0);
  }

  // Stations bound to the tariff of the stated position.
  struct S {
    std::string name, kind;
    size_t tariff;
  };
  std::vector<S> stations = {{"PS5 ۱", "ps5", 1},  {"PS5 ۲", "ps5", 1}, {"PS5 ۳", "ps5", 1},
                             {"PS5 VIP", "ps5", 1}, {"PS4 ۱", "ps4", 2}, {"PS4 ۲", "ps4", 2},
                             {"PC ۱", "pc", 3},     {"بیلیارد ۱", "billiard", 4}};
  struct SRow {
    std::string name, kind, color, note;
    int64_t tariff, sort, active, deleted;
  };
  auto srows = db.queryList("SELECT name,kind,color,note,tariff_id,sort,active,deleted FROM stations ORDER BY id", {},
                            [](Row& r) {
                              return SRow{r.str(0), r.str(1), r.str(2), r.str(3), r.i64(4), r.i64(5), r.i64(6), r.i64(7)};
                            });
  ASSERT_EQ(srows.size(), stations.size());
  for (size_t i = 0; i < stations.size(); ++i) {
    SCOPED_TRACE(stations[i].name);
    EXPECT_EQ(srows[i].name, stations[i].name);
    EXPECT_EQ(srows[i].kind, stations[i].kind);
    // The tariff in the expected list is a position counted from 1, turned into the stored id
    // here: the first PS4 station has 2 and so must point at trows[1].id. No fixed ids are
    // assumed.
    EXPECT_EQ(srows[i].tariff, trows[stations[i].tariff - 1].id);
    EXPECT_EQ(srows[i].sort, static_cast<int64_t>(i + 1));
    EXPECT_EQ(srows[i].active, 1);
    EXPECT_EQ(srows[i].color, "");
    EXPECT_EQ(srows[i].note, "");
    EXPECT_EQ(srows[i].deleted, 0);
  }

  // Categories, with single-code-point emoji (no variation selector).
  EXPECT_EQ(strings(db, "SELECT name||'|'||icon||'|'||color||'|'||sort FROM categories ORDER BY id"),
            (std::vector<std::string>{"یخچال|🧊|#00e5ff|1", "تنقلات|🍿|#ffb020|2", "کافیشاپ|☕|#ff7a1a|3",
                                      "غذا|🍔|#ff3b5c|4", "خدمات ویژه|⭐|#9b6bff|5"}));
  auto categoryIDs = db.queryList("SELECT id FROM categories ORDER BY id", {}, [](Row& r) { return r.i64(0); });
  for (const auto& icon : strings(db, "SELECT icon FROM categories UNION ALL SELECT icon FROM products")) {
    SCOPED_TRACE(icon);
    EXPECT_EQ(utf8Length(icon), 1u);
  }
  // Checks the exact bytes as well as the length: a variation selector after the sign would append
  // EFB88F to the hex.
  EXPECT_EQ(strings(db, "SELECT hex(icon) FROM categories WHERE sort IN (3,5) ORDER BY sort"),
            (std::vector<std::string>{"E29895", "E2AD90"}));  // U+2615, U+2B50

  // Products: codes and positions follow the order; stock tracking only for
  // goods with stock.
  struct PRow {
    std::string code, name, kind, icon;
    int64_t category, price, cost, stock, track, active, sort, created;
  };
  auto prows = db.queryList(
      "SELECT code,name,kind,icon,category_id,price,cost,stock,track_stock,active,sort,created_at FROM products "
      "ORDER BY id",
      {}, [](Row& r) {
        return PRow{r.str(0),  r.str(1),  r.str(2),  r.str(3),  r.i64(4),  r.i64(5),
                    r.i64(6),  r.i64(7),  r.i64(8),  r.i64(9),  r.i64(10), r.i64(11)};
      });
  ASSERT_EQ(prows.size(), 15u);
  for (size_t i = 0; i < prows.size(); ++i) {
    const auto& p = prows[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.code, std::to_string(100 + i));
    EXPECT_EQ(p.sort, static_cast<int64_t>(i + 1));
    EXPECT_EQ(p.active, 1);
    EXPECT_EQ(p.created, kT);
    // The 15 products fall into three runs by index: 0 to 7 are goods with tracked stock, 8 to 12
    // goods without tracking, 13 and 14 services.
    EXPECT_EQ(p.kind, i < 13 ? "goods" : "service");
    EXPECT_EQ(p.track, i < 8 ? 1 : 0);
    if (i >= 8) {
      EXPECT_EQ(p.stock, 0);
    }
  }
  // pos and category both count from 1. Position 7 is tracked with stock 30, position 9 is the
  // first without tracking, and 15 is a service with cost 0.
  struct Want {
    size_t pos;
    std::string name, icon;
    size_t category;
    int64_t price, cost, stock;
  } spot[] = {
      {1, "نوشابه", "🥤", 1, 25000, 17000, 24},   {7, "شکلات", "🍫", 2, 20000, 14000, 30},
      {9, "اسپرسو", "☕", 3, 50000, 15000, 0},     {11, "هاتچاکلت", "🍫", 3, 60000, 20000, 0},
      {13, "پیتزا", "🍕", 4, 250000, 150000, 0},   {15, "دسته اضافه", "🎮", 5, 20000, 0, 0},
  };
  for (const auto& w : spot) {
    SCOPED_TRACE(w.name);
    const auto& p = prows[w.pos - 1];
    EXPECT_EQ(p.name, w.name);
    EXPECT_EQ(p.icon, w.icon);
    EXPECT_EQ(p.category, categoryIDs[w.category - 1]);
    EXPECT_EQ(p.price, w.price);
    EXPECT_EQ(p.cost, w.cost);
    EXPECT_EQ(p.stock, w.stock);
  }

  // One administrator without a PIN.
  EXPECT_EQ(strings(db, "SELECT name||'|'||role||'|'||pin_hash||'|'||active||'|'||deleted||'|'||created_at FROM users"),
            (std::vector<std::string>{"مدیر|admin||1|0|" + std::to_string(kT)}));

  // Exactly one workday, open since the opening instant.
  EXPECT_EQ(strings(db, "SELECT opened_at||'|'||closed_at||'|'||opening_cash FROM workdays"),
            (std::vector<std::string>{std::to_string(kT) + "|0|0"}));
}

TEST(FirstRun, SeededDatabaseIsNeverFilledAgain) {
  TempDir d;
  std::vector<int64_t> first;
  {
    auto app = openAt(d, kT);
    for (const char* t : kSeededTables) first.push_back(rowsIn(*app->db, t));
    app->close();
  }
  EXPECT_EQ(first, (std::vector<int64_t>{4, 8, 5, 15, 1}));
  {
    auto app = openAt(d, kT + 60000);
    std::vector<int64_t> again;
    for (const char* t : kSeededTables) again.push_back(rowsIn(*app->db, t));
    EXPECT_EQ(again, first);
    // The workday opened at the first start is still the one open.
    EXPECT_EQ(strings(*app->db, "SELECT opened_at FROM workdays"), (std::vector<std::string>{std::to_string(kT)}));
    // With the tables emptied but the "seeded" key left in place, the next start shows that the
    // key decides and not whether the tables are empty.
    for (const char* t : kSeededTables) app->db->exec(std::string("DELETE FROM ") + t);
    app->close();
  }
  auto app = openAt(d, kT + 120000);
  for (const char* t : kSeededTables) {
    SCOPED_TRACE(t);
    EXPECT_EQ(rowsIn(*app->db, t), 0);
  }
  EXPECT_EQ(getMeta(*app->db, "seeded"), "1");
  app->close();
}

TEST(FirstRun, FailedSeedingLeavesNothingAndIsRetried) {
  TempDir d;
  const std::string path = (d.path / "zarvo.db").string();
  {
    auto db = openDB(path);
    // migrate creates the users table, which has to exist before a trigger can be put on it. The
    // seeding has not run at this point.
    migrate(*db);
    // The administrator is the last row written, after every other table.
    db->exec("CREATE TRIGGER no_users BEFORE INSERT ON users BEGIN SELECT RAISE(FAIL,'x'); END");
    db->close();
  }
  {
    auto app = newApp(d.path.string(), Config{});
    // In SQLite, RAISE(FAIL) stops the insert but does not undo earlier changes by itself, so the
    // empty tables below show that the seeding is rolled back as one unit. The database stays open
    // after the exception, which lets the test look inside and drop the trigger.
    EXPECT_THROW(startDatabase(*app), DbError);
    ASSERT_TRUE(app->db);
    for (const char* t : kSeededTables) {
      SCOPED_TRACE(t);
      EXPECT_EQ(rowsIn(*app->db, t), 0);
    }
    EXPECT_EQ(getMeta(*app->db, "seeded"), "");
    app->db->exec("DROP TRIGGER no_users");
    app->close();
  }
  // With the trigger gone, the same directory starts normally and ends up with the row counts of a
  // first start and one workday.
  auto app = openAt(d, kT);
  EXPECT_EQ(getMeta(*app->db, "seeded"), "1");
  EXPECT_EQ(rowsIn(*app->db, "tariffs"), 4);
  EXPECT_EQ(rowsIn(*app->db, "stations"), 8);
  EXPECT_EQ(rowsIn(*app->db, "categories"), 5);
  EXPECT_EQ(rowsIn(*app->db, "products"), 15);
  EXPECT_EQ(rowsIn(*app->db, "users"), 1);
  EXPECT_EQ(rowsIn(*app->db, "workdays"), 1);
  // Stations point at the tariffs of this (second) attempt.
  EXPECT_EQ(app->db->queryInt("SELECT COUNT(*) FROM stations WHERE tariff_id NOT IN (SELECT id FROM tariffs)"), 0);
  app->close();
}

}  // namespace
