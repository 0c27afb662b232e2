// Reservations and the waiting list: records, the overlap rules, no-shows,
// the floor's next reservation per station, the report's day counts and the
// endpoints.
#include "reservations.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ctx.h"
#include "customers.h"
#include "db.h"
#include "replies.h"
#include "jalali.h"
#include "logs.h"
#include "platform.h"
#include "text.h"

namespace {

const char* const kNotFound = "رزرو یافت نشد";
const char* const kWaitNotFound = "این نفر در صف انتظار نیست";
constexpr int64_t kMinuteMs = 60000;
// Longest booking in minutes, 1440. normalizeReservation refuses anything longer, and the overlap
// queries depend on that bound: they look no further back than this for bookings still running, so
// a longer row could be missed.
constexpr int64_t kMaxMinutes = 24 * 60;
constexpr int64_t kMaxParty = 100;
// How far back a new booking may start (a walk-in written down late).
constexpr int64_t kPastSlackMs = 60 * kMinuteMs;

// Hours and minutes of a local instant, as messages and the log name times.
std::string clockOf(int64_t ms) {
  struct tm tm = localTm(static_cast<time_t>(floorSecs(ms)));
  return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

}  // namespace

// ---- records ----

const Table<Reservation> kReservations("reservations",
                                       {
                                           key("id", &Reservation::ID),
                                           field("station_id", &Reservation::StationID),
                                           field("station_kind", &Reservation::StationKind),
                                           field("start_at", &Reservation::StartAt),
                                           field("minutes", &Reservation::Minutes),
                                           field("customer_id", &Reservation::CustomerID),
                                           field("name", &Reservation::Name),
                                           field("phone", &Reservation::Phone),
                                           field("party", &Reservation::Party),
                                           field("note", &Reservation::Note),
                                           field("status", &Reservation::Status),
                                           field("session_id", &Reservation::SessionID),
                                           field("created_at", &Reservation::CreatedAt, Col::kNoUpdate),
                                           field("user", &Reservation::User, Col::kNoUpdate),
                                       });

const Table<WaitEntry> kWaitlist("waitlist", {
                                                 key("id", &WaitEntry::ID),
                                                 field("name", &WaitEntry::Name),
                                                 field("phone", &WaitEntry::Phone),
                                                 field("party", &WaitEntry::Party),
                                                 field("station_kind", &WaitEntry::StationKind),
                                                 field("note", &WaitEntry::Note),
                                                 field("status", &WaitEntry::Status),
                                                 field("session_id", &WaitEntry::SessionID),
                                                 field("created_at", &WaitEntry::CreatedAt, Col::kNoUpdate),
                                                 field("user", &WaitEntry::User, Col::kNoUpdate),
                                             });

// The "customer" value is not a column of kReservations. finish() fills it, so a row taken
// straight from the scanner must pass through there first to carry its customer summary.
Json toJson(const Reservation& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["station_id"] = r.StationID;
  j["station_kind"] = r.StationKind;
  j["start_at"] = r.StartAt;
  j["minutes"] = r.Minutes;
  j["customer"] = r.Customer;
  j["name"] = r.Name;
  j["phone"] = r.Phone;
  j["party"] = r.Party;
  j["note"] = r.Note;
  j["status"] = r.Status;
  j["session_id"] = r.SessionID;
  j["created_at"] = r.CreatedAt;
  j["user"] = r.User;
  return j;
}

// Status and session id are left out; the endpoints here send only entries that are still waiting.
Json toJson(const WaitEntry& w) {
  Json j = Json::object();
  j["id"] = w.ID;
  j["name"] = w.Name;
  j["phone"] = w.Phone;
  j["party"] = w.Party;
  j["station_kind"] = w.StationKind;
  j["note"] = w.Note;
  j["created_at"] = w.CreatedAt;
  j["user"] = w.User;
  return j;
}

Json toJson(const ReservationDay& d) {
  Json j = Json::object();
  j["date"] = d.Date;
  j["booked"] = d.Booked;
  j["arrived"] = d.Arrived;
  j["no_show"] = d.NoShow;
  j["cancelled"] = d.Cancelled;
  return j;
}

// The status as of now, without touching the stored row; markNoShows is what writes it. The limit
// is inclusive: with a grace of 15 minutes, a booking for 18:00 reads "no_show" from 18:15:00 on.
// Statuses other than "booked" pass through unchanged.
std::string effectiveStatus(const Reservation& r, int64_t now, int graceMinutes) {
  if (r.Status == "booked" && r.StartAt + graceMinutes * kMinuteMs <= now) return "no_show";
  return r.Status;
}

namespace {

// Fills in the customer summaries of the list with one query and shows each
// booking's status as of now.
void finish(Q& q, std::vector<Reservation>& list, int64_t now, int graceMinutes) {
  // A customer with several bookings appears here more than once, which the IN test tolerates.
  Json ids = Json::array();
  for (auto& r : list) {
    // This replaces the status in memory only, so a record that went through finish() may differ
    // from its row until markNoShows has run.
    r.Status = effectiveStatus(r, now, graceMinutes);
    if (r.CustomerID > 0) ids.push_back(r.CustomerID);
  }
  if (ids.empty()) return;
  std::unordered_map<int64_t, Json> lites;
  static const std::string kSql = std::string("SELECT ") + kCustomerLiteColumns +
                                  " FROM customers c WHERE c.deleted=0 AND c.id IN (SELECT value FROM json_each(?)) "
                                  "ORDER BY c.id";
  // The first of the selected columns must be the customer's id, as it becomes the key of the map.
  q.query(kSql, {dumpJson(ids)}, [&](Row& r) { lites.emplace(r.i64(0), customerLiteOf(r)); });
  for (auto& r : list) {
    // Bookings without a customer, or whose customer is deleted, find nothing here and keep the
    // Customer value they had.
    if (auto it = lites.find(r.CustomerID); it != lites.end()) r.Customer = it->second;
  }
}

// The single row is put in a list so that finish() can complete it like any other. The Status
// returned is therefore the effective one, not necessarily the stored one.
Reservation loadReservation(Q& q, int64_t id, int64_t now, int graceMinutes) {
  static const std::string kByID = kReservations.select("WHERE id=?");
  std::vector<Reservation> one{orNotFound(kNotFound, [&] { return q.queryRow(kByID, {id}, kReservations.scanner()); })};
  finish(q, one, now, graceMinutes);
  return one.front();
}

// Booked reservations (not yet past their grace) that overlap [from, to),
// by start. The index reservations_booked holds them by start; a booking is
// at most kMaxMinutes long, so its start lies after from − kMaxMinutes.
std::vector<Reservation> bookedOverlapping(Q& q, int64_t from, int64_t to, int64_t now, int graceMinutes) {
  // Overlap is half open: for a window from 10:00, a booking at 09:30 for 60 minutes matches,
  // while one ending at 10:00 sharp does not. The strict lower bound on the start loses nothing,
  // because the longest booking starting exactly there ends at from. The last condition is the
  // opposite of the test in effectiveStatus, so the two must change together.
  static const std::string kSql = kReservations.select(
      "WHERE status='booked' AND start_at>? AND start_at<? AND start_at+minutes*60000>? AND start_at>? "
      "ORDER BY start_at, id");
  return q.queryList(kSql, {from - kMaxMinutes * kMinuteMs, to, from, now - graceMinutes * kMinuteMs},
                     kReservations.scanner());
}

// Active stations of the kind.
std::vector<Station> stationsOfKind(const std::vector<Station>& all, const std::string& kind) {
  std::vector<Station> out;
  for (const auto& s : all)
    if (s.Active && s.Kind == kind) out.push_back(s);
  return out;
}

// The pointer leads into the caller's list and is valid only while that list lives unchanged; null
// when the id is not in it.
const Station* stationIn(const std::vector<Station>& all, int64_t id) {
  for (const auto& s : all)
    if (s.ID == id) return &s;
  return nullptr;
}

// The kind a booking needs: its own, or its station's.
std::string kindOf(const Reservation& r, const std::vector<Station>& all) {
  // A booking holds either a station or a kind; a positive station id decides which. A station
  // that is not in the list gives an empty kind, so its booking is not counted against a named
  // kind.
  if (r.StationID <= 0) return r.StationKind;
  const Station* s = stationIn(all, r.StationID);
  return s ? s->Kind : "";
}

// The end is exclusive: 18:00 for 60 minutes is active at 18:00 but not at 19:00, so bookings back
// to back do not meet.
bool activeAt(const Reservation& r, int64_t t) { return r.StartAt <= t && t < r.endAt(); }

}  // namespace

// Stores what effectiveStatus already shows, with the same inclusive limit, and logs each booking
// it marks. Running it again at the same instant finds nothing, since marked rows are no longer
// 'booked'. The methods that change a booking call it first, so that stored and effective status
// agree when they check.
int markNoShows(Q& q, int64_t now, int graceMinutes, const std::string& user) {
  static const std::string kDue =
      kReservations.select("WHERE status='booked' AND start_at<=? ORDER BY start_at, id");
  // The due rows are read in full before the loop updates them, so no update runs inside the walk
  // of the same table.
  auto due = q.queryList(kDue, {now - graceMinutes * kMinuteMs}, kReservations.scanner());
  for (auto& r : due) {
    q.exec("UPDATE reservations SET status='no_show' WHERE id=?", {r.ID});
    logAction(q, now, user, "reservation_no_show", fmt::format("رزرو «{}» ساعت {} نیامد", r.Name, clockOf(r.StartAt)));
  }
  return static_cast<int>(due.size());
}

// Returns a booking that r cannot stand beside, or nothing. Two rules apply in turn: a station
// takes one booking at a time, and the bookings of a kind may at no instant need more stations
// than the kind has active. Bookings with r's own id are skipped, so an edited booking does not
// clash with its stored self.
std::optional<Reservation> findClash(Q& q, const Reservation& r, int64_t now, int graceMinutes) {
  const std::vector<Station> all = listStations(q);
  const std::string kind = kindOf(r, all);
  std::vector<Reservation> others;
  for (auto& o : bookedOverlapping(q, r.StartAt, r.endAt(), now, graceMinutes))
    if (o.ID != r.ID) others.push_back(std::move(o));
  // A booking of the very same station clashes however many others of its kind are free, so this
  // comes before the count.
  if (r.StationID > 0) {
    for (const auto& o : others)
      if (o.StationID == r.StationID) return o;
  }
  // The bookings of the kind, counted at every instant one of them starts
  // within r (the count only rises at a start).
  std::vector<const Reservation*> same;
  // Bookings of a named station belong in this list too, as they use up one of the kind's
  // stations.
  for (const auto& o : others)
    if (kindOf(o, all) == kind) same.push_back(&o);
  const size_t supply = stationsOfKind(all, kind).size();
  // The start of r covers the bookings already running by then; later starts are added below. All
  // of them lie before r's end, because the overlap query returned nothing that starts after it.
  std::vector<int64_t> points{r.StartAt};
  for (const auto* o : same)
    if (o->StartAt > r.StartAt) points.push_back(o->StartAt);
  for (int64_t t : points) {
    // Named stations are collected as a set so that one station counts once; bookings by kind each
    // need a station of their own.
    std::set<int64_t> stations;
    size_t any = 0;
    const Reservation* first = nullptr;
    auto count = [&](const Reservation& x) {
      if (x.StationID > 0) stations.insert(x.StationID);
      else ++any;
    };
    // r runs at every one of these points, so it is counted without a test.
    count(r);
    for (const auto* o : same) {
      if (!activeAt(*o, t)) continue;
      count(*o);
      if (!first) first = o;
    }
    // With 3 active stations, r by kind, one booking on a named station and two more by kind at t
    // give 1 + 3 = 4 > 3, a clash. The booking reported is the earliest started of those running
    // at t. It is null only when r alone exceeds the supply, that is when the kind has no active
    // station; normalizeReservation refuses such a kind beforehand.
    if (stations.size() + any > supply) return first ? std::optional<Reservation>(*first) : std::nullopt;
  }
  return std::nullopt;
}

// Finds the booking that a session started now on the station would get in the way of: first one
// of that station itself, then one by kind that would be left without a station. An unknown
// station gives no clash.
std::optional<Reservation> startClash(Q& q, int64_t stationID, int64_t now, int64_t plannedMinutes,
                                      int graceMinutes) {
  const std::vector<Station> all = listStations(q);
  const Station* st = stationIn(all, stationID);
  if (!st) return std::nullopt;
  // A session without a planned length has no known end, so it is checked against the bookings of
  // the next kUpcomingMs only.
  const int64_t end = plannedMinutes > 0 ? now + plannedMinutes * kMinuteMs : now + kUpcomingMs;
  auto booked = bookedOverlapping(q, now, end, now, graceMinutes);
  for (const auto& r : booked)
    if (r.StationID == st->ID) return r;
  // A kind booking is met when, at its start, the stations of the kind left
  // free (no session, not this one, no booking of their own then) are fewer
  // than the kind bookings running then.
  std::set<int64_t> busy;
  // Stations with a running or paused session count as taken at later instants as well, since
  // nothing here tells when those sessions end.
  q.query("SELECT station_id FROM sessions WHERE status IN ('active','paused') ORDER BY station_id", {},
          [&](Row& row) { busy.insert(row.i64(0)); });
  for (const auto& r : booked) {
    if (r.StationID > 0 || r.StationKind != st->Kind) continue;
    // A booking that has already begun but is within its grace is judged now, not at its past
    // start.
    const int64_t t = std::max(r.StartAt, now);
    size_t need = 0;
    std::set<int64_t> held;
    // The window of one millisecond picks exactly the bookings running at t. The booking r is
    // among them, so need is at least 1.
    for (const auto& o : bookedOverlapping(q, t, t + 1, now, graceMinutes)) {
      if (o.StationID > 0) held.insert(o.StationID);
      else if (o.StationKind == st->Kind) ++need;
    }
    size_t free = 0;
    for (const auto& s : stationsOfKind(all, st->Kind))
      if (s.ID != st->ID && !busy.count(s.ID) && !held.count(s.ID)) ++free;
    // With 4 active stations of the kind, one being this one, one busy and one held by its own
    // booking, free is 1; two kind bookings running at t make need 2, so the start meets r.
    if (free < need) return r;
  }
  return std::nullopt;
}

// Gives at most one booking per station, in two passes: stations get the earliest booking made for
// them by id, then bookings by kind are spread over the stations in the order the caller lists
// them. The second pass needs the first one's result to see which stations are already spoken for.
std::unordered_map<int64_t, Reservation> upcomingByStation(Q& q, int64_t now, int graceMinutes,
                                                         const std::vector<Station>& stations,
                                                         const std::vector<int64_t>& busy) {
  std::unordered_map<int64_t, Reservation> out;
  auto list = bookedOverlapping(q, now, now + kUpcomingMs, now, graceMinutes);
  if (list.empty()) return out;
  finish(q, list, now, graceMinutes);
  // Busy stations take no kind booking, yet the first pass still shows the bookings made for them
  // by id.
  std::set<int64_t> taken(busy.begin(), busy.end());
  for (const auto& r : list) {
    // The list is ordered by start, so the first booking seen for a station is its earliest.
    if (r.StationID > 0 && !out.count(r.StationID)) out.emplace(r.StationID, r);
  }
  for (const auto& r : list) {
    if (r.StationID > 0) continue;
    for (const auto& s : stations) {
      if (!s.Active || s.Kind != r.StationKind || taken.count(s.ID)) continue;
      // A station whose own booking meets this one cannot hold it.
      auto own = out.find(s.ID);
      if (own != out.end() && own->second.StartAt < r.endAt() && r.StartAt < own->second.endAt()) continue;
      // The station's own booking comes first, so it stays the one shown as next.
      if (own != out.end() && own->second.StartAt <= r.StartAt) continue;
      // What remains is a station without a booking, or with a later one that this replaces: with
      // its own at 20:00 and a kind booking from 18:00 to 19:00, the station shows 18:00.
      out.insert_or_assign(s.ID, r);
      // A station stands for one kind booking at most; the next one moves on to another station. A
      // booking that fits none is left out of the result.
      taken.insert(s.ID);
      break;
    }
  }
  return out;
}

// Counts the reservations starting in [from, to], both ends inclusive, by local date. Dates
// without a reservation get no row.
std::vector<ReservationDay> reservationDays(Q& q, int64_t from, int64_t to, int64_t now, int graceMinutes) {
  std::vector<ReservationDay> out;
  q.query("SELECT start_at, status FROM reservations WHERE start_at>=? AND start_at<=? ORDER BY start_at, id",
          {from, to}, [&](Row& row) {
            // Only the two fields that effectiveStatus reads are filled in.
            Reservation r;
            r.StartAt = row.i64(0);
            r.Status = row.str(1);
            // The key holds the date as digits: 20240319 splits into 2024, 3 and 19, giving
            // "2024-03-19".
            const int64_t key = dayKey(r.StartAt);
            const std::string date =
                fmt::format("{:04d}-{:02d}-{:02d}", key / 10000, key / 100 % 100, key % 100);
            // Rows come by start, so the rows of one date follow each other and comparing with the
            // last row is enough.
            if (out.empty() || out.back().Date != date) out.push_back(ReservationDay{date});
            ReservationDay& d = out.back();
            // Every reservation counts as booked whatever became of it; the other three counts are
            // parts of this total, and the remainder is still open.
            ++d.Booked;
            const std::string st = effectiveStatus(r, now, graceMinutes);
            if (st == "arrived") ++d.Arrived;
            else if (st == "no_show") ++d.NoShow;
            else if (st == "cancelled") ++d.Cancelled;
          });
  return out;
}

// Ties a waiting entry to the session it was seated in. An entry that is missing, already seated
// or removed is passed over without an error, so it does not stop the caller.
void seatWaiting(Q& q, int64_t waitID, int64_t sessionID, Ctx& c) {
  static const std::string kByID = kWaitlist.select("WHERE id=? AND status='waiting'");
  std::optional<WaitEntry> w;
  q.query(kByID, {waitID}, [&](Row& r) { w = kWaitlist.scan(r); });
  if (!w) return;
  q.exec("UPDATE waitlist SET status='seated', session_id=? WHERE id=?", {sessionID, w->ID});
  c.log("waitlist_seat", fmt::format("نوبت «{}» از صف انتظار نشست", w->Name));
}

// ---- endpoints ----

namespace {

int graceOf(Ctx& c) { return c.settings().Session.NoShowMinutes; }

// The body over r (defaults for a new booking, the stored one for an edit).
void readReservation(Ctx& c, Reservation& r) {
  // These record what the body contained. During an edit r already holds the stored place, so its
  // values alone cannot show which of the two the client sent.
  bool stationGiven = false, kindGiven = false;
  readJSON(c.req, [&](JsonIn& in) {
    stationGiven = in.has("station_id");
    kindGiven = in.has("station_kind");
    in.get("station_id", r.StationID);
    in.get("station_kind", r.StationKind);
    in.get("start_at", r.StartAt);
    in.get("minutes", r.Minutes);
    in.get("customer_id", r.CustomerID);
    in.get("name", r.Name);
    in.get("phone", r.Phone);
    in.get("party", r.Party);
    in.get("note", r.Note);
  });
  // One of the two names the place: a station given clears the kind and
  // the other way round.
  if (stationGiven && r.StationID > 0 && !kindGiven) r.StationKind.clear();
  // Naming only a kind for a booking on station 4 sets the station to 0 and makes it a booking by
  // kind. When the body names both, neither is cleared and normalizeReservation refuses the pair.
  if (kindGiven && !trimSpace(r.StationKind).empty() && !stationGiven) r.StationID = 0;
}

// Checks and completes a booking in place: the place, the times, the
// person (a customer found or created by phone, as a session start does).
void normalizeReservation(Ctx& c, Reservation& r) {
  r.StationKind = trimCut(r.StationKind, 40);
  if (r.StationID > 0) {
    if (!r.StationKind.empty()) throw badRequest("یا ایستگاه را انتخاب کنید یا نوع آن را، نه هر دو");
    Station st;
    // A station id that does not exist is a mistake in the request, so the missing row becomes a
    // bad request here.
    try {
      st = getStation(c.q, r.StationID);
    } catch (const NoRow&) {
      throw badRequest("ایستگاه یافت نشد");
    }
    if (!st.Active) throw badRequest("این ایستگاه غیرفعال است");
  } else {
    // Negative ids become 0 too, leaving one stored form for a booking by kind.
    r.StationID = 0;
    if (r.StationKind.empty()) throw badRequest("ایستگاه یا نوع ایستگاه را انتخاب کنید");
    if (c.q.queryInt("SELECT COUNT(*) FROM stations WHERE deleted=0 AND active=1 AND kind=?", {r.StationKind}) == 0) {
      throw badRequest("هیچ ایستگاه فعالی از این نوع نیست");
    }
  }
  if (r.StartAt <= 0) throw badRequest("زمان شروع رزرو را وارد کنید");
  // The overlap queries rely on this upper limit, and the lower one gives every booking a span in
  // which it is active.
  if (r.Minutes < 1 || r.Minutes > kMaxMinutes) throw badRequest(rangeMessage("minutes", 1, kMaxMinutes));
  if (r.Party < 1 || r.Party > kMaxParty) throw badRequest(rangeMessage("party", 1, kMaxParty));
  r.Name = trimCut(r.Name, 60);
  r.Phone = trimCut(r.Phone, 20);
  r.Note = trimCut(r.Note, 200);
  // A booking with only a name stays without a customer. Otherwise the name typed in is kept and
  // the customer's name fills an empty one, while the phone is always taken from the customer's
  // record.
  if (r.CustomerID > 0 || !r.Phone.empty()) {
    r.CustomerID = resolveCustomer(c.q, c.now, r.CustomerID, r.Phone, r.Name);
    Customer cu = getCustomer(c.q, r.CustomerID);
    if (r.Name.empty()) r.Name = cu.Name;
    r.Phone = cu.Phone;
  }
  // This comes after the customer step, which may have supplied the name or the phone.
  if (r.Name.empty() && r.Phone.empty()) throw badRequest("نام یا شماره رزروکننده را وارد کنید");
}

// A station that can no longer be loaded is named by its number, so that a message or log line can
// still be written.
std::string placeOf(Q& q, const Reservation& r) {
  if (r.StationID <= 0) return "یک " + r.StationKind;
  try {
    return getStation(q, r.StationID).Name;
  } catch (const NoRow&) {
    return withInt("ایستگاه #%d", r.StationID);
  }
}

// The 409 of a booking that meets another, naming it and carrying it.
void refuseClash(Ctx& c, const Reservation& r) {
  auto other = findClash(c.q, r, c.now, graceOf(c));
  if (!other) return;
  // The clash is shown with its customer summary, which findClash does not load; finish() adds it
  // to this copy.
  std::vector<Reservation> one{*other};
  finish(c.q, one, c.now, graceOf(c));
  apiErr e(409, fmt::format("این زمان با رزرو «{}» ساعت {} ({} دقیقه، {}) تداخل دارد", other->Name,
                            clockOf(other->StartAt), other->Minutes, placeOf(c.q, *other)));
  e.DetailKey = "reservation";
  e.DetailJson = dumpJson(toJson(one.front()));
  throw e;
}

// Reads the row again, so the reply shows what was stored along with the customer summary and the
// status as of now.
Json reply(Ctx& c, int64_t id) { return H({{"reservation", toJson(loadReservation(c.q, id, c.now, graceOf(c)))}}); }

// The booking a change may touch: stored, and still booked once due
// no-shows are stored.
Reservation bookedForChange(Ctx& c, const char* closedMsg) {
  markNoShows(c.q, c.now, graceOf(c), c.userName());
  Reservation r = loadReservation(c.q, pathID(c.req, "id"), c.now, graceOf(c));
  // Due no-shows have just been stored, so "booked" here holds for the row as well as for the
  // effective status.
  if (r.Status != "booked") throw badRequest(closedMsg);
  return r;
}

}  // namespace

Json getReservations(Ctx& c) {
  int64_t from = qInt(c.req, "from", 0);
  int64_t to = qInt(c.req, "to", 0);
  if (from <= 0) from = localMidnight(c.now);
  // A missing end, or one not after the start, gives a window of 24 hours.
  if (to <= from) to = from + 86400000;
  // Unlike bookedOverlapping this returns bookings of every status, including those that began
  // before the window and reach into it.
  static const std::string kSql = kReservations.select(
      "WHERE start_at>? AND start_at<? AND start_at+minutes*60000>? ORDER BY start_at, id");
  auto list = c.q.queryList(kSql, {from - kMaxMinutes * kMinuteMs, to, from}, kReservations.scanner());
  finish(c.q, list, c.now, graceOf(c));
  return H({{"items", toJsonList(list)}});
}

Json createReservation(Ctx& c) {
  Reservation r;
  readReservation(c, r);
  normalizeReservation(c, r);
  // Either test refuses. With a grace of 15 minutes at 18:20, a start at 18:10 passes and one at
  // 18:05 does not. The first test matters with a long grace: at 18:00 with 120 minutes, a booking
  // from 16:10 to 16:40 is still in its grace but ended more than an hour ago.
  if (r.endAt() <= c.now - kPastSlackMs || r.StartAt + graceOf(c) * kMinuteMs <= c.now) {
    throw badRequest("زمان این رزرو گذشته است");
  }
  markNoShows(c.q, c.now, graceOf(c), c.userName());
  // Status, creation time and user are set here, as readReservation does not take them from the
  // body.
  r.Status = "booked";
  r.CreatedAt = c.now;
  r.User = c.userName();
  // The check must come before the insert, which relies on it to keep bookings from overlapping.
  refuseClash(c, r);
  r.ID = kReservations.insert(c.q, r);
  c.log("reservation_create", fmt::format("رزرو «{}» ساعت {} برای {} دقیقه روی {}", r.Name, clockOf(r.StartAt),
                                          r.Minutes, placeOf(c.q, r)));
  return reply(c, r.ID);
}

Json updateReservation(Ctx& c) {
  Reservation r = bookedForChange(c, "فقط رزرو فعال قابل ویرایش است");
  // Kept from before the body is read, to tell below whether anything changed.
  const Reservation before = r;
  readReservation(c, r);
  normalizeReservation(c, r);
  // The comparison follows normalizing, so added blanks around a name are not a change. An
  // unchanged booking is answered without a clash check, an update or a log line.
  if (r.StationID == before.StationID && r.StationKind == before.StationKind && r.StartAt == before.StartAt &&
      r.Minutes == before.Minutes && r.CustomerID == before.CustomerID && r.Name == before.Name &&
      r.Phone == before.Phone && r.Party == before.Party && r.Note == before.Note) {
    return reply(c, r.ID);
  }
  if (r.StartAt + graceOf(c) * kMinuteMs <= c.now) throw badRequest("زمان این رزرو گذشته است");
  refuseClash(c, r);
  kReservations.update(c.q, r);
  c.log("reservation_update", fmt::format("ویرایش رزرو «{}»: ساعت {} برای {} دقیقه روی {}", r.Name,
                                          clockOf(r.StartAt), r.Minutes, placeOf(c.q, r)));
  return reply(c, r.ID);
}

Json cancelReservation(Ctx& c) {
  markNoShows(c.q, c.now, graceOf(c), c.userName());
  Reservation r = loadReservation(c.q, pathID(c.req, "id"), c.now, graceOf(c));
  // Cancelling twice gives the same reply and logs nothing the second time.
  if (r.Status == "cancelled") return reply(c, r.ID);
  if (r.Status != "booked") throw badRequest("فقط رزرو فعال لغو میشود");
  c.q.exec("UPDATE reservations SET status='cancelled' WHERE id=?", {r.ID});
  c.log("reservation_cancel", fmt::format("لغو رزرو «{}» ساعت {}", r.Name, clockOf(r.StartAt)));
  return reply(c, r.ID);
}

// First half of an arrival: picks the station and marks the booking arrived. The caller then
// starts the session and passes its id to finishArrival. The reservation returned still carries
// its status from before the mark.
Arrival beginArrival(Ctx& c, int64_t id) {
  markNoShows(c.q, c.now, graceOf(c), c.userName());
  Reservation r = loadReservation(c.q, id, c.now, graceOf(c));
  // A late arrival after the no-show mark is still welcome.
  if (r.Status != "booked" && r.Status != "no_show") throw badRequest("این رزرو دیگر فعال نیست");
  int64_t stationID = r.StationID;
  if (stationID <= 0) {
    // The first free station of the kind by the floor's order that no other
    // booking holds now.
    std::set<int64_t> held;
    // The booking itself has no station id in this branch, so it cannot hold a station against
    // itself.
    for (const auto& o : bookedOverlapping(c.q, c.now, c.now + 1, c.now, graceOf(c)))
      if (o.StationID > 0) held.insert(o.StationID);
    for (const auto& s : listStations(c.q)) {
      if (s.Active && s.Kind == r.StationKind && !held.count(s.ID) && activeSessionOf(c.q, s.ID) == 0) {
        stationID = s.ID;
        break;
      }
    }
    // Thrown before the status is updated, so with no free station the booking is not marked
    // arrived.
    if (stationID <= 0) throw apiErr(409, "ایستگاه آزادی از این نوع نیست");
  }
  // The booking stops holding the station before the start is checked.
  c.q.exec("UPDATE reservations SET status='arrived' WHERE id=?", {r.ID});
  return Arrival{std::move(r), stationID};
}

// Second half of an arrival, once the session exists: links the two and returns the booking as now
// stored.
Json finishArrival(Ctx& c, const Reservation& r, int64_t sessionID) {
  c.q.exec("UPDATE reservations SET session_id=? WHERE id=?", {sessionID, r.ID});
  c.log("reservation_arrive", fmt::format("ورود رزرو «{}» ساعت {}", r.Name, clockOf(r.StartAt)));
  return toJson(loadReservation(c.q, r.ID, c.now, graceOf(c)));
}

Json getWaitlist(Ctx& c) {
  static const std::string kSql = kWaitlist.select("WHERE status='waiting' ORDER BY created_at, id");
  return H({{"items", toJsonList(c.q.queryList(kSql, {}, kWaitlist.scanner()))}});
}

Json addWaiting(Ctx& c) {
  WaitEntry w;
  readJSON(c.req, [&](JsonIn& in) {
    in.get("name", w.Name);
    in.get("phone", w.Phone);
    in.get("party", w.Party);
    in.get("station_kind", w.StationKind);
    in.get("note", w.Note);
  });
  w.Name = trimCut(w.Name, 60);
  w.Phone = trimCut(w.Phone, 20);
  w.StationKind = trimCut(w.StationKind, 40);
  w.Note = trimCut(w.Note, 200);
  // One of the two is enough; the log lines fall back to the phone when the name is empty.
  if (w.Name.empty() && w.Phone.empty()) throw badRequest("نام یا شماره را وارد کنید");
  if (w.Party < 1 || w.Party > kMaxParty) throw badRequest(rangeMessage("party", 1, kMaxParty));
  w.Status = "waiting";
  w.CreatedAt = c.now;
  w.User = c.userName();
  w.ID = kWaitlist.insert(c.q, w);
  c.log("waitlist_add", fmt::format("«{}» به صف انتظار اضافه شد", w.Name.empty() ? w.Phone : w.Name));
  return H({{"entry", toJson(w)}});
}

// The row is kept with status 'removed'. Only a waiting entry matches, so removing one twice, or
// one already seated, ends in the not-found message.
Json removeWaiting(Ctx& c) {
  static const std::string kByID = kWaitlist.select("WHERE id=? AND status='waiting'");
  WaitEntry w = orNotFound(kWaitNotFound,
                           [&] { return c.q.queryRow(kByID, {pathID(c.req, "id")}, kWaitlist.scanner()); });
  c.q.exec("UPDATE waitlist SET status='removed' WHERE id=?", {w.ID});
  c.log("waitlist_remove", fmt::format("«{}» از صف انتظار حذف شد", w.Name.empty() ? w.Phone : w.Name));
  return nullptr;
}
