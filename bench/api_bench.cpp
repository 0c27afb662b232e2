// The request pipeline on a fresh database: GET /api/bootstrap over HTTP
// against the bare SQL it needs (both prepare their statements once, so the
// difference is the pipeline, the record mapping and the JSON), and one
// small write request, whose cost is mostly the durable commit.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "app.h"
#include "ctx.h"
#include "http.h"
#include "routes.h"
#include "system.h"

namespace fs = std::filesystem;

namespace {

struct Server {
  fs::path dir;
  std::unique_ptr<App> app;
  std::unique_ptr<HttpServer> http;
  std::thread thread;

  Server() {
    dir = fs::temp_directory_path() / ("zarvo-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    app = newApp(dir.string(), Config{});
    startDatabase(*app);
    http = std::make_unique<HttpServer>(routes(*app));
    if (!http->bind("127.0.0.1", 0).empty()) std::abort();
    app->port = http->port();
    thread = std::thread([this] { http->serve(); });
    http->waitUntilRunning();
  }
  ~Server() {
    http->stop();
    thread.join();
    app->close();
    fs::remove_all(dir);
  }
};

Server& server() {
  static Server s;
  return s;
}

void BM_BootstrapHttp(benchmark::State& state) {
  Server& s = server();
  httplib::Client cli("127.0.0.1", s.http->port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto r = cli.Get("/api/bootstrap");
    if (!r || r->status != 200) state.SkipWithError("bootstrap failed");
    benchmark::DoNotOptimize(r->body.size());
  }
}
BENCHMARK(BM_BootstrapHttp)->Unit(benchmark::kMicrosecond);

// The handler alone, without the HTTP round trip.
void BM_BootstrapHandler(benchmark::State& state) {
  Server& s = server();
  for (auto _ : state) {
    Req r;
    r.method = "GET";
    r.path = "/api/bootstrap";
    Ctx c(*s.app, r, *s.app->db, s.app->nowMs());
    benchmark::DoNotOptimize(dumpJson(bootstrap(c)).size());
  }
}
BENCHMARK(BM_BootstrapHandler)->Unit(benchmark::kMicrosecond);

// The request round trip alone, for reference.
void BM_PingHttp(benchmark::State& state) {
  Server& s = server();
  httplib::Client cli("127.0.0.1", s.http->port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto r = cli.Get("/api/ping");
    if (!r || r->status != 200) state.SkipWithError("ping failed");
  }
}
BENCHMARK(BM_PingHttp)->Unit(benchmark::kMicrosecond);

// The reads bootstrap makes, stepped row by row with every column read.
void BM_BootstrapBareSql(benchmark::State& state) {
  Server& s = server();
  SQLite::Database db(s.app->dbPath, SQLite::OPEN_READONLY);
  const char* sqls[] = {
      "SELECT key, value FROM settings ORDER BY key",
      "SELECT id,name,kind,tariff_id,color,sort,active,note FROM stations WHERE deleted=0 ORDER BY sort, id",
      "SELECT id,name,color,plans,special FROM tariffs WHERE deleted=0 ORDER BY id",
      "SELECT id,name,icon,color,sort FROM categories WHERE deleted=0 ORDER BY sort, id",
      "SELECT id,code,name,category_id,kind,price,cost,stock,track_stock,icon,active,sort,"
      "COALESCE((SELECT SUM(i.qty) FROM items i JOIN bills b ON b.id=i.bill_id "
      "WHERE i.product_id=products.id AND b.status<>'void'),0) FROM products WHERE deleted=0 ORDER BY sort, id",
  };
  std::vector<std::unique_ptr<SQLite::Statement>> sts;
  for (const char* q : sqls) sts.push_back(std::make_unique<SQLite::Statement>(db, q));
  for (auto _ : state) {
    size_t n = 0;
    for (auto& st : sts) {
      while (st->executeStep()) {
        for (int i = 0; i < st->getColumnCount(); ++i) n += st->getColumn(i).getString().size();
      }
      st->reset();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BootstrapBareSql)->Unit(benchmark::kMicrosecond);

// One write request: a category created, with its log entry, committed.
void BM_WriteHttp(benchmark::State& state) {
  Server& s = server();
  httplib::Client cli("127.0.0.1", s.http->port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto r = cli.Post("/api/categories", R"({"name":"bench"})", "application/json");
    if (!r || r->status != 200) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteHttp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
