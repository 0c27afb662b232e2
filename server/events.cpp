#include "events.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app.h"
#include "ctx.h"
#include "errors.h"
#include "process_log.h"
#include "replies.h"
#include "wrapper.h"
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

const handlerFunc kNothing = [](Ctx&) -> Json { return nullptr; };

// The login rules of the wrapper, run again for a stream's request: false
// once its caller is refused (401, 403), or once the user it was opened
// for no longer stands behind it (a café PC that needs no login would go
// on anonymously, but the voided login's stream ends all the same). A busy
// server keeps the stream.
bool stillAllowed(App& app, Req r, int64_t userID) {
  Reply probe;
  r.user.reset();
  runWrapped(app, kNothing, Access::Login, r, probe);
  if (probe.status == 401 || probe.status == 403) return false;
  if (probe.status != 200) return true;
  return userID == 0 || (r.user && r.user->ID == userID);
}

// Every hub of the process a later epoch than the one before, also two
// made within one millisecond.
int64_t nextEpoch() {
  static std::atomic<int64_t> last{0};
  int64_t now = toMs(Clock::now());
  int64_t prev = last.load();
  int64_t next;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

}  // namespace

Events::Events(App& app, DB& db) : app_(app), db_(db), epoch_(nextEpoch()) {
  worker_ = std::thread([this] { work(); });
}

Json liveState(Ctx& c) {
  // The version this reply stands for is read before its snapshot is taken
  // anew: the snapshot holds every write up to it (perhaps later ones too,
  // whose changes a client then applies twice, harmlessly).
  const auto hub = eventsOf(*c.app.db);
  const int64_t version = hub ? hub->version() : 0;
  return c.replyText(liveStateText(c, version, hub ? hub->epoch() : 0));
}

void followWrites(App& app) {
  app.onDatabaseOpened.push_back([&app](DB& db) { setWriteWatch(db, std::make_shared<Events>(app, db)); });
}

std::shared_ptr<Events> eventsOf(const DB& db) { return std::dynamic_pointer_cast<Events>(writeWatchOf(db)); }

void stopEventStreams(App& app) {
  std::shared_lock lk(app.mu, std::defer_lock);
  if (!lk.try_lock_for(kHoldWait) || !app.db) return;
  if (auto hub = eventsOf(*app.db)) hub->shutdown();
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
  try {
    // A reader free now, or none: the write must not wait for one. Its
    // first read takes the snapshot, before anything of the write exists.
    if (auto lease = db_.tryAcquire()) {
      before_ = std::make_unique<ReadTx>(std::move(*lease));
      before_->queryInt("SELECT COUNT(*) FROM sqlite_master");
    }
  } catch (const std::exception& e) {
    before_.reset();
    logLine(std::string("error: change snapshot: ") + e.what());
  }
}

void Events::abandoned() { before_.reset(); }

void Events::committed(Q&, const std::vector<std::string>& tables) {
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
  Job job;
  job.tables = tables;
  job.now = app_.nowMs();
  job.floor = !std::all_of(tables.begin(), tables.end(), [](const std::string& t) { return offFloor(t); });
  if (job.floor) {
    job.before = std::move(before);
    try {
      // The state this write left, pinned while no other write can begin;
      // the floor is priced from it on the hub's thread, so the write's
      // reply does not wait for that.
      job.after = std::make_unique<ReadTx>(db_.acquire());
      job.after->queryInt("SELECT COUNT(*) FROM sqlite_master");
    } catch (const std::exception& e) {
      job.after.reset();
      logLine(std::string("error: change snapshot: ") + e.what());
    }
  }
  {
    std::lock_guard lk(jobsMu_);
    if (stopWork_) return;
    jobs_.push_back(std::move(job));
  }
  jobsCv_.notify_one();
}

void Events::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lk(jobsMu_);
      jobsCv_.wait(lk, [&] { return stopWork_ || !jobs_.empty(); });
      if (stopWork_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    process(job);
  }
}

void Events::stopWork() {
  std::deque<Job> dropped;
  {
    std::lock_guard lk(jobsMu_);
    stopWork_ = true;
    dropped.swap(jobs_);
  }
  jobsCv_.notify_all();
  dropped.clear();  // their snapshots end
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void Events::closed() {
  stopWork();
  shutdown();
}

Events::~Events() { stopWork(); }

void Events::process(Job& job) {
  const std::vector<std::string>& tables = job.tables;
  std::unique_ptr<ReadTx> before = std::move(job.before);
  std::vector<std::string_view> areas;
  bool today = false;
  std::vector<const std::string*> changed;
  std::vector<int64_t> removed;
  FloorParts after;
  if (job.floor) {
    try {
      if (!job.after) throw std::runtime_error("no snapshot of the write");
      // Both sides at one instant, so only what the write did differs.
      const int64_t now = job.now;
      after = floorParts(*job.after, loadSettings(*job.after), now);
      job.after.reset();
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
  // The login rules of every wrapped read, through the wrapper itself,
  // which also holds the database in place while its hub is taken.
  std::shared_ptr<Events> hub;
  const handlerFunc findHub = [&hub](Ctx& c) -> Json {
    hub = eventsOf(*c.app.db);
    if (!hub) throw apiErr(503, DB::kBusy);
    return nullptr;
  };
  Reply probe;
  runWrapped(app, findHub, Access::Login, r, probe);
  if (probe.status != 200) {
    w = std::move(probe);
    return;
  }
  const int64_t userID = r.user ? r.user->ID : 0;
  Req req = r;
  req.stream = nullptr;
  w.status = 200;
  w.contentType = "text/event-stream";
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("X-Accel-Buffering", "no");
  // The stream waits on the hub between events: no processor time while
  // nothing happens. Ending it cleanly (true) lets the client reconnect.
  w.stream = [&app, hub, req, userID](const std::function<bool(std::string_view)>& write) {
    Events::Cursor cur = hub->subscribe();
    if (!write(hub->hello(cur))) return false;
    for (;;) {
      Events::Next next = hub->wait(cur);
      if (next.end) return true;
      if ((next.recheck || next.idle) && !stillAllowed(app, req, userID)) return true;
      for (const auto& e : next.events)
        if (!write(*e)) return false;
      if (next.idle && !write(": ka\n\n")) return false;
    }
  };
}
