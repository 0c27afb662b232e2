// Period reports and the CSV export through the real server, on fixture rows
// written with SQL as the bill, payment and expense writers store them. The
// process zone is Tehran for these tests (restored afterwards), so days,
// hours and Jalali dates are those of a café there.
#include "export_csv.h"
#include "reports.h"

#include <gtest/gtest.h>


#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "db.h"
#include "fixture.h"
#include "settings.h"
#include "text.h"

namespace {

// A local wall-clock time in the current zone, as Unix ms.
int64_t at(int y, int mo, int d, int h, int mi, int s = 0) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // With -1 mktime decides for itself whether daylight saving holds on that date. A fixed 0 or 1
  // would move summer or winter times by an hour in a zone that has it.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

// The defaults make a paid session with no amounts. Nothing here adds up: a caller who sets game,
// discount or rounding must also set the total that goes with them. Designated initialisers must
// follow the order of the fields, so moving a field breaks the calls below.
struct BillRow {
  std::string type = "session";
  int64_t station = 0;
  std::string stationName = "";
  int64_t customer = 0;
  int64_t createdAt = 0;
  int64_t played = 0, game = 0, buffet = 0, service = 0, discount = 0, rounding = 0, total = 0, paid = 0,
          credit = 0;
  std::string status = "paid";
  std::string lines = "[]";
};

// The row as insertBill writes it: the bill and its priced lines as rows.
int64_t addBill(Q& q, const BillRow& b) {
  const int64_t id = q
      .exec("INSERT INTO bills(type,station_id,station_name,customer_id,played_seconds,game_amount,buffet_amount,"
            "service_amount,discount,rounding,total,paid,credit,status,lines,day,created_at) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            {b.type, b.station, b.stationName, b.customer, b.played, b.game, b.buffet, b.service, b.discount,
             b.rounding, b.total, b.paid, b.credit, b.status, b.lines, dayKey(b.createdAt), b.createdAt})
      .lastInsertId;
  // A text that is no list (a damaged bill) has no priced lines.
  const Json lines = Json::parse(b.lines, nullptr, false);
  // The parse above is told not to throw, so bad text gives a discarded value that fails
  // is_array() and the loop does not run. Each element of a real list must be an object with the
  // five keys read below, because a const lookup does not supply a missing key.
  for (size_t pos = 0; lines.is_array() && pos < lines.size(); ++pos) {
    const Json& l = lines[pos];
    q.exec("INSERT INTO bill_lines(bill_id,pos,plan_label,seconds,amount,started_at,ended_at) VALUES(?,?,?,?,?,?,?)",
           {id, static_cast<int64_t>(pos), l["plan_label"].get<std::string>(), l["seconds"].get<int64_t>(),
            l["amount"].get<int64_t>(), l["started_at"].get<int64_t>(), l["ended_at"].get<int64_t>()});
  }
  // The id lets a test attach items to the bill.
  return id;
}

// One priced line as the bill stores it.
std::string line(const std::string& plan, int64_t seconds, int64_t amount, int64_t start, int64_t end) {
  // Returns one bare object. The caller joins several with commas and adds the square brackets to
  // make the list that addBill parses. The station name is a filler that addBill does not copy
  // into bill_lines.
  return Json{{"station_name", "x"}, {"plan_label", plan}, {"seconds", seconds}, {"amount", amount},
              {"started_at", start}, {"ended_at", end}}
      .dump();
}

// The method goes in as method_id, and anything but "cash" gets the type "card". A "wallet"
// payment is therefore stored with type card, and only its method_id tells it from a real card
// payment.
void addPayment(Q& q, const char* kind, const char* method, int64_t amount, int64_t createdAt, int isVoid = 0) {
  q.exec("INSERT INTO payments(kind,method_id,method_type,amount,void,day,created_at) VALUES(?,?,?,?,?,?,?)",
         {kind, method, std::string(method) == "cash" ? "cash" : "card", amount, isVoid, dayKey(createdAt), createdAt});
}

// The method given here is the name people read; method_id is 'cash' on each row, even where the
// name says card.
void addExpense(Q& q, const std::string& title, const std::string& category, const std::string& method,
                int64_t amount, const std::string& note, int64_t createdAt, int deleted = 0) {
  q.exec("INSERT INTO expenses(title,category,amount,method_id,method_name,note,day,created_at,deleted) "
         "VALUES(?,?,?,'cash',?,?,?,?,?)",
         {title, category, amount, method, note, dayKey(createdAt), createdAt, deleted});
}

