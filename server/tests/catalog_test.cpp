// Tariffs, stations, categories and products through the real server, and
// the stock return of session and bill lines. Every test first clears the
// first-run catalogue so that ids, codes and sort positions are its own.
#include <gtest/gtest.h>

#include "catalog.h"
#include "db.h"
#include "ctx.h"
#include "fixture.h"

namespace {


// Deletes straight through the database handle, so the clearing itself goes past the routes and
// adds no log rows. Sessions, bills and items are not in the list: a test that loops over cases
// must use the ids of the rows it has just inserted, because older lines stay in those tables. The
// table name is joined into the text since SQL cannot bind an identifier as a parameter.
void clearCatalog(TestServer& s) {
  for (const char* table : {"products", "stations", "tariffs", "categories", "stock_moves", "logs"}) {
    s.app().db->exec(std::string("DELETE FROM ") + table);
  }
}

// The (action, details) of every log row, oldest first.
std::vector<std::pair<std::string, std::string>> logRows(TestServer& s) {
  // Tests compare this whole sequence, so an unexpected log row fails them just as a missing one
  // does. Ordering by id gives insertion order even though the test's rows may share one
  // timestamp.
  return s.app().db->queryList("SELECT action, details FROM logs ORDER BY id", {},
                               [](Row& r) { return std::make_pair(r.str(0), r.str(1)); });
}

// Leaves out the plan's id and special price on purpose, so the server has to complete both. The
// explicit array call keeps the braces from being read as an object.
Json onePlan() { return Json::array({{{"label", "عادی"}, {"price", 1000}}}); }

// Uses EXPECT rather than ASSERT because googletest's fatal assertions return without a value and
// so do not compile in a function with a result. After a refusal the code still goes on to read
// the id, so the logged body is the useful part of the failure.
int64_t newTariff(TestServer& s, const std::string& name = "T") {
  auto r = s.post("/api/tariffs", {{"name", name}, {"plans", onePlan()}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json["tariff"]["id"].get<int64_t>();
}

// The tariff must exist and not be deleted, or the server refuses the station; callers therefore
// create it with newTariff first.
int64_t newStation(TestServer& s, int64_t tariff, const std::string& name = "S") {
  auto r = s.post("/api/stations", {{"name", name}, {"kind", "ps5"}, {"tariff_id", tariff}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json["station"]["id"].get<int64_t>();
}


// ---- tariffs ----

TEST(CatalogTariffs, RefusalsStoreNothing) {
  TestServer s;
  clearCatalog(s);
  // Builds the special block with enabled set to false, so the refusals below also show that
  // windows are checked while the special price is switched off.
  auto window = [](const char* from, const char* to, Json days = Json::array()) {
    return Json{{"enabled", false}, {"windows", Json::array({{{"from", from}, {"to", to}, {"days", days}}})}};
  };
  // Builds n minimal plans holding nothing but a price. It serves both sides of the limit: 21
  // plans are refused and 20 are accepted.
  auto plans = [](size_t n) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i) a.push_back({{"price", 1}});
    return a;
  };
  Json windows17 = Json::array();
  for (int i = 0; i < 17; ++i) windows17.push_back({{"from", "22:00"}, {"to", "04:00"}});
  // Each row breaks one rule and leaves the rest of the body valid, so the error can be tied to
  // that rule. The bad value sits in the second plan or second day in some rows, which proves that
  // the check goes past the first element. The day 4294967296 is 2^32 and would become 0 if cut to
  // 32 bits, so the range has to be tested before the value is narrowed.
  struct Case {
    const char* what;
    Json body;
    std::string error;
  } cases[] = {
      {"no name", {{"plans", onePlan()}}, "نام تعرفه را وارد کنید"},
      {"blank name", {{"name", "   "}, {"plans", onePlan()}}, "نام تعرفه را وارد کنید"},
      {"no plans", {{"name", "T"}}, "حداقل یک حالت قیمت (مثلاً ۱ دسته) لازم است"},
      {"negative price",
       {{"name", "T"}, {"plans", Json::array({{{"price", 1}}, {{"price", -1}}})}},
       "قیمت نمیتواند منفی باشد"},
      {"negative special", {{"name", "T"}, {"plans", Json::array({{{"special_price", -5}}})}}, "قیمت نمیتواند منفی باشد"},
      {"start 25:00", {{"name", "T"}, {"plans", onePlan()}, {"special", window("25:00", "04:00")}},
       "ساعت شروع بازه ویژه نامعتبر است"},
      {"start without colon", {{"name", "T"}, {"plans", onePlan()}, {"special", window("22", "04:00")}},
       "ساعت شروع بازه ویژه نامعتبر است"},
      {"bad end", {{"name", "T"}, {"plans", onePlan()}, {"special", window("22:00", "4")}},
       "ساعت پایان بازه ویژه نامعتبر است"},
      {"plans not a list", {{"name", "T"}, {"plans", "p1"}}, kBadBody},
      {"price as text", {{"name", "T"}, {"plans", Json::array({{{"price", "10"}}})}}, kBadBody},
      // Upper bounds, list lengths and weekdays name the field.
      {"price over the limit", {{"name", "T"}, {"plans", Json::array({{{"price", 1}}, {{"price", 1000000000001}}})}},
       "مقدار plans[1].price باید بین 0 و 1000000000000 باشد"},
      {"special price near the 64-bit limit",
       {{"name", "T"}, {"plans", Json::array({{{"special_price", 5000000000000000000}}})}},
       "مقدار plans[0].special_price باید بین 0 و 1000000000000 باشد"},
      {"21 plans", {{"name", "T"}, {"plans", plans(21)}}, "تعداد plans نباید بیش از 20 باشد"},
      {"17 windows", {{"name", "T"}, {"plans", onePlan()}, {"special", {{"windows", windows17}}}},
       "تعداد special.windows نباید بیش از 16 باشد"},
      {"day 7", {{"name", "T"}, {"plans", onePlan()}, {"special", window("22:00", "04:00", {7})}},
       "مقدار special.windows[0].days باید بین 0 و 6 باشد"},
      {"day -1", {{"name", "T"}, {"plans", onePlan()}, {"special", window("22:00", "04:00", {1, -1})}},
       "مقدار special.windows[0].days باید بین 0 و 6 باشد"},
      {"day that narrows to Sunday",
       {{"name", "T"}, {"plans", onePlan()}, {"special", window("22:00", "04:00", {4294967296})}},
       "مقدار special.windows[0].days باید بین 0 و 6 باشد"},
      {"eight days", {{"name", "T"}, {"plans", onePlan()}, {"special", window("22:00", "04:00", {0, 1, 2, 3, 4, 5, 6, 0})}},
       "تعداد special.windows[0].days نباید بیش از 7 باشد"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.post("/api/tariffs", c.body);
    EXPECT_EQ(r.status, 400);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // it gives 0 on a match and npos otherwise. Text after the expected message is allowed.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // The same checks guard PUT, and a refused PUT leaves the stored record.
  int64_t id = newTariff(s, "Kept");
  // The bodies are sent unchanged to an existing tariff. Just the status is compared here, as the
  // messages were checked by the POST loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("PUT ") + c.what);
    auto r = s.put("/api/tariffs/" + std::to_string(id), c.body);
    EXPECT_EQ(r.status, 400);
  }
  auto list = s.get("/api/tariffs").json["items"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Kept");
  // The single row is the creation of the kept tariff; none of the refused POST and PUT requests
  // may log anything.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM logs"), 1);

  // The limits themselves are accepted.
  Json days = {6, 5, 4, 3, 2, 1, 0};
  Json windows16 = Json::array();
  // Each window runs past midnight and names all seven days, so the window count and the day count
  // both stand at their upper limit in one request.
  for (int i = 0; i < 16; ++i) windows16.push_back({{"from", "22:00"}, {"to", "04:00"}, {"days", days}});
  Json top = plans(20);
  // Index 19 is the last of the 20 plans, so the largest price is tested at the far end of the
  // list.
  top[19] = {{"price", 1000000000000}, {"special_price", 1000000000000}};
  auto ok = s.post("/api/tariffs", {{"name", "Top"}, {"plans", top}, {"special", {{"windows", windows16}}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json["tariff"]["plans"][19]["price"], 1000000000000);
  // The days were sent from 6 down to 0 and must come back in that order, which shows that the
  // server does not sort them.
  EXPECT_EQ(ok.json["tariff"]["special"]["windows"][15]["days"], days);
}

TEST(CatalogTariffs, PlanIdsAndLabelsAreCompleted) {
  TestServer s;
  clearCatalog(s);
  // Ids are settled from left to right. A blank or repeated id becomes "p" plus its position
  // counted from 1, and "x" is appended while that is taken. In p3, p3x, p3 the third repeats the
  // first, p3 and p3x are both in use, and it ends as p3xx. In the row with a blank and then p1,
  // the blank takes p1 first, so the p1 that was sent becomes p2.
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {{"", "", ""}, {"p1", "p2", "p3"}},
      {{"a", "a"}, {"a", "p2"}},
      {{"p2", "p2"}, {"p2", "p2x"}},
      {{"", "p1"}, {"p1", "p2"}},
      {{"p3", "p3x", "p3"}, {"p3", "p3x", "p3xx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    Json plans = Json::array();
    for (const auto& id : c.in) plans.push_back({{"id", id}, {"price", 1}});
    auto r = s.post("/api/tariffs", {{"name", "T"}, {"plans", plans}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> got;
    for (const auto& p : r.json["tariff"]["plans"]) got.push_back(p["id"]);
    EXPECT_EQ(got, c.want);
  }

  // Names and labels cut by characters; an empty label names the position.
  const std::string longName = repeat("ب", 70);
  // The name has leading spaces and 70 letters of two bytes each in UTF-8. Getting exactly 60
  // letters back shows that trimming comes before cutting and that the cut counts characters, as
  // 60 bytes would hold just 30 letters.
  auto r = s.post("/api/tariffs",
                  {{"name", "  " + longName},
                   {"color", " #fff "},
                   {"plans", Json::array({{{"label", "  "}}, {{"label", repeat("ل", 45)}, {"special_price", 7}}})},
                   {"special",
                    {{"enabled", true},
                     {"label", "night"},
                     {"windows", Json::array({{{"from", "22:00"}, {"to", "04:00"}, {"days", {6, 0}}}})}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The expected record also fixes what is not changed: the colour keeps its spaces and the days
  // keep the order 6, 0. Prices that were left out become 0.
  Json want = {{"id", r.json["tariff"]["id"]},
               {"name", repeat("ب", 60)},
               {"color", " #fff "},
               {"plans", Json::array({{{"id", "p1"}, {"label", "حالت 1"}, {"price", 0}, {"special_price", 0}},
                                      {{"id", "p2"}, {"label", repeat("ل", 40)}, {"price", 0}, {"special_price", 7}}})},
               {"special",
                {{"enabled", true},
                 {"label", "night"},
                 {"windows", Json::array({{{"from", "22:00"}, {"to", "04:00"}, {"days", {6, 0}}}})}}}};
  EXPECT_EQ(r.json["tariff"], want);
  // What was answered is what is stored.
  auto list = s.get("/api/tariffs").json["items"];
  // Comparing the dumped text is stricter than comparing values, since the JSON library treats 1
  // and 1.0 as equal. The last item is taken because the tariffs from the loop above are still in
  // the list.
  EXPECT_EQ(list.back().dump(), want.dump());
}

TEST(CatalogTariffs, PutReplacesDeleteRefusedWhileInUse) {
  TestServer s;
  clearCatalog(s);
  auto created = s.post("/api/tariffs", {{"name", "A"},
                                         {"color", "red"},
                                         {"plans", onePlan()},
                                         {"special", {{"enabled", true}, {"label", "x"}}}});
  int64_t id = created.json["tariff"]["id"];
  // The same path is used through the whole life of the tariff: replaced, refused deletion,
  // deleted, then not found.
  const std::string path = "/api/tariffs/" + std::to_string(id);

  // The path id wins; members left out are stored empty.
  auto put = s.put(path, {{"id", 999}, {"name", "B"}, {"plans", Json::array({{{"id", "k"}, {"price", 5}}})}});
  ASSERT_EQ(put.status, 200) << put.body;
  auto stored = s.get("/api/tariffs").json["items"][0];
  EXPECT_EQ(stored["id"], id);
  EXPECT_EQ(stored["color"], "");
  // The tariff was created with the special price enabled and labelled x. A PUT without that
  // member resets it to the disabled, empty form, so a client has to send the full record each
  // time.
  EXPECT_EQ(stored["special"], Json({{"enabled", false}, {"label", ""}, {"windows", Json::array()}}));
  EXPECT_EQ(stored["plans"][0]["id"], "k");

  // One station on the tariff is enough to block its deletion, and the refusal reports how many
  // there are. Once the station is deleted it no longer counts, and the same request succeeds.
  int64_t st = newStation(s, id);
  auto refused = s.del(path);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "این تعرفه به 1 ایستگاه اختصاص دارد؛ ابتدا تعرفه آنها را تغییر دهید");
  ASSERT_EQ(s.del("/api/stations/" + std::to_string(st)).status, 200);
  EXPECT_EQ(s.del(path).status, 200);
  EXPECT_EQ(s.del("/api/tariffs/987654").status, 404);  // logs nothing
  // Deleting a second time answers 404 rather than 200, so the operation does not repeat silently
  // and leaves no second log row.
  EXPECT_EQ(s.del(path).status, 404);

  EXPECT_EQ(s.get("/api/tariffs").json["items"], Json::array());
  auto gone = s.put(path, {{"name", "C"}, {"plans", onePlan()}});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error(), "تعرفه یافت نشد");

  const std::string sid = std::to_string(st), tid = std::to_string(id);
  // The refused deletion, the 404 answers and the PUT on the deleted tariff have no row here. An
  // edit is logged under the new name, B, while deletions are logged by id.
  std::vector<std::pair<std::string, std::string>> want = {
      {"tariff", "ایجاد تعرفه A"},        {"tariff", "ویرایش تعرفه B"},
      {"station", "ایجاد ایستگاه S"},     {"station", "حذف ایستگاه #" + sid},
      {"tariff", "حذف تعرفه #" + tid},
  };
  EXPECT_EQ(logRows(s), want);
}

TEST(CatalogTariffs, StoredJsonIsReadLeniently) {
  TestServer s;
  clearCatalog(s);
  int64_t id = newTariff(s);
  // The third row goes through the fallbacks: the text price becomes 0, the text in enabled
  // becomes false, null days become an empty list and the numeric end time becomes an empty
  // string. In days, the entry that is not a number turns into 0 instead of being dropped, so
  // [1,"x"] reads as [1,0].
  struct Case {
    const char* plans;
    const char* special;
    Json wantPlans;
    Json wantSpecial;
  } cases[] = {
      {"not json", "{broken", Json::array(), {{"enabled", false}, {"label", ""}, {"windows", Json::array()}}},
      {"{}", "[]", Json::array(), {{"enabled", false}, {"label", ""}, {"windows", Json::array()}}},
      {R"([{"id":"p1","price":"x","label":"a"}])",
       R"({"enabled":"yes","label":"L","windows":[{"from":"22:00","days":null},{"to":5,"days":[1,"x"]}]})",
       Json::array({{{"id", "p1"}, {"label", "a"}, {"price", 0}, {"special_price", 0}}}),
       {{"enabled", false},
        {"label", "L"},
        {"windows", Json::array({{{"from", "22:00"}, {"to", ""}, {"days", Json::array()}},
                                 {{"from", ""}, {"to", ""}, {"days", {1, 0}}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plans);
    // The bad text is written directly to the columns because the routes refuse such bodies.
    // Reading has to cope with it anyway, or one damaged row would break the whole list.
    s.app().db->exec("UPDATE tariffs SET plans=?, special=? WHERE id=?", {c.plans, c.special, id});
    auto t = s.get("/api/tariffs").json["items"][0];
    EXPECT_EQ(t["plans"], c.wantPlans);
    EXPECT_EQ(t["special"], c.wantSpecial);
  }
}

// ---- stations ----

TEST(CatalogStations, CreateValidatesAndCompletes) {
  TestServer s;
  clearCatalog(s);
  int64_t tariff = newTariff(s);
  // Creating and then deleting a tariff gives an id that did exist, so the case below tests for a
  // live tariff and not merely for a known number.
  int64_t deleted = newTariff(s, "old");
  s.del("/api/tariffs/" + std::to_string(deleted));
  const char* kNoTariff = "یک تعرفه معتبر برای ایستگاه انتخاب کنید";
  // Refused rows carry null in want, which is never read because the loop moves on after checking
  // the error. Kinds are matched with their case: PS5 is not ps5 and falls back to other instead
  // of being refused. The name of one space and 55 letters is trimmed and then cut to 50.
  struct Case {
    const char* what;
    Json body;
    int status;
    std::string error;
    Json want;  // expected members of the stored station
  } cases[] = {
      {"no name", {{"tariff_id", tariff}}, 400, "نام ایستگاه را وارد کنید", nullptr},
      {"no tariff", {{"name", "A"}}, 400, kNoTariff, nullptr},
      {"deleted tariff", {{"name", "A"}, {"tariff_id", deleted}}, 400, kNoTariff, nullptr},
      {"active as text", {{"name", "A"}, {"tariff_id", tariff}, {"active", "yes"}}, 400, kBadBody, nullptr},
      {"upper-case kind",
       {{"name", "A"}, {"kind", "PS5"}, {"tariff_id", tariff}},
       200,
       "",
       {{"kind", "other"}, {"active", true}}},
      {"known kind, cut texts",
       {{"name", " " + repeat("ن", 55)},
        {"kind", "billiard"},
        {"tariff_id", tariff},
        {"color", " c "},
        {"active", false},
        {"sort", 50},
        {"note", repeat("x", 205) + " "}},
       200,
       "",
       {{"name", repeat("ن", 50)},
        {"kind", "billiard"},
        {"color", " c "},
        {"active", false},
        {"note", repeat("x", 200)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.post("/api/stations", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Accepted rows have an empty expected error, which is a prefix of any text, so this line has
    // meaning for the refused rows alone.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    if (c.status != 200) continue;
    // Compares just the members a row lists, so generated values such as the id need not be known
    // in advance.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(r.json["station"][k], v) << k;
  }
  // Only the two accepted ones exist, in creation order at the end of the
  // floor; a sort in the body is ignored.
  auto list = s.get("/api/stations").json["items"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["sort"], 1);
  EXPECT_EQ(list[1]["sort"], 2);
  EXPECT_EQ(list[1]["tariff_id"], tariff);
}

TEST(CatalogStations, PartialPutKeepsStoredFields) {
  TestServer s;
  clearCatalog(s);
  int64_t tariff = newTariff(s);
  auto created = s.post("/api/stations", {{"name", "PS"},
                                          {"kind", "ps4"},
                                          {"tariff_id", tariff},
                                          {"color", "blue"},
                                          {"note", "n"}});
  Json before = created.json["station"];
  // Dumping an integer gives its plain digits, so it can go straight into the path.
  const std::string path = "/api/stations/" + before["id"].dump();

  // The body also asks for sort 9, but the expected record differs from the stored one in active
  // alone: a station's position cannot be changed by PUT.
  auto r = s.put(path, {{"active", false}, {"sort", 9}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json want = before;
  want["active"] = false;
  EXPECT_EQ(r.json["station"], want);
  EXPECT_EQ(s.get("/api/stations").json["items"][0], want);

  // Leaving a field out keeps its stored value, but a field that is present is checked in full. A
  // blank name or a tariff id of 0 is therefore refused and not taken as "no change".
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string error;
  } refusals[] = {
      {path, {{"name", 5}}, 400, kBadBody},
      {path, {{"name", " "}}, 400, "نام ایستگاه را وارد کنید"},
      {path, {{"tariff_id", 0}}, 400, "یک تعرفه معتبر برای ایستگاه انتخاب کنید"},
      {"/api/stations/987654", {{"active", true}}, 404, "ایستگاه یافت نشد"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.body.dump());
    auto res = s.put(c.path, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.error().rfind(c.error, 0), 0u) << res.error();
  }
  EXPECT_EQ(s.get("/api/stations").json["items"][0], want);
}

TEST(CatalogStations, DeleteRefusedWhileAGameRuns) {
  TestServer s;
  clearCatalog(s);
  int64_t st = newStation(s, newTariff(s));
  // The session is inserted directly, in the paused state, to show that a paused game holds its
  // station just as a running one would.
  s.app().db->exec("INSERT INTO sessions(station_id,status,started_at,created_at) VALUES(?,'paused',1,1)", {st});
  // The lookup gives the id of the session that occupies the station, and 0 when there is none, as
  // the check after closing shows. The largest id is the row just inserted.
  EXPECT_EQ(activeSessionOf(*s.app().db, st), count(s, "SELECT MAX(id) FROM sessions"));

  auto r = s.del("/api/stations/" + std::to_string(st));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "روی این ایستگاه بازی در جریان است");
  EXPECT_EQ(s.get("/api/stations").json["items"].size(), 1u);

  s.app().db->exec("UPDATE sessions SET status='closed'");
  EXPECT_EQ(activeSessionOf(*s.app().db, st), 0);
  EXPECT_EQ(s.del("/api/stations/" + std::to_string(st)).status, 200);
  EXPECT_EQ(s.get("/api/stations").json["items"], Json::array());
}

TEST(CatalogStations, ReorderAndListing) {
  TestServer s;
  clearCatalog(s);
  int64_t tariff = newTariff(s);
  // Stations with the ids 1…6; the first one is deleted, so live ones are
  // 2…6 with sort 2…6.
  for (int id = 1; id <= 6; ++id) {
    // Rows are inserted by hand because the create route picks the id and sort itself. Each sort
    // equals its id, and the last expression makes station 3 the inactive one.
    s.app().db->exec("INSERT INTO stations(id,name,kind,tariff_id,sort,active) VALUES(?,?,'pc',?,?,?)",
                     {id, "S" + std::to_string(id), tariff, id, id != 3});
  }
  s.del("/api/stations/1");

  // Every id must be a live station, once.
  for (Json bad : {Json{5, 2, 987654}, Json{5, 1}, Json{5, 2, 5}}) {
    // The three lists hold an unknown id, the deleted station and a repeated id. Two of them begin
    // with the valid pair 5, 2 and the other with 5.
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(s.post("/api/stations/reorder", {{"ids", bad}}).status, 400);
  }
  // Still in the original order, so a refused list is not applied in part: had the valid leading
  // ids been written, station 5 would now come first.
  EXPECT_EQ(ids(s.get("/api/stations").json["items"]), (std::vector<int64_t>{2, 3, 4, 5, 6}));
  auto r = s.post("/api/stations/reorder", {{"ids", {5, 2}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  auto list = s.get("/api/stations").json["items"];
  // 5 → sort 1, 2 → sort 2; 3, 4, 6 keep 3, 4, 6. Inactive station 3 is
  // listed; deleted station 1 is not.
  EXPECT_EQ(ids(list), (std::vector<int64_t>{5, 2, 3, 4, 6}));
  EXPECT_EQ(list[2]["active"], false);

  // A wrong type anywhere in the list changes nothing.
  EXPECT_EQ(s.post("/api/stations/reorder", {{"ids", Json::array({4, "x"})}}).status, 400);
  EXPECT_EQ(ids(s.get("/api/stations").json["items"]), (std::vector<int64_t>{5, 2, 3, 4, 6}));
  // A new station goes after the largest live sort.
  auto added = s.post("/api/stations", {{"name", "new"}, {"tariff_id", tariff}});
  // Stations 3, 4 and 6 kept their sorts, so the largest is 6 and the new station gets 7.
  EXPECT_EQ(added.json["station"]["sort"], 7);
}

TEST(CatalogLists, EmptyCatalogueAnswersEmptyArrays) {
  TestServer s;
  clearCatalog(s);
  // Compares raw bodies, because clients need an empty array here and not null or a missing
  // member. The products answer carries its categories along, so that member has to be present as
  // well.
  EXPECT_EQ(s.get("/api/tariffs").body, "{\"items\":[]}\n");
  EXPECT_EQ(s.get("/api/stations").body, "{\"items\":[]}\n");
  EXPECT_EQ(s.get("/api/categories").body, "{\"items\":[]}\n");
  EXPECT_EQ(s.get("/api/products").body, "{\"categories\":[],\"items\":[]}\n");
}

// ---- categories ----

TEST(CatalogCategories, SaveListAndDelete) {
  TestServer s;
  clearCatalog(s);
  auto bad = s.post("/api/categories", {{"name", "  "}, {"icon", "x"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "نام دسته را وارد کنید");
  EXPECT_EQ(s.post("/api/categories", {{"name", "x"}, {"sort", "1"}}).status, 400);

  // The name is one space and 45 letters, trimmed and then cut to 40; the icon is cut to eight
  // characters, not bytes. The colour keeps its spaces.
  auto a = s.post("/api/categories", {{"name", " " + repeat("د", 45)}, {"icon", "🧊🧊🧊🧊🧊🧊🧊🧊🧊"}, {"color", " c "}, {"sort", 2}});
  ASSERT_EQ(a.status, 200) << a.body;
  int64_t aid = a.json["category"]["id"];
  EXPECT_EQ(a.json["category"],
            Json({{"id", aid}, {"name", repeat("د", 40)}, {"icon", repeat("🧊", 8)}, {"color", " c "}, {"sort", 2}}));
  int64_t bid = s.post("/api/categories", {{"name", "B"}, {"sort", 1}}).json["category"]["id"];
  int64_t cid = s.post("/api/categories", {{"name", "C"}, {"sort", 2}}).json["category"]["id"];
  // B has the lowest sort and leads. The other two share sort 2, and the one created earlier comes
  // first.
  EXPECT_EQ(ids(s.get("/api/categories").json["items"]), (std::vector<int64_t>{bid, aid, cid}));

  // PUT replaces all four fields; an unknown id is not found.
  auto put = s.put("/api/categories/" + std::to_string(aid), {{"name", "A2"}});
  EXPECT_EQ(put.json["category"], Json({{"id", aid}, {"name", "A2"}, {"icon", ""}, {"color", ""}, {"sort", 0}}));
  auto ghost = s.put("/api/categories/987654", {{"name", "G"}});
  EXPECT_EQ(ghost.status, 404);
  EXPECT_EQ(ghost.error(), "دسته یافت نشد");
  EXPECT_EQ(s.del("/api/categories/987654").status, 404);
  // Still the three that were created, so a PUT to an unknown id does not create a category.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM categories"), 3);

  // Deleting a category leaves its products uncategorised.
  int64_t p = s.post("/api/products", {{"name", "P"}, {"category_id", bid}}).json["product"]["id"];
  ASSERT_EQ(s.del("/api/categories/" + std::to_string(bid)).status, 200);
  auto products = s.get("/api/products").json;
  // The earlier PUT without a sort put the first category back to 0, which is why it comes before
  // C, still at 2.
  EXPECT_EQ(ids(products["categories"]), (std::vector<int64_t>{aid, cid}));
  EXPECT_EQ(products["items"][0]["id"], p);
  // A product without a category has 0 here; the product itself stays in the list when its
  // category goes.
  EXPECT_EQ(products["items"][0]["category_id"], 0);
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM logs WHERE action='category'"), 5);  // 3 created, 1 edited, 1 deleted
}

// ---- products ----

TEST(CatalogProducts, CreateValidatesAndCompletes) {
  TestServer s;
  clearCatalog(s);
  // The row with defaults expects code 100, which holds because the refused rows before it stored
  // nothing and the catalogue is still empty. An unknown kind becomes goods, and a service has its
  // tracking turned off even when the body asks for it.
  struct Case {
    const char* what;
    Json body;
    int status;
    std::string error;
    Json want;  // expected members of the answer
  } cases[] = {
      {"no name", {{"price", 5}}, 400, "نام کالا را وارد کنید", nullptr},
      {"negative price", {{"name", "A"}, {"price", -1}}, 400, "قیمت نمیتواند منفی باشد", nullptr},
      {"negative cost", {{"name", "A"}, {"cost", -1}}, 400, "قیمت نمیتواند منفی باشد", nullptr},
      {"price as text", {{"name", "A"}, {"price", "10"}}, 400, kBadBody, nullptr},
      {"fractional stock", {{"name", "A"}, {"stock", 1.5}}, 400, kBadBody, nullptr},
      {"price over the limit", {{"name", "A"}, {"price", 1000000000001}}, 400,
       "مقدار price باید بین 0 و 1000000000000 باشد", nullptr},
      {"cost near the 64-bit limit", {{"name", "A"}, {"cost", 5000000000000000000}}, 400,
       "مقدار cost باید بین 0 و 1000000000000 باشد", nullptr},
      {"negative stock", {{"name", "A"}, {"stock", -1}}, 400, "مقدار stock باید بین 0 و 1000000 باشد", nullptr},
      {"stock over the limit", {{"name", "A"}, {"stock", 1000001}}, 400, "مقدار stock باید بین 0 و 1000000 باشد",
       nullptr},
      {"defaults",
       {{"name", "A"}},
       200,
       "",
       {{"code", "100"}, {"kind", "goods"}, {"track_stock", true}, {"active", true}, {"stock", 0}, {"sold", 0}}},
      {"cut texts, unknown kind",
       {{"name", repeat("ک", 65)}, {"code", " " + repeat("C", 25)}, {"icon", repeat("🍕", 10)}, {"kind", "drink"}},
       200,
       "",
       {{"name", repeat("ک", 60)}, {"code", repeat("C", 20)}, {"icon", repeat("🍕", 8)}, {"kind", "goods"}}},
      {"service never tracks",
       {{"name", "S"}, {"kind", "service"}, {"track_stock", true}, {"stock", 4}, {"active", false}},
       200,
       "",
       {{"kind", "service"}, {"track_stock", false}, {"stock", 4}, {"active", false}}},
      {"the limits themselves", {{"name", "A"}, {"price", 1000000000000}, {"cost", 1000000000000}, {"stock", 1000000}},
       200, "", {{"price", 1000000000000}, {"cost", 1000000000000}, {"stock", 1000000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.post("/api/products", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    if (c.status != 200) continue;
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(r.json["product"][k], v) << k;
  }
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM products"), 4);
  // An untracked service keeps its stock figure but gets no movement.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM stock_moves"), 1);
}

TEST(CatalogProducts, AutomaticCodes) {
  // The next code is one more than the largest code made purely of digits, and at least 100. With
  // A12, 150 and A900 that is 151; deleted products still count, so 300 leads to 301. A code too
  // large for 64 bits gives the largest signed 64-bit value, with no wrap to a negative number.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> existing;  // code, deleted
    const char* want;
  } cases[] = {
      {"empty catalogue", {}, "100"},
      {"after 100", {{"100", 0}}, "101"},
      {"after 5000", {{"5000", 0}, {"120", 0}}, "5001"},
      {"all below 100", {{"7", 0}, {"099", 0}}, "100"},
      {"letters ignored", {{"A12", 0}, {"150", 0}, {"A900", 0}}, "151"},
      {"deleted count", {{"300", 1}, {"120", 0}}, "301"},
      {"beyond 64 bits", {{"99999999999999999999", 0}}, "9223372036854775807"},
  };
  TestServer s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearCatalog(s);
    for (const auto& [code, deleted] : c.existing) {
      // Direct inserts let a case set the deleted flag and the exact code.
      s.app().db->exec("INSERT INTO products(code,name,deleted) VALUES(?,'x',?)", {code, deleted});
    }
    // A code of spaces counts as missing, so the automatic one is used.
    auto r = s.post("/api/products", {{"name", "new"}, {"code", "  "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["product"]["code"], c.want);
  }
  // A given code is kept, and codes need not be unique.
  auto given = s.post("/api/products", {{"name", "g"}, {"code", "151"}});
  EXPECT_EQ(given.json["product"]["code"], "151");
}

TEST(CatalogProducts, InitialStockMovement) {
  TestServer s;
  clearCatalog(s);
  // An opening movement needs both a tracked product and a stock above zero; either one missing
  // means no row, although the stock figure itself is stored in each case.
  struct Case {
    Json body;
    int moves;
  } cases[] = {
      {{{"name", "tracked"}, {"stock", 10}, {"cost", 700}}, 1},
      {{{"name", "largest"}, {"stock", 1000000}}, 1},
      {{{"name", "untracked"}, {"stock", 10}, {"track_stock", false}}, 0},
      {{{"name", "empty"}, {"stock", 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = s.post("/api/products", c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    int64_t id = r.json["product"]["id"];
    EXPECT_EQ(r.json["product"]["stock"], c.body["stock"]);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM stock_moves WHERE product_id=" + std::to_string(id)), c.moves);
  }
  auto move = s.app().db->queryRow(
      "SELECT qty,unit_cost,reason,ref_id,note,created_at,user FROM stock_moves ORDER BY id LIMIT 1", {},
      [](Row& r) {
        return Json::array({r.i64(0), r.i64(1), r.str(2), r.i64(3), r.str(4), r.i64(5), r.str(6)});
      });
  // The oldest movement belongs to the first case. It takes its unit cost from the product, refers
  // to no bill line, and is stamped with the test server's start time.
  EXPECT_EQ(move, Json::array({10, 700, "adjust", 0, "موجودی اولیه", TestServer::kStartMs, ""}));
  EXPECT_EQ(logRows(s).front(), std::make_pair(std::string("product"), std::string("ایجاد کالا tracked")));
}

TEST(CatalogProducts, PartialPutKeepsStockAndFields) {
  TestServer s;
  clearCatalog(s);
  auto created = s.post("/api/products", {{"name", "Cola"},
                                          {"code", "C1"},
                                          {"kind", "goods"},
                                          {"price", 100},
                                          {"cost", 60},
                                          {"stock", 12},
                                          {"icon", "🥤"},
                                          {"sort", 3}});
  Json before = created.json["product"];
  const std::string path = "/api/products/" + before["id"].dump();

  // The edits build on each other, and each row lists the full difference from the product as
  // created, so the price of 150 appears in all three. The stock of 99 is ignored, an empty code
  // is stored as empty and not generated again, and changing the kind to service also turns
  // tracking off.
  struct Case {
    Json body;
    Json changes;  // members expected to differ from before
  } cases[] = {
      {{{"price", 150}}, {{"price", 150}}},
      {{{"stock", 99}, {"code", ""}}, {{"price", 150}, {"code", ""}}},
      {{{"kind", "service"}}, {{"price", 150}, {"code", ""}, {"kind", "service"}, {"track_stock", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = s.put(path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    Json want = before;
    for (const auto& [k, v] : c.changes.items()) want[k] = v;
    EXPECT_EQ(r.json["product"], want);
  }
  // The one movement is the opening stock of 12; no edit may add another.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM stock_moves"), 1);

  struct Refusal {
    std::string path;
    Json body;
    int status;
    std::string error;
  } refusals[] = {
      {path, {{"name", ""}}, 400, "نام کالا را وارد کنید"},
      {path, {{"cost", -3}}, 400, "قیمت نمیتواند منفی باشد"},
      {path, {{"active", 1}}, 400, kBadBody},
      {path, {{"price", 1000000000001}}, 400, "مقدار price باید بین 0 و 1000000000000 باشد"},
      {path, {{"cost", 5000000000000000000}}, 400, "مقدار cost باید بین 0 و 1000000000000 باشد"},
      {"/api/products/987654", {{"price", 1}}, 404, "کالا یافت نشد"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.body.dump());
    auto r = s.put(c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // Reads the columns directly to show that the refused prices and costs were not stored: 150
  // comes from the first edit and 60 from creation.
  EXPECT_EQ(count(s, "SELECT price FROM products WHERE id=" + before["id"].dump()), 150);
  EXPECT_EQ(count(s, "SELECT cost FROM products WHERE id=" + before["id"].dump()), 60);
  // Only a new product's stock is checked: sales may take a stored one below 0.
  s.app().db->exec("UPDATE products SET stock=-3 WHERE id=?", {before["id"].get<int64_t>()});
  // A stock of -7 would be refused for a new product, but here it is neither checked nor stored,
  // and the answer still shows -3.
  auto edited = s.put(path, {{"sort", 4}, {"stock", -7}});
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(edited.json["product"]["stock"], -3);

  ASSERT_EQ(s.del(path).status, 200);
  EXPECT_EQ(s.put(path, {{"price", 1}}).status, 404);
  EXPECT_EQ(s.get("/api/products").json["items"], Json::array());
  // The product has gone from the list and from PUT, yet its row is still in the table and has
  // been made inactive.
  EXPECT_EQ(count(s, "SELECT active FROM products WHERE id=" + before["id"].dump()), 0);
  auto logs = logRows(s);
  // One creation, three edits in the loop, the later sort edit and the deletion make six; refused
  // and unknown requests add none.
  ASSERT_EQ(logs.size(), 6u);
  EXPECT_EQ(logs[1].second, "ویرایش کالا Cola");
  EXPECT_EQ(logs[5].second, "حذف کالا #" + before["id"].dump());
}

TEST(CatalogProducts, SoldCountsSettledBillsOnlyAndListOrder) {
  TestServer s;
  clearCatalog(s);
  auto add = [&](const char* name, int sort) {
    return s.post("/api/products", {{"name", name}, {"sort", sort}}).json["product"]["id"].get<int64_t>();
  };
  // The deleted product gets sort 0, the lowest, so it would head the list if deletion did not
  // hide it.
  int64_t b = add("B", 2), a = add("A", 1), c = add("C", 2), gone = add("gone", 0);
  s.del("/api/products/" + std::to_string(gone));

  auto& db = *s.app().db;
  int64_t paid = db.exec("INSERT INTO bills(type,status,created_at) VALUES('sale','paid',1)").lastInsertId;
  int64_t open = db.exec("INSERT INTO bills(type,status,created_at) VALUES('session','unpaid',1)").lastInsertId;
  int64_t voided = db.exec("INSERT INTO bills(type,status,created_at) VALUES('sale','void',1)").lastInsertId;
  const char* kItem =
      "INSERT INTO items(session_id,bill_id,product_id,name,qty,unit_price,created_at) VALUES(?,?,?,'x',?,1,1)";
  db.exec(kItem, {0, paid, b, 2});
  db.exec(kItem, {0, open, b, 3});
  db.exec(kItem, {0, voided, b, 50});
  db.exec(kItem, {7, 0, b, 40});  // still on a running session
  db.exec(kItem, {0, paid, a, 1});
  // The figure is kept by the bill operations in their own transaction; set
  // it here as they would have: settled lines only, void bills left out.
  db.exec("UPDATE products SET sold=? WHERE id=?", {5, b});
  db.exec("UPDATE products SET sold=? WHERE id=?", {1, a});

  auto items = s.get("/api/products").json["items"];
  // A comes first by sort; B and C share sort 2 and keep the order in which they were created.
  EXPECT_EQ(ids(items), (std::vector<int64_t>{a, b, c}));
  EXPECT_EQ(items[0]["sold"], 1);
  EXPECT_EQ(items[1]["sold"], 5);
  EXPECT_EQ(items[2]["sold"], 0);
  EXPECT_EQ(getProduct(db, b).Sold, 5);
  // The deleted product's row remains in the table, but the lookup treats it as missing and
  // throws.
  EXPECT_THROW(getProduct(db, gone), NoRow);
}

// ---- stock return ----

// A line gets back what its own sales took and earlier returns have not
// given back, whatever the product's tracking flag says by now.
TEST(CatalogStock, ReturnItemStock) {
  TestServer s;
  auto& db = *s.app().db;
  // The expected change is the smaller of the requested quantity and what the line still has out,
  // sold minus returned. With 5 sold and 4 returned, a request for 3 gives back 1; with 2 sold, a
  // request for 3 gives back 2. Lines whose sale took no stock get nothing, whatever the flag says
  // now.
  struct Case {
    const char* what;
    const char* productKind;
    bool tracked;  // the product's flag at the return
    bool productDeleted;
    bool itemHasProduct;
    int64_t sold;      // the line's "sale" movements took this much
    int64_t returned;  // earlier "return" movements gave this much back
    int64_t qty;
    int64_t wantDelta;
  } cases[] = {
      {"tracked goods", "goods", true, false, true, 5, 0, 3, 3},
      {"deleted tracked goods", "goods", true, true, true, 5, 0, 2, 2},
      {"sold tracked, untracked since", "goods", false, false, true, 5, 0, 3, 3},
      {"sold untracked, tracked since", "goods", true, false, true, 0, 0, 3, 0},
      {"service line", "service", false, false, true, 0, 0, 3, 0},
      {"line without product", "goods", true, false, false, 0, 0, 3, 0},
      {"zero quantity", "goods", true, false, true, 5, 0, 0, 0},
      {"more than was taken", "goods", true, false, true, 2, 0, 3, 2},
      {"partly given back before", "goods", true, false, true, 5, 4, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearCatalog(s);
    int64_t product = db.exec("INSERT INTO products(code,name,kind,stock,track_stock,deleted) VALUES('1','p',?,10,?,?)",
                              {c.productKind, c.tracked, c.productDeleted})
                          .lastInsertId;
    int64_t item = db.exec("INSERT INTO items(session_id,product_id,name,kind,qty,unit_price,unit_cost,created_at) "
                           "VALUES(1,?,'p',?,5,100,40,1)",
                           {c.itemHasProduct ? product : 0, c.productKind})
                       .lastInsertId;
    const char* kMove = "INSERT INTO stock_moves(product_id,qty,reason,ref_id,created_at) VALUES(?,?,?,?,1)";
    // Sales are stored as negative quantities and returns as positive ones, and ref_id ties both
    // to the line.
    if (c.sold) db.exec(kMove, {product, -c.sold, "sale", item});
    if (c.returned) db.exec(kMove, {product, c.returned, "return", item});
    // Another line's sale of the same product is not this line's.
    db.exec(kMove, {product, -7, "sale", item + 1000});
    const int64_t movesBefore = count(s, "SELECT COUNT(*) FROM stock_moves");
    // The return runs inside a transaction, so the changed stock figure and its movement are
    // stored together or not at all.
    tx(db, [&](Q& q) { returnItemStock(q, TestServer::kStartMs, item, c.qty, "return", "op"); });
    EXPECT_EQ(count(s, "SELECT stock FROM products"), 10 + c.wantDelta);
    auto moves = db.queryList(kStockMoves.select("ORDER BY id"), {}, kStockMoves.scanner());
    // When nothing is given back, no movement of quantity zero is written either.
    ASSERT_EQ(static_cast<int64_t>(moves.size()), movesBefore + (c.wantDelta ? 1 : 0));
    if (c.wantDelta) {
      // The JSON form leaves out the product id, so that is checked on the record itself. The unit
      // cost of 40 comes from the bill line, as the product was inserted without a cost.
      EXPECT_EQ(moves.back().ProductID, product);
      EXPECT_EQ(toJson(moves.back()), Json({{"id", moves.back().ID},
                                            {"qty", c.wantDelta},
                                            {"unit_cost", 40},
                                            {"reason", "return"},
                                            {"ref_id", item},
                                            {"note", ""},
                                            {"created_at", TestServer::kStartMs},
                                            {"user", "op"}}));
    }
  }
  // A line that is gone returns nothing.
  clearCatalog(s);
  // An unknown line id is not an error: the call returns normally inside the transaction and
  // writes no movement.
  tx(db, [&](Q& q) { returnItemStock(q, TestServer::kStartMs, 987654, 3, "void", ""); });
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM stock_moves"), 0);
}

}  // namespace
