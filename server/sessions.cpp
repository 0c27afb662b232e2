// Sessions: records, loading and quoting, start and changes through one
// frame, and the lines on a session.
#include "sessions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "ctx.h"
#include "customers.h"
#include "db.h"
#include "jalali.h"
#include "replies.h"
#include "platform.h"
#include "reservations.h"
#include "text.h"
#include "user.h"

namespace {

const char* const kSessionNotFound = "جلسه بازی یافت نشد";
const char* const kSessionClosed = "این بازی قبلاً بسته شده است";

}  // namespace

// A paused session counts as running: it can still be changed, and loadSession gives it just its
// unbilled lines. The queries below spell out the same pair as IN ('active','paused'), so a new
// running status has to be added in those places too.
bool isRunning(const std::string& status) { return status == "active" || status == "paused"; }

// ---- records ----

const Table<Session> kSessions("sessions",
                               {
                                   key("id", &Session::ID),
                                   field("station_id", &Session::StationID),
                                   field("status", &Session::Status),
                                   field("started_at", &Session::StartedAt),
                                   field("planned_minutes", &Session::PlannedMinutes),
                                   field("note", &Session::Note),
                                   field("customer_id", &Session::CustomerID),
                                   field("plan_id", &Session::PlanID),
                                   field("user", &Session::User, Col::kNoUpdate),
                               },
                               // ended_at, bill_id and cancel_reason change only
                               // with the status that closes the session.
                               {"ended_at", "bill_id", "cancel_reason", "created_at"});

// Segments keep what was copied at opening; only their times move.
const Table<Segment> kSegments(
    "segments",
    {
        key("id", &Segment::ID),
        field("session_id", &Segment::SessionID, Col::kNoUpdate),
        field("station_id", &Segment::StationID, Col::kNoUpdate),
        field("station_name", &Segment::StationName, Col::kNoUpdate),
        field("tariff_id", &Segment::TariffID, Col::kNoUpdate),
        field("plan_id", &Segment::PlanID, Col::kNoUpdate),
        field("plan_label", &Segment::PlanLabel, Col::kNoUpdate),
        field("price", &Segment::Price, Col::kNoUpdate),
        field("special_price", &Segment::SpecialPrice, Col::kNoUpdate),
        custom<Segment>(
            "special", [](Row& r, int i, Segment& s) { s.Special = specialFromText(r.str(i)); },
            [](const Segment& s) { return Arg(specialToText(s.Special)); }, Col::kNoUpdate),
        field("started_at", &Segment::StartedAt),
        field("ended_at", &Segment::EndedAt),
    });

// A line keeps the name, kind and prices it was created with; only its
// quantity changes here (checkout moves it to a bill).
const Table<Item> kItems("items",
                         {
                             key("id", &Item::ID),
                             field("session_id", &Item::SessionID, Col::kNoUpdate),
                             field("bill_id", &Item::BillID, Col::kNoUpdate),
                             field("product_id", &Item::ProductID, Col::kNoUpdate),
                             field("name", &Item::Name, Col::kNoUpdate),
                             field("kind", &Item::Kind, Col::kNoUpdate),
                             field("icon", &Item::Icon, Col::kNoUpdate),
                             field("category_id", &Item::CategoryID, Col::kNoUpdate),
                             field("qty", &Item::Qty),
                             field("unit_price", &Item::UnitPrice, Col::kNoUpdate),
                             field("unit_cost", &Item::UnitCost, Col::kNoUpdate),
                             field("created_at", &Item::CreatedAt, Col::kNoUpdate),
                         },
                         {}, [](Item& i) { i.Total = saturatingMul(i.Qty, i.UnitPrice); });

// The session id and the special-price rule are left out of the output. A segment still open is
// stored with ended_at 0, which is why that field goes through positiveOrNull.
void writeJson(JsonWriter& w, const Segment& s) {
  w.begin();
  w.field("id", s.ID).field("station_id", s.StationID).field("station_name", s.StationName);
  w.field("tariff_id", s.TariffID).field("plan_id", s.PlanID).field("plan_label", s.PlanLabel);
  w.field("price", s.Price).field("special_price", s.SpecialPrice).field("started_at", s.StartedAt);
  w.positiveOrNull("ended_at", s.EndedAt);
  w.end();
}

// unit_cost and bill_id are not written, so a client sees what a line sells for but not what the
// line cost.
void writeJson(JsonWriter& w, const Item& i) {
  w.begin();
  w.field("id", i.ID).field("product_id", i.ProductID).field("name", i.Name).field("kind", i.Kind);
  w.field("icon", i.Icon).field("category_id", i.CategoryID).field("qty", i.Qty);
  w.field("unit_price", i.UnitPrice).field("total", i.Total).field("created_at", i.CreatedAt);
  w.end();
}

// Segments, Items, Customer, PlanLabel, TariffID and Quote have no column in kSessions. They are
// filled by loadSession or loadRunningSessions, so a Session built by hand or scanned from a bare
// row has to be loaded again before it is written out.
void writeJson(JsonWriter& w, const Session& s) {
  w.begin();
  w.field("id", s.ID).field("station_id", s.StationID).field("status", s.Status);
  w.field("started_at", s.StartedAt).positiveOrNull("planned_minutes", s.PlannedMinutes);
  w.field("note", s.Note).field("customer", s.Customer).field("plan_id", s.PlanID);
  w.field("plan_label", s.PlanLabel).field("tariff_id", s.TariffID);
  writeJsonList(w.key("segments"), s.Segments);
  writeJsonList(w.key("items"), s.Items);
  w.key("quote");
  writeJson(w, s.Quote);
  w.field("user", s.User);
  w.end();
}