// Has no leading "?" or "&", so it can follow either a bare "?" or a "kind=...&" part.
std::string qs(int64_t from, int64_t to) { return "from=" + std::to_string(from) + "&to=" + std::to_string(to); }

// The UTF-8 byte order mark, which every CSV export must start with. It stands apart from the
// expected bodies so that they stay readable.
const char* const kBom = "\xEF\xBB\xBF";

}  // namespace

// Every test runs in Tehran's zone (+03:30, no daylight saving in these
// years) on a floor of its own: two stations, no products.
class Reports : public ::testing::Test {
 protected:
  // The zone is set before the server is built, so the server and at() agree on where a day
  // begins. The old value is copied into a string because the pointer from getenv may not outlive
  // the setenv that follows.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
    setenv("TZ", "Asia/Tehran", 1);
    tzset();
    s = std::make_unique<TestServer>();
    Q& q = db();
    // Clears whatever a new database starts with, so that ids 1 and 2 are free and the station
    // lists can be compared exactly. Station 9 is marked deleted: it may show up in a report only
    // through its bills.
    q.exec("DELETE FROM stations");
    q.exec("INSERT INTO stations(id,name,kind,sort) VALUES(1,'PS5 یک','ps5',1),(2,'VR','vr',2)");
    q.exec("INSERT INTO stations(id,name,kind,sort,deleted) VALUES(9,'قدیمی','pc',3,1)");
  }
  void TearDown() override {
    // The server goes first, while the zone is still Tehran: changing the environment is not
    // thread-safe, and its code should not see the zone change under it.
    s.reset();
    // A TZ that was set, even to an empty string, is put back; one that was not set is removed.
    // The two mean different things to the C library.
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // The reference points into the running server, so it must not be kept past s.reset().
  Q& db() { return *s->app().db; }

  std::unique_ptr<TestServer> s;

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

// ---- the report ----

TEST_F(Reports, RangeDefaultsAndAnEmptyRange) {
  // The fake clock: 2025-03-21 13:30 in Tehran.
  auto r = s->get("/api/reports");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> keys;
  for (auto it = r.json.begin(); it != r.json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"customers", "daily", "from", "hourly", "plans", "products",
                                            "reservations", "stations", "summary", "to"}));
  // With no parameters the range runs from local midnight to the clock's now, which gives a single
  // day.
  EXPECT_EQ(r.json["from"], at(2025, 3, 21, 0, 0));
  EXPECT_EQ(r.json["to"], TestServer::kStartMs);
  ASSERT_EQ(r.json["daily"].size(), 1u);
  EXPECT_EQ(r.json["daily"][0]["date"], "2025-03-21");

  // to before from: to becomes now.
  auto back = s->get("/api/reports?" + qs(at(2025, 3, 20, 0, 0), 5));
  EXPECT_EQ(back.json["to"], TestServer::kStartMs);
  // The range is 20 March 00:00 to 21 March 13:30, so it touches two local dates, and the
  // unfinished one counts too.
  EXPECT_EQ(back.json["daily"].size(), 2u);

  // Three days without bills.
  auto e = s->get("/api/reports?" + qs(at(2025, 3, 10, 0, 0), at(2025, 3, 12, 23, 59)));
  ASSERT_EQ(e.status, 200) << e.body;
  // Comparing the dumped text also fixes the order of the keys and that the amounts are whole
  // numbers, which a comparison of values could let pass.
  EXPECT_EQ(e.json["daily"].dump(),
            R"([{"date":"2025-03-10","sales":0,"game":0,"buffet":0,"service":0,"received":0,"refunds":0,"expenses":0,"sessions":0},)"
            R"({"date":"2025-03-11","sales":0,"game":0,"buffet":0,"service":0,"received":0,"refunds":0,"expenses":0,"sessions":0},)"
            R"({"date":"2025-03-12","sales":0,"game":0,"buffet":0,"service":0,"received":0,"refunds":0,"expenses":0,"sessions":0}])");
  // Live stations are listed even with no sessions, while deleted station 9 has no bills in the
  // range and stays out.
  EXPECT_EQ(e.json["stations"].dump(),
            R"([{"station_id":1,"name":"PS5 یک","kind":"ps5","sessions":0,"seconds":0,"revenue":0},)"
            R"({"station_id":2,"name":"VR","kind":"vr","sessions":0,"seconds":0,"revenue":0}])");
  EXPECT_EQ(e.json["plans"], Json::array());
  EXPECT_EQ(e.json["customers"], Json::array());
  EXPECT_EQ(e.json["products"], Json::array());
  EXPECT_EQ(e.json["hourly"], Json(HourMatrix{}));
  EXPECT_EQ(e.json["summary"]["bills_count"], 0);
  EXPECT_EQ(e.json["summary"]["from"], at(2025, 3, 10, 0, 0));
}

