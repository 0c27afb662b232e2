// The bill archive and the debt list on the five-year database over HTTP:
// GET /api/bills for the last 30 days (page 1 of 200 with the totals),
// without and with a search text, and GET /api/debts. Targets: 30 ms and
// 20 ms a request.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <sys/resource.h>

#include <string>

#include "bench_db.h"
#include "json.h"

namespace {

constexpr int64_t kDayMs = 86400000;

double cpuUs(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
}

// Wall time on a shared machine says little; the server's own CPU per
// request (the process's less this client thread's) says what it costs.
struct ServerCpu {
  double proc0 = cpuUs(RUSAGE_SELF), self0 = cpuUs(RUSAGE_THREAD);
  void report(benchmark::State& state) const {
    const double us = (cpuUs(RUSAGE_SELF) - proc0) - (cpuUs(RUSAGE_THREAD) - self0);
    state.counters["server_cpu_ms"] = us / 1000 / static_cast<double>(state.iterations());
  }
};

std::string billsPath(const std::string& query) {
  const int64_t now = benchServer().server().clockMs.load();
  std::string p = "/api/bills?from=" + std::to_string(now - 30 * kDayMs) + "&to=" + std::to_string(now);
  if (!query.empty()) p += "&q=" + httplib::detail::encode_query_param(query);
  return p;
}

struct Variant {
  const char* label;
  const char* text;
};
// No text; a customer's name; a phone prefix in Persian digits (also a
// station or note text); a bill number.
const Variant kVariants[] = {{"30 days", ""}, {"name", "علی"}, {"phone", "۰۹۱۲"}, {"number", "123456"}};

void BM_BillsHttp(benchmark::State& state) {
  const Variant& v = kVariants[state.range(0)];
  state.SetLabel(v.label);
  const std::string path = billsPath(v.text);
  auto& cli = benchServer().client();
  int64_t count = 0;
  size_t bytes = 0;
  ServerCpu cpu;
  for (auto _ : state) {
    auto r = cli.Get(path);
    if (!r || r->status != 200) {
      state.SkipWithError("bills failed");
      return;
    }
    bytes = r->body.size();
    if (count == 0) count = Json::parse(r->body)["total_count"].get<int64_t>();
  }
  cpu.report(state);
  state.counters["matches"] = static_cast<double>(count);
  state.counters["reply_kB"] = static_cast<double>(bytes) / 1000;
}
BENCHMARK(BM_BillsHttp)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DebtsHttp(benchmark::State& state) {
  auto& cli = benchServer().client();
  int64_t count = 0;
  ServerCpu cpu;
  for (auto _ : state) {
    auto r = cli.Get("/api/debts");
    if (!r || r->status != 200) {
      state.SkipWithError("debts failed");
      return;
    }
    if (count == 0) count = Json::parse(r->body)["count"].get<int64_t>();
  }
  cpu.report(state);
  state.counters["debtors"] = static_cast<double>(count);
}
BENCHMARK(BM_DebtsHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchMain(argc, argv); }