Json toJson(const Segment& s) { return jsonOf(s); }
Json toJson(const Item& i) { return jsonOf(i); }
Json toJson(const Session& s) { return jsonOf(s); }

// ---- customers ----

namespace {

// The summaries customerLite gives, for every live customer of a running
// session, in one query. The floor test holds this equal to customerLite.
std::unordered_map<int64_t, Json> runningCustomerLites(Q& q) {
  static const std::string kSql = std::string("SELECT ") + kCustomerLiteColumns +
                                  " FROM customers c WHERE c.deleted=0 AND c.id IN "
                                  "(SELECT customer_id FROM sessions WHERE status IN ('active','paused')) ORDER BY c.id";
  std::unordered_map<int64_t, Json> out;
  // Column 0 becomes the map key, so kCustomerLiteColumns has to keep the customer id first. A
  // deleted customer has no entry here.
  q.query(kSql, {}, [&](Row& r) { out.emplace(r.i64(0), customerLiteOf(r)); });
  return out;
}

}  // namespace

// ---- loading and quoting ----

namespace {

// The result points into t.Plans, so the tariff must outlive it and its plan list must not change
// meanwhile. Null means the id is not in this tariff, and each caller decides what stands in for
// it.
const Plan* planByID(const Tariff& t, const std::string& id) {
  for (const auto& p : t.Plans)
    if (p.ID == id) return &p;
  return nullptr;
}

// Plan label and tariff: from the last segment, then from the station's
// current tariff when it can be read (a renamed plan shows its new label).
void finishSession(Session& s, const Tariff* stationTariff, const BillingCfg& b, int64_t at, int64_t manualDiscount) {
  // Segments, Items and Customer must be in place before this runs, because the quote at the end
  // is computed from them.
  if (!s.Segments.empty()) {
    const Segment& last = s.Segments.back();
    s.PlanLabel = last.PlanLabel;
    s.TariffID = last.TariffID;
    // The session's own plan id wins. A plan changed during a pause is stored on the session
    // before any segment carries it, so the last segment may still name the old one.
    if (s.PlanID.empty()) s.PlanID = last.PlanID;
  }
  if (stationTariff) {
    // When the plan is no longer in the station's tariff, the label copied into the last segment
    // stays, while the tariff id still moves to the station's current one.
    if (const Plan* p = planByID(*stationTariff, s.PlanID)) s.PlanLabel = p->Label;
    s.TariffID = stationTariff->ID;
  }
  s.Quote = quoteSession(s, at, manualDiscount, b);
}

const std::string& sessionByID() {
  static const std::string sql = kSessions.select("WHERE id=?");
  return sql;
}

}  // namespace

// Prices a session as of the instant at without touching the database. Segments become time spans
// for computeGame, lines are summed into buffet, service and cost, and buildQuote joins these with
// the manual discount and the customer's percentage.
Quote quoteSession(const Session& s, int64_t at, int64_t manualDiscount, const BillingCfg& b) {
  std::vector<Seg> segs;
  segs.reserve(s.Segments.size());
  bool open = false;
  for (const auto& g : s.Segments) {
    int64_t end = g.EndedAt;
    // An end of 0 means the segment is still open, so it is priced up to the instant asked for.
    if (end <= 0) {
      end = at;
      open = true;
    }
    Seg x;
    x.Start = g.StartedAt;
    // The end is cut at the quoted instant but never falls before the start, so no span has
    // negative length. With start 1000 and end 5000, a quote at 3000 ends the span at 3000, and a
    // quote at 500 gives an empty span from 1000 to 1000.
    x.End = std::max(std::min(end, at), g.StartedAt);
    x.StationName = g.StationName;
    x.PlanLabel = g.PlanLabel;
    x.Price = g.Price;
    x.SpecialPrice = g.SpecialPrice;
    x.Special = g.Special;
    segs.push_back(std::move(x));
  }
  // Lines are bounded when written; one stored out of range by an older
  // build still prices (held at the limit, then clamped by buildQuote)
  // rather than wrapping into a discount nobody granted.
  int64_t buffet = 0, service = 0, cost = 0;
  // Service lines add to their own sum and carry no cost; lines of other kinds add to buffet and
  // cost. Two goods at price 50 and cost 30 give buffet 100 and cost 60.
  for (const auto& i : s.Items) {
    if (i.Kind == "service") {
      service = saturatingAdd(service, i.Total);
    } else {
      buffet = saturatingAdd(buffet, i.Total);
      cost = saturatingAdd(cost, saturatingMul(i.Qty, i.UnitCost));
    }
  }
  // A session without a customer object gets no percentage discount.
  double percent = 0;
  if (s.Customer.is_object()) percent = s.Customer.value("discount_percent", 0.0);
  Quote out = buildQuote(buffet, service, cost, manualDiscount, percent, computeGame(segs, b), b);
  out.At = at;
  // Both conditions count: a paused session had its segment closed by pauseSession, and a closed
  // one no longer has the active status.
  out.Running = open && s.Status == "active";
  return out;
}

// Reads one session in full and quotes it at the given instant. An unknown id becomes a not-found
// answer. loadRunningSessions builds the same result for many sessions at once, so a field added
// here has to be filled there as well.
Session loadSession(Q& q, int64_t id, int64_t at, int64_t manualDiscount, const BillingCfg& b) {
  Session s = orNotFound(kSessionNotFound, [&] { return q.queryRow(sessionByID(), {id}, kSessions.scanner()); });
  // The order matters to the readers of Segments: front() is taken as the first span by
  // editSessionStart, and back() as the latest by finishSession and stationNameOf.
  static const std::string kSegs = kSegments.select("WHERE session_id=? ORDER BY started_at, id");
  static const std::string kUnbilled = kItems.select("WHERE session_id=? AND bill_id=0 ORDER BY id");
  static const std::string kAll = kItems.select("WHERE session_id=? ORDER BY id");
  s.Segments = q.queryList(kSegs, {id}, kSegments.scanner());
  // While a session runs, lines already moved to a bill are left out, so they are not charged
  // again in its quote. Once it is closed, billed lines are loaded as well, to show the whole
  // session.
  s.Items = q.queryList(isRunning(s.Status) ? kUnbilled : kAll, {id}, kItems.scanner());
  s.Customer = customerLite(q, s.CustomerID);
  std::optional<Tariff> t;
  try {
    t = getTariff(q, getStation(q, s.StationID).TariffID);
  } catch (const NoRow&) {
    // The station or its tariff is gone: the last segment's label stands.
  }
  finishSession(s, t ? &*t : nullptr, b, at, manualDiscount);
  return s;
}

