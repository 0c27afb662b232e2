#include "reports.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "app.h"
#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "replies.h"
#include "jalali.h"
#include "platform.h"
#include "text.h"

// ---- JSON ----

Json toJson(const DayAgg& d) {
  return Json{{"date", d.Date},         {"sales", d.Sales},       {"game", d.Game},
              {"buffet", d.Buffet},     {"service", d.Service},   {"received", d.Received},
              {"refunds", d.Refunds},   {"expenses", d.Expenses}, {"sessions", d.Sessions}};
}

Json toJson(const StationAgg& s) {
  return Json{{"station_id", s.StationID}, {"name", s.Name},       {"kind", s.Kind},
              {"sessions", s.Sessions},    {"seconds", s.Seconds}, {"revenue", s.Revenue}};
}

Json toJson(const ProdAgg& p) {
  return Json{{"product_id", p.ProductID}, {"name", p.Name},       {"icon", p.Icon},    {"kind", p.Kind},
              {"qty", p.Qty},              {"revenue", p.Revenue}, {"profit", p.Profit}};
}

Json toJson(const CustAgg& c) {
  return Json{{"id", c.ID}, {"name", c.Name}, {"phone", c.Phone}, {"visits", c.Visits}, {"spent", c.Spent}};
}

Json toJson(const PlanAgg& p) { return Json{{"label", p.Label}, {"seconds", p.Seconds}, {"amount", p.Amount}}; }

Json toJson(const Report& r) {
  Json hourly = Json::array();
  for (const auto& row : r.hourly) hourly.push_back(Json(row));
  return H({{"summary", toJson(r.summary)},
            {"daily", toJsonList(r.daily)},
            {"stations", toJsonList(r.stations)},
            {"products", toJsonList(r.products)},
            {"hourly", std::move(hourly)},
            {"customers", toJsonList(r.customers)},
            {"plans", toJsonList(r.plans)},
            {"reservations", toJsonList(r.reservations)},
            {"from", r.from},
            {"to", r.to}});
}

// ---- range and local time ----

namespace {

// mktime of a local calendar day's midnight; the C library picks the offset.
int64_t midnightOf(struct tm t) {
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

// The next local midnight after the midnight mid.
int64_t nextMidnight(int64_t mid) {
  struct tm t = localTm(static_cast<time_t>(floorSecs(mid)));
  t.tm_mday += 1;
  return midnightOf(t);
}

// yyyymmdd → "yyyy-mm-dd".
std::string dateOfKey(int64_t key) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(key / 10000), static_cast<int>(key / 100 % 100),
                static_cast<int>(key % 100));
  return buf;
}

}  // namespace

Range rangeOf(const Req& r, int64_t nowMs) {
  Range rg{qInt(r, "from", 0), qInt(r, "to", 0)};
  if (rg.from < 1) rg.from = localMidnight(nowMs);
  if (rg.to < 1 || rg.to < rg.from) rg.to = nowMs;
  return rg;
}

namespace {

// The local zone's offset from UTC at the instant secs, in seconds.
int64_t utcOffset(int64_t secs) {
  struct tm t = localTm(static_cast<time_t>(secs));
  int64_t wall = daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600LL +
                 t.tm_min * 60LL + t.tm_sec;
  return wall - secs;
}

// A line longer than this is spread with the C library at every hour.
constexpr int64_t kPlainSpreadMs = 7LL * 86400000;

}  // namespace

void spreadHours(HourMatrix& m, int64_t startMs, int64_t endMs) {
  if (startMs >= endMs) return;
  // Usually the zone's offset is the same at both ends: local hours are
  // then plain arithmetic. A line across a change of the offset (daylight
  // saving) asks the C library at every step.
  int64_t off = utcOffset(floorSecs(startMs));
  if (endMs - startMs <= kPlainSpreadMs && utcOffset(floorSecs(endMs)) == off) {
    for (int64_t t = startMs; t < endMs;) {
      int64_t local = t + off * 1000;
      int64_t next = std::min(t - floorMod(local, 3600000) + 3600000, endMs);
      int w = static_cast<int>(floorMod(floorDiv(local, 86400000) + 4, 7));  // 1970-01-01 was a Thursday
      int h = static_cast<int>(floorMod(local, 86400000) / 3600000);
      m[w][h] += (next - t) / 1000;
      t = next;
    }
    return;
  }
  for (int64_t t = startMs; t < endMs;) {
    struct tm lt = localTm(static_cast<time_t>(floorSecs(t)));
    int64_t intoHour = (static_cast<int64_t>(lt.tm_min) * 60 + lt.tm_sec) * 1000 + (t - floorSecs(t) * 1000);
    int64_t next = std::min(t - intoHour + 3600000, endMs);
    m[lt.tm_wday][lt.tm_hour] += (next - t) / 1000;
    t = next;
  }
}

