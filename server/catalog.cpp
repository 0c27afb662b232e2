// Tariffs and stations: records, shared reads, validation and endpoints.
// Categories, products and stock live in catalog_products.cpp.
#include "catalog.h"

#include <set>

#include "app.h"
#include "db.h"
#include "http.h"
#include "logs.h"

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
  Special out;
  readStoredJson(text, [&](JsonIn& in) { in.object("v", [&](JsonIn& s) { readSpecial(s, out); }); });
  return out;
}

std::string plansToText(const std::vector<Plan>& plans) { return dumpJson(toJsonList(plans)); }

std::string specialToText(const Special& s) { return dumpJson(toJson(s)); }

Tariff scanTariff(Row& r) {
  Tariff t;
  t.ID = r.i64(0);
  t.Name = r.str(1);
  t.Color = r.str(2);
  t.Plans = plansFromText(r.str(3));
  t.Special = specialFromText(r.str(4));
  return t;
}

Tariff getTariff(Q& q, int64_t id) {
  return q.queryRow("SELECT id,name,color,plans,special FROM tariffs WHERE id=? AND deleted=0", {id},
                    scanTariff);
}

std::vector<Tariff> listTariffs(Q& q) {
  return q.queryList("SELECT id,name,color,plans,special FROM tariffs WHERE deleted=0 ORDER BY id", {},
                     scanTariff);
}

