// Reservations and the waiting list.
//
// A reservation holds a station, or any one station of a kind ("any PS5"),
// from start_at for `minutes`. Two booked reservations that need the same
// station at once cannot both exist: a station booking meets every other
// booking of that station, and at any instant the bookings of a kind (its
// stations' own plus the "any" ones) never outnumber its active stations.
//
// A booked reservation that nobody arrived for `session.no_show_minutes`
// after its start is a no-show. Reads show it as one at once (effectiveStatus)
// without writing; the next write of this module or a session start stores
// the status and logs it (markNoShows), since a GET never writes.
//
//   markNoShows(c.q, c.now, grace, c.userName());       // in a write
//   if (auto r = startClash(c.q, stationID, c.now, planned, grace)) ...  // ask first
//
// The waiting list is a queue of walk-ins by arrival; starting a session for
// one of them (waitlist_id on the start) takes them off it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog.h"
#include "json.h"
#include "record.h"

class Ctx;
class Q;

struct Reservation {
  int64_t ID = 0;
  int64_t StationID = 0;    // 0 for a kind reservation
  std::string StationKind;  // "" for a station reservation
  int64_t StartAt = 0;
  int64_t Minutes = 0;
  int64_t CustomerID = 0;  // not in JSON: `customer` is the summary
  Json Customer;           // the customer summary, or null
  std::string Name;
  std::string Phone;
  int64_t Party = 1;
  std::string Note;
  std::string Status;  // booked, arrived, no_show, cancelled
  int64_t SessionID = 0;
  int64_t CreatedAt = 0;
  std::string User;

  int64_t endAt() const { return StartAt + Minutes * 60000; }
};

struct WaitEntry {
  int64_t ID = 0;
  std::string Name;
  std::string Phone;
  int64_t Party = 1;
  std::string StationKind;  // "" for any station
  std::string Note;
  std::string Status;  // waiting, seated, removed; not in JSON
  int64_t SessionID = 0;  // not in JSON
  int64_t CreatedAt = 0;
  std::string User;
};

extern const Table<Reservation> kReservations;
extern const Table<WaitEntry> kWaitlist;

Json toJson(const Reservation& r);
Json toJson(const WaitEntry& w);

// The default of session.no_show_minutes.
inline constexpr int kDefaultNoShowMinutes = 15;
// How far ahead the floor shows a station's next reservation.
inline constexpr int64_t kUpcomingMs = 4 * 3600000LL;

// The status a reservation has at `now`: a booked one past its start by the
// grace minutes is "no_show" whether or not that was stored yet.
std::string effectiveStatus(const Reservation& r, int64_t now, int graceMinutes);

// Stores "no_show" on every booked reservation past its grace at `now`,
// with a log entry each; returns how many. Run it inside a write.
int markNoShows(Q& q, int64_t now, int graceMinutes, const std::string& user);

// The booked reservation that r (new or changed; its own id is skipped)
// would meet, if any: another booking of the same station, or the one that
// would leave its kind with more bookings than active stations at once.
std::optional<Reservation> findClash(Q& q, const Reservation& r, int64_t now, int graceMinutes);

// The booked reservation a session started on the station at `now` for
// `plannedMinutes` (0: no countdown, so it runs through the coming hours)
// would still be running into: one of the station's own, or one of its kind
// that would then find no free station. None for an unknown station.
std::optional<Reservation> startClash(Q& q, int64_t stationID, int64_t now, int64_t plannedMinutes, int graceMinutes);

// Each shown station's next booked reservation starting within kUpcomingMs
// (or started and still awaited). A kind reservation is shown on the free
// station of its kind it holds (the first by the floor's order that has no
// session and no booking of its own then). busy: stations with a session.
std::unordered_map<int64_t, Reservation> upcomingByStation(Q& q, int64_t now, int graceMinutes,
                                                         const std::vector<Station>& stations,
                                                         const std::vector<int64_t>& busy);

// Reservations per local day of their start, for the period report.
struct ReservationDay {
  std::string Date;  // "2025-03-21"
  int64_t Booked = 0;  // every reservation made for the day, cancelled ones too
  int64_t Arrived = 0;
  int64_t NoShow = 0;
  int64_t Cancelled = 0;
};
Json toJson(const ReservationDay& d);
std::vector<ReservationDay> reservationDays(Q& q, int64_t from, int64_t to, int64_t now, int graceMinutes);

// Takes the waiting entry off the list for the session that seats it; does
// nothing when the entry is not waiting.
void seatWaiting(Q& q, int64_t waitID, int64_t sessionID, Ctx& c);

// A booking's arrival, around the session it starts (see
// arriveReservation): beginArrival marks the no-shows, takes the booking
// (booked, or a late one already marked no-show), picks its station (a kind
// booking takes the first free one nobody else holds) and marks it arrived,
// so that it no longer holds the station the session starts on;
// finishArrival ties it to the session, logs and gives its record.
struct Arrival {
  Reservation booking;
  int64_t stationID = 0;
};
Arrival beginArrival(Ctx& c, int64_t id);
Json finishArrival(Ctx& c, const Reservation& r, int64_t sessionID);

// ---- endpoints ----

Json getReservations(Ctx& c);
Json createReservation(Ctx& c);
Json updateReservation(Ctx& c);
Json cancelReservation(Ctx& c);
Json getWaitlist(Ctx& c);
Json addWaiting(Ctx& c);
Json removeWaiting(Ctx& c);
