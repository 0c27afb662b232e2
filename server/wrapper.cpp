#include "wrapper.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "app.h"
#include "auth.h"
#include "ctx.h"
#include "db.h"
#include "idempotency.h"
#include "platform.h"
#include "process_log.h"

namespace {

// Threads of lower priority, started when none is idle, kept for the next
// task.
class LowPriorityThreads {
 public:
  void run(const std::function<void()>& fn) {
    // The task owns its state: the caller may go as soon as it is ready.
    auto task = std::make_shared<std::packaged_task<void()>>([&fn] { fn(); });
    auto f = task->get_future();
    {
      std::lock_guard lk(mu_);
      tasks_.push_back([task] { (*task)(); });
      if (static_cast<size_t>(idle_) < tasks_.size()) {
        std::thread([this] { loop(); }).detach();
      } else {
        cv_.notify_one();
      }
    }
    f.get();
  }

 private:
  void loop() {
    lowerThreadPriority();
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [&] { return !tasks_.empty(); });
      --idle_;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      task();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int idle_ = 0;
};

}  // namespace

void runLowPriority(const std::function<void()>& fn) {
  // Process-wide and never destroyed: its threads outlive any one server.
  static auto* threads = new LowPriorityThreads;
  threads->run(fn);
}

// ---- wrapper ----

static void panicReply(Reply& w, const Req& r, const std::string& what) {
  logLine("panic " + r.method + " " + r.path + ": " + what);
  writeJSON(w, 500, H({{"error", "خطای داخلی: " + what}}));
}

namespace {

void runRequest(App& app, const handlerFunc* fn, const stagedFunc* staged, Access access, HeavyGate* heavy, Req& r,
                Reply& w) {
  // Set by a handler (Ctx::replyLate): the reply waits this long once every
  // lock of the request is given back, whatever it says.
  std::chrono::milliseconds late{0};
  try {
    Json v;
    std::optional<std::string> text;
    bool file = false;
    {
      // A heavy read waits for its turn before it holds anything.
      struct Turn {
        HeavyGate* gate = nullptr;
        ~Turn() {
          if (gate) gate->leave();
        }
      } turn;
      if (heavy) {
        if (!heavy->enter()) throw apiErr(503, DB::kBusy);
        turn.gate = heavy;
      }
      std::shared_lock readLock(app.mu, std::defer_lock);
      // A swap of the database file holds everybody back; a request that
      // cannot get in soon is told to come again rather than left hanging.
      if (!readLock.try_lock_for(kHoldWait)) throw apiErr(503, DB::kBusy);
      // Only a restore whose way back failed too leaves no database open.
      if (!app.db) throw DbError("sql: database is closed");
      auto authorize = [&](Ctx& c) {
        if (access == Access::Public) return;
        r.user = authenticate(c);
        if (access == Access::Admin && r.user && r.user->Role != "admin") {
          throw forbidden(kAdminOnly);
        }
      };
      if (r.method == "GET" || r.method == "HEAD") {
        // One snapshot for the whole reply; the reader is given back before
        // any byte goes to the client.
        const int64_t now = app.nowMs();
        std::optional<Ctx> c;
        {
          ReadTx rtx(*app.db);
          c.emplace(app, r, rtx, now);
          c->readTx = &rtx;
          c->lateBy = &late;
          authorize(*c);
          if (!fn) throw std::logic_error("a GET route cannot be staged");
          if (heavy) runLowPriority([&] { v = (*fn)(*c); });
          else v = (*fn)(*c);
          text = std::move(c->replyTextSet());
        }
        file = c->finishReply(w);
        c->runAfterCommit();
        c->runAfterRelease(v);
      } else {
        handlerFunc second;
        if (staged) {
          // The first step checks on a snapshot of its own; the write lock
          // is taken only for what it found to write.
          ReadTx rtx(*app.db);
          Ctx c(app, r, rtx, app.nowMs());
          c.readTx = &rtx;
          c.lateBy = &late;
          authorize(c);
          second = (*staged)(c);
          if (!second) throw std::logic_error("a staged handler returned no second step");
          fn = &second;
        }
        // The writer connection is the write lock: one write at a time.
        std::optional<Ctx> c;
        {
          Tx t(*app.db);
          // The instant is taken once the write lock is held, so a close
          // cannot fall between it and the workday its rows are filed under.
          c.emplace(app, r, t, app.nowMs());
          c->lateBy = &late;
          authorize(*c);
          if (auto stored = idempotentReplay(*c)) {
            // A retry of a write already done: its reply, and nothing else.
            text = std::move(stored);
            w.setHeader(kIdemReplayHeader, "true");
          } else {
            v = (*fn)(*c);
            text = std::move(c->replyTextSet());
            idempotentRecord(*c, text ? *text : dumpJson(v.is_null() ? Json{{"ok", true}} : v));
          }
          t.commit();
        }
        file = c->finishReply(w);
        c->runAfterCommit();
        c->runAfterRelease(v);
      }
    }
    if (late.count() > 0) std::this_thread::sleep_for(late);
    if (file) return;
    if (text) {
      writeJSONText(w, 200, std::move(*text));
    } else {
      if (v.is_null()) v = Json{{"ok", true}};
      writeJSON(w, 200, v);
    }
  } catch (...) {
    w = Reply{};
    try {
      throw;
    } catch (const apiErr&) {
      writeErr(w, std::current_exception());
    } catch (const NoRow&) {
      writeErr(w, std::current_exception());
    } catch (const std::runtime_error&) {
      // Failures the code reports (database, files): a server error.
      writeErr(w, std::current_exception());
    } catch (const std::exception& e) {
      // Anything else is a defect in a handler: keep serving, say so.
      panicReply(w, r, e.what());
    } catch (...) {
      panicReply(w, r, "unknown fault");
    }
    if (w.status == 503) w.setHeader("Retry-After", std::to_string(kRetryAfterSec));
    if (late.count() > 0) std::this_thread::sleep_for(late);
  }
}

}  // namespace

void runWrapped(App& app, const handlerFunc& fn, Access access, Req& r, Reply& w) {
  runRequest(app, &fn, nullptr, access, nullptr, r, w);
}

void runWrapped(App& app, const Route& rt, Req& r, Reply& w) {
  if (rt.staged) runRequest(app, nullptr, &rt.staged, rt.access, rt.heavy, r, w);
  else runRequest(app, &rt.fn, nullptr, rt.access, rt.heavy, r, w);
}

