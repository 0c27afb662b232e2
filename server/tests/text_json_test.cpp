// Pure helpers: phone normalisation, day keys, text cutting, query integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "catalog.h"
#include "http.h"
#include "json.h"
#include "pricing.h"
#include "sessions.h"
#include "text.h"

TEST(Util, NormPhone) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"۰۹۱۲ ۳۴۵-۶۷۸۹", "09123456789"},
      {"+98 912 345 6789", "09123456789"},
      {"0098912345678", "0912345678"},
      {"9123456789", "09123456789"},
      {"98 912 345 6789", "09123456789"},
      {"98912345678", "98912345678"},     // eleven digits: not 98 and a mobile number
      {"981234567890", "981234567890"},  // 98 and ten digits that are not a mobile number
      {"٠٩١٢٣٤٥٦٧٨٩", "09123456789"},
      {"(0912) 345 67 89", "09123456789"},
      {"abc", ""},
      {"", ""},
      {"12+34", "12+34"},
      {"912345678", "912345678"},  // nine digits: not a bare mobile number
      {"\xff\xfe" "0912", "0912"},  // invalid bytes are dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normPhone(c.in), c.want);
  }
}

TEST(Util, DayKeyFollowsLocalMidnight) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tehran", 1);
  tzset();
  auto local = [](int y, int mo, int d, int h, int mi, int s) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm)) * 1000;
  };
  struct Case {
    int64_t ms;
    int64_t want;
  } cases[] = {
      {local(2025, 3, 21, 0, 0, 0), 20250321},
      {local(2025, 3, 31, 23, 59, 59) + 999, 20250331},
      {local(2025, 4, 1, 0, 0, 0), 20250401},
      {local(2024, 12, 31, 23, 59, 59), 20241231},
      {local(2025, 1, 1, 0, 0, 0), 20250101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(dayKey(c.ms), c.want);
  }
  // The same instant is another day in another zone: no UTC assumption.
  int64_t lateEvening = local(2025, 3, 21, 23, 30, 0);  // 20:00 UTC
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(dayKey(lateEvening), 20250321);
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(dayKey(lateEvening), 20250322);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(Util, TrimCutCountsCharactersNotBytes) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"  سلام دنیا  ", 4, "سلام"},
      {"abc", 10, "abc"},
      {"\t\n abc \u00a0", 2, "ab"},
      {"🎮🎮🎮", 2, "🎮🎮"},
      {"   ", 5, ""},
      {"ab  cd", 3, "ab "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimCut(c.in, c.n), c.want);
  }
  EXPECT_EQ(utf8Length("سلام"), 4u);
}

