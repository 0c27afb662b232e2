// Settings through the real HTTP server: the merged map, whole-section saves,
// the require_login guard, the typed record's fallbacks and body decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "auth.h"
#include "db.h"
#include "fixture.h"
#include "settings.h"

namespace {

// Compared as a whole with the server's error text, so a change of wording on the server has to be
// repeated here.
const char* kNeedAdminPin = "برای فعال کردن ورود، حداقل یک کاربر مدیر با رمز لازم است";
// Held as a std::string because loggedNames needs its size() to cut the prefix off, and the
// empty-body check compares a log row with it.
const std::string kLogPrefix = kSettingsLogPrefix;

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own server.
// The tests rely on this when they count rows in settings and logs from zero.
class SettingsApi : public ::testing::Test {
 protected:
  TestServer s;

  // Direct access to the database behind the running server, used to plant rows that a save would
  // refuse and to look at rows without the merging done by the HTTP reply.
  DB& db() { return *s.app().db; }
  // A table name cannot be bound as an SQL parameter, so it is joined into the statement; pass
  // literals only.
  int64_t count(const char* table) { return db().queryInt(std::string("SELECT COUNT(*) FROM ") + table); }
  // Raw text of the section's row, exactly as saved. Defaults do not show up here, which is how
  // the tests tell a stored key from a merged one.
  std::string stored(const std::string& section) {
    return db().queryRow("SELECT value FROM settings WHERE key=?", {section}, [](Row& r) { return r.str(0); });
  }
  // Loads again on each call, so it reflects whatever the last save or direct insert left in the
  // table.
  Settings typed() { return loadSettings(db()); }
  // The details of the newest log entry without the fixed prefix, split on ", ".
  std::set<std::string> loggedNames() {
    std::string d = db().queryRow("SELECT details FROM logs ORDER BY id DESC LIMIT 1", {},
                                  [](Row& r) { return r.str(0); });
    // With a start position of 0, rfind can match only at the very beginning, so the result 0
    // means "starts with the prefix".
    EXPECT_EQ(d.rfind(kLogPrefix, 0), 0u) << d;
    d = d.substr(kLogPrefix.size());
    std::set<std::string> out;
    // For "billing, foo, session" the commas are found at 7 and 12, so names start at 0, 9 and 14;
    // the last one has no comma after it and ends the loop. The check for an empty d keeps a log
    // entry without names from giving one empty name.
    for (size_t at = 0; at <= d.size() && !d.empty();) {
      size_t comma = d.find(", ", at);
      out.insert(d.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 2;
    }
    // A set drops order and repeats, so callers check which names were logged, not how they were
    // arranged.
    return out;
  }
};

// Checks that every object inside v lists its keys alphabetically.
void expectSortedKeys(const Json& v, const std::string& where = "") {
  if (v.is_object()) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) {
      keys.push_back(it.key());
      // The path grows with the depth, for example ".payment.methods[]", so a failure tells which
      // object is out of order.
      expectSortedKeys(it.value(), where + "." + it.key());
    }
    // Keys are compared byte by byte in iteration order; an empty object passes.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << where;
  } else if (v.is_array()) {
    for (const auto& e : v) expectSortedKeys(e, where + "[]");
  }
}