// ---- report ----

namespace {

constexpr size_t kMaxPrefilledDays = 800;
constexpr int kTopCustomers = 30;

// Every bill of the range, void ones too, in creation order: one walk of
// the covering index bills_range feeds the money summary and the sums by
// day, station and customer (a grouped query per figure would read the
// year's rows once for each).
const char* const kBillsInRange =
    "SELECT status, type, day, station_id, customer_id, id, played_seconds, game_exact, rounding, game_amount, "
    "buffet_amount, service_amount, discount, round_adjust, total, buffet_cost, credit, paid FROM bills "
    "WHERE created_at>=? AND created_at<=? ORDER BY created_at";
// The range's live payments (index payments_range), for the summary's
// method groups and the money received per day.
const char* const kPaymentsInRange =
    "SELECT day, kind, method_id, method_name, method_type, amount, id FROM payments "
    "WHERE void=0 AND created_at>=? AND created_at<=? ORDER BY created_at";
const char* const kExpensesInRange =
    "SELECT day, amount FROM expenses WHERE deleted=0 AND created_at>=? AND created_at<=? ORDER BY created_at";
// A station deleted since is named by its first bill of the range.
const char* const kBillStationName = "SELECT station_name FROM bills WHERE id=?";
const char* const kLiveBillsInRange =
    "SELECT id, type FROM bills WHERE status<>'void' AND created_at>=? AND created_at<=?";
// Priced lines and items of the bills whose ids lie between two ids, in
// bill order: one forward walk of each table instead of a lookup per bill.
// The caller keeps the rows of the range's bills.
const char* const kLinesOfIds =
    "SELECT bill_id, plan_label, seconds, amount, started_at, ended_at FROM bill_lines "
    "WHERE bill_id>=? AND bill_id<=? ORDER BY bill_id, pos";
const char* const kItemsOfIds =
    "SELECT bill_id, product_id, name, kind, icon, qty, unit_price, unit_cost FROM items INDEXED BY items_bill_sales "
    "WHERE bill_id>=? AND bill_id<=? ORDER BY bill_id";
// Names and phones of the kept customers only, given as a JSON array of ids.
// A deleted customer keeps its name, a missing one has none.
const char* const kCustomerNames =
    "SELECT id, name, phone FROM customers WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id";

// The range's bills that are not void, by id: whether each is a session
// bill. Rows of another table walked in bill order are matched by
// advancing through it.
class BillSet {
 public:
  void add(int64_t id, bool session) { ids_.push_back({id, session}); }
  void seal() {
    if (!std::is_sorted(ids_.begin(), ids_.end())) std::sort(ids_.begin(), ids_.end());
  }
  bool empty() const { return ids_.empty(); }
  int64_t first() const { return ids_.front().first; }
  int64_t last() const { return ids_.back().first; }
  // Walks forward (ids asked in ascending order): the bill or null.
  const std::pair<int64_t, bool>* find(int64_t id) {
    while (at_ < ids_.size() && ids_[at_].first < id) ++at_;
    return at_ < ids_.size() && ids_[at_].first == id ? &ids_[at_] : nullptr;
  }
  void rewind() { at_ = 0; }

 private:
  std::vector<std::pair<int64_t, bool>> ids_;
  size_t at_ = 0;
};

}  // namespace