// Stands outside the fixture because spreadHours needs no server, so it saves and restores the
// zone itself.
TEST(ReportHours, SpreadOverLocalHours) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tehran", 1);
  tzset();
  // The first index is the weekday counted from Sunday as 0, the second the local hour. Tuesday
  // 21:30 falls in cell [2][21].
  struct Cell {
    int w, h;
    int64_t secs;
  };
  struct Case {
    const char* name;
    int64_t start, end;
    std::vector<Cell> cells;
  };
  // The times are worked out as the array is built, so it must come after the switch to Tehran. In
  // the first case 21:30-23:10 splits into 1800 s up to 22:00, a full 3600 s, and 600 s after
  // 23:00.
  const Case cases[] = {
      {"Tuesday 21:30-23:10", at(2025, 3, 18, 21, 30), at(2025, 3, 18, 23, 10), {{2, 21, 1800}, {2, 22, 3600}, {2, 23, 600}}},
      {"Friday 23:30 to Saturday 00:30", at(2025, 3, 14, 23, 30), at(2025, 3, 15, 0, 30), {{5, 23, 1800}, {6, 0, 1800}}},
      {"fractions of a second dropped", at(2025, 3, 17, 10, 0) + 500, at(2025, 3, 17, 10, 0, 2), {{1, 10, 1}}},
      {"inside one hour", at(2025, 3, 16, 8, 10), at(2025, 3, 16, 8, 50), {{0, 8, 2400}}},
      {"empty", at(2025, 3, 16, 8, 10), at(2025, 3, 16, 8, 10), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HourMatrix m{};
    spreadHours(m, c.start, c.end);
    HourMatrix want{};
    for (const auto& cell : c.cells) want[cell.w][cell.h] = cell.secs;
    // The whole matrix is compared, so seconds that land in a wrong cell fail the test as well as
    // seconds that are missing.
    EXPECT_EQ(m, want);
  }
  // Across daylight-saving changes the wall clock decides: the hour skipped
  // in spring gets nothing, the hour repeated in autumn gets both.
  setenv("TZ", "America/New_York", 1);
  tzset();
  HourMatrix spring{}, autumn{}, wantSpring{}, wantAutumn{};
  // One real hour after 01:30 the clock shows 03:30, because 02:00 jumps to 03:00. Half the hour
  // falls before the jump and half after it, which gives 1800 s each for hours 1 and 3.
  spreadHours(spring, at(2025, 3, 9, 1, 30), at(2025, 3, 9, 1, 30) + 3600000);
  wantSpring[0][1] = 1800;
  wantSpring[0][3] = 1800;
  EXPECT_EQ(spring, wantSpring);
  // 01:30 happens twice on this date, so at() could not say which one is meant. Starting from
  // 00:30, which is unique, and adding an hour gives the first. The span then runs to the second
  // 01:30 and puts 1800 s from each pass into hour 1.
  int64_t firstOneThirty = at(2025, 11, 2, 0, 30) + 3600000;  // 01:30 summer time
  spreadHours(autumn, firstOneThirty, firstOneThirty + 3600000);
  wantAutumn[0][1] = 3600;
  EXPECT_EQ(autumn, wantAutumn);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// One evening of a small café: sessions on two plans of two tariffs that
// share the label "عادی", a bill of a station deleted since, a direct sale,
// a void bill, a returning customer, payments and expenses.
TEST_F(Reports, CountsByDayStationPlanCustomerAndProduct) {
  // Customer 5 has several bills, customer 6 only the void one, and customer 7 is deleted but has
  // a paid bill. The report must list 5 and 7 and leave out 6.
  Q& q = db();
  q.exec("INSERT INTO customers(id,name,phone,created_at) VALUES(5,'سارا','09120000005',0),(6,'',"
         "'09120000006',0)");
  q.exec("INSERT INTO customers(id,name,phone,created_at,deleted) VALUES(7,'رفته','',0,1)");
  int64_t tue2130 = at(2025, 3, 18, 21, 30), tue2310 = at(2025, 3, 18, 23, 10);
  // Tuesday: customer 5 plays on station 1 (tariff A's "عادی").
  int64_t b1 = addBill(q, {.station = 1, .stationName = "PS5 یک", .customer = 5, .createdAt = tue2310,
                           .played = 6000, .game = 100000, .buffet = 20000, .total = 120000,
                           .lines = "[" + line("عادی", 6000, 100000, tue2130, tue2310) + "]"});
  // Wednesday: customer 5 again on station 2, tariff B's "عادی" and "ویژه",
  // then the deleted station 9, then a direct sale for customer 5.
  int64_t wed20 = at(2025, 3, 19, 20, 0);
  addBill(q, {.station = 2, .stationName = "VR", .customer = 5, .createdAt = wed20 + 3600000, .played = 3600,
              .game = 80000, .service = 5000, .total = 85000,
              .lines = "[" + line("عادی", 1800, 30000, wed20, wed20 + 1800000) + "," +
                       line("ویژه", 1800, 50000, wed20 + 1800000, wed20 + 3600000) + "]"});
  // The lines text cannot be parsed, so this bill has no bill_lines rows. Its 1200 s and 7000
  // still count for the day and the station, but add nothing to the plans or the hours.
  addBill(q, {.station = 9, .stationName = "پی‌سی قدیمی", .customer = 7, .createdAt = wed20 + 7200000,
              .played = 1200, .game = 7000, .total = 7000, .lines = "not json"});
  // A direct sale has no station and is no session: it adds 30000 to what customer 5 spent but is
  // not a visit.
  int64_t b4 = addBill(q, {.type = "direct", .customer = 5, .createdAt = wed20 + 7300000, .buffet = 30000,
                           .total = 30000});
  // A void bill counts nowhere but in the summary's void figures.
  int64_t bv = addBill(q, {.station = 1, .stationName = "PS5 یک", .customer = 6, .createdAt = wed20 + 7400000,
                           .played = 999, .game = 999, .total = 999, .status = "void",
                           .lines = "[" + line("عادی", 999, 999, wed20, wed20 + 999000) + "]"});
  // Items: tea on bills 1 and 4 (and on the void bill), a free-text service.
  const char* item = "INSERT INTO items(bill_id,product_id,name,kind,icon,qty,unit_price,unit_cost,created_at) "
                     "VALUES(?,?,?,?,?,?,?,?,0)";
  // Tea sells 2 + 3 = 5 at 10000 with a cost of 4000: revenue 50000, profit 5 × 6000 = 30000. The
  // 50 on the void bill would show at once if they were counted.
  q.exec(item, {b1, 3, "چای", "goods", "☕", 2, 10000, 4000});
  q.exec(item, {b4, 3, "چای", "goods", "☕", 3, 10000, 4000});
  q.exec(item, {bv, 3, "چای", "goods", "☕", 50, 10000, 4000});
  // Both free-text services have product id 0, so they must be grouped by name as well, or they
  // would merge into one row.
  q.exec(item, {b1, 0, "شارژ دسته", "service", "", 1, 5000, 0});
  q.exec(item, {b1, 0, "تعمیر", "service", "", 1, 1000, 0});
  // Money in and out.
  addPayment(q, "bill", "cash", 120000, tue2310);
  addPayment(q, "bill", "wallet", 85000, wed20 + 3600000);     // from the wallet: not received
  addPayment(q, "wallet_charge", "card", 50000, wed20);
  // Settling a debt is money received. With the wallet charge, Wednesday's figure is 50000 + 7000
  // = 57000.
  addPayment(q, "debt_settle", "cash", 7000, wed20 + 7200000);
  addPayment(q, "bill", "card", 30000, wed20 + 7300000, 1);    // void
  addPayment(q, "wallet_withdraw", "cash", 4000, wed20);       // not a receipt
  addExpense(q, "اجاره", "اجاره", "نقدی", 40000, "", tue2130);
  addExpense(q, "خط پاک‌شده", "", "نقدی", 99, "", tue2130, 1);

  const int64_t from = at(2025, 3, 18, 0, 0), to = at(2025, 3, 19, 23, 59);
  auto r = s->get("/api/reports?" + qs(from, to));
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& j = r.json;
  {
    // The report on one connection is the same, and the summary walked
    // with the report is the one its grouped queries give.
    ReadTx rtx(*s->app().db);
    const Settings settings = loadSettings(rtx);
    EXPECT_EQ(toJson(buildReport(rtx, from, to, settings, 0)).dump(), j.dump());
    EXPECT_EQ(toJson(summarize(rtx, 0, from, to, settings, 0)).dump(), j["summary"].dump());
  }
  // Wednesday's sales are 85000 + 7000 + 30000 = 122000 and its game amount 80000 + 7000 = 87000.
  // The direct sale adds to sales but leaves sessions at 2.
  EXPECT_EQ(j["daily"].dump(),
            R"([{"date":"2025-03-18","sales":120000,"game":100000,"buffet":20000,"service":0,"received":120000,"refunds":0,"expenses":40000,"sessions":1},)"
            R"({"date":"2025-03-19","sales":122000,"game":87000,"buffet":30000,"service":5000,"received":57000,"refunds":0,"expenses":0,"sessions":2}])");
  // Revenue is the game amount alone: station 2 shows 80000, without the 5000 service. Station 9
  // takes its name from the bill, not from its deleted row, and its kind becomes "other".
  EXPECT_EQ(j["stations"].dump(),
            R"([{"station_id":1,"name":"PS5 یک","kind":"ps5","sessions":1,"seconds":6000,"revenue":100000},)"
            R"({"station_id":2,"name":"VR","kind":"vr","sessions":1,"seconds":3600,"revenue":80000},)"
            R"({"station_id":9,"name":"پی‌سی قدیمی","kind":"other","sessions":1,"seconds":1200,"revenue":7000}])");
  // Lines are grouped by label, across stations and tariffs: 6000 + 1800 = 7800 s and 100000 +
  // 30000 = 130000.
  EXPECT_EQ(j["plans"].dump(),
            R"([{"label":"عادی","seconds":7800,"amount":130000},{"label":"ویژه","seconds":1800,"amount":50000}])");
  // Spent for customer 5 is 120000 + 85000 + 30000 = 235000 over two visits.
  EXPECT_EQ(j["customers"].dump(),
            R"([{"id":5,"name":"سارا","phone":"09120000005","visits":2,"spent":235000},)"
            R"({"id":7,"name":"رفته","phone":"","visits":1,"spent":7000}])");
  EXPECT_EQ(j["products"].dump(),
            R"([{"product_id":3,"name":"چای","icon":"☕","kind":"goods","qty":5,"revenue":50000,"profit":30000},)"
            R"({"product_id":0,"name":"شارژ دسته","icon":"","kind":"service","qty":1,"revenue":5000,"profit":5000},)"
            R"({"product_id":0,"name":"تعمیر","icon":"","kind":"service","qty":1,"revenue":1000,"profit":1000}])");
  // Tuesday (2) 21:30-23:10, Wednesday (3) 20:00-21:00.
  HourMatrix want{};
  want[2][21] = 1800;
  want[2][22] = 3600;
  want[2][23] = 600;
  // Two half-hour lines on different plans meet in the same hour and add up to 3600.
  want[3][20] = 3600;
  EXPECT_EQ(j["hourly"], Json(want));
  const Json& sum = j["summary"];
  EXPECT_EQ(sum["bills_count"], 4);
  EXPECT_EQ(sum["sessions_count"], 3);
  // The four bills that are not void: 120000 + 85000 + 7000 + 30000.
  EXPECT_EQ(sum["sales_total"], 242000);
  EXPECT_EQ(sum["void_count"], 1);
  EXPECT_EQ(sum["void_total"], 999);
  EXPECT_EQ(sum["received_total"], 177000);
  EXPECT_EQ(sum["wallet_used"], 85000);
  EXPECT_EQ(sum["expenses"], 40000);
  EXPECT_EQ(sum["customers_count"], 2);
}

// Over 800 days only the first 800 dates are prefilled; a later date with
// money still gets its row, in date order.
TEST_F(Reports, LongRangesPrefillEightHundredDays) {
  int64_t from = at(2022, 1, 1, 0, 0);
  // The later bill goes in first, so the order of the days cannot come from the order of
  // insertion.
  addBill(db(), {.type = "direct", .createdAt = at(2024, 12, 31, 12, 0), .buffet = 10, .total = 10});
  addBill(db(), {.type = "direct", .createdAt = at(2022, 1, 2, 12, 0), .buffet = 5, .total = 5});
  auto r = s->get("/api/reports?" + qs(from, at(2025, 3, 1, 0, 0)));
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& d = r.json["daily"];
  ASSERT_EQ(d.size(), 801u);
  EXPECT_EQ(d[0]["date"], "2022-01-01");
  EXPECT_EQ(d[1]["sales"], 5);
  // Index 799 is the 800th date counted from 1 January 2022. The bill in December lies past it and
  // adds the one extra row.
  EXPECT_EQ(d[799]["date"], "2024-03-10");
  EXPECT_EQ(d[800]["date"], "2024-12-31");
  EXPECT_EQ(d[800]["sales"], 10);
}

// A query that fails is the server's error, never a report of zeros or a
// file with only its header.
TEST_F(Reports, FailingQueriesAreServerErrors) {
  struct Case {
    const char* table;
    const char* path;
  };
  const Case cases[] = {
      {"payments", "/api/reports"},           {"expenses", "/api/reports"},
      {"items", "/api/reports"},              {"stations", "/api/reports"},
      {"expenses", "/api/reports/export?kind=expenses"}, {"bills", "/api/reports/export"},
      {"customers", "/api/reports/export?kind=customers"}, {"items", "/api/reports/export?kind=products"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.path);
    // Renaming the table makes each query that needs it fail inside the running server, with no
    // special hook in the program.
    db().exec(std::string("ALTER TABLE ") + c.table + " RENAME TO gone");
    auto r = s->get(c.path);
    // These are EXPECTs, not ASSERTs, so a failure still reaches the rename below; the cases share
    // one database, and the next one needs the table back.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.error().rfind("خطای سرور: ", 0), 0u) << r.body;
    // Holds for the export paths too: the failure must be known before any CSV headers are sent.
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    db().exec(std::string("ALTER TABLE gone RENAME TO ") + c.table);
  }
}

// A database of the first version gets the indexes of the range filters
// and its bills' lines as rows when opened, and reports as before.
TEST(ReportsSchema, Version1FileUpgradesInPlace) {
  TempDir d;
  const int64_t t0 = 1742551000000;  // 2025-03-21 09:56:40 UTC
  // The bare 7 between the two lines is valid JSON but no priced line. The upgrade must step over
  // it and still take the line after it.
  const std::string lines =
      "[" + line("عادی", 600, 5000, t0 - 600000, t0) + ",7," + line("ویژه", 60, 100, t0 - 60000, t0) + "]";
  {
    // The inner block closes this connection before the server opens the same file.
    sql::Database c((d.path / "zarvo.db").string());
    c.exec(kSchemaV1);
    // The version number makes the server treat the file as an old one and upgrade it.
    c.exec("PRAGMA user_version = 1");
    c.exec("INSERT INTO meta(key,value) VALUES('seeded','1')");
    sql::Statement ins(c, "INSERT INTO bills(id,type,status,total,buffet_amount,lines,day,created_at) "
                             "VALUES(?,?,'paid',?,?,?,20250321,?)");
    ins.bind(1, 1);
    ins.bind(2, "direct");
    ins.bind(3, 70);
    ins.bind(4, 70);
    ins.bind(5, "[]");
    ins.bind(6, static_cast<int64_t>(t0));
    ins.run();
    // A statement that has run must be reset before it takes new values. All six are bound again
    // for the second bill.
    ins.reset();
    ins.bind(1, 2);
    ins.bind(2, "session");
    ins.bind(3, 5100);
    ins.bind(4, 0);
    ins.bind(5, lines);
    ins.bind(6, static_cast<int64_t>(t0));
    ins.run();
    c.exec("INSERT INTO expenses(title,amount,day,created_at) VALUES('x',30,20250321,1742551000000)");
  }
  TestServer s(d.path, TestServer::kStartMs);
  DB& db = *s.app().db;
  EXPECT_EQ(db.queryInt("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                        "('bills_range','payments_range','items_bill_sales','expenses_created','expenses_workday',"
                        "'ledger_ref_created','customers_created')"),
            7);
  auto plans = [&] {
    // The range is given as absolute times, so the result does not depend on the process zone.
    // Sales are 70 + 5100 = 5170.
    auto r = s.get("/api/reports?from=1742500000000&to=1742551200000");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["summary"]["sales_total"], 5170);
    EXPECT_EQ(r.json["summary"]["expenses"], 30);
    return r.json["plans"].dump();
  };
  EXPECT_EQ(plans(), R"([{"label":"عادی","seconds":600,"amount":5000},{"label":"ویژه","seconds":60,"amount":100}])");
  // The rows are written with the bill from then on, not by triggers that
  // read the lines text: a later edit of the text (no program path makes
  // one) leaves them, for -check to name.
  EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND sql LIKE '%json%'"), 0);
  // The plans must stay the same after this, which shows that reports read the bill_lines rows and
  // not the text.
  db.exec("UPDATE bills SET lines='not json' WHERE id=2");
  EXPECT_EQ(plans(), R"([{"label":"عادی","seconds":600,"amount":5000},{"label":"ویژه","seconds":60,"amount":100}])");
}

// ---- CSV ----

TEST(Csv, FieldsQuotedAndFormulasNeutralised) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Two rules combine. A first character that could start a formula gets an apostrophe in front;
  // then a field with a comma, quote, line break or leading space, or the exact text "\.", is
  // quoted with inner quotes doubled. The HYPERLINK case needs both, and the apostrophe ends up
  // inside the quotes. In "a=b" the sign is not first, so nothing changes.
  const Case cases[] = {
      {"", ""},
      {"علی", "علی"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"=1+2", "'=1+2"},
      {"+98912", "'+98912"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(csvText(c.in), c.out);
  }
}

// The exact bytes of every kind over one small fixture.
TEST_F(Reports, ExportBytesPerKind) {
  Q& q = db();
  q.exec("INSERT INTO customers(id,name,phone,wallet,debt,created_at) VALUES(1,'علی','09121111111',3000,20000,0),"
         "(2,'=HYPERLINK(\"http://x\",\"y\")','',0,0,0)");
  q.exec("INSERT INTO customers(id,name,phone,created_at,deleted) VALUES(3,'حذف','0935',0,1)");
  // The total is 50000 + 12000 + 3000 - 5000 + 500 = 60500. After 40000 paid and 20000 on credit,
  // 500 is left for the remainder column. The 5400 s come out as 90 minutes.
  int64_t b1 = addBill(q, {.station = 1, .stationName = "PS5 یک", .customer = 1, .createdAt = at(2025, 3, 20, 21, 5),
                           .played = 5400, .game = 50000, .buffet = 12000, .service = 3000, .discount = 5000,
                           .rounding = 500, .total = 60500, .paid = 40000, .credit = 20000, .status = "credit"});
  // The 119 s must show as 1 minute, cut and not rounded. Seven minutes past midnight is already
  // the first day of Jalali 1404, while the bill before it falls on the last day of 1403.
  int64_t b2 = addBill(q, {.type = "direct", .createdAt = at(2025, 3, 21, 0, 7), .played = 119, .buffet = 1500000,
                           .total = 1500000, .paid = 1500000});
  // A void bill keeps its row in the bills file but is left out of the products and stations
  // files. Tea therefore stays at 3 sold, with a profit of 3 × 15000 = 45000.
  int64_t b3 = addBill(q, {.station = 9, .stationName = "میز, بیلیارد", .createdAt = at(2025, 3, 21, 9, 0),
                           .total = 1000, .status = "void"});
  const char* item = "INSERT INTO items(bill_id,product_id,name,kind,icon,qty,unit_price,unit_cost,created_at) "
                     "VALUES(?,?,?,?,?,?,?,?,0)";
  q.exec(item, {b1, 7, "چای", "goods", "☕", 3, 20000, 5000});
  q.exec(item, {b2, 0, "شارژ دسته", "service", "", 1, 1500000, 0});
  q.exec(item, {b3, 7, "چای", "goods", "☕", 100, 20000, 5000});
  addExpense(q, "اجاره, ماه", "اجاره", "نقدی", 2000000, "خط۱\nخط\"۲\"", at(2025, 3, 20, 10, 0));
  addExpense(q, "پاک‌شده", "", "نقدی", 1, "", at(2025, 3, 20, 11, 0), 1);
  addExpense(q, "=SUM(A1)", "", "کارت", 5, "", at(2025, 3, 21, 8, 0));

  // An empty body means the bills file is expected again, as for an unknown kind. The plain bills
  // case must come first, since the loop takes the text to compare from it.
  struct Case {
    const char* query;  // kind part of the query
    const char* file;
    std::string body;
  };
  const Case cases[] = {
      {"", "bills",
       "شماره,تاریخ,نوع,ایستگاه,مشتری,موبایل,دقیقه بازی,هزینه بازی,بوفه,خدمات,تخفیف,گرد کردن,جمع کل,پرداختی,نسیه,"
       "مانده,وضعیت\n"
       "1,1403/12/30 21:05,بازی,PS5 یک,علی,09121111111,90,50000,12000,3000,5000,500,60500,40000,20000,500,نسیه\n"
       "2,1404/01/01 00:07,بوفه,,,,1,0,1500000,0,0,0,1500000,1500000,0,0,پرداخت\u200cشده\n"
       "3,1404/01/01 09:00,بازی,\"میز, بیلیارد\",,,0,0,0,0,0,0,1000,0,0,1000,باطل\n"},
      {"kind=xyz&", "bills", ""},
      {"kind=expenses&", "expenses",
       "تاریخ,عنوان,دسته,روش پرداخت,مبلغ,توضیحات\n"
       "1403/12/30 10:00,\"اجاره, ماه\",اجاره,نقدی,2000000,\"خط۱\nخط\"\"۲\"\"\"\n"
       "1404/01/01 08:00,'=SUM(A1),,کارت,5,\n"},
      {"kind=products&", "products",
       "کالا,نوع,تعداد فروش,مبلغ فروش,سود\n"
       "شارژ دسته,service,1,1500000,1500000\n"
       "چای,goods,3,60000,45000\n"},
      {"kind=stations&", "stations",
       "ایستگاه,تعداد بازی,ساعت بازی,درآمد\n"
       "PS5 یک,1,1.50,50000\n"
       "VR,0,0.00,0\n"},
      {"kind=customers&", "customers",
       "نام,موبایل,تعداد مراجعه,جمع خرید,کیف پول,بدهی,آخرین مراجعه\n"
       "علی,09121111111,1,60500,3000,20000,1403/12/30 21:05\n"
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",,0,0,0,0,\n"},
  };
  std::string billsBody;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A "to" of 0 lies before "from", so the range runs to the fake now, 21 March 13:30, and takes
    // in the bills of both days.
    auto r = s->get(std::string("/api/reports/export?") + c.query + qs(at(2025, 3, 20, 0, 0), 0));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("Content-Disposition"),
              std::string("attachment; filename=\"zarvo-") + c.file + "-20250321.csv\"");
    std::string want = kBom + (c.body.empty() ? billsBody : c.body);
    EXPECT_EQ(r.body, want);
    if (billsBody.empty()) billsBody = c.body;
  }
}

