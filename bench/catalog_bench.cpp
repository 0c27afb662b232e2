// GET /api/bootstrap and GET /api/products over HTTP on the five-year
// benchmark database, served by the real server. The database is generated
// once into the temporary folder (ZARVO_BENCH_DIR overrides it) and reused
// by later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>

#include "db.h"
#include "fixture.h"
#include "gendb.h"

namespace fs = std::filesystem;

namespace {

// Bump when the generator changes what it writes, so an old cached file is
// not measured by mistake.
constexpr int kGeneratorVersion = 2;

fs::path benchDir() {
  if (const char* d = std::getenv("ZARVO_BENCH_DIR")) return d;
  return fs::temp_directory_path() / ("zarvo-bench-g" + std::to_string(kGeneratorVersion) + "-5y-seed1");
}

struct Served {
  std::unique_ptr<TestServer> server;
  std::unique_ptr<httplib::Client> client;
};

std::unique_ptr<Served> g;

Served& served() {
  if (g) return *g;
  g = std::make_unique<Served>([] {
    const fs::path dir = benchDir();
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
    int64_t now = 0;
    {
      auto db = openDB((dir / "zarvo.db").string());
      now = std::stoll(getMeta(*db, "bench_now"));
    }
    Served out;
    out.server = std::make_unique<TestServer>(dir, now);
    out.client = std::make_unique<httplib::Client>("127.0.0.1", out.server->port());
    out.client->set_keep_alive(true);
    out.client->set_read_timeout(60, 0);
    return out;
  }());
  return *g;
}

void get(benchmark::State& state, const char* path) {
  auto& cli = *served().client;
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = cli.Get(path);
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      return;
    }
    bytes = res->body.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_Bootstrap5y(benchmark::State& state) { get(state, "/api/bootstrap"); }
void BM_Products5y(benchmark::State& state) { get(state, "/api/products"); }

BENCHMARK(BM_Bootstrap5y)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Products5y)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // The C library otherwise re-reads the zone file at every local time
  // conversion while generating; the zone stays the same.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g.reset();
  return 0;
}
