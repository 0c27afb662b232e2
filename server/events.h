// What changed, pushed to every open client: the change hub follows every
// committed write of the database (it is the handle's WriteWatch) and
// publishes one numbered event per write that changed anything; GET
// /api/events streams them as Server-Sent Events.
//
//   event: hello                 at once: {"version":V,"epoch":E}
//   id: V / event: change        per write: {"version":V,"epoch":E,
//                                  "stations":[records as GET /api/state
//                                  writes them],"removed":[ids],"areas":[…]}
//   : ka                         a comment every keepAlive
//
// The version grows by one per committed write that changed what a client
// can see, in the order the writes commit; the epoch names this run of the
// process, so a client sees a restart. GET /api/state carries both, so a
// client applies only the events after its snapshot.
//
// Which stations changed is found by comparing the floor as GET /api/state
// writes it before and after the write, both priced at one instant (a
// running session's quote changes with the clock, not with the write); the
// "before" is a read snapshot taken when the write began. The other areas
// come from the tables the write changed.
//
//   app.events->version();                 // the last published version
//   rt.addOwn("GET", "/api/events", streamEvents);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db.h"

struct App;
struct Req;
struct Reply;

// The names of the areas an event may list, in the order it lists them.
// "today" is the money figures, alerts and workday of GET /api/state.
inline constexpr const char* kEventAreas[] = {"catalog",  "settings",     "customers", "bills", "workday",
                                              "expenses", "reservations", "today",     "users"};

class Events : public WriteWatch {
 public:
  explicit Events(App& app);

  // Follows the writes of db from now on (a database just opened, also
  // after a restore); streams open on the one before end, since their
  // clients must read everything anew.
  void attach(DB& db);

  int64_t version() const;
  int64_t epoch() const { return epoch_; }

  // How long a stream stays silent before it sends a comment line; its
  // login is checked again then too (a token that ran out meanwhile).
  std::chrono::milliseconds keepAlive{25000};

  // Ends every open stream; new ones are served as usual.
  void endStreams();
  // Ends every stream and every one opened later: the server stops.
  void shutdown();

  // WriteWatch
  void began() override;
  void committed(Q& q, const std::vector<std::string>& tables) override;
  void abandoned() override;

  // A stream's place: the last version it has, and the generations of the
  // login checks and of the endings it has seen.
  struct Cursor {
    int64_t version = 0;
    uint64_t authGen = 0;
    uint64_t endGen = 0;
  };
  // What a stream is to do next (wait): send these events, check its login
  // first (a write may have voided its token), send a comment (nothing
  // happened for keepAlive), or end.
  struct Next {
    std::vector<std::shared_ptr<const std::string>> events;
    bool recheck = false;
    bool idle = false;
    bool end = false;
  };
  Cursor subscribe() const;
  // Waits at most keepAlive; costs nothing while it waits.
  Next wait(Cursor& cur) const;
  // The hello event of a stream at cur.
  std::string hello(const Cursor& cur) const;

 private:
  void publish(std::string data);

  App& app_;
  const int64_t epoch_;
  DB* db_ = nullptr;
  // Touched on the writer only (one write at a time): the snapshot from
  // before the write, and the stations the floor showed after the last one.
  std::unique_ptr<ReadTx> before_;
  std::set<int64_t> shown_;
  bool shownKnown_ = false;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int64_t version_ = 0;
  uint64_t authGen_ = 0;
  uint64_t endGen_ = 0;
  bool shut_ = false;
  // The latest events, for a stream that was busy sending while they came;
  // one that falls further behind ends, and its client reads anew.
  std::deque<std::pair<int64_t, std::shared_ptr<const std::string>>> recent_;
};

// GET /api/events: the login rules of GET /api/state, then the stream. It
// ends when the stream's login is voided (logout, a user switched off or
// given a new PIN, login switched on), when the database is replaced, and
// when the server stops.
void streamEvents(App& app, Req& r, Reply& w);