// The login check comes before any file: a JSON 401 without a token.
TEST_F(Reports, ExportNeedsLoginWhenRequired) {
  // Written straight to the table while the server runs, so the requests below must take the
  // setting from there. The upsert works whether or not the row already exists.
  db().exec("INSERT INTO settings(key,value) VALUES('security','{\"require_login\":true}') "
            "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  for (const char* path : {"/api/reports/export?kind=bills", "/api/reports/export?kind=products", "/api/reports"}) {
    SCOPED_TRACE(path);
    auto r = s->get(path);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(r.error().empty());
    // Without this header a browser shows the error and does not save it as a file.
    EXPECT_TRUE(r.header("Content-Disposition").empty());
  }
}

// A large export is written whole to a file first, arrives whole with its
// length, and its file is gone once sent.
TEST_F(Reports, LargeExportArrivesWholeFromItsFile) {
  const int n = 20000;
  // One transaction for all the rows; a commit for each of the 20000 inserts would be far slower.
  tx(*s->app().db, [&](Q& q) {
    for (int i = 0; i < n; ++i) {
      // The station name takes 51 bytes in UTF-8, so the names alone bring the file past the
      // 1000000 bytes checked below. The times differ by a millisecond each and stay on one day.
      addBill(q, {.type = "direct", .stationName = "ایستگاه با نام بلند برای حجم", .createdAt = at(2025, 3, 20, 12, 0) + i,
                  .buffet = i, .total = i, .paid = i});
    }
  });
  // A client of its own, so that the body can be counted piece by piece as it arrives.
  httplib::Client cli("127.0.0.1", s->port());
  // The bytes counted must be those sent, or they could not be compared with Content-Length.
  cli.set_decompress(false);
  size_t bytes = 0, lines = 0, parts = 0;
  std::string tail;
  auto res = cli.Get("/api/reports/export?" + qs(at(2025, 3, 20, 0, 0), 0), httplib::Headers{},
                     [&](const char* data, size_t len) {
                       ++parts;
                       bytes += len;
                       for (size_t i = 0; i < len; ++i) lines += data[i] == '\n';
                       tail.append(data, len);
                       // Only the last 64 bytes are kept, enough to check the end of the last row
                       // without holding the whole file. The cut may split a character at the
                       // front, which does no harm here.
                       if (tail.size() > 64) tail.erase(0, tail.size() - 64);
                       // Returning false would cancel the download.
                       return true;
                     });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(bytes));
  // One line break for each bill and one for the header; no field in these rows contains a line
  // break.
  EXPECT_EQ(lines, static_cast<size_t>(n + 1));
  EXPECT_GT(bytes, 1000000u);
  EXPECT_GT(parts, 10u);
  EXPECT_EQ(tail.back(), '\n');
  // The last column is the status, so finding the end of its word for "paid" shows that the final
  // row was not cut short.
  EXPECT_NE(tail.find("شده"), std::string::npos);
  // The client can have the last byte before the server has removed the file, so the removal gets
  // a moment to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& e : std::filesystem::directory_iterator(s->dir())) {
    // rfind from position 0 gives 0 only when the name starts with "export-".
    EXPECT_NE(e.path().filename().string().rfind("export-", 0), 0u) << e.path();
  }
}