void normalize(Tariff& t) {
  t.Name = trimCut(t.Name, 60);
  if (t.Name.empty()) throw badRequest("نام تعرفه را وارد کنید");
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

Json getTariffs(App& app, Req&) { return H({{"items", toJsonList(listTariffs(*app.db))}}); }

Json createTariff(App& app, Req& r) {
  Tariff t;
  readJSON(r, [&](JsonIn& in) { readTariff(in, t); });
  normalize(t);
  auto res = app.db->exec("INSERT INTO tariffs(name,color,plans,special,created_at) VALUES(?,?,?,?,?)",
                          {t.Name, t.Color, plansToText(t.Plans), specialToText(t.Special), app.nowMs()});
  t.ID = res.lastInsertId;
  logAction(app, nullptr, userName(r), "tariff", "ایجاد تعرفه " + t.Name);
  return H({{"tariff", toJson(t)}});
}

Json updateTariff(App& app, Req& r) {
  // The whole record is replaced: members missing from the body are stored
  // empty.
  Tariff t;
  readJSON(r, [&](JsonIn& in) { readTariff(in, t); });
  t.ID = pathID(r, "id");
  normalize(t);
  auto res = app.db->exec("UPDATE tariffs SET name=?, color=?, plans=?, special=? WHERE id=? AND deleted=0",
                          {t.Name, t.Color, plansToText(t.Plans), specialToText(t.Special), t.ID});
  if (res.rowsAffected == 0) throw notFound("تعرفه یافت نشد");
  logAction(app, nullptr, userName(r), "tariff", "ویرایش تعرفه " + t.Name);
  return H({{"tariff", toJson(t)}});
}

Json deleteTariff(App& app, Req& r) {
  int64_t id = pathID(r, "id");
  int64_t inUse = app.db->queryInt("SELECT COUNT(*) FROM stations WHERE tariff_id=? AND deleted=0", {id});
  if (inUse > 0) {
    throw badRequest(withInt("این تعرفه به %d ایستگاه اختصاص دارد؛ ابتدا تعرفه آنها را تغییر دهید", inUse));
  }
  app.db->exec("UPDATE tariffs SET deleted=1 WHERE id=?", {id});
  logAction(app, nullptr, userName(r), "tariff", withInt("حذف تعرفه #%d", id));
  return nullptr;
}

// ---- stations ----

Json toJson(const Station& s) {
  Json j = Json::object();
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["kind"] = s.Kind;
  j["tariff_id"] = s.TariffID;
  j["color"] = s.Color;
  j["sort"] = s.Sort;
  j["active"] = s.Active;
  j["note"] = s.Note;
  return j;
}

void readStation(JsonIn& in, Station& s) {
  in.get("name", s.Name);
  in.get("kind", s.Kind);
  in.get("tariff_id", s.TariffID);
  in.get("color", s.Color);
  in.get("active", s.Active);
  in.get("note", s.Note);
}

Station scanStation(Row& r) {
  Station s;
  s.ID = r.i64(0);
  s.Name = r.str(1);
  s.Kind = r.str(2);
  s.TariffID = r.i64(3);
  s.Color = r.str(4);
  s.Sort = r.i32(5);
  s.Active = r.b(6);
  s.Note = r.str(7);
  return s;
}

Station getStation(Q& q, int64_t id) {
  return q.queryRow("SELECT id,name,kind,tariff_id,color,sort,active,note FROM stations WHERE id=? AND deleted=0",
                    {id}, scanStation);
}

std::vector<Station> listStations(Q& q) {
  return q.queryList(
      "SELECT id,name,kind,tariff_id,color,sort,active,note FROM stations WHERE deleted=0 ORDER BY sort, id", {},
      scanStation);
}

int64_t activeSessionOf(Q& q, int64_t stationID) {
  int64_t id = 0;
  try {
    q.query("SELECT id FROM sessions WHERE station_id=? AND status IN ('active','paused') LIMIT 1", {stationID},
            [&](Row& row) { id = row.i64(0); });
  } catch (const std::exception&) {
    return 0;
  }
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
}

Json getStations(App& app, Req&) { return H({{"items", toJsonList(listStations(*app.db))}}); }

Json createStation(App& app, Req& r) {
  Station s;
  s.Active = true;
  readJSON(r, [&](JsonIn& in) { readStation(in, s); });
  normalizeStation(*app.db, s);
  s.Sort = static_cast<int>(app.db->queryInt("SELECT COALESCE(MAX(sort),0) FROM stations WHERE deleted=0") + 1);
  auto res = app.db->exec("INSERT INTO stations(name,kind,tariff_id,color,sort,active,note) VALUES(?,?,?,?,?,?,?)",
                          {s.Name, s.Kind, s.TariffID, s.Color, s.Sort, s.Active, s.Note});
  s.ID = res.lastInsertId;
  logAction(app, nullptr, userName(r), "station", "ایجاد ایستگاه " + s.Name);
  return H({{"station", toJson(s)}});
}

Json updateStation(App& app, Req& r) {
  Station s;
  try {
    s = getStation(*app.db, pathID(r, "id"));
  } catch (const NoRow&) {
    throw notFound("ایستگاه یافت نشد");
  }
  readJSON(r, [&](JsonIn& in) { readStation(in, s); });
  normalizeStation(*app.db, s);
  app.db->exec("UPDATE stations SET name=?, kind=?, tariff_id=?, color=?, active=?, note=? WHERE id=?",
               {s.Name, s.Kind, s.TariffID, s.Color, s.Active, s.Note, s.ID});
  logAction(app, nullptr, userName(r), "station", "ویرایش ایستگاه " + s.Name);
  return H({{"station", toJson(s)}});
}

Json deleteStation(App& app, Req& r) {
  int64_t id = pathID(r, "id");
  if (activeSessionOf(*app.db, id) != 0) throw badRequest("روی این ایستگاه بازی در جریان است");
  app.db->exec("UPDATE stations SET deleted=1 WHERE id=?", {id});
  logAction(app, nullptr, userName(r), "station", withInt("حذف ایستگاه #%d", id));
  return nullptr;
}

Json reorderStations(App& app, Req& r) {
  std::vector<int64_t> ids;
  readJSON(r, [&](JsonIn& in) { in.get("ids", ids); });
  tx(*app.db, [&](Q& q) {
    for (size_t i = 0; i < ids.size(); ++i) {
      q.exec("UPDATE stations SET sort=? WHERE id=?", {static_cast<int64_t>(i) + 1, ids[i]});
    }
  });
  return nullptr;
}
