#include "state.h"

#include <cmath>
#include <optional>
#include <unordered_map>

#include "app.h"
#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "reservations.h"
#include "sessions.h"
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

}  // namespace

std::string liveStateText(Ctx& c) {
  const Settings& set = c.settings();
  const int64_t now = c.now;
  // The reply is large and polled: it is written as text in one pass over
  // the loaded records, members in alphabetical order as H writes them.
  thread_local size_t hint = 4096;
  std::string text;
  text.reserve(hint);
  JsonWriter w(text);
  w.begin();
  int64_t ratePerHour = 0;
  size_t running = 0;
  int64_t lowStock = 0;
  std::optional<Workday> wd;
  Today today;
  {
    // One snapshot (the request's): a checkout committing meanwhile is
    // either wholly in this reply (session gone, bill counted) or wholly
    // absent.
    Q& q = c.q;
    std::vector<Station> list = listStations(q);
    std::vector<Session> sessions = loadRunningSessions(q, now, set.Billing, list);
    running = sessions.size();
    std::unordered_map<int64_t, const Session*> onStation;
    std::vector<int64_t> busy;
    for (const auto& s : sessions) {
      onStation.emplace(s.StationID, &s);
      busy.push_back(s.StationID);
    }
    auto booked = upcomingByStation(q, now, set.Session.NoShowMinutes, list, busy);
    lowStock = q.queryInt(
        "SELECT COUNT(*) FROM products WHERE deleted=0 AND active=1 AND kind='goods' AND track_stock=1 AND stock<=?",
        {set.Buffet.LowStockAlert});
    w.key("alerts").begin().field("low_stock", lowStock).end();
    w.field("server_time", now);
    w.key("stations").beginArray();
    for (const Station& st : list) {
      auto it = onStation.find(st.ID);
      const Session* s = it == onStation.end() ? nullptr : it->second;
      if (!st.Active && !s) continue;
      writeJsonOpen(w, st);
      w.key("session");
      if (s) {
        if (s->Quote.Running) ratePerHour += s->Quote.RatePerHour;
        writeJson(w, *s);
      } else {
        w.value(nullptr);
      }
      auto next = booked.find(st.ID);
      w.key("next_reservation");
      if (next != booked.end()) w.value(toJson(next->second));
      else w.value(nullptr);
      w.end();
    }
    w.endArray();
    // None open only when the file was changed behind the program's back:
    // an empty day, opened by the next write that needs one.
    wd = openWorkday(q);
    today = todayFigures(q, wd ? wd->ID : -1);  // no day: no money of its own
    if (!wd) wd = Workday{};
  }
  w.key("today").begin();
  w.field("active_count", static_cast<int64_t>(running));
  w.field("open_bills", today.openBills).field("open_due", today.openDue);
  w.field("rate_per_minute", static_cast<int64_t>(std::round(static_cast<double>(ratePerHour) / 60.0)));
  w.field("received", today.received).field("sales", today.sales).field("sessions", today.sessions);
  w.end();
  w.key("workday").begin();
  w.field("id", wd->ID).field("opened_at", wd->OpenedAt).field("opening_cash", wd->OpeningCash);
  w.end();
  w.end();
  hint = std::min<size_t>(text.size() + text.size() / 8, 4u << 20);
  return text;
}

Json liveState(Ctx& c) { return c.replyText(liveStateText(c)); }