// With no rows stored, the JSON map and the typed record must both answer from built-in defaults.
// Several defaults, such as free_minutes, are checked in both halves, so changing one means
// editing both.
TEST_F(SettingsApi, FreshDatabaseAnswersTheBuiltInDefaults) {
  auto r = s.get("/api/settings");
  ASSERT_EQ(r.status, 200) << r.body;
  // Counted after the GET, which shows that reading the settings does not write the defaults into
  // the table.
  EXPECT_EQ(count("settings"), 0);
  expectSortedKeys(r.json);
  // The full list is compared, so a new section has to be added here at its alphabetical place.
  std::vector<std::string> sections;
  for (auto it = r.json.begin(); it != r.json.end(); ++it) sections.push_back(it.key());
  EXPECT_EQ(sections, (std::vector<std::string>{"backup", "billing", "buffet", "general", "payment", "print",
                                                "security", "session"}));
  EXPECT_EQ(r.json["general"]["shop_name"], "گیمنت زاروو");
  EXPECT_EQ(r.json["general"]["receipt_footer"], "ممنون از حضورتان 🎮 منتظر دیدار دوبارهتان هستیم");
  EXPECT_EQ(r.json["general"]["poll_seconds"], 4);
  EXPECT_EQ(r.json["billing"]["free_minutes"], 2);
  EXPECT_EQ(r.json["billing"]["amount_step"], 1000);
  EXPECT_EQ(r.json["print"]["paper"], "80mm");
  EXPECT_EQ(r.json["security"]["require_login"], false);

  Settings t = typed();
  EXPECT_EQ(t.Billing.FreeMinutes, 2);
  EXPECT_EQ(t.Billing.TimeMode, "up");
  EXPECT_EQ(t.Billing.AmountStep, 1000);
  EXPECT_EQ(t.Billing.CustomerDiscountOn, "game");
  EXPECT_EQ(t.Payment.Mode, "quick");
  EXPECT_EQ(t.Payment.DefaultMethod, "cash");
  EXPECT_TRUE(t.Payment.AllowCredit && t.Payment.AllowWallet && t.Payment.AllowUnpaid);
  EXPECT_FALSE(t.Payment.RequireCustomer);
  struct M {
    std::string id, name, type;
    bool enabled;
  };
  // Compared index by index, so the order of the default methods counts as well as their content.
  std::vector<M> want = {{"cash", "نقدی", "cash", true},
                         {"pos1", "کارتخوان ۱", "card", true},
                         {"pos2", "کارتخوان ۲", "card", false},
                         {"pos3", "کارتخوان ۳", "card", false},
                         {"c2c", "کارت به کارت", "transfer", true}};
  // Must be an ASSERT: the loop below indexes Methods up to want.size() and would read past the
  // end of a shorter list.
  ASSERT_EQ(t.Payment.Methods.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(t.Payment.Methods[i].ID, want[i].id);
    EXPECT_EQ(t.Payment.Methods[i].Name, want[i].name);
    EXPECT_EQ(t.Payment.Methods[i].Type, want[i].type);
    EXPECT_EQ(t.Payment.Methods[i].Enabled, want[i].enabled);
  }
  EXPECT_TRUE(t.Session.QuickStart);
  EXPECT_EQ(t.Session.AlertBeforeMinutes, 5);
  EXPECT_EQ(t.Buffet.LowStockAlert, 5);
  EXPECT_TRUE(t.Buffet.AllowNegativeStock);
  EXPECT_EQ(t.Backup.Keep, 30);
  EXPECT_TRUE(t.Backup.AutoOnStart && t.Backup.AutoOnCloseDay);
  EXPECT_FALSE(t.Security.RequireLogin);
}