namespace {

// The money figures of rep's range: the summary and the rows per day,
// station and customer; live gets the range's bills that are not void.
void moneyPart(Q& q, Report& rep, const Settings& settings, int64_t nowMs, BillSet& live) {
  const int64_t from = rep.from, to = rep.to;
  const Args range{from, to};

  // Days: every date of the range (at most 800), then any further date
  // that has money. Rows come in creation order, so one day's rows follow
  // each other: the last row found is tried first.
  std::unordered_map<int64_t, size_t> dayIndex;
  int64_t lastKey = -1;
  size_t lastRow = 0;
  auto dayRow = [&](int64_t key) -> DayAgg& {
    if (key != lastKey) {
      auto [it, added] = dayIndex.try_emplace(key, rep.daily.size());
      if (added) rep.daily.push_back(DayAgg{.Date = dateOfKey(key)});
      lastKey = key;
      lastRow = it->second;
    }
    return rep.daily[lastRow];
  };
  for (int64_t mid = localMidnight(from); mid <= to && rep.daily.size() < kMaxPrefilledDays;) {
    dayRow(dayKey(mid));
    int64_t next = nextMidnight(mid);
    if (next <= mid) break;  // the C library could not step the calendar
    mid = next;
  }

  // Stations: every station that is not deleted; the deleted ones that have
  // bills are added as "other".
  std::unordered_map<int64_t, size_t> stationIndex;
  for (const Station& s : listStations(q)) {
    stationIndex.emplace(s.ID, rep.stations.size());
    rep.stations.push_back(StationAgg{.StationID = s.ID, .Name = s.Name, .Kind = s.Kind});
  }
  std::unordered_map<int64_t, int64_t> firstBillOfOther;  // station index → smallest bill id

  struct Spending {
    int64_t spent = 0;
    int64_t visits = 0;
    int64_t lastDay = -1;
  };
  std::unordered_map<int64_t, Spending> spending;

  WalkedSums walked;
  Summary& sum = walked.bills;
  q.query(kBillsInRange, range, [&](Row& r) {
    const int64_t total = r.i64(14);
    if (r.str(0) == "void") {
      sum.VoidCount += 1;
      sum.VoidTotal += total;
      return;
    }
    const std::string type = r.str(1);
    const bool session = type == "session";
    const int64_t day = r.i64(2), id = r.i64(5), played = r.i64(6), game = r.i64(9);
    const int64_t buffet = r.i64(10), service = r.i64(11), credit = r.i64(16);
    live.add(id, session);

    sum.BillsCount += 1;
    sum.SessionsCount += session;
    sum.DirectCount += type == "direct";
    sum.PlayedSeconds += played;
    sum.GameExact += r.i64(7);
    sum.Rounding += r.i64(8);
    sum.GameAmount += game;
    sum.BuffetAmount += buffet;
    sum.ServiceAmount += service;
    sum.Discount += r.i64(12);
    sum.RoundAdjust += r.i64(13);
    sum.SalesTotal += total;
    sum.BuffetCost += r.i64(15);
    sum.CreditNew += credit;
    sum.OpenDue += total - r.i64(17) - credit;

    DayAgg& d = dayRow(day);
    d.Sales += total;
    d.Game += game;
    d.Buffet += buffet;
    d.Service += service;
    if (session) {
      d.Sessions += 1;
      auto [it, added] = stationIndex.try_emplace(r.i64(3), rep.stations.size());
      if (added) {
        rep.stations.push_back(StationAgg{.StationID = r.i64(3), .Name = "", .Kind = "other"});
        firstBillOfOther.emplace(it->second, id);
      } else if (auto f = firstBillOfOther.find(it->second); f != firstBillOfOther.end()) {
        f->second = std::min(f->second, id);
      }
      StationAgg& s = rep.stations[it->second];
      s.Sessions += 1;
      s.Seconds += played;
      s.Revenue += game;
    }
    if (int64_t cust = r.i64(4); cust > 0) {
      Spending& sp = spending[cust];
      sp.spent += total;
      // Days only grow in creation order: a new day is a new visit.
      if (day != sp.lastDay) {
        sp.visits += 1;
        sp.lastDay = day;
      }
    }
  });
  sum.CustomersCount = static_cast<int64_t>(spending.size());
  live.seal();

  // Payments: the summary's groups by kind and method (ordered by their
  // first payment's id, names and types the greatest stored), and the money
  // taken per day through real methods (wallet-funded payments and
  // withdrawals are not receipts).
  struct Group {
    PaymentGroup g;
    int64_t firstID;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> groupIndex;
  q.query(kPaymentsInRange, range, [&](Row& r) {
    std::string kind = r.str(1), method = r.str(2);
    const int64_t amount = r.i64(5), id = r.i64(6);
    if (method != "wallet" && (kind == "bill" || kind == "wallet_charge" || kind == "debt_settle")) {
      dayRow(r.i64(0)).Received += amount;
    } else if (kind == kRefundKind) {
      dayRow(r.i64(0)).Refunds -= amount;  // stored negative
    }
    std::string key = kind;
    key += '\0';
    key += method;
    auto [it, added] = groupIndex.try_emplace(std::move(key), groups.size());
    if (added) {
      groups.push_back(Group{PaymentGroup{.Kind = std::move(kind), .Method = std::move(method), .Name = "", .Type = ""}, id});
    }
    Group& g = groups[it->second];
    g.firstID = std::min(g.firstID, id);
    g.g.Sum += amount;
    if (std::string name = r.str(3); name > g.g.Name) g.g.Name = std::move(name);
    if (std::string t = r.str(4); t > g.g.Type) g.g.Type = std::move(t);
  });
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.firstID < b.firstID; });
  for (Group& g : groups) walked.payments.push_back(std::move(g.g));
  rep.summary = summarize(q, 0, from, to, settings, nowMs, &walked);

