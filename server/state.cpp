#include "state.h"

#include <cmath>
#include <optional>
#include <unordered_map>

#include "app.h"
#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "events.h"
#include "reservations.h"
#include "sessions.h"
#include "settings.h"
#include "workday.h"

namespace {

struct Today {
  int64_t sales = 0, sessions = 0, received = 0, openBills = 0, openDue = 0;
};

Today todayFigures(Q& q, int64_t workdayID) {
  Today t;
  q.query("SELECT COALESCE(SUM(total),0), COALESCE(SUM(type='session'),0) FROM bills "
          "WHERE status<>'void' AND workday_id=?",
          {workdayID}, [&](Row& r) {
            t.sales = r.i64(0);
            t.sessions = r.i64(1);
          });
  t.received = q.queryInt(
      "SELECT COALESCE(SUM(amount),0) FROM payments WHERE void=0 AND method_id<>'wallet' "
      "AND kind IN ('bill','wallet_charge','debt_settle') AND workday_id=?",
      {workdayID});
  // Read through the partial index of open bills (bills_open).
  q.query("SELECT COUNT(*), COALESCE(SUM(total-paid-credit),0) FROM bills WHERE status='open'", {}, [&](Row& r) {
    t.openBills = r.i64(0);
    t.openDue = r.i64(1);
  });
  return t;
}

// The records the floor is written from, loaded in one snapshot (q's): a
// checkout committing meanwhile is either wholly in them (session gone, bill
// counted) or wholly absent.
struct Floor {
  std::vector<Station> list;
  std::vector<Session> sessions;
  std::unordered_map<int64_t, const Session*> onStation;
  std::unordered_map<int64_t, Reservation> booked;
  int64_t lowStock = 0;
  std::optional<Workday> wd;
  Today today;
  int64_t ratePerHour = 0;
};

void loadFloor(Q& q, const Settings& set, int64_t now, Floor& f) {
  f.list = listStations(q);
  f.sessions = loadRunningSessions(q, now, set.Billing, f.list);
  std::vector<int64_t> busy;
  for (const auto& s : f.sessions) {
    f.onStation.emplace(s.StationID, &s);
    busy.push_back(s.StationID);
  }
  // The rate of the sessions the floor shows: those on a listed station.
  for (const Station& st : f.list) {
    auto it = f.onStation.find(st.ID);
    if (it != f.onStation.end() && it->second->Quote.Running) f.ratePerHour += it->second->Quote.RatePerHour;
  }
  f.booked = upcomingByStation(q, now, set.Session.NoShowMinutes, f.list, busy);
  f.lowStock = q.queryInt(
      "SELECT COUNT(*) FROM products WHERE deleted=0 AND active=1 AND kind='goods' AND track_stock=1 AND stock<=?",
      {set.Buffet.LowStockAlert});
  // None open only when the file was changed behind the program's back:
  // an empty day, opened by the next write that needs one.
  f.wd = openWorkday(q);
  f.today = todayFigures(q, f.wd ? f.wd->ID : -1);  // no day: no money of its own
  if (!f.wd) f.wd = Workday{};
}

// A station's record on the floor; false, writing nothing, for a station
// the floor does not show (switched off and free).
bool writeStation(JsonWriter& w, const Floor& f, const Station& st) {
  auto it = f.onStation.find(st.ID);
  const Session* s = it == f.onStation.end() ? nullptr : it->second;
  if (!st.Active && !s) return false;
  writeJsonOpen(w, st);
  w.key("session");
  if (s) writeJson(w, *s);
  else w.value(nullptr);
  auto next = f.booked.find(st.ID);
  w.key("next_reservation");
  if (next != f.booked.end()) w.value(toJson(next->second));
  else w.value(nullptr);
  w.end();
  return true;
}

void writeAlerts(JsonWriter& w, const Floor& f) { w.key("alerts").begin().field("low_stock", f.lowStock).end(); }

void writeToday(JsonWriter& w, const Floor& f) {
  w.key("today").begin();
  w.field("active_count", static_cast<int64_t>(f.sessions.size()));
  w.field("open_bills", f.today.openBills).field("open_due", f.today.openDue);
  w.field("rate_per_minute", static_cast<int64_t>(std::round(static_cast<double>(f.ratePerHour) / 60.0)));
  w.field("received", f.today.received).field("sales", f.today.sales).field("sessions", f.today.sessions);
  w.end();
}

void writeWorkday(JsonWriter& w, const Floor& f) {
  w.key("workday").begin();
  w.field("id", f.wd->ID).field("opened_at", f.wd->OpenedAt).field("opening_cash", f.wd->OpeningCash);
  w.end();
}

}  // namespace

std::string liveStateText(Ctx& c) {
  // The version this reply stands for is read before its snapshot is taken
  // anew: the snapshot holds every write up to it (perhaps later ones too,
  // whose changes a client then applies twice, harmlessly).
  const int64_t version = c.app.events ? c.app.events->version() : 0;
  // The settings too are read in the new snapshot.
  if (c.readTx) c.readTx->restart();
  const Settings set = c.readTx ? loadSettings(c.q) : c.settings();
  const int64_t now = c.now;
  // The reply is large and polled: it is written as text in one pass over
  // the loaded records, members in alphabetical order as H writes them.
  thread_local size_t hint = 4096;
  std::string text;
  text.reserve(hint);
  JsonWriter w(text);
  w.begin();
  Floor f;
  loadFloor(c.q, set, now, f);
  writeAlerts(w, f);
  w.field("epoch", c.app.events ? c.app.events->epoch() : 0);
  w.field("server_time", now);
  w.key("stations").beginArray();
  for (const Station& st : f.list) writeStation(w, f, st);
  w.endArray();
  writeToday(w, f);
  w.field("version", version);
  writeWorkday(w, f);
  w.end();
  hint = std::min<size_t>(text.size() + text.size() / 8, 4u << 20);
  return text;
}

FloorParts floorParts(Q& q, const Settings& set, int64_t now) {
  Floor f;
  loadFloor(q, set, now, f);
  FloorParts out;
  for (const Station& st : f.list) {
    std::string text;
    JsonWriter w(text);
    if (writeStation(w, f, st)) out.stations.emplace_back(st.ID, std::move(text));
  }
  JsonWriter w(out.figures);
  w.begin();
  writeAlerts(w, f);
  writeToday(w, f);
  writeWorkday(w, f);
  w.end();
  return out;
}

Json liveState(Ctx& c) { return c.replyText(liveStateText(c)); }