// Loads whole sets and joins them in memory, so the number of queries made here does not grow with
// the number of sessions. The caller supplies the stations; a session whose station is not in that
// list keeps the label and tariff of its last segment.
std::vector<Session> loadRunningSessions(Q& q, int64_t at, const BillingCfg& b, const std::vector<Station>& stations) {
#define RUNNING_IDS "SELECT id FROM sessions WHERE status IN ('active','paused')"
  static const std::string kRun = kSessions.select("WHERE status IN ('active','paused') ORDER BY id");
  static const std::string kSegs =
      kSegments.select("WHERE session_id IN (" RUNNING_IDS ") ORDER BY session_id, started_at, id");
  static const std::string kLines =
      kItems.select("WHERE bill_id=0 AND session_id IN (" RUNNING_IDS ") ORDER BY session_id, id");
#undef RUNNING_IDS
  std::vector<Session> out = q.queryList(kRun, {}, kSessions.scanner());
  if (out.empty()) return out;
  std::unordered_map<int64_t, Session*> byID;
  // These pointers refer to elements of out, so nothing may be added to or removed from out after
  // this point.
  for (auto& s : out) byID[s.ID] = &s;
  // Rows whose session is not in the first read (started in between) cannot
  // appear inside one read transaction; outside one they are skipped.
  q.query(kSegs, {}, [&](Row& r) {
    Segment g = kSegments.scan(r);
    // Rows arrive in order of session, start and id, so appending leaves each session's segments
    // in the same order loadSession gives them.
    if (auto it = byID.find(g.SessionID); it != byID.end()) it->second->Segments.push_back(std::move(g));
  });
  q.query(kLines, {}, [&](Row& r) {
    Item i = kItems.scan(r);
    if (auto it = byID.find(i.SessionID); it != byID.end()) it->second->Items.push_back(std::move(i));
  });
  auto customers = runningCustomerLites(q);
  std::unordered_map<int64_t, Tariff> tariffs;
  for (auto& t : listTariffs(q)) tariffs.emplace(t.ID, std::move(t));
  std::unordered_map<int64_t, const Tariff*> stationTariff;
  // The pointers refer to entries of tariffs, which is complete by now and must stay unchanged
  // until the last session is finished. Null records a station whose tariff was not found.
  for (const auto& st : stations) {
    auto it = tariffs.find(st.TariffID);
    stationTariff[st.ID] = it == tariffs.end() ? nullptr : &it->second;
  }
  for (auto& s : out) {
    // A session with no customer, or with a deleted one, finds no entry and keeps its default
    // Customer.
    if (auto it = customers.find(s.CustomerID); it != customers.end()) s.Customer = it->second;
    auto st = stationTariff.find(s.StationID);
    finishSession(s, st == stationTariff.end() ? nullptr : st->second, b, at, 0);
  }
  return out;
}

void closeOpenSegment(Q& q, int64_t sessionID, int64_t at) {
  // Every open segment of the session is closed, so this must run before openSegment; the other
  // way round, the new segment would be closed at once. MAX keeps an end from preceding its start:
  // started at 5000 and closed at 4000, it ends at 5000. With nothing open, it changes nothing.
  q.exec("UPDATE segments SET ended_at=MAX(started_at, ?) WHERE session_id=? AND ended_at=0", {at, sessionID});
}

// Copies the station name, plan label, prices and special rule into the row, so later edits to the
// tariff do not reprice time already played. It does not look for a segment already open: the
// caller closes that one first, or has just created or resumed the session.
void openSegment(Q& q, int64_t sessionID, const Station& st, const Tariff& t, int64_t at, const Plan& p) {
  Segment g;
  g.SessionID = sessionID;
  g.StationID = st.ID;
  g.StationName = st.Name;
  g.TariffID = t.ID;
  g.PlanID = p.ID;
  g.PlanLabel = p.Label;
  g.Price = p.Price;
  g.SpecialPrice = p.SpecialPrice;
  g.Special = t.Special;
  g.StartedAt = at;
  kSegments.insert(q, g);
}

// ---- the change frame ----

