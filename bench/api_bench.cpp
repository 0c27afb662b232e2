// The request pipeline on a fresh database: GET /api/bootstrap over HTTP
// against the bare SQL it needs (both prepare their statements once, so the
// difference is the pipeline, the record mapping and the JSON), and one
// small write request, whose cost is mostly the durable commit.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include "app.h"
#include "ctx.h"
#include "fixture.h"
#include "system.h"

namespace {

TestServer& server() {
  static TestServer s;
  return s;
}

httplib::Client client() {
  httplib::Client cli("127.0.0.1", server().port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  return cli;
}

void BM_BootstrapHttp(benchmark::State& state) {
  auto cli = client();
  for (auto _ : state) {
    auto r = cli.Get("/api/bootstrap");
    if (!r || r->status != 200) state.SkipWithError("bootstrap failed");
    benchmark::DoNotOptimize(r->body.size());
  }
}
BENCHMARK(BM_BootstrapHttp)->Unit(benchmark::kMicrosecond);

// The handler alone, without the HTTP round trip.
void BM_BootstrapHandler(benchmark::State& state) {
  App& app = server().app();
  for (auto _ : state) {
    Req r;
    r.method = "GET";
    r.path = "/api/bootstrap";
    Ctx c(app, r, *app.db, app.nowMs());
    benchmark::DoNotOptimize(dumpJson(bootstrap(c)).size());
  }
}
BENCHMARK(BM_BootstrapHandler)->Unit(benchmark::kMicrosecond);

// The request round trip alone, for reference.
void BM_PingHttp(benchmark::State& state) {
  auto cli = client();
  for (auto _ : state) {
    auto r = cli.Get("/api/ping");
    if (!r || r->status != 200) state.SkipWithError("ping failed");
  }
}
BENCHMARK(BM_PingHttp)->Unit(benchmark::kMicrosecond);

// The reads bootstrap makes, stepped row by row with every column read.
void BM_BootstrapBareSql(benchmark::State& state) {
  sql::Database db(server().app().dbPath, sql::Database::kReadOnly);
  const char* sqls[] = {
      "SELECT key, value FROM settings ORDER BY key",
      "SELECT id,name,kind,tariff_id,color,sort,active,note FROM stations WHERE deleted=0 ORDER BY sort, id",
      "SELECT id,name,color,plans,special FROM tariffs WHERE deleted=0 ORDER BY id",
      "SELECT id,name,icon,color,sort FROM categories WHERE deleted=0 ORDER BY sort, id",
      "SELECT id,code,name,category_id,kind,price,cost,stock,track_stock,icon,active,sort,sold "
      "FROM products WHERE deleted=0 ORDER BY sort, id",
  };
  std::vector<std::unique_ptr<sql::Statement>> sts;
  for (const char* q : sqls) sts.push_back(std::make_unique<sql::Statement>(db, q));
  for (auto _ : state) {
    size_t n = 0;
    for (auto& st : sts) {
      while (st->step()) {
        for (int i = 0; i < st->columnCount(); ++i) n += st->str(i).size();
      }
      st->reset();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BootstrapBareSql)->Unit(benchmark::kMicrosecond);

// One write request: a category created, with its log entry, committed.
void BM_WriteHttp(benchmark::State& state) {
  auto cli = client();
  for (auto _ : state) {
    auto r = cli.Post("/api/categories", R"({"name":"bench"})", "application/json");
    if (!r || r->status != 200) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteHttp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
