// Tariffs and stations: records, shared reads, validation and endpoints.
// Categories, products and stock live in catalog_products.cpp.
#include "catalog.h"

#include <mutex>
#include <set>

#include "ctx.h"
#include "db.h"
#include "replies.h"
#include "text.h"

void checkColor(const std::string& color) {
  if (utf8Length(color) > 32) throw badRequest("رنگ نامعتبر است");
}

// ---- tariffs ----

Json toJson(const Tariff& t) {
  Json j = Json::object();
  j["id"] = t.ID;
  j["name"] = t.Name;
  j["color"] = t.Color;
  j["plans"] = toJsonList(t.Plans);
  j["special"] = toJson(t.Special);
  return j;
}

void readTariff(JsonIn& in, Tariff& t) {
  in.get("name", t.Name);
  in.get("color", t.Color);
  in.list("plans", t.Plans, readPlan);
  in.object("special", [&](JsonIn& s) { readSpecial(s, t.Special); });
}

std::vector<Plan> plansFromText(std::string_view text) {
  std::vector<Plan> out;
  readStoredJson(text, [&](JsonIn& in) { in.list("v", out, readPlan); });
  return out;
}

Special specialFromText(std::string_view text) {
  // Every segment carries a copy of its tariff's rule, so the floor decodes
  // the same few texts over and over: the last ones decoded are kept (the
  // result is a plain value). A shared cache rather than one per thread:
  // per-thread objects with destructors are not reliably torn down by every
  // platform's runtime at exit.
  struct Seen {
    std::string text;
    Special special;
  };
  constexpr size_t kKeep = 8;
  static std::mutex mu;
  static std::vector<Seen> seen;
  {
    std::lock_guard lock(mu);
    for (const Seen& s : seen)
      if (s.text == text) return s.special;
  }
  Special out;
  readStoredJson(text, [&](JsonIn& in) { in.object("v", [&](JsonIn& s) { readSpecial(s, out); }); });
  std::lock_guard lock(mu);
  if (seen.size() == kKeep) seen.erase(seen.begin());
  seen.push_back({std::string(text), out});
  return out;
}

std::string plansToText(const std::vector<Plan>& plans) { return dumpJson(toJsonList(plans)); }

std::string specialToText(const Special& s) { return dumpJson(toJson(s)); }

const Table<Tariff> kTariffs(
    "tariffs",
    {
        key("id", &Tariff::ID),
        field("name", &Tariff::Name),
        field("color", &Tariff::Color),
        custom<Tariff>(
            "plans", [](Row& r, int i, Tariff& t) { t.Plans = plansFromText(r.str(i)); },
            [](const Tariff& t) { return Arg(plansToText(t.Plans)); }),
        custom<Tariff>(
            "special", [](Row& r, int i, Tariff& t) { t.Special = specialFromText(r.str(i)); },
            [](const Tariff& t) { return Arg(specialToText(t.Special)); }),
    },
    {"created_at", "deleted"});

Tariff getTariff(Q& q, int64_t id) {
  static const std::string kSql = kTariffs.select("WHERE id=? AND deleted=0");
  return q.queryRow(kSql, {id}, kTariffs.scanner());
}

std::vector<Tariff> listTariffs(Q& q) {
  static const std::string kSql = kTariffs.select("WHERE deleted=0 ORDER BY id");
  return q.queryList(kSql, {}, kTariffs.scanner());
}