namespace {

// The session as a change sees it: loaded at now inside the transaction,
// refused once closed or cancelled.
Session loadRunning(Ctx& c) {
  Session s = loadSession(c.q, pathID(c.req, "id"), c.now, 0, c.settings().Billing);
  if (!isRunning(s.Status)) throw badRequest(kSessionClosed);
  return s;
}

// Every change to a running session: load, check, change, answer with the
// session as it now stands. The body is read by the caller before this.
template <class F>
Json mutateActive(Ctx& c, F change) {
  // The change gets a working copy and must write what it alters itself, since s is dropped
  // afterwards. The answer comes from a second load, so it shows new segments, lines and the
  // quote, and a change that returns early still answers with the current session.
  Session s = loadRunning(c);
  change(s);
  return H({{"session", toJson(loadSession(c.q, s.ID, c.now, 0, c.settings().Billing))}});
}

// Hours and minutes of a local instant, as the log shows start times.
std::string clockText(int64_t ms) {
  struct tm tm = localTm(static_cast<time_t>(ms / 1000));
  return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

// The station the session stands on now, if it can still be read.
std::optional<Station> stationOf(Q& q, int64_t id) {
  try {
    return getStation(q, id);
  } catch (const NoRow&) {
    return std::nullopt;
  }
}

std::string stationNameOf(Q& q, const Session& s) {
  // The station's present name is preferred. If the station is gone, the name copied into the last
  // segment is used, and without segments the text is empty.
  if (auto st = stationOf(q, s.StationID)) return st->Name;
  return s.Segments.empty() ? "" : s.Segments.back().StationName;
}

}  // namespace

// ---- endpoints: reading ----

Json getSession(Ctx& c) {
  return H({{"session", toJson(loadSession(c.q, pathID(c.req, "id"), c.now, 0, c.settings().Billing))}});
}

Json getSessionQuote(Ctx& c) {
  int64_t at = c.now;
  // An end_at that is missing, not positive or later than now is ignored rather than refused, and
  // the quote is then taken at now.
  if (int64_t end = qInt(c.req, "end_at", 0); end > 0 && end <= c.now) at = end;
  // The instant and the manual discount go into the load itself, so the quote inside the returned
  // session is the same as the separate one. Nothing is stored.
  Session s = loadSession(c.q, pathID(c.req, "id"), at, qInt(c.req, "manual_discount", 0), c.settings().Billing);
  return H({{"quote", toJson(s.Quote)}, {"session", toJson(s)}});
}

// ---- endpoints: start and changes ----

Json startSession(Ctx& c) {
  SessionStart in;
  int64_t waitID = 0;
  readJSON(c.req, [&](JsonIn& j) {
    j.get("station_id", in.StationID);
    j.get("plan_id", in.PlanID);
    j.get("customer_id", in.CustomerID);
    j.get("phone", in.Phone);
    j.get("name", in.Name);
    j.get("started_at", in.StartedAt);
    j.get("planned_minutes", in.Planned);
    j.get("note", in.Note);
    j.get("confirm", in.Confirmed);
    j.get("waitlist_id", waitID);
  });
  const int64_t id = openSession(c, in);
  // The waiting entry is seated after the session exists, because it needs the new session's id.
  if (waitID > 0) seatWaiting(c.q, waitID, id, c);
  return H({{"session", toJson(loadSession(c.q, id, c.now, 0, c.settings().Billing))}});
}

// Shared by startSession and arriveReservation. It validates station, tariff, bookings, customer
// and start time, then inserts the session and its first segment and returns the id. Callers load
// the session afterwards for their answer.
int64_t openSession(Ctx& c, const SessionStart& in) {
  const Settings& set = c.settings();
  Station st = orNotFound("ایستگاه یافت نشد", [&] { return getStation(c.q, in.StationID); });
  if (!st.Active) throw badRequest("این ایستگاه غیرفعال است");
  // This check keeps a station to one running session; transferSession makes the same check on its
  // destination.
  if (activeSessionOf(c.q, st.ID) != 0) throw apiErr(409, "روی این ایستگاه بازی در جریان است");
  Tariff t;
  try {
    t = getTariff(c.q, st.TariffID);
  } catch (const NoRow&) {
    throw badRequest("برای این ایستگاه تعرفه تعریف نشده است");
  }
  if (t.Plans.empty()) throw badRequest("تعرفه این ایستگاه هیچ حالت قیمتی ندارد");
  const Plan* plan = planByID(t, in.PlanID);
  // An unknown or missing plan id is not an error. The configured index is tried first, then the
  // first plan: with three plans, index 2 picks the last, while 3 or -1 falls back to the first.
  // The empty list was refused above, so Plans[0] exists.
  if (!plan) {
    int idx = set.Session.DefaultPlanIndex;
    plan = idx >= 0 && idx < static_cast<int>(t.Plans.size()) ? &t.Plans[idx] : &t.Plans[0];
  }
  // Zero stands for no planned length. A missing, zero or negative value ends up there, and
  // startClash receives it in that form.
  const int64_t planned = in.Planned && *in.Planned > 0 ? *in.Planned : 0;
  // Overdue bookings are marked before the clash check, so that startClash looks at the bookings
  // as they stand after that.
  markNoShows(c.q, c.now, set.Session.NoShowMinutes, c.userName());
  // The refusal carries the clashing booking as its detail, and the same request sent again with
  // confirm set skips this check.
  if (!in.Confirmed) {
    if (auto r = startClash(c.q, st.ID, c.now, planned, set.Session.NoShowMinutes)) {
      apiErr e(409, fmt::format("رزرو «{}» ساعت {} به این ایستگاه میرسد و این بازی تا آن زمان ادامه دارد",
                                r->Name, clockText(r->StartAt)));
      e.DetailKey = "reservation";
      e.DetailJson = dumpJson(toJson(*r));
      throw e;
    }
  }
  const int64_t customer = resolveCustomer(c.q, c.now, in.CustomerID, in.Phone, in.Name);
  // A customer id of 0 means nobody was identified, which is accepted unless the payment settings
  // require a customer.
  if (set.Payment.RequireCustomer && customer == 0) throw badRequest("ثبت شماره مشتری برای شروع بازی الزامی است");
  int64_t start = c.now;
  // A start up to one minute ahead is accepted but pulled back to now, which absorbs small clock
  // differences. A start 30 seconds ahead becomes now, 90 seconds ahead is refused, and one more
  // than a day old is refused too. Without a given time the session starts now.
  if (in.StartedAt > 0) {
    if (in.StartedAt > c.now + 60000) throw badRequest("زمان شروع نمیتواند در آینده باشد");
    if (in.StartedAt < c.now - kDayMs) throw badRequest("زمان شروع بیش از ۲۴ ساعت قبل است");
    start = std::min(in.StartedAt, c.now);
  }
  Session s;
  s.StationID = st.ID;
  s.CustomerID = customer;
  s.Status = "active";
  s.PlanID = plan->ID;
  s.StartedAt = start;
  s.PlannedMinutes = planned;
  s.Note = trimCut(in.Note, 200);
  s.User = c.userName();
  // created_at records the real moment of entry, even when started_at was set back by hand.
  s.ID = kSessions.insert(c.q, s, {{"created_at", c.now}});
  // The first segment begins at the same start as the session, so a start set back by hand is
  // charged from that time on.
  openSegment(c.q, s.ID, st, t, start, *plan);
  std::string details = fmt::format("شروع بازی روی {} ({})", st.Name, plan->Label);
  if (start != c.now) details += " — زمان شروع دستی: " + clockText(start);
  c.log("session_start", details);
  return s.ID;
}

// A booking's guest arrives: the session starts on the booking's station
// with its customer, planned minutes and note.
Json arriveReservation(Ctx& c) {
  // The order is fixed: beginArrival yields the booking and its station, openSession creates the
  // session, and finishArrival needs that session's id. No plan is passed on, so openSession picks
  // the default one.
  Arrival a = beginArrival(c, pathID(c.req, "id"));
  const Reservation& r = a.booking;
  SessionStart in;
  in.StationID = a.stationID;
  in.CustomerID = r.CustomerID;
  // The booking's name is passed on when no customer is linked; otherwise the id alone identifies
  // the guest.
  if (r.CustomerID <= 0) in.Name = r.Name;
  in.Planned = r.Minutes;
  in.Note = r.Note;
  in.Confirmed = true;  // the booking being honoured is the one it would meet
  const int64_t sessionID = openSession(c, in);
  Json booking = finishArrival(c, r, sessionID);
  return H({{"reservation", std::move(booking)},
            {"session", toJson(loadSession(c.q, sessionID, c.now, 0, c.settings().Billing))}});
}

Json changeSessionPlan(Ctx& c) {
  std::string planID;
  readJSON(c.req, [&](JsonIn& in) { in.get("plan_id", planID); });
  return mutateActive(c, [&](Session& s) {
    Station st = getStation(c.q, s.StationID);
    Tariff t = getTariff(c.q, st.TariffID);
    const Plan* p = planByID(t, planID);
    if (!p) throw badRequest("حالت انتخابشده در تعرفه وجود ندارد");
    // Choosing the plan already in use changes nothing, so no needless segment is cut and nothing
    // is logged.
    if (p->ID == s.PlanID) return;
    const std::string oldLabel = s.PlanLabel;
    s.PlanID = p->ID;
    kSessions.update(c.q, s);
    // Time played so far keeps its old price and the new plan counts from now: a change after 30
    // minutes leaves a 30-minute segment at the old price. A paused session has no open segment,
    // so just its plan id is stored, and resumeSession opens the next segment with it.
    if (s.Status == "active") {
      closeOpenSegment(c.q, s.ID, c.now);
      openSegment(c.q, s.ID, st, t, c.now, *p);
    }
    c.log("session_plan", fmt::format("تغییر حالت {} از {} به {}", st.Name, oldLabel, p->Label));
  });
}

Json pauseSession(Ctx& c) {
  return mutateActive(c, [&](Session& s) {
    if (s.Status == "paused") return;
    // Charging follows segments, so closing the open one stops the clock. A pause from 10:30 to
    // 10:45 lies between two segments and is not priced.
    closeOpenSegment(c.q, s.ID, c.now);
    s.Status = "paused";
    kSessions.update(c.q, s);
    c.log("session_pause", withInt("توقف موقت جلسه #%d", s.ID));
  });
}

Json resumeSession(Ctx& c) {
  return mutateActive(c, [&](Session& s) {
    if (s.Status == "active") return;
    // Station and tariff are read afresh, so the new segment takes the prices in force now, which
    // may differ from those before the pause.
    Station st = getStation(c.q, s.StationID);
    Tariff t = getTariff(c.q, st.TariffID);
    const Plan* p = planByID(t, s.PlanID);
    // The plan may have been removed from the tariff during the pause. The first plan then takes
    // its place, and its id is stored below so that session and segment agree.
    if (!p && !t.Plans.empty()) p = &t.Plans[0];
    if (!p) throw badRequest("تعرفه این ایستگاه هیچ حالت قیمتی ندارد");
    openSegment(c.q, s.ID, st, t, c.now, *p);
    s.Status = "active";
    s.PlanID = p->ID;
    kSessions.update(c.q, s);
    c.log("session_resume", withInt("ادامه جلسه #%d", s.ID));
  });
}

Json transferSession(Ctx& c) {
  int64_t to = 0;
  readJSON(c.req, [&](JsonIn& in) { in.get("station_id", to); });
  return mutateActive(c, [&](Session& s) {
    if (to == s.StationID) return;
    // The destination must exist and be active. The source is read leniently further down, so a
    // session can still be moved off a station that was deleted.
    std::optional<Station> dest = stationOf(c.q, to);
    if (!dest || !dest->Active) throw badRequest("ایستگاه مقصد معتبر نیست");
    if (activeSessionOf(c.q, dest->ID) != 0) throw apiErr(409, "ایستگاه مقصد مشغول است");
    std::optional<Station> src = stationOf(c.q, s.StationID);
    Tariff t;
    try {
      t = getTariff(c.q, dest->TariffID);
    } catch (const NoRow&) {
      throw badRequest("تعرفه ایستگاه مقصد معتبر نیست");
    }
    if (t.Plans.empty()) throw badRequest("تعرفه ایستگاه مقصد معتبر نیست");
    // Same plan id, else the plan at the same position, else the first.
    const Plan* p = planByID(t, s.PlanID);
    // Plans are matched by position when the ids differ. A session on the source's second plan
    // gets the destination's second plan; if the destination has just one, p stays null and the
    // first is used.
    if (!p && src) {
      try {
        Tariff from = getTariff(c.q, src->TariffID);
        for (size_t k = 0; k < from.Plans.size(); ++k) {
          if (from.Plans[k].ID == s.PlanID && k < t.Plans.size()) p = &t.Plans[k];
        }
      } catch (const NoRow&) {
      }
    }
    if (!p) p = &t.Plans[0];
    // A paused session moves without a new segment; resumeSession later opens one on the new
    // station.
    if (s.Status == "active") {
      closeOpenSegment(c.q, s.ID, c.now);
      openSegment(c.q, s.ID, *dest, t, c.now, *p);
    }
    // Taken before StationID changes, because stationNameOf looks the station up by that id and
    // would otherwise name the destination.
    const std::string srcName = src ? src->Name : stationNameOf(c.q, s);
    s.StationID = dest->ID;
    s.PlanID = p->ID;
    kSessions.update(c.q, s);
    c.log("session_transfer", fmt::format("انتقال بازی از {} به {}", srcName, dest->Name));
  });
}

Json editSessionStart(Ctx& c) {
  int64_t startedAt = 0;
  readJSON(c.req, [&](JsonIn& in) { in.get("started_at", startedAt); });
  const User* u = c.user();
  if (!c.settings().Session.AllowEditStart && u && u->Role != "admin") {
    throw forbidden("تغییر زمان شروع غیرفعال است");
  }
  return mutateActive(c, [&](Session& s) {
    if (s.Segments.empty()) throw badRequest("این جلسه بازه زمانی ندارد");
    Segment first = s.Segments.front();
    // The start may move up to the end of the first segment, or up to now while it is open. With a
    // first segment from 10:00 to 10:30, 10:29 is accepted and 10:30 refused, so the segment keeps
    // a positive length and cannot run into the next one.
    const int64_t limit = first.EndedAt > 0 ? first.EndedAt : c.now;
    if (startedAt <= 0 || startedAt >= limit) throw badRequest("زمان شروع باید قبل از زمان فعلی باشد");
    if (startedAt < c.now - kDayMs) throw badRequest("زمان شروع بیش از ۲۴ ساعت قبل است");
    const int64_t old = first.StartedAt;
    // The segment and the session each store the start, and both must move together: the quote is
    // computed from the segment, while the session's own field is what is shown as its start.
    first.StartedAt = startedAt;
    kSegments.update(c.q, first);
    s.StartedAt = startedAt;
    kSessions.update(c.q, s);
    c.log("session_start_time", fmt::format("تغییر زمان شروع جلسه #{} از {} به {}", s.ID, clockText(old),
                                            clockText(startedAt)));
  });
}

Json setSessionCountdown(Ctx& c) {
  std::optional<int64_t> minutes;
  bool given = false;  // null clears the countdown; an absent member is a mistake
  readJSON(c.req, [&](JsonIn& in) {
    given = in.has("planned_minutes");
    in.get("planned_minutes", minutes);
  });
  if (!given) throw missingMember("planned_minutes");
  return mutateActive(c, [&](Session& s) {
    // Null and values below 1 all become 0, the stored form of no countdown: 90 stays 90, and -5
    // becomes 0.
    const int64_t v = minutes && *minutes >= 1 ? *minutes : 0;
    if (v == s.PlannedMinutes) return;
    s.PlannedMinutes = v;
    kSessions.update(c.q, s);
  });
}

Json setSessionCustomer(Ctx& c) {
  std::optional<int64_t> id;
  std::string phone, name;
  readJSON(c.req, [&](JsonIn& in) {
    in.get("customer_id", id);
    in.get("phone", phone);
    in.get("name", name);
  });
  return mutateActive(c, [&](Session& s) {
    int64_t customer = 0;
    // With no id, phone or name given, customer stays 0, which detaches the present customer from
    // the session.
    if (id || !phone.empty() || !name.empty()) customer = resolveCustomer(c.q, c.now, id.value_or(0), phone, name);
    if (customer == s.CustomerID) return;
    s.CustomerID = customer;
    kSessions.update(c.q, s);
  });
}

Json setSessionNote(Ctx& c) {
  std::optional<std::string> given;
  readJSON(c.req, [&](JsonIn& in) {
    if (in.has("note")) in.get("note", given.emplace());
  });
  if (!given) throw missingMember("note");  // an empty text erases; a missing one is a mistake
  std::string note = *given;
  return mutateActive(c, [&](Session& s) {
    // Trimmed and cut before the comparison, so the same note sent with extra spaces counts as
    // unchanged and causes no write.
    note = trimCut(note, 200);
    if (note == s.Note) return;
    s.Note = note;
    kSessions.update(c.q, s);
  });
}

Json cancelSession(Ctx& c) {
  std::string reason;
  readJSON(c.req, [&](JsonIn& in) { in.get("reason", reason); });
  // mutateActive does not fit here, because the session is no longer running afterwards. The copy
  // loaded now also holds the quote as it stood before the lines are deleted, and the log entry
  // uses it.
  Session s = loadRunning(c);
  // Stock goes back before the rows are deleted, since the return is made by line id. The session
  // is still running, so Items holds just its unbilled lines.
  for (const auto& i : s.Items) returnItemStock(c.q, c.now, i.ID, kAllTaken, "return", c.userName());
  c.q.exec("DELETE FROM items WHERE session_id=? AND bill_id=0", {s.ID});
  closeOpenSegment(c.q, s.ID, c.now);
  // Written directly because kSessions.update does not cover ended_at and cancel_reason.
  c.q.exec("UPDATE sessions SET status='cancelled', ended_at=?, cancel_reason=? WHERE id=?",
           {c.now, trimCut(reason, 200), s.ID});
  c.log("session_cancel", fmt::format("لغو بازی {} (مدت {} دقیقه، مبلغ {}) — دلیل: {}", stationNameOf(c.q, s),
                                      s.Quote.PlayedSeconds / 60, s.Quote.Total, trimSpace(reason)));
  return nullptr;
}

// ---- items ----

void addItems(Q& q, int64_t at, bool allowNegativeStock, int64_t sessionID, int64_t billID,
              const std::vector<ItemIn>& items, bool merge, const std::string& user) {
  // A line is merged just when its unit price equals the product's present price. If two were sold
  // at 50 and the price is now 60, the next one starts its own line and the earlier two stay at
  // 50.
  static const std::string kMergeInto =
      kItems.select("WHERE session_id=? AND bill_id=0 AND product_id=? AND unit_price=? ORDER BY id LIMIT 1");
  // Entries are checked and written one at a time, so when a later one is refused the earlier ones
  // are already stored. The exception must reach whatever ends the transaction, or half the list
  // would remain.
  for (size_t k = 0; k < items.size(); ++k) {
    const ItemIn& in = items[k];
    // A quantity of 0, as when it is left out, means one piece.
    int64_t qty = in.Qty == 0 ? 1 : in.Qty;
    if (qty < 0) throw badRequest("تعداد نامعتبر است");
    if (qty > kMaxQuantity) throw badRequest(rangeMessage(fmt::format("items[{}].qty", k), 1, kMaxQuantity));
    Item line;
    line.SessionID = sessionID;
    line.BillID = billID;
    line.Qty = qty;
    line.CreatedAt = at;
    // Without a product id, the entry is a free-text line with its own name and price. It is
    // stored as a service, is never merged and moves no stock.
    if (in.ProductID <= 0) {
      line.Name = trimCut(in.Name, 60);
      if (line.Name.empty()) throw badRequest("نام آیتم دلخواه را وارد کنید");
      if (in.UnitPrice < 0) throw badRequest("قیمت نامعتبر است");
      if (in.UnitPrice > kMaxMoney) throw badRequest(rangeMessage(fmt::format("items[{}].unit_price", k), 0, kMaxMoney));
      line.Kind = "service";
      line.Icon = "✨";
      line.UnitPrice = in.UnitPrice;
      kItems.insert(q, line);
      continue;
    }
    Product p;
    try {
      p = getProduct(q, in.ProductID);
    } catch (const NoRow&) {
      throw badRequest("کالا یافت نشد");
    }
    if (!p.Active) throw badRequest(fmt::format("کالای «{}» غیرفعال است", p.Name));
    const bool tracked = p.Kind == "goods" && p.TrackStock;
    // Checked before any write for this entry. Products that are not goods, or whose stock is not
    // tracked, skip both this check and the stock move below.
    if (tracked && !allowNegativeStock && p.Stock < qty) {
      throw badRequest(fmt::format("موجودی «{}» کافی نیست (موجودی: {})", p.Name, p.Stock));
    }
    std::optional<Item> into;
    if (merge && sessionID > 0) {
      q.query(kMergeInto, {sessionID, p.ID, p.Price}, [&](Row& r) { into = kItems.scan(r); });
    }
    int64_t itemID = 0;
    if (into) {
      // The merged line is held to the same bound as a new one.
      const auto merged = checkedAdd(into->Qty, qty);
      // With a limit of 10^6, a line of 999,999 takes one more piece but not two. The lower bound
      // refuses a stored quantity so far below zero that the sum is still under 1.
      if (!merged || *merged > kMaxQuantity || *merged < 1) {
        throw badRequest(rangeMessage(fmt::format("items[{}].qty", k), 1, kMaxQuantity));
      }
      into->Qty = *merged;
      kItems.update(q, *into);
      itemID = into->ID;
    } else {
      line.ProductID = p.ID;
      line.Name = p.Name;
      line.Kind = p.Kind;
      line.Icon = p.Icon;
      line.CategoryID = p.CategoryID;
      line.UnitPrice = p.Price;
      line.UnitCost = p.Cost;
      itemID = kItems.insert(q, line);
    }
    // The move comes after the line is stored because RefID needs its id; setItemQty and
    // cancelSession later give stock back by that same id. A sale is a negative quantity.
    if (tracked) {
      StockMove m;
      m.ProductID = p.ID;
      m.Qty = -qty;
      m.UnitCost = p.Cost;
      m.Reason = "sale";
      m.RefID = itemID;
      m.CreatedAt = at;
      m.User = user;
      moveStock(q, m);
    }
  }
}

void setItemQty(Q& q, int64_t at, bool allowNegativeStock, const Session& s, int64_t itemID, int64_t qty,
                const std::string& user) {
  // The line is looked up in the session as loaded, not by id alone, so a line of another session
  // or one already billed counts as not found. The session must therefore be freshly loaded.
  auto it = std::find_if(s.Items.begin(), s.Items.end(), [&](const Item& i) { return i.ID == itemID && i.BillID == 0; });
  if (it == s.Items.end()) throw notFound("آیتم یافت نشد");
  Item line = *it;
  // A negative quantity is treated as 0 and removes the line.
  const int64_t target = std::max<int64_t>(qty, 0);
  if (target == line.Qty) return;
  if (target < 1) {
    // Removal gives back whatever the line's sales took, so a line stored
    // out of range by an older build can still go.
    returnItemStock(q, at, line.ID, kAllTaken, "return", user);
    q.exec("DELETE FROM items WHERE id=?", {line.ID});
    return;
  }
  if (target > kMaxQuantity) throw badRequest(rangeMessage("qty", 0, kMaxQuantity));
  // A line wrapped below 1 by an older build can only be removed.
  if (line.Qty < 1) throw badRequest("تعداد این ردیف نامعتبر است؛ آن را حذف کنید");
  // Just the difference is returned: lowering 5 to 3 gives back 2 pieces.
  if (target < line.Qty) {
    returnItemStock(q, at, line.ID, line.Qty - target, "return", user);
  } else if (line.ProductID > 0 && line.Kind == "goods") {
    const int64_t more = target - line.Qty;
    std::optional<Product> p;
    try {
      p = getProduct(q, line.ProductID);
    } catch (const NoRow&) {
      // A deleted product: the line grows without touching stock.
    }
    if (p && p->TrackStock) {
      // Stock is compared with the extra pieces alone, because those already on the line were
      // taken earlier: raising 3 to 5 needs 2 in stock.
      if (!allowNegativeStock && p->Stock < more) throw badRequest(fmt::format("موجودی «{}» کافی نیست", p->Name));
      StockMove m;
      m.ProductID = p->ID;
      m.Qty = -more;
      // The cost is the one kept on the line, not the product's current cost, so the move agrees
      // with the cost the quote counts for this line.
      m.UnitCost = line.UnitCost;
      m.Reason = "sale";
      m.RefID = line.ID;
      m.CreatedAt = at;
      m.User = user;
      moveStock(q, m);
    }
  }
  // Stored after the stock checks, so a refused increase leaves the line as it was.
  line.Qty = target;
  kItems.update(q, line);
}

// Throws at the first line or running total out of range and changes nothing. The checks on
// quantity and price must stay ahead of the multiplication, which relies on them not to overflow.
void checkItemBounds(const std::vector<Item>& items) {
  int64_t sum = 0, cost = 0;
  for (size_t k = 0; k < items.size(); ++k) {
    const Item& i = items[k];
    if (i.Qty < 1 || i.Qty > kMaxQuantity) {
      throw badRequest(rangeMessage(fmt::format("items[{}].qty", k), 1, kMaxQuantity));
    }
    if (i.UnitPrice < 0 || i.UnitPrice > kMaxMoney) {
      throw badRequest(rangeMessage(fmt::format("items[{}].unit_price", k), 0, kMaxMoney));
    }
    // Each product is at most 10^6 × 10^12: it fits, and so does the sum
    // while it stays within kMaxAmount.
    sum += i.Qty * i.UnitPrice;
    // The stored cost is clamped rather than refused, so an odd cost does not block a change, and
    // the product still fits. Service lines are left out, as in quoteSession.
    if (i.Kind != "service") cost += i.Qty * std::clamp<int64_t>(i.UnitCost, 0, kMaxMoney);
    // Tested on every round, not after the loop, so neither sum can pass the limit by more than
    // one product before it is caught.
    if (sum > kMaxAmount || cost > kMaxAmount) throw badRequest(rangeMessage("items", 0, kMaxAmount));
  }
}

namespace {

// The session's unbilled lines as a change left them, held to the bounds.
void checkSessionLines(Q& q, int64_t sessionID) {
  static const std::string kUnbilled = kItems.select("WHERE session_id=? AND bill_id=0 ORDER BY id");
  // The lines are read back from the database because the caller's Session still holds those from
  // before the change.
  checkItemBounds(q.queryList(kUnbilled, {sessionID}, kItems.scanner()));
}

}  // namespace

Json addSessionItems(Ctx& c) {
  std::vector<ItemIn> items;
  readJSON(c.req, [&](JsonIn& in) {
    in.list("items", items, [](JsonIn& e, ItemIn& i) {
      e.get("product_id", i.ProductID);
      e.get("name", i.Name);
      e.get("unit_price", i.UnitPrice);
      e.get("qty", i.Qty);
    });
  });
  if (items.empty()) throw badRequest("هیچ آیتمی انتخاب نشده است");
  return mutateActive(c, [&](Session& s) {
    addItems(c.q, c.now, c.settings().Buffet.AllowNegativeStock, s.ID, 0, items, true, c.userName());
    // The whole set is checked after writing, since merging can change existing lines. A failure
    // here relies on the transaction being undone to remove the lines just added.
    checkSessionLines(c.q, s.ID);
  });
}

Json updateSessionItem(Ctx& c) {
  // A body without qty is refused rather than read as 0: removing a sold
  // line (and moving stock) must be asked for, by qty 0 or by DELETE.
  std::optional<int64_t> qty;
  readJSON(c.req, [&](JsonIn& in) { in.get("qty", qty); });
  if (!qty) throw badRequest("تعداد نامعتبر است");
  const int64_t item = pathID(c.req, "item");
  return mutateActive(c, [&](Session& s) {
    // An item that is not in the session leaves this at 0, and setItemQty then answers not found
    // before the comparison below is reached.
    int64_t was = 0;
    for (const auto& i : s.Items)
      if (i.ID == item) was = i.Qty;
    setItemQty(c.q, c.now, c.settings().Buffet.AllowNegativeStock, s, item, *qty, c.userName());
    // Lowering or removing a line is always allowed: it is how lines an
    // older build stored out of range are mended.
    if (*qty > was) checkSessionLines(c.q, s.ID);
  });
}

Json deleteSessionItem(Ctx& c) {
  const int64_t item = pathID(c.req, "item");
  return mutateActive(c, [&](Session& s) {
    // The same path as a quantity of 0, so stock is given back the same way. No bounds check
    // follows, as removal cannot raise a total.
    setItemQty(c.q, c.now, c.settings().Buffet.AllowNegativeStock, s, item, 0, c.userName());
  });
}