  q.query(kExpensesInRange, range, [&](Row& r) { dayRow(r.i64(0)).Expenses += r.i64(1); });
  std::sort(rep.daily.begin(), rep.daily.end(), [](const DayAgg& a, const DayAgg& b) { return a.Date < b.Date; });

  for (const auto& [idx, billID] : firstBillOfOther) {
    rep.stations[idx].Name = q.queryRow(kBillStationName, {billID}, [](Row& r) { return r.str(0); });
  }
  std::stable_sort(rep.stations.begin(), rep.stations.end(),
                   [](const StationAgg& a, const StationAgg& b) { return a.Revenue > b.Revenue; });

  // Top customers by spending (ties by id); names for the kept ones only.
  for (const auto& [id, sp] : spending) {
    rep.customers.push_back(CustAgg{.ID = id, .Name = "", .Phone = "", .Visits = sp.visits, .Spent = sp.spent});
  }
  auto bySpent = [](const CustAgg& a, const CustAgg& b) { return a.Spent != b.Spent ? a.Spent > b.Spent : a.ID < b.ID; };
  size_t keep = std::min<size_t>(rep.customers.size(), kTopCustomers);
  std::partial_sort(rep.customers.begin(), rep.customers.begin() + static_cast<ptrdiff_t>(keep), rep.customers.end(),
                    bySpent);
  rep.customers.resize(keep);
  if (!rep.customers.empty()) {
    Json ids = Json::array();
    std::unordered_map<int64_t, CustAgg*> byID;
    for (auto& c : rep.customers) {
      ids.push_back(c.ID);
      byID[c.ID] = &c;
    }
    q.query(kCustomerNames, {ids.dump()}, [&](Row& r) {
      CustAgg* c = byID.at(r.i64(0));
      c->Name = r.str(1);
      c->Phone = r.str(2);
    });
  }
}

// The bills' id range for walks in bill order (an empty range when none).
Args idsOf(const BillSet& bills) { return bills.empty() ? Args{1, 0} : Args{bills.first(), bills.last()}; }

// Price plans and the weekday-by-hour occupancy of the bills' lines.
void linesPart(Q& q, Report& rep, BillSet& bills) {
  const Args ids = idsOf(bills);
  // Plans by label (plans of different tariffs with one label share a row)
  // and the hourly occupancy, in one pass over the session bills' lines.
  std::unordered_map<std::string, size_t> planIndex;
  bills.rewind();
  q.query(kLinesOfIds, ids, [&](Row& r) {
    const auto* b = bills.find(r.i64(0));
    if (!b || !b->second) return;
    std::string label = r.str(1);
    auto [it, added] = planIndex.try_emplace(label, rep.plans.size());
    if (added) rep.plans.push_back(PlanAgg{.Label = std::move(label)});
    PlanAgg& p = rep.plans[it->second];
    p.Seconds += r.i64(2);
    p.Amount += r.i64(3);
    int64_t start = r.i64(4), end = r.i64(5);
    if (start > 0 && start < end) spreadHours(rep.hourly, start, end);
  });
  std::stable_sort(rep.plans.begin(), rep.plans.end(),
                   [](const PlanAgg& a, const PlanAgg& b) { return a.Amount > b.Amount; });
}