void normalize(Tariff& t) {
  t.Name = trimCut(t.Name, 60);
  if (t.Name.empty()) throw badRequest("نام تعرفه را وارد کنید");
  checkColor(t.Color);
  if (t.Plans.empty()) throw badRequest("حداقل یک حالت قیمت (مثلاً ۱ دسته) لازم است");
  // Lists and numbers are bounded (limits in pricing.h) so that a stored
  // tariff stays cheap to read and price and the engine never has to clamp.
  if (t.Plans.size() > kMaxPlans) throw badRequest(listMessage("plans", kMaxPlans));
  // Sessions refer to plans by id, so ids the client sends back are kept and
  // only missing or repeated ones get the next free "p<position>".
  std::set<std::string> used;
  for (size_t i = 0; i < t.Plans.size(); ++i) {
    Plan& p = t.Plans[i];
    const int64_t n = static_cast<int64_t>(i) + 1;
    p.Label = trimCut(p.Label, 40);
    if (p.Label.empty()) p.Label = withInt("حالت %d", n);
    if (p.ID.empty() || used.count(p.ID)) {
      p.ID = "p" + std::to_string(n);
      while (used.count(p.ID)) p.ID += "x";
    }
    used.insert(p.ID);
    if (p.Price < 0 || p.SpecialPrice < 0) throw badRequest("قیمت نمیتواند منفی باشد");
    const std::string at = "plans[" + std::to_string(i) + "].";
    if (p.Price > kMaxMoney) throw badRequest(rangeMessage(at + "price", 0, kMaxMoney));
    if (p.SpecialPrice > kMaxMoney) throw badRequest(rangeMessage(at + "special_price", 0, kMaxMoney));
  }
  // Disabled rules are checked too: switching them on later must not
  // uncover a window the engine cannot read.
  if (t.Special.Windows.size() > kMaxWindows) throw badRequest(listMessage("special.windows", kMaxWindows));
  for (size_t i = 0; i < t.Special.Windows.size(); ++i) {
    const Window& w = t.Special.Windows[i];
    if (!parseHM(w.From).Ok) throw badRequest("ساعت شروع بازه ویژه نامعتبر است");
    if (!parseHM(w.To).Ok) throw badRequest("ساعت پایان بازه ویژه نامعتبر است");
    // A weekday outside 0–6 would never match: refused rather than stored
    // as a window that silently does nothing.
    const std::string days = "special.windows[" + std::to_string(i) + "].days";
    if (w.Days.size() > kMaxDays) throw badRequest(listMessage(days, kMaxDays));
    for (int64_t d : w.Days) {
      if (d < 0 || d > 6) throw badRequest(rangeMessage(days, 0, 6));
    }
  }
}

Json getTariffs(Ctx& c) { return H({{"items", toJsonList(listTariffs(c.q))}}); }

Json createTariff(Ctx& c) {
  Tariff t;
  readJSON(c.req, [&](JsonIn& in) { readTariff(in, t); });
  normalize(t);
  t.ID = kTariffs.insert(c.q, t, {{"created_at", c.now}});
  c.log("tariff", "ایجاد تعرفه " + t.Name);
  return H({{"tariff", toJson(t)}});
}

Json updateTariff(Ctx& c) {
  // The whole record is replaced: members missing from the body are stored
  // empty.
  Tariff t;
  readJSON(c.req, [&](JsonIn& in) { readTariff(in, t); });
  t.ID = pathID(c.req, "id");
  normalize(t);
  if (kTariffs.update(c.q, t, "deleted=0") == 0) throw notFound("تعرفه یافت نشد");
  c.log("tariff", "ویرایش تعرفه " + t.Name);
  return H({{"tariff", toJson(t)}});
}

Json deleteTariff(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  int64_t inUse = c.q.queryInt("SELECT COUNT(*) FROM stations WHERE tariff_id=? AND deleted=0", {id});
  if (inUse > 0) {
    throw badRequest(withInt("این تعرفه به %d ایستگاه اختصاص دارد؛ ابتدا تعرفه آنها را تغییر دهید", inUse));
  }
  if (c.q.exec("UPDATE tariffs SET deleted=1 WHERE id=? AND deleted=0", {id}).rowsAffected == 0) {
    throw notFound("تعرفه یافت نشد");
  }
  c.log("tariff", withInt("حذف تعرفه #%d", id));
  return nullptr;
}

// ---- stations ----

static const char* const kNoStation = "ایستگاه یافت نشد";

// Writes the station's members without closing its object, so the floor can
// add the running session.
static void writeStationMembers(JsonWriter& w, const Station& s) {
  w.begin();
  w.field("id", s.ID).field("name", s.Name).field("kind", s.Kind).field("tariff_id", s.TariffID);
  w.field("color", s.Color).field("sort", s.Sort).field("active", s.Active).field("note", s.Note);
}

void writeJson(JsonWriter& w, const Station& s) {
  writeStationMembers(w, s);
  w.end();
}

void writeJsonOpen(JsonWriter& w, const Station& s) { writeStationMembers(w, s); }

Json toJson(const Station& s) { return jsonOf(s); }

void readStation(JsonIn& in, Station& s) {
  in.get("name", s.Name);
  in.get("kind", s.Kind);
  in.get("tariff_id", s.TariffID);
  in.get("color", s.Color);
  in.get("active", s.Active);
  in.get("note", s.Note);
}

