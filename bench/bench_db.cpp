/*
 * Finds or generates the five-year benchmark database, serves it through one server kept for the
 * process, and times bare SQL statements. The first benchServer() call asks benchDatabaseDir() for
 * the folder, which runs the generator when zarvo.db is missing, and the BenchServer constructor
 * then takes the server's clock from the stored bench_now. benchMain() drops that shared instance
 * after the benchmarks, so the server stops before main returns. runBareSql() uses only the
 * connection its caller passes in.
 */
#include "bench_db.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db.h"
#include "gendb.h"

namespace fs = std::filesystem;

namespace {

// Bump when the generator changes what it writes, so an old cached file is
// not measured by mistake.
constexpr int kGeneratorVersion = 3;

std::unique_ptr<BenchServer> g;

}  // namespace

fs::path benchDatabaseDir() {
  fs::path dir = std::getenv("ZARVO_BENCH_DIR")
                     ? fs::path(std::getenv("ZARVO_BENCH_DIR"))
                     : fs::temp_directory_path() / ("zarvo-bench-g" + std::to_string(kGeneratorVersion) + "-5y-seed1");
  if (!fs::exists(dir / "zarvo.db")) {
    std::fprintf(stderr, "generating the 5-year database in %s …\n", dir.string().c_str());
    GenOptions o;
    o.outDir = dir.string();
    o.years = 5;
    o.seed = 1;
    o.progress = [](const std::string& line) { std::fprintf(stderr, "  %s\n", line.c_str()); };
    GenStats st = generateDatabase(o);
    std::fprintf(stderr, "  done in %.1f s\n", st.seconds);
  }
  return dir;
}

BenchServer::BenchServer(const fs::path& dir) {
  int64_t now = 0;
  {
    // This connection is released at the end of the block, before the server is started on the
    // same folder.
    auto db = openDB((dir / "zarvo.db").string());
    now = std::stoll(getMeta(*db, "bench_now"));
  }
  server_ = std::make_unique<TestServer>(dir, now);
  client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  client_->set_keep_alive(true);
  client_->set_tcp_nodelay(true);
  client_->set_read_timeout(60, 0);
}

BenchServer& benchServer() {
  // Only the first call pays for generating and starting; a call after stopBenchServer() would
  // start a new server.
  if (!g) g = std::make_unique<BenchServer>(benchDatabaseDir());
  return *g;
}

void stopBenchServer() { g.reset(); }

int benchMain(int argc, char** argv) {
  // The C library otherwise re-reads the zone file at every local time
  // conversion; the zone stays the same.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stopBenchServer();
  return 0;
}

void runBareSql(benchmark::State& state, sql::Database& db, const std::vector<BareSql>& sqls) {
  std::vector<std::unique_ptr<sql::Statement>> sts;
  for (const auto& q : sqls) sts.push_back(std::make_unique<sql::Statement>(db, q.sql));
  for (auto _ : state) {
    size_t n = 0;
    bool first = true;
    for (size_t k = 0; k < sts.size(); ++k) {
      auto& st = sts[k];
      // reset() unbinds, as the server's statements are after each use.
      for (size_t i = 0; i < sqls[k].args.size(); ++i) st->bind(static_cast<int>(i + 1), sqls[k].args[i]);
      while (st->step()) {
        for (int i = 0; i < st->columnCount(); ++i) n += st->str(i).size();
      }
      st->reset();
      // With a single statement the transaction opens here and closes empty, so the COMMIT below
      // still has its BEGIN.
      if (first) {
        db.exec("BEGIN");
        first = false;
      }
    }
    db.exec("COMMIT");
    benchmark::DoNotOptimize(n);
  }
}
