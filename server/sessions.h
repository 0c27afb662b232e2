// Play sessions: the session, segment and item records, loading and pricing
// a session, starting it, every change an operator makes while it runs, and
// the buffet and service lines on it.
//
// A session's time is a chain of segments; a new one opens whenever the
// price basis changes (plan, station, resume) and the previous one closes at
// the same instant, so pricing needs nothing but the segments and the items:
//
//   Session s = loadSession(q, id, at, 0, c.settings().Billing);   // 404 apiErr
//   s.Quote.Total                      // priced at `at`
//
// Every change goes through one frame (load, refuse a closed session, change,
// reload) inside the request's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "pricing.h"
#include "record.h"
#include "json.h"

class Ctx;

struct Segment {
  int64_t ID = 0;
  int64_t SessionID = 0;  // not in JSON
  int64_t StationID = 0;
  std::string StationName;
  int64_t TariffID = 0;
  std::string PlanID;
  std::string PlanLabel;
  int64_t Price = 0;
  int64_t SpecialPrice = 0;
  ::Special Special;      // copied from the tariff at opening; not in JSON
  int64_t StartedAt = 0;
  int64_t EndedAt = 0;    // 0 while open (JSON null)
};

struct Item {
  int64_t ID = 0;
  int64_t SessionID = 0;  // not in JSON
  int64_t BillID = 0;     // not in JSON
  int64_t ProductID = 0;
  std::string Name;
  std::string Kind;
  std::string Icon;
  int64_t CategoryID = 0;
  int64_t Qty = 0;
  int64_t UnitPrice = 0;
  int64_t UnitCost = 0;  // not in JSON
  int64_t Total = 0;     // derived on reading: Qty × UnitPrice
  int64_t CreatedAt = 0;
};

struct Session {
  int64_t ID = 0;
  int64_t StationID = 0;
  std::string Status;  // active, paused, closed, cancelled
  int64_t StartedAt = 0;
  int64_t PlannedMinutes = 0;  // 0: no countdown (JSON null)
  std::string Note;
  int64_t CustomerID = 0;
  Json Customer;  // the customer summary, or null
  std::string PlanID;
  std::string PlanLabel;
  int64_t TariffID = 0;
  std::vector<Segment> Segments;
  std::vector<Item> Items;
  ::Quote Quote;
  std::string User;
};

extern const Table<Session> kSessions;
extern const Table<Segment> kSegments;
extern const Table<Item> kItems;

void writeJson(JsonWriter& w, const Segment& s);
void writeJson(JsonWriter& w, const Item& i);
void writeJson(JsonWriter& w, const Session& s);
Json toJson(const Segment& s);
Json toJson(const Item& i);
Json toJson(const Session& s);

// "active" or "paused".
bool isRunning(const std::string& status);


// ---- loading and quoting ----

// The session with its segments, items (unbilled ones while it runs, all of
// them once it is closed or cancelled), customer summary and a quote at `at`
// (≤ 0: now is the caller's business; pass the instant). A missing session is
// a 404 apiErr.
Session loadSession(Q& q, int64_t id, int64_t at, int64_t manualDiscount, const BillingCfg& b);
// Every running session, loaded and quoted at `at` with a fixed number of
// queries whatever their count; ordered by id. `stations` are the live
// stations (as listStations gives them).
std::vector<Session> loadRunningSessions(Q& q, int64_t at, const BillingCfg& b, const std::vector<Station>& stations);

// The session priced at `at` from its segments and loaded items.
Quote quoteSession(const Session& s, int64_t at, int64_t manualDiscount, const BillingCfg& b);

// Closes the session's open segment at `at`; a segment never ends before it
// starts.
void closeOpenSegment(Q& q, int64_t sessionID, int64_t at);
void openSegment(Q& q, int64_t sessionID, const Station& st, const Tariff& t, int64_t at, const Plan& p);

// ---- items ----

struct ItemIn {
  int64_t ProductID = 0;  // ≤ 0: a free-form service line
  std::string Name;       // free-form lines only
  int64_t UnitPrice = 0;  // free-form lines only
  int64_t Qty = 0;        // 0 means 1
};

// Adds lines in order; any refusal (400 apiErr) aborts the caller's
// transaction. Tracked goods take stock with a "sale" movement per line.
// Sessions pass their id, bill 0 and merge on; direct sales session 0, their
// bill and merge off.
void addItems(Q& q, int64_t at, bool allowNegativeStock, int64_t sessionID, int64_t billID,
              const std::vector<ItemIn>& items, bool merge, const std::string& user);
// Refuses (400 naming the field) lines out of bounds: a quantity outside
// 1..kMaxQuantity, a price outside 0..kMaxMoney, or goods and services
// together (or their cost) beyond kMaxAmount. All sums are checked.
void checkItemBounds(const std::vector<Item>& items);
// Changes one unbilled line of a loaded running session; qty below 1 removes
// it. Stock goes back as far as the line's own sales took it.
void setItemQty(Q& q, int64_t at, bool allowNegativeStock, const Session& s, int64_t itemID, int64_t qty,
                const std::string& user);

// ---- start ----

// What a session starts with; a request body or a reservation gives it.
struct SessionStart {
  int64_t StationID = 0;
  std::string PlanID;
  int64_t CustomerID = 0;
  std::string Phone;
  std::string Name;
  int64_t StartedAt = 0;  // ≤ 0: now
  std::optional<int64_t> Planned;
  std::string Note;
  // Start even when a reservation of the station (or its kind) begins while
  // the session would still run; otherwise that is a 409 naming it.
  bool Confirmed = false;
};
// Checks and starts the session in the request's transaction, logs it and
// returns its id.
int64_t openSession(Ctx& c, const SessionStart& in);

// ---- endpoints ----

Json getSession(Ctx& c);
Json getSessionQuote(Ctx& c);
Json startSession(Ctx& c);
// POST /api/reservations/{id}/arrive
Json arriveReservation(Ctx& c);
Json changeSessionPlan(Ctx& c);
Json pauseSession(Ctx& c);
Json resumeSession(Ctx& c);
Json transferSession(Ctx& c);
Json editSessionStart(Ctx& c);
Json setSessionCountdown(Ctx& c);
Json setSessionCustomer(Ctx& c);
Json setSessionNote(Ctx& c);
Json cancelSession(Ctx& c);
Json addSessionItems(Ctx& c);
Json updateSessionItem(Ctx& c);
Json deleteSessionItem(Ctx& c);