const Table<Station> kStations("stations",
                               {
                                   key("id", &Station::ID),
                                   field("name", &Station::Name),
                                   field("kind", &Station::Kind),
                                   field("tariff_id", &Station::TariffID),
                                   field("color", &Station::Color),
                                   field("sort", &Station::Sort, Col::kNoUpdate),  // changed only by reorder
                                   field("active", &Station::Active),
                                   field("note", &Station::Note),
                               },
                               {"deleted"});

Station getStation(Q& q, int64_t id) {
  static const std::string kSql = kStations.select("WHERE id=? AND deleted=0");
  return q.queryRow(kSql, {id}, kStations.scanner());
}

std::vector<Station> listStations(Q& q) {
  static const std::string kSql = kStations.select("WHERE deleted=0 ORDER BY sort, id");
  return q.queryList(kSql, {}, kStations.scanner());
}

int64_t activeSessionOf(Q& q, int64_t stationID) {
  int64_t id = 0;
  q.query("SELECT id FROM sessions WHERE station_id=? AND status IN ('active','paused') ORDER BY id LIMIT 1",
          {stationID}, [&](Row& row) { id = row.i64(0); });
  return id;
}

static bool isStationKind(const std::string& k) {
  static const std::set<std::string> kKinds = {"ps5", "ps4",      "ps3",    "xbox", "pc",    "vr",   "billiard",
                                               "pingpong", "foosball", "hockey", "sim",  "board", "other"};
  return kKinds.count(k) > 0;
}

void normalizeStation(Q& q, Station& s) {
  s.Name = trimCut(s.Name, 50);
  if (s.Name.empty()) throw badRequest("نام ایستگاه را وارد کنید");
  if (!isStationKind(s.Kind)) s.Kind = "other";
  // Only a missing tariff is the operator's mistake; a failing read is a
  // server error and travels on.
  try {
    getTariff(q, s.TariffID);
  } catch (const NoRow&) {
    throw badRequest("یک تعرفه معتبر برای ایستگاه انتخاب کنید");
  }
  s.Note = trimCut(s.Note, 200);
  checkColor(s.Color);
}

Json getStations(Ctx& c) { return H({{"items", toJsonList(listStations(c.q))}}); }

Json createStation(Ctx& c) {
  Station s;
  s.Active = true;
  readJSON(c.req, [&](JsonIn& in) { readStation(in, s); });
  normalizeStation(c.q, s);
  s.Sort = static_cast<int>(c.q.queryInt("SELECT COALESCE(MAX(sort),0) FROM stations WHERE deleted=0") + 1);
  s.ID = kStations.insert(c.q, s);
  c.log("station", "ایجاد ایستگاه " + s.Name);
  return H({{"station", toJson(s)}});
}

Json updateStation(Ctx& c) {
  Station s = orNotFound(kNoStation, [&] { return getStation(c.q, pathID(c.req, "id")); });
  readJSON(c.req, [&](JsonIn& in) { readStation(in, s); });
  normalizeStation(c.q, s);
  kStations.update(c.q, s);
  c.log("station", "ویرایش ایستگاه " + s.Name);
  return H({{"station", toJson(s)}});
}

Json deleteStation(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  orNotFound(kNoStation, [&] { return getStation(c.q, id); });
  if (activeSessionOf(c.q, id) != 0) throw badRequest("روی این ایستگاه بازی در جریان است");
  c.q.exec("UPDATE stations SET deleted=1 WHERE id=?", {id});
  c.log("station", withInt("حذف ایستگاه #%d", id));
  return nullptr;
}

Json reorderStations(Ctx& c) {
  std::vector<int64_t> ids;
  bool given = false;
  readJSON(c.req, [&](JsonIn& in) {
    given = in.has("ids");
    in.get("ids", ids);
  });
  if (!given) throw missingMember("ids");
  std::set<int64_t> seen;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!seen.insert(ids[i]).second) throw badRequest("ایستگاه تکراری در ترتیب");
    if (c.q.exec("UPDATE stations SET sort=? WHERE id=? AND deleted=0", {static_cast<int64_t>(i) + 1, ids[i]})
            .rowsAffected == 0) {
      throw badRequest("ایستگاه یافت نشد");
    }
  }
  c.log("station", "تغییر ترتیب ایستگاه‌ها");
  return nullptr;
}
