// GET /api/workday on the five-year benchmark database: the open workday of
// the evening the data ends on (a day of about 150 sessions) with its live
// money summary, served by the real server over a keep-alive connection; the
// handler alone; and the bare aggregate SQL the summary runs (prepared once,
// stepped with every column read, in one read transaction).
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "bench_db.h"
#include "ctx.h"
#include "db.h"
#include "http.h"
#include "workday.h"

namespace {

double cpuUs(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
}

void BM_WorkdayHttp(benchmark::State& state) {
  auto& cli = benchServer().client();
  size_t bytes = 0;
  int64_t bills = 0;
  const double proc0 = cpuUs(RUSAGE_SELF), self0 = cpuUs(RUSAGE_THREAD);
  for (auto _ : state) {
    auto r = cli.Get("/api/workday");
    if (!r || r->status != 200) {
      state.SkipWithError("workday failed");
      return;
    }
    bytes = r->body.size();
    if (bills == 0) bills = Json::parse(r->body)["summary"]["bills_count"].get<int64_t>();
  }
  // The server's share: the process's CPU less this (client) thread's.
  const double serverUs = (cpuUs(RUSAGE_SELF) - proc0) - (cpuUs(RUSAGE_THREAD) - self0);
  state.counters["server_cpu_us"] = serverUs / static_cast<double>(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["bills"] = static_cast<double>(bills);
}
BENCHMARK(BM_WorkdayHttp)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The handler alone, without HTTP.
void BM_WorkdayHandler(benchmark::State& state) {
  App& app = benchServer().server().app();
  for (auto _ : state) {
    Req r;
    r.method = "GET";
    r.path = "/api/workday";
    Ctx c(app, r, *app.db, app.nowMs());
    benchmark::DoNotOptimize(dumpJson(getWorkday(c)).size());
  }
}
BENCHMARK(BM_WorkdayHandler)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The reads of the reply, bare: the settings, then in one read transaction
// the open workday, the running-session count and the summary's aggregates.
void BM_WorkdayBareSql(benchmark::State& state) {
  App& app = benchServer().server().app();
  sql::Database db(app.dbPath, sql::Database::kReadOnly);
  const int64_t wd = app.db->queryInt("SELECT id FROM workdays WHERE closed_at=0 ORDER BY id DESC LIMIT 1");
  const std::vector<BareSql> sqls = {
      {"SELECT key, value FROM settings ORDER BY key", {}},
      {kWorkdays.select("WHERE closed_at=0 ORDER BY id DESC LIMIT 1"), {}},
      {"SELECT COUNT(*) FROM sessions WHERE status IN ('active','paused')", {}},
      {"SELECT COUNT(*), COALESCE(SUM(type='session'),0), COALESCE(SUM(type='direct'),0), "
       "COALESCE(SUM(played_seconds),0), COALESCE(SUM(game_exact),0), COALESCE(SUM(rounding),0), "
       "COALESCE(SUM(game_amount),0), COALESCE(SUM(buffet_amount),0), COALESCE(SUM(service_amount),0), "
       "COALESCE(SUM(discount),0), COALESCE(SUM(round_adjust),0), COALESCE(SUM(total),0), "
       "COALESCE(SUM(buffet_cost),0), COALESCE(SUM(credit),0), COALESCE(SUM(total-paid-credit),0), "
       "COUNT(DISTINCT NULLIF(customer_id,0)) FROM bills WHERE status<>'void' AND workday_id=?",
       {wd}},
      {"SELECT COUNT(*), COALESCE(SUM(total),0) FROM bills WHERE status='void' AND workday_id=?", {wd}},
      {"SELECT kind, method_id, MAX(method_name), MAX(method_type), COALESCE(SUM(amount),0) FROM payments WHERE "
       "void=0 AND workday_id=? GROUP BY kind, method_id",
       {wd}},
      {"SELECT method_id, MAX(method_name), MAX(method_type), COALESCE(SUM(amount),0) FROM expenses WHERE deleted=0 "
       "AND workday_id=? GROUP BY method_id",
       {wd}},
      {"SELECT COALESCE(SUM(amount),0) FROM ledger WHERE ref_type='wallet_bonus' AND workday_id=?", {wd}},
      {"SELECT opened_at, closed_at, opening_cash FROM workdays WHERE id=?", {wd}},
      {"SELECT COUNT(*) FROM customers WHERE created_at>=? AND created_at<=?",
       {app.db->queryInt("SELECT opened_at FROM workdays WHERE id=?", {wd}), app.nowMs()}},
  };
  runBareSql(state, db, sqls);
}
BENCHMARK(BM_WorkdayBareSql)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchMain(argc, argv); }