TEST(Util, QIntAndPathID) {
  struct Case {
    const char* value;  // nullptr: parameter absent
    int64_t want;
  } cases[] = {
      {nullptr, 200}, {"", 200},      {"12", 12},   {"-5", -5},     {"12.9", 12},
      {"-3.7", -3},   {"x", 200},     {"1e3", 1000}, {"0", 0},      {"9223372036854775807", INT64_MAX},
      {" 5", 200},    {"nan", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Req r;
    if (c.value) r.query.emplace("limit", c.value);
    EXPECT_EQ(qInt(r, "limit", 200), c.want);
  }
  Req r;
  r.params["id"] = "42";
  EXPECT_EQ(pathID(r, "id"), 42);
  for (const char* bad : {"abc", "0", "-3", "4x", "", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    r.params["id"] = bad;
    EXPECT_THROW(pathID(r, "id"), apiErr);
  }
  EXPECT_THROW(pathID(r, "missing"), apiErr);
}

TEST(Util, JsonReaderStrictAndLenient) {
  Json body = Json::parse(R"({"name":"x","price":3.9,"ok":true,"extra":1})");
  std::string name;
  int64_t price = 7;
  bool ok = false;
  // Lenient: the wrong type leaves the field as it was; the others are read.
  JsonIn lenient(body, false);
  lenient.get("name", name);
  lenient.get("price", price);
  lenient.get("ok", ok);
  EXPECT_EQ(name, "x");
  EXPECT_EQ(price, 7);
  EXPECT_TRUE(ok);
  // Strict: the same member is a 400 with the decoder's message.
  JsonIn strict(body, true);
  try {
    strict.get("price", price);
    FAIL() << "no error";
  } catch (const apiErr& e) {
    EXPECT_EQ(e.Status, 400);
    EXPECT_NE(e.Msg.find(kBadBody), std::string::npos);
    EXPECT_NE(e.Msg.find("price"), std::string::npos);
  }
}

// The reply encoder writes exactly what the library's own encoder writes
// (UTF-8 kept, broken UTF-8 replaced), for every kind of value.
TEST(Util, DumpJsonMatchesTheLibrary) {
  std::vector<std::string> strings = {
      "", "plain", "کافه گیم ۱۲۳", "quote \" back \\ slash / <b>&", std::string("nul\0byte", 8),
      "\b\f\n\r\t\x01\x1f\x7f", "emoji 😀 and é",
      // broken: a lone continuation byte, a cut sequence, overlong, surrogate,
      // above U+10FFFF, a bad lead byte, a sequence cut by the end
      "a\x80z", "\xd8", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff ok", "\xe2\x82",
      "\xf0\x9f\x98", "mixed ✓ \xe2\x28\xa1 tail"};
  Json values = Json::array();
  for (const auto& s : strings) values.push_back(s);
  for (Json v : {Json(nullptr), Json(true), Json(false), Json(0), Json(-1), Json(INT64_MIN), Json(INT64_MAX),
                 Json(UINT64_MAX), Json(0.0), Json(10.5), Json(-1e-7), Json(1e300), Json::object(), Json::array()}) {
    values.push_back(v);
  }
  Json nested = Json::object();
  nested["z"] = values;
  nested["a"] = Json{{"k\"ey", {1, {{"x", nullptr}}}}, {"", Json::array()}};
  nested["\xff"] = "broken key";
  values.push_back(nested);
  for (const auto& v : values) {
    SCOPED_TRACE(v.dump(-1, ' ', true, Json::error_handler_t::replace));
    EXPECT_EQ(dumpJson(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  EXPECT_EQ(dumpJson(values), values.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Records written straight as text give the bytes dumpJson gives for the
// same values: commas between members and elements at every depth, empty
// containers, nulls, doubles and embedded Json values.
TEST(Util, JsonWriterWritesWhatDumpJsonWrites) {
  std::string text;
  JsonWriter w(text);
  w.beginArray();
  w.begin().end();
  w.beginArray().endArray();
  w.begin();
  w.field("id", int64_t{7}).field("n", 3).field("name", std::string("کافه \"x\"")).field("c", "lit");
  w.field("ok", true).field("rate", 12.5).positiveOrNull("ended_at", 0).positiveOrNull("planned", 30);
  w.field("customer", Json{{"id", 1}, {"tags", {1, 2}}}).field("none", Json(nullptr));
  w.key("lines").beginArray();
  for (int i = 0; i < 2; ++i) w.begin().field("i", i).key("empty").beginArray().endArray().end();
  w.endArray();
  w.key("nested").begin().key("deeper").begin().field("v", nullptr).end().end();
  w.end();
  w.value(int64_t{-5}).value("tail");
  w.endArray();

  Json want = Json::array();
  want.push_back(Json::object());
  want.push_back(Json::array());
  Json o = Json::object();
  o["id"] = 7;
  o["n"] = 3;
  o["name"] = "کافه \"x\"";
  o["c"] = "lit";
  o["ok"] = true;
  o["rate"] = 12.5;
  o["ended_at"] = nullptr;
  o["planned"] = 30;
  o["customer"] = Json{{"id", 1}, {"tags", {1, 2}}};
  o["none"] = nullptr;
  o["lines"] = Json::array({Json{{"i", 0}, {"empty", Json::array()}}, Json{{"i", 1}, {"empty", Json::array()}}});
  o["nested"] = Json{{"deeper", Json{{"v", nullptr}}}};
  want.push_back(o);
  want.push_back(-5);
  want.push_back("tail");
  EXPECT_EQ(text, dumpJson(want));
}

namespace {

// What a record's JSON used to be: its text, read back.
template <class T>
Json jsonThroughText(const T& x) {
  std::string text;
  JsonWriter w(text);
  writeJson(w, x);
  return Json::parse(text);
}

template <class T>
void expectTreeIsText(const T& x) {
  std::string text;
  JsonWriter w(text);
  writeJson(w, x);
  const Json tree = jsonOf(x);
  EXPECT_EQ(dumpJson(tree), text);
  EXPECT_EQ(tree, jsonThroughText(x));
}

}  // namespace

// A record's Json value, built without text, is the value its text reads
// back as, and dumps to the same bytes: members in order, nested records and
// lists (empty ones too), embedded Json, nulls for unset values, doubles
// (whole, fractional, NaN), escapes and broken UTF-8.
TEST(Util, JsonOfIsTheRecordsTextReadBack) {
  const std::string odd = std::string("quote \" \\ tab\t nul") + '\0' + " کافه \xff\xc0\xaf end";
  Line line{"PS5-1", odd, 3600, 1800, 1800, 120000, 90000, 105000, 1742551200000, 1742554800000};
  Quote quote;
  quote.At = 1742554800000;
  quote.PlayedSeconds = 3600;
  quote.BilledMinutes = 60;
  quote.Free = true;
  quote.GameAmount = 105000;
  quote.Discount = -1;
  quote.Total = 104999;
  quote.Lines = {line, line};
  Quote fractional = quote;
  fractional.BilledMinutes = 12.5;
  fractional.Lines.clear();
  Quote undefined = quote;
  undefined.BilledMinutes = std::nan("");

  Session session;
  session.ID = 9;
  session.StationID = 2;
  session.Status = "paused";
  session.StartedAt = 1742551200000;
  session.Note = odd;
  session.CustomerID = 4;
  session.Customer = Json{{"id", 4}, {"name", "علی"}, {"tags", {1, -2, 3.5}}, {"none", nullptr}};
  session.PlanID = "p1";
  session.Segments = {Segment{.ID = 1, .StationID = 2, .StationName = "PS5-1", .PlanLabel = odd,
                              .Price = 120000, .StartedAt = 1742551200000}};
  session.Items = {Item{.ID = 3, .ProductID = 5, .Name = odd, .Kind = "goods", .Qty = 2, .UnitPrice = 10000,
                        .Total = 20000, .CreatedAt = 1742551300000}};
  session.Quote = quote;
  Session bare;  // no customer, no segments, no items

  const Station station{7, odd, "pc", 1, "#ff0000", -3, true, ""};

  {
    SCOPED_TRACE("line");
    expectTreeIsText(line);
  }
  for (const Quote* q : {&quote, &fractional, &undefined}) {
    SCOPED_TRACE("quote " + std::to_string(q->BilledMinutes));
    expectTreeIsText(*q);
  }
  for (const Session* x : {&session, &bare}) {
    SCOPED_TRACE("session " + std::to_string(x->ID));
    expectTreeIsText(*x);
  }
  {
    SCOPED_TRACE("station");
    expectTreeIsText(station);
  }
  EXPECT_TRUE(jsonOf(undefined)["billed_minutes"].is_null());
  EXPECT_EQ(jsonOf(fractional)["billed_minutes"], 12.5);
}

