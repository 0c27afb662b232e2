// GET /api/bootstrap and GET /api/products over HTTP on the five-year
// benchmark database, served by the real server.
#include <benchmark/benchmark.h>

#include "bench_db.h"

namespace {

void get(benchmark::State& state, const char* path) {
  auto& cli = benchServer().client();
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

int main(int argc, char** argv) { return benchMain(argc, argv); }
