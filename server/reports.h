// Period reports over any time range (the money summary, a row per day,
// station, product and price plan, the weekday-by-hour occupancy and the
// top customers); their CSV export is export_csv.h.
//
// Nothing is loaded whole: each figure comes from one walk of the range
// through an index that holds every column it reads (bills, payments, the
// bills' priced lines kept as rows, items), summed by day, station,
// customer and plan as the rows come, or grouped by the database; names are
// read only for the rows kept. The export is streamed to the socket as its
// rows are read, so a year of bills costs no more memory than a page of
// them.
//
//   Range rg = rangeOf(req, nowMs);
//   Report rep = buildReport(q, rg.from, rg.to, settings, nowMs);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "json.h"
#include "reservations.h"
#include "summary.h"

class DB;
class ReadTx;

struct App;
struct Req;
struct Reply;
class Ctx;
class Q;

struct DayAgg {
  std::string Date;  // local date "2024-03-19"
  int64_t Sales = 0;
  int64_t Game = 0;
  int64_t Buffet = 0;
  int64_t Service = 0;
  int64_t Received = 0;
  int64_t Refunds = 0;  // handed back that day for voided bills of closed days
  int64_t Expenses = 0;
  int64_t Sessions = 0;
};

struct StationAgg {
  int64_t StationID = 0;
  std::string Name;
  std::string Kind;
  int64_t Sessions = 0;
  int64_t Seconds = 0;
  int64_t Revenue = 0;
};

struct ProdAgg {
  int64_t ProductID = 0;
  std::string Name;
  std::string Icon;
  std::string Kind;
  int64_t Qty = 0;
  int64_t Revenue = 0;
  int64_t Profit = 0;
};

struct CustAgg {
  int64_t ID = 0;
  std::string Name;
  std::string Phone;
  int64_t Visits = 0;
  int64_t Spent = 0;
};

struct PlanAgg {
  std::string Label;
  int64_t Seconds = 0;
  int64_t Amount = 0;
};

// hourly[w][h]: seconds of play in local weekday w (0 Sunday … 6 Saturday)
// and local hour h.
using HourMatrix = std::array<std::array<int64_t, 24>, 7>;

struct Report {
  Summary summary;
  std::vector<DayAgg> daily;
  std::vector<StationAgg> stations;
  std::vector<ProdAgg> products;
  HourMatrix hourly{};
  std::vector<CustAgg> customers;
  std::vector<PlanAgg> plans;
  std::vector<ReservationDay> reservations;
  int64_t from = 0;
  int64_t to = 0;
};

Json toJson(const DayAgg& d);
Json toJson(const StationAgg& s);
Json toJson(const ProdAgg& p);
Json toJson(const CustAgg& c);
Json toJson(const PlanAgg& p);
Json toJson(const Report& r);

// The range of a report request in Unix ms, both ends inclusive: `from`
// below 1 is today's local midnight, `to` below 1 or before `from` is now.
struct Range {
  int64_t from = 0;
  int64_t to = 0;
};
Range rangeOf(const Req& r, int64_t nowMs);

// Adds the line from startMs to endMs to the matrix hour by local hour:
// each part counts its whole seconds in the cell of its weekday and hour.
void spreadHours(HourMatrix& m, int64_t startMs, int64_t endMs);

// The report of [from, to]. Run it in one read transaction so its parts
// agree with each other. Every failing query throws.
Report buildReport(Q& q, int64_t from, int64_t to, const Settings& settings, int64_t nowMs);
// The same on two reader connections of one snapshot at once (the money
// figures and products on this thread through money, plans and hours on a
// second reader and thread); on money alone when no second reader is free.
// The two snapshots are aligned under db's write lock, which money then
// reads anew.
Report buildReport(DB& db, ReadTx& money, int64_t from, int64_t to, const Settings& settings, int64_t nowMs);

// Endpoints.
Json getReports(Ctx& c);