// The products sold on the bills.
void itemsPart(Q& q, Report& rep, BillSet& bills) {
  const Args ids = idsOf(bills);
  // One row per catalogue product and one per free-text name among items
  // without a product, at line prices before bill discounts; a product's
  // name is that of its latest item.
  std::unordered_map<int64_t, size_t> productIndex;
  std::unordered_map<std::string, size_t> freeIndex;
  bills.rewind();
  q.query(kItemsOfIds, ids, [&](Row& r) {
    if (!bills.find(r.i64(0))) return;
    const int64_t product = r.i64(1), qty = r.i64(5), price = r.i64(6), cost = r.i64(7);
    std::string name = r.str(2);
    size_t at;
    if (product != 0) {
      auto [it, added] = productIndex.try_emplace(product, rep.products.size());
      at = it->second;
      if (added) rep.products.push_back(ProdAgg{.ProductID = product, .Name = "", .Icon = "", .Kind = ""});
      rep.products[at].Name = std::move(name);
    } else {
      auto [it, added] = freeIndex.try_emplace(name, rep.products.size());
      at = it->second;
      if (added) rep.products.push_back(ProdAgg{.ProductID = 0, .Name = std::move(name), .Icon = "", .Kind = ""});
    }
    ProdAgg& p = rep.products[at];
    if (std::string kind = r.str(3); kind > p.Kind) p.Kind = std::move(kind);
    if (std::string icon = r.str(4); icon > p.Icon) p.Icon = std::move(icon);
    p.Qty += qty;
    p.Revenue += qty * price;
    p.Profit += qty * (price - cost);
  });
  std::sort(rep.products.begin(), rep.products.end(), [](const ProdAgg& a, const ProdAgg& b) {
    if (a.Revenue != b.Revenue) return a.Revenue > b.Revenue;
    if (a.ProductID != b.ProductID) return a.ProductID < b.ProductID;
    return a.Name < b.Name;
  });
}

}  // namespace

Report buildReport(Q& q, int64_t from, int64_t to, const Settings& settings, int64_t nowMs) {
  Report rep;
  rep.from = from;
  rep.to = to;
  BillSet live;
  moneyPart(q, rep, settings, nowMs, live);
  itemsPart(q, rep, live);
  linesPart(q, rep, live);
  rep.reservations = reservationDays(q, from, to, nowMs, settings.Session.NoShowMinutes);
  return rep;
}

Report buildReport(DB& db, ReadTx& money, int64_t from, int64_t to, const Settings& settings, int64_t nowMs) {
  std::optional<DB::Lease> second = db.tryAcquire();
  if (!second) return buildReport(money, from, to, settings, nowMs);
  ReadTx play(std::move(*second));
  // Both halves read one snapshot, so they agree.
  alignSnapshots(db, {&money, &play});
  Report rep;
  rep.from = from;
  rep.to = to;
  Report played = rep;
  // The lines of five years are the longest walk: that thread finds the
  // live bills by itself while this one walks bills, payments and items.
  auto other = std::async(std::launch::async, [&] {
    BillSet live;
    play.query(kLiveBillsInRange, {from, to}, [&](Row& r) { live.add(r.i64(0), r.str(1) == "session"); });
    live.seal();
    linesPart(play, played, live);
  });
  try {
    BillSet live;
    moneyPart(money, rep, settings, nowMs, live);
    itemsPart(money, rep, live);
    rep.reservations = reservationDays(money, from, to, nowMs, settings.Session.NoShowMinutes);
  } catch (...) {
    other.wait();
    throw;
  }
  other.get();
  rep.plans = std::move(played.plans);
  rep.hourly = played.hourly;
  return rep;
}

Json getReports(Ctx& c) {
  Range rg = rangeOf(c.req, c.now);
  const Settings& settings = c.settings();
  if (!c.readTx) return toJson(buildReport(c.q, rg.from, rg.to, settings, c.now));
  return toJson(buildReport(*c.app.db, *c.readTx, rg.from, rg.to, settings, c.now));
}