TEST_F(SettingsApi, EachSavedSectionReplacesItsEarlierRowWhole) {
  auto first = s.put("/api/settings", {{"billing", {{"free_minutes", 3}, {"time_step", 5}, {"amount_mode", "down"}}},
                                       {"general", {{"shop_name", "X"}}}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["billing"]["time_step"], 5);

  // Leaves out time_step and amount_mode, which the first save set to 5 and "down". If saving
  // merged into the old row, they would survive.
  auto r = s.put("/api/settings", {{"billing", {{"free_minutes", 5}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The reply is the merged map: the left-out keys are back at their
  // defaults, the section not sent keeps its saved value.
  EXPECT_EQ(r.json["billing"]["free_minutes"], 5);
  EXPECT_EQ(r.json["billing"]["time_step"], 0);
  EXPECT_EQ(r.json["billing"]["amount_mode"], "up");
  EXPECT_EQ(r.json["general"]["shop_name"], "X");
  EXPECT_EQ(r.json["general"]["currency"], "تومان");
  expectSortedKeys(r.json);
  // The PUT reply and a later GET must agree, so a client can use the reply without asking again.
  EXPECT_EQ(s.get("/api/settings").json, r.json);
  // Only the sent key is in the row. Defaults are merged in on reading, so a left-out key follows
  // the built-in value.
  EXPECT_EQ(stored("billing"), R"({"free_minutes":5})");
  EXPECT_EQ(typed().Billing.FreeMinutes, 5);
  EXPECT_EQ(typed().Billing.AmountMode, "up");

  // Stored objects keep their keys in alphabetical order at every level.
  ASSERT_EQ(s.put("/api/settings", {{"print", {{"z", 1}, {"a", {{"y", 1}, {"b", Json::array({{{"d", 1}, {"c", 2}}})}}}}}}).status,
            200);
  // Sorting reaches objects inside arrays too: z,a becomes a,z, y,b becomes b,y, and the object in
  // the list turns from d,c into c,d.
  EXPECT_EQ(stored("print"), R"({"a":{"b":[{"c":2,"d":1}],"y":1},"z":1})");
  // One entry for each of the three saves, although the first one carried two sections.
  EXPECT_EQ(count("logs"), 3);
}

TEST_F(SettingsApi, UnknownMembersAreSkippedButNamedInTheLog) {
  int64_t admin = db().queryInt("SELECT id FROM users WHERE role='admin'");
  // Issued at the test server's own clock value, for the administrator already present in the new
  // database.
  std::string token = issueToken(db(), admin, s.clockMs);
  auto r = s.put("/api/settings", {{"billing", {{"free_minutes", 4}}}, {"foo", {{"x", 1}}}, {"session", Json::object()}},
                 {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.json.contains("foo"));
  // session was sent as an empty object and still gets a row, while the unknown foo gets none.
  EXPECT_EQ(db().queryList("SELECT key FROM settings ORDER BY key", {}, [](Row& row) { return row.str(0); }),
            (std::vector<std::string>{"billing", "session"}));
  EXPECT_EQ(loggedNames(), (std::set<std::string>{"billing", "foo", "session"}));
  // The log must name the user whose token came with the save.
  auto entry = s.get("/api/logs?limit=1", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(entry.json["items"].size(), 1u);
  EXPECT_EQ(entry.json["items"][0]["user"], "مدیر");
  EXPECT_EQ(entry.json["items"][0]["action"], "settings");

  // An empty body saves nothing and still leaves an entry.
  auto empty = s.request("PUT", "/api/settings", "");
  ASSERT_EQ(empty.status, 200) << empty.body;
  // Nothing was sent, so the merged map is the same as after the previous save.
  EXPECT_EQ(empty.json, r.json);
  EXPECT_EQ(db().queryRow("SELECT details FROM logs ORDER BY id DESC LIMIT 1", {}, [](Row& row) { return row.str(0); }),
            kLogPrefix);
}

TEST_F(SettingsApi, RequireLoginNeedsAnActiveAdministratorWithAPin) {
  const Json enable = {{"security", {{"require_login", true}}}};
  // Each refused row misses exactly one condition (PIN, role, active, not deleted) and the last
  // row meets them all, so dropping any single check on the server fails one case.
  struct Case {
    const char* name;
    const char* role;
    bool pin, active, deleted;
    bool allowed;
  } cases[] = {
      {"admin without PIN", "admin", false, true, false, false},
      {"operator with PIN", "operator", true, true, false, false},
      {"inactive admin with PIN", "admin", true, false, false, false},
      {"deleted admin with PIN", "admin", true, true, true, false},
      {"active admin with PIN", "admin", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the users so that the row inserted below is the only candidate for the administrator
    // check; one left from before could decide the result.
    db().exec("DELETE FROM users");
    db().exec("DELETE FROM settings");
    db().exec("DELETE FROM logs");
    // An empty pin_hash stands for a user without a PIN.
    db().exec("INSERT INTO users(name,role,pin_hash,active,deleted) VALUES('u',?,?,?,?)",
              {c.role, c.pin ? hashPin("1234") : "", c.active, c.deleted});
    // Another section in the same body is not saved either when refused.
    auto r = s.put("/api/settings", {{"billing", {{"free_minutes", 9}}}, {"security", {{"require_login", true}}}});
    if (c.allowed) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_TRUE(typed().Security.RequireLogin);
      // Both sections are stored, but the save as a whole leaves a single log entry.
      EXPECT_EQ(count("settings"), 2);
      EXPECT_EQ(count("logs"), 1);
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.error(), kNeedAdminPin);
      // The refusal covers the whole body: billing is valid by itself and is still not written.
      EXPECT_EQ(count("settings"), 0);
      EXPECT_EQ(count("logs"), 0);
    }
  }
}

TEST_F(SettingsApi, WrongTypesAndOutOfRangeValuesAreRefused) {
  // Type and range are separate reasons for refusal. 5.0 fails in an integer key because JSON
  // reads it as a floating-point number, while 5000000000000000000 fits in 64 bits and fails on
  // range. 1440.5 and 1000000000001 lie just past limits that the accepted save further down uses
  // exactly.
  struct Case {
    const char* name;
    Json body;
    const char* field;  // named in the message
  } cases[] = {
      // A value of a known key has the JSON type of its built-in default.
      {"require_login 1", {{"security", {{"require_login", 1}}}}, "security.require_login"},
      {"require_login as text", {{"security", {{"require_login", "true"}}}}, "security.require_login"},
      {"require_login null", {{"security", {{"require_login", nullptr}}}}, "security.require_login"},
      {"free_minutes as text", {{"billing", {{"free_minutes", "5"}}}}, "billing.free_minutes"},
      {"fraction in an integer key", {{"billing", {{"min_amount", 2.5}}}}, "billing.min_amount"},
      {"whole double in an integer key", {{"buffet", {{"low_stock_alert", 5.0}}}}, "buffet.low_stock_alert"},
      {"time_mode as a number", {{"billing", {{"time_mode", 5}}}}, "billing.time_mode"},
      {"methods not a list", {{"payment", {{"methods", "cash"}}}}, "payment.methods"},
      {"method not an object", {{"payment", {{"methods", {5}}}}}, "payment.methods[0]"},
      {"method flag as text",
       {{"payment", {{"methods", Json::array({{{"id", "cash"}, {"enabled", true}}, {{"id", "x"}, {"enabled", "yes"}}})}}}},
       "payment.methods[1].enabled"},
      {"shop name as a number", {{"general", {{"shop_name", 5}}}}, "general.shop_name"},
      {"keep as text", {{"backup", {{"keep", "7"}}}}, "backup.keep"},
      // Numbers the engine would otherwise have to clamp.
      {"free_minutes 1e60", {{"billing", {{"free_minutes", 1e60}}}}, "billing.free_minutes"},
      {"free_minutes negative", {{"billing", {{"free_minutes", -1}}}}, "billing.free_minutes"},
      {"time_step 1e308", {{"billing", {{"time_step", 1e308}}}}, "billing.time_step"},
      {"time_step over a day", {{"billing", {{"time_step", 1440.5}}}}, "billing.time_step"},
      {"min_minutes 1e60", {{"billing", {{"min_minutes", 1e60}}}}, "billing.min_minutes"},
      {"min_amount near the 64-bit limit", {{"billing", {{"min_amount", 5000000000000000000}}}}, "billing.min_amount"},
      {"amount_step over the limit", {{"billing", {{"amount_step", 1000000000001}}}}, "billing.amount_step"},
      {"amount_step negative", {{"billing", {{"amount_step", -1}}}}, "billing.amount_step"},
      {"a valid section beside a refused one",
       {{"general", {{"shop_name", "X"}}}, {"billing", {{"free_minutes", 3}, {"min_minutes", 1e60}}}},
       "billing.min_minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.put("/api/settings", c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    // The spaces around the path make it match as a whole: a message about "payment.methods[0]"
    // does not satisfy a case that expects "payment.methods".
    EXPECT_NE(r.error().find(std::string(" ") + c.field + " "), std::string::npos) << r.error();
    // Needs no cleaning between cases, because a refused save must leave both tables empty.
    EXPECT_EQ(count("settings"), 0);
    EXPECT_EQ(count("logs"), 0);
  }
  // A known key in a stored row of the wrong type still reads as in the
  // record's zero value; only saving is refused.
  db().exec(R"(INSERT INTO settings(key,value) VALUES('security','{"require_login":"true"}'))");
  EXPECT_FALSE(typed().Security.RequireLogin);
  db().exec("DELETE FROM settings");

  // Real keys take whole and fractional numbers, integer keys whole ones; the
  // limits themselves, unknown keys of known sections and unknown sections
  // pass.
  auto ok = s.put("/api/settings", {{"billing",
                                     {{"free_minutes", 2.5},
                                      {"time_step", 1440},
                                      {"min_minutes", 4320},
                                      {"min_amount", 1000000000000},
                                      {"amount_step", 0},
                                      {"note", 7}}},
                                    {"security", {{"require_login", false}}},
                                    {"payment", {{"methods", Json::array({{{"id", "cash"}, {"extra", 1}}})}}},
                                    {"foo", {{"require_login", 1}}}});
  // foo holds a require_login of the wrong type and passes, since the type rules apply to known
  // keys of known sections. The unknown "note" and the "extra" inside a method pass as well.
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The fraction must survive saving and loading; cutting it to 2 would look the same as the
  // default.
  EXPECT_EQ(typed().Billing.FreeMinutes, 2.5);
  // The upper limit itself is allowed and is too large for 32 bits, so this also catches a
  // narrower integer on the way.
  EXPECT_EQ(typed().Billing.MinAmount, 1000000000000);
}

// Three outcomes have to be kept apart: a key missing from the row takes its default, a value of
// the wrong type becomes zero, false or empty, and a few keys turn such an unusable value back
// into their default.
TEST_F(SettingsApi, TypedRecordFallsBackOnlyWhereDefined) {
  // Rows are written directly: wrong types no longer pass a save, but rows
  // stored before that, or by hand, are still read leniently.
  struct Case {
    const char* name;
    Json stored;
    std::function<void(const Settings&)> check;
  } cases[] = {
      {"empty time_mode", {{"billing", {{"time_mode", ""}}}},
       [](const Settings& t) { EXPECT_EQ(t.Billing.TimeMode, "up"); }},
      {"empty amount_mode and round_target", {{"billing", {{"amount_mode", ""}, {"round_target", ""}}}},
       [](const Settings& t) {
         EXPECT_EQ(t.Billing.AmountMode, "up");
         // Empty text counts as "not set" for these modes, unlike customer_discount_on in the next
         // case, where it is kept.
         EXPECT_EQ(t.Billing.RoundTarget, "game");
       }},
      {"empty customer_discount_on stays", {{"billing", {{"customer_discount_on", ""}}}},
       [](const Settings& t) { EXPECT_EQ(t.Billing.CustomerDiscountOn, ""); }},
      {"text free_minutes is zero", {{"billing", {{"free_minutes", "x"}}}},
       [](const Settings& t) {
         // Zero and not the default 2: the key is present, only its type is wrong.
         EXPECT_EQ(t.Billing.FreeMinutes, 0);
         EXPECT_EQ(t.Billing.AmountStep, 1000);  // the rest is still read
       }},
      {"keep 0", {{"backup", {{"keep", 0}}}}, [](const Settings& t) { EXPECT_EQ(t.Backup.Keep, 30); }},
      {"keep negative", {{"backup", {{"keep", -4}}}}, [](const Settings& t) { EXPECT_EQ(t.Backup.Keep, 30); }},
      {"keep 1", {{"backup", {{"keep", 1}}}}, [](const Settings& t) { EXPECT_EQ(t.Backup.Keep, 1); }},
      {"text keep", {{"backup", {{"keep", "7"}}}}, [](const Settings& t) { EXPECT_EQ(t.Backup.Keep, 30); }},
      {"fraction in an integer", {{"buffet", {{"low_stock_alert", 2.5}}}},
       [](const Settings& t) {
         // 2.5 is neither cut to 2 nor replaced by the default 5.
         EXPECT_EQ(t.Buffet.LowStockAlert, 0);
         EXPECT_TRUE(t.Buffet.AllowNegativeStock);
       }},
      {"methods not a list", {{"payment", {{"methods", "cash"}}}},
       [](const Settings& t) {
         // A list of the wrong type gives no methods at all; the five built-in ones do not step
         // in.
         EXPECT_TRUE(t.Payment.Methods.empty());
         EXPECT_EQ(t.Payment.Mode, "quick");
       }},
      {"require_login as text", {{"security", {{"require_login", "true"}}}},
       [](const Settings& t) { EXPECT_FALSE(t.Security.RequireLogin); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's rows, so that the sections a case does not name are at their
    // defaults.
    db().exec("DELETE FROM settings");
    for (auto sec = c.stored.begin(); sec != c.stored.end(); ++sec)
      db().exec("INSERT INTO settings(key,value) VALUES(?,?)", {sec.key(), sec.value().dump()});
    auto r = s.get("/api/settings");
    ASSERT_EQ(r.status, 200) << r.body;
    // The map shows what was stored; only the typed record falls back.
    for (auto sec = c.stored.begin(); sec != c.stored.end(); ++sec)
      for (auto k = sec->begin(); k != sec->end(); ++k) EXPECT_EQ(r.json[sec.key()][k.key()], k.value());
    c.check(typed());
  }
  // The fallbacks that a save may still produce.
  db().exec("DELETE FROM settings");
  // Both values have the right type and pass the save's checks, so the correction happens on
  // reading: "" becomes "up" and 0 becomes 30.
  ASSERT_EQ(s.put("/api/settings", {{"billing", {{"time_mode", ""}}}, {"backup", {{"keep", 0}}}}).status, 200);
  EXPECT_EQ(typed().Billing.TimeMode, "up");
  EXPECT_EQ(typed().Backup.Keep, 30);
}

TEST_F(SettingsApi, StoredRowsMergeKeyByKey) {
  db().exec("INSERT INTO settings(key,value) VALUES('billing','[1,2]'),('general','not json'),"
            "('extra','{\"k\":1}'),('session','{\"quick_start\":false,\"new_key\":\"v\"}')");
  auto r = s.get("/api/settings");
  ASSERT_EQ(r.status, 200) << r.body;
  // [1,2] is valid JSON but not an object, so the row is passed over and the section shows its
  // defaults.
  EXPECT_EQ(r.json["billing"], Json(defaultSettings()["billing"]));
  // Text that cannot be parsed is treated the same way, and the request still answers 200.
  EXPECT_EQ(r.json["general"], Json(defaultSettings()["general"]));
  // An unknown section already in the table does appear in the map, although a save would not have
  // stored it.
  EXPECT_EQ(r.json["extra"], Json({{"k", 1}}));
  EXPECT_EQ(r.json["session"]["quick_start"], false);
  EXPECT_EQ(r.json["session"]["new_key"], "v");
  // Missing from the stored row and therefore filled from the defaults, next to the stored
  // quick_start and the unknown new_key.
  EXPECT_EQ(r.json["session"]["alert_before_minutes"], 5);
  EXPECT_FALSE(typed().Session.QuickStart);

  // Saving the section replaces the unreadable row.
  ASSERT_EQ(s.put("/api/settings", {{"billing", {{"time_step", 1}}}}).status, 200);
  EXPECT_EQ(stored("billing"), R"({"time_step":1})");
}

TEST_F(SettingsApi, BodiesThatAreNotObjectsOfObjectsSaveNothing) {
  // Covers a top level that is not an object, broken JSON, and sections that are not objects, the
  // unknown foo included. In the last body the first section is valid, which shows that it is not
  // saved before the second is checked.
  const char* bodies[] = {
      "[]", "\"x\"", "5", "{", R"({"billing": 5})", R"({"billing": [1]})", R"({"foo": "x"})",
      R"({"billing": {"free_minutes": 3}, "general": true})",
  };
  for (const char* b : bodies) {
    SCOPED_TRACE(b);
    // Sent as raw text, because a body such as "{" cannot be built as a Json value.
    auto r = s.request("PUT", "/api/settings", b);
    EXPECT_EQ(r.status, 400);
    // Only the start is compared, so the server may add details after kBadBody.
    EXPECT_EQ(r.error().rfind(kBadBody, 0), 0u) << r.error();
    EXPECT_EQ(count("settings"), 0);
    EXPECT_EQ(count("logs"), 0);
  }
  // A null section is an empty one: the section goes back to its defaults.
  ASSERT_EQ(s.put("/api/settings", {{"billing", {{"free_minutes", 3}}}}).status, 200);
  auto r = s.request("PUT", "/api/settings", R"({"billing": null})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Back from the saved 3 to the default 2. Null is accepted for a whole section, while null for a
  // known key such as require_login is refused.
  EXPECT_EQ(r.json["billing"]["free_minutes"], 2);
  // The null is stored as an empty object, so the row stays and simply holds no keys.
  EXPECT_EQ(stored("billing"), "{}");
}

}  // namespace
