#include "events.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "app.h"
#include "ctx.h"
#include "http.h"
#include "settings.h"
#include "state.h"

namespace {

// A stream that fell this many events behind ends; its client reads anew.
constexpr size_t kRecentEvents = 64;

// The areas a table's rows show in.
const std::multimap<std::string_view, std::string_view> kAreasOfTable = {
    {"tariffs", "catalog"},     {"stations", "catalog"},      {"categories", "catalog"},
    {"products", "catalog"},    {"stock_moves", "catalog"},   {"settings", "settings"},
    {"customers", "customers"}, {"ledger", "customers"},      {"bills", "bills"},
    {"payments", "bills"},      {"bill_lines", "bills"},      {"bills", "workday"},
    {"payments", "workday"},    {"expenses", "workday"},      {"workdays", "workday"},
    {"expenses", "expenses"},   {"reservations", "reservations"}, {"waitlist", "reservations"},
    {"users", "users"},
};

// Tables whose writes no client shows: a login's token, a write's stored
// reply. A write of these alone publishes nothing.
bool unseen(std::string_view table) { return table == "login_tokens" || table == "idempotency"; }

// Tables that decide who a login token stands for.
bool decidesLogin(std::string_view table) {
  return table == "login_tokens" || table == "users" || table == "settings";
}

// Tables the floor of GET /api/state is never built from.
bool offFloor(std::string_view table) {
  return unseen(table) || table == "logs" || table == "expenses" || table == "users" || table == "waitlist" ||
         table == "meta";
}

void appendInt(std::string& out, int64_t v) { out += std::to_string(v); }

// The login rules of the wrapper, run again for a stream's request: false
// once its caller is refused (401, 403). A busy server keeps the stream.
bool stillAllowed(App& app, Req r) {
  static const handlerFunc kNothing = [](Ctx&) -> Json { return nullptr; };
  Reply probe;
  r.user.reset();
  runWrapped(app, kNothing, Access::Login, r, probe);
  return probe.status != 401 && probe.status != 403;
}

}  // namespace

Events::Events(App& app) : app_(app), epoch_(toMs(app.started)) {}

void Events::attach(DB& db) {
  db_ = &db;
  before_.reset();
  shownKnown_ = false;
  db.setWatch(this);
  endStreams();
}

int64_t Events::version() const {
  std::lock_guard lk(mu_);
  return version_;
}

void Events::endStreams() {
  {
    std::lock_guard lk(mu_);
    ++endGen_;
  }
  cv_.notify_all();
}

void Events::shutdown() {
  {
    std::lock_guard lk(mu_);
    shut_ = true;
  }
  cv_.notify_all();
}

void Events::began() {
  before_.reset();
  if (!db_) return;
  try {
    // A reader free now, or none: the write must not wait for one. Its
    // first read takes the snapshot, before anything of the write exists.
    if (auto lease = db_->tryAcquire()) {
      before_ = std::make_unique<ReadTx>(std::move(*lease));
      before_->queryInt("SELECT COUNT(*) FROM sqlite_master");
    }
  } catch (const std::exception& e) {
    before_.reset();
    logLine(std::string("error: change snapshot: ") + e.what());
  }
}

void Events::abandoned() { before_.reset(); }

void Events::committed(Q& q, const std::vector<std::string>& tables) {
  std::unique_ptr<ReadTx> before = std::move(before_);
  if (tables.empty()) return;
  if (std::any_of(tables.begin(), tables.end(), [](const std::string& t) { return decidesLogin(t); })) {
    {
      std::lock_guard lk(mu_);
      ++authGen_;
    }
    cv_.notify_all();
  }
  if (std::all_of(tables.begin(), tables.end(), [](const std::string& t) { return unseen(t); })) return;

  std::vector<std::string_view> areas;
  bool today = false;
  std::vector<const std::string*> changed;
  std::vector<int64_t> removed;
  FloorParts after;
  if (!std::all_of(tables.begin(), tables.end(), [](const std::string& t) { return offFloor(t); })) {
    try {
      // Both sides at one instant, so only what the write did differs.
      const int64_t now = app_.nowMs();
      after = floorParts(q, loadSettings(q), now);
      std::optional<FloorParts> prior;
      if (before) prior = floorParts(*before, loadSettings(*before), now);
      before.reset();
      std::map<int64_t, const std::string*> was;
      if (prior) {
        for (const auto& [id, text] : prior->stations) was.emplace(id, &text);
      }
      std::set<int64_t> shown;
      for (const auto& [id, text] : after.stations) {
        shown.insert(id);
        auto it = was.find(id);
        if (!prior || it == was.end() || *it->second != text) changed.push_back(&text);
      }
      if (prior) {
        for (const auto& [id, text] : prior->stations)
          if (!shown.count(id)) removed.push_back(id);
      } else if (shownKnown_) {
        // No snapshot from before (no reader was free): every station is
        // sent, and those gone since the last event are removed.
        for (int64_t id : shown_)
          if (!shown.count(id)) removed.push_back(id);
      }
      today = !prior || prior->figures != after.figures;
      shown_ = std::move(shown);
      shownKnown_ = true;
    } catch (const std::exception& e) {
      // Without the records no event can be right: every client reads anew.
      logLine(std::string("error: change event: ") + e.what());
      shownKnown_ = false;
      endStreams();
      return;
    }
  }
  for (const char* area : kEventAreas) {
    std::string_view a(area);
    bool hit = a == "today" ? today : std::any_of(tables.begin(), tables.end(), [&](const std::string& t) {
      auto [from, to] = kAreasOfTable.equal_range(t);
      return std::any_of(from, to, [&](const auto& kv) { return kv.second == a; });
    });
    if (hit) areas.push_back(a);
  }

  std::string data;
  data += ",\"stations\":[";
  for (size_t i = 0; i < changed.size(); ++i) {
    if (i) data += ',';
    data += *changed[i];
  }
  data += "],\"removed\":[";
  for (size_t i = 0; i < removed.size(); ++i) {
    if (i) data += ',';
    appendInt(data, removed[i]);
  }
  data += "],\"areas\":[";
  for (size_t i = 0; i < areas.size(); ++i) {
    if (i) data += ',';
    data += '"';
    data += areas[i];
    data += '"';
  }
  data += "]}";
  publish(std::move(data));
}

