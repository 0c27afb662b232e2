// GET /api/state on the five-year benchmark database with its evening of 60
// running sessions (3 segments and 4 items each), served by the real server:
// time per request over a keep-alive connection, the handler alone, and the
// bare SQL reads the reply needs (prepared once, stepped with every column
// read, in one read transaction), plus the server's CPU per request.
// The clock stands at the evening the data ends on.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "bench_db.h"
#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "http.h"
#include "routes.h"
#include "sessions.h"
#include "state.h"
#include "system.h"
#include "workday.h"

namespace fs = std::filesystem;

namespace {

double processCpuUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
}

double threadCpuUs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
}

void BM_StateHttp(benchmark::State& state) {
  auto& cli = benchServer().client();
  size_t bytes = 0, running = 0;
  const double proc0 = processCpuUs(), self0 = threadCpuUs();
  for (auto _ : state) {
    auto r = cli.Get("/api/state");
    if (!r || r->status != 200) {
      state.SkipWithError("state failed");
      return;
    }
    bytes = r->body.size();
    if (running == 0) running = Json::parse(r->body)["today"]["active_count"].get<size_t>();
  }
  // The server's share: the process's CPU less this (client) thread's.
  const double serverUs = (processCpuUs() - proc0) - (threadCpuUs() - self0);
  const double perReq = serverUs / static_cast<double>(state.iterations());
  state.counters["server_cpu_us"] = perReq;
  // Five browsers polling every 2 s: 2.5 requests a second, as a share of one core.
  state.counters["cpu_pct_5x2s"] = perReq * 2.5 / 1e6 * 100;
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["sessions"] = static_cast<double>(running);
}
BENCHMARK(BM_StateHttp)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The handler alone, without HTTP.
void BM_StateHandler(benchmark::State& state) {
  App& app = benchServer().server().app();
  for (auto _ : state) {
    Req r;
    r.method = "GET";
    r.path = "/api/state";
    Ctx c(app, r, *app.db, app.nowMs());
    benchmark::DoNotOptimize(liveStateText(c).size());
  }
}
BENCHMARK(BM_StateHandler)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The reads a poll makes, bare: the settings (read once by the request's
// authentication), then in one read transaction the stations, the running
// sessions with their segments, items and customers, the tariffs, the open
// workday and its figures, and the low-stock count.
void BM_StateBareSql(benchmark::State& state) {
  App& app = benchServer().server().app();
  sql::Database db(app.dbPath, sql::Database::kReadOnly);
  const std::string run = "SELECT id FROM sessions WHERE status IN ('active','paused')";
  const int64_t wd = app.db->queryInt("SELECT id FROM workdays WHERE closed_at=0 ORDER BY id DESC LIMIT 1");
  std::vector<BareSql> sqls = {
      {"SELECT key, value FROM settings ORDER BY key", {}},
      {kStations.select("WHERE deleted=0 ORDER BY sort, id"), {}},
      {kSessions.select("WHERE status IN ('active','paused') ORDER BY id"), {}},
      {kSegments.select("WHERE session_id IN (" + run + ") ORDER BY session_id, started_at, id"), {}},
      {kItems.select("WHERE bill_id=0 AND session_id IN (" + run + ") ORDER BY session_id, id"), {}},
      {"SELECT c.id,c.name,c.phone,c.visits,c.wallet,c.debt,c.discount_percent FROM customers c WHERE c.deleted=0 AND c.id IN "
       "(SELECT customer_id FROM sessions WHERE status IN ('active','paused')) ORDER BY c.id",
       {}},
      {kTariffs.select("WHERE deleted=0 ORDER BY id"), {}},
      {kWorkdays.select("WHERE closed_at=0 ORDER BY id DESC LIMIT 1"), {}},
      {"SELECT COALESCE(SUM(total),0), COALESCE(SUM(type='session'),0) FROM bills WHERE status<>'void' AND "
       "workday_id=?",
       {wd}},
      {"SELECT COALESCE(SUM(amount),0) FROM payments WHERE void=0 AND method_id<>'wallet' AND kind IN "
       "('bill','wallet_charge','debt_settle') AND workday_id=?",
       {wd}},
      {"SELECT COUNT(*), COALESCE(SUM(total-paid-credit),0) FROM bills WHERE status='open'", {}},
      {"SELECT COUNT(*) FROM products WHERE deleted=0 AND active=1 AND kind='goods' AND track_stock=1 AND stock<=?",
       {5}},
  };
  runBareSql(state, db, sqls);
}
BENCHMARK(BM_StateBareSql)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchMain(argc, argv); }