// data: the members after version and epoch, from the first comma on.
void Events::publish(std::string data) {
  {
    std::lock_guard lk(mu_);
    const int64_t v = ++version_;
    std::string text = "id: " + std::to_string(v) + "\nevent: change\ndata: {\"version\":" + std::to_string(v) +
                       ",\"epoch\":" + std::to_string(epoch_) + data + "\n\n";
    recent_.emplace_back(v, std::make_shared<const std::string>(std::move(text)));
    while (recent_.size() > kRecentEvents) recent_.pop_front();
  }
  cv_.notify_all();
}

Events::Cursor Events::subscribe() const {
  std::lock_guard lk(mu_);
  return Cursor{version_, authGen_, endGen_};
}

Events::Next Events::wait(Cursor& cur) const {
  std::unique_lock lk(mu_);
  const auto deadline = std::chrono::steady_clock::now() + keepAlive;
  cv_.wait_until(lk, deadline, [&] {
    return shut_ || endGen_ != cur.endGen || authGen_ != cur.authGen || version_ > cur.version;
  });
  Next n;
  if (shut_ || endGen_ != cur.endGen) {
    n.end = true;
    return n;
  }
  if (authGen_ != cur.authGen) {
    n.recheck = true;
    cur.authGen = authGen_;
  }
  if (version_ > cur.version) {
    if (recent_.empty() || recent_.front().first > cur.version + 1) {
      n.end = true;  // fell behind: what it missed is gone
      return n;
    }
    for (const auto& [v, text] : recent_)
      if (v > cur.version) n.events.push_back(text);
    cur.version = version_;
  }
  n.idle = !n.recheck && n.events.empty();
  return n;
}

std::string Events::hello(const Cursor& cur) const {
  return "event: hello\ndata: {\"version\":" + std::to_string(cur.version) + ",\"epoch\":" + std::to_string(epoch_) +
         "}\n\n";
}

void streamEvents(App& app, Req& r, Reply& w) {
  if (!app.events) {
    writeJSON(w, 503, H({{"error", DB::kBusy}}));
    return;
  }
  // The login rules of every wrapped read, through the wrapper itself.
  static const handlerFunc kNothing = [](Ctx&) -> Json { return nullptr; };
  Reply probe;
  runWrapped(app, kNothing, Access::Login, r, probe);
  if (probe.status != 200) {
    w = std::move(probe);
    return;
  }
  std::shared_ptr<Events> hub = app.events;
  Req req = r;
  req.stream = nullptr;
  w.status = 200;
  w.contentType = "text/event-stream";
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("X-Accel-Buffering", "no");
  // The stream waits on the hub between events: no processor time while
  // nothing happens. Ending it cleanly (true) lets the client reconnect.
  w.stream = [&app, hub, req](const std::function<bool(std::string_view)>& write) {
    Events::Cursor cur = hub->subscribe();
    if (!write(hub->hello(cur))) return false;
    for (;;) {
      Events::Next next = hub->wait(cur);
      if (next.end) return true;
      if ((next.recheck || next.idle) && !stillAllowed(app, req)) return true;
      for (const auto& e : next.events)
        if (!write(*e)) return false;
      if (next.idle && !write(": ka\n\n")) return false;
    }
  };
}
