// Period reports and the CSV export on the five-year benchmark database
// (about 330 000 bills), served by the real server over a keep-alive
// connection:
//   - GET /api/reports over the last full year (365 days to the last
//     midnight) and over all five years;
//   - the CSV of every bill of that year, read by a client that keeps no
//     body, with the peak resident memory (VmHWM) of the process before and
//     after each export. The server runs in this process, so the growth of
//     the peak is the server's; the peak is reset before every export
//     (/proc/self/clear_refs), so an earlier peak cannot hide it.
// Run the export alone for its memory figure:
//   build/reports_bench --benchmark_filter=Export
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_db.h"
#include "jalali.h"
#include "reports.h"

namespace {

// A /proc/self/status field in kB; -1 when missing.
long statusKb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(f, line)) {
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later).
bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return static_cast<bool>(f.flush());
}

// CPU time of the whole process (the server's threads included), in ms: on
// a machine shared with other work the wall time overstates the server's.
double processCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

int64_t benchNow() { return benchServer().server().clockMs.load(); }

std::string lastYearQuery() {
  int64_t to = localMidnight(benchNow()) - 1;
  int64_t from = localMidnight(to - 364LL * 86400000);
  return "from=" + std::to_string(from) + "&to=" + std::to_string(to);
}

void getReport(benchmark::State& state, const std::string& path) {
  auto& cli = benchServer().client();
  size_t bytes = 0;
  const double cpu0 = processCpuMs();
  for (auto _ : state) {
    auto r = cli.Get(path);
    if (!r || r->status != 200) {
      state.SkipWithError("report failed");
      return;
    }
    bytes = r->body.size();
  }
  state.counters["reply_kB"] = static_cast<double>(bytes) / 1000;
  state.counters["cpu_ms"] = (processCpuMs() - cpu0) / static_cast<double>(state.iterations());
}

void BM_ReportLastYear(benchmark::State& state) { getReport(state, "/api/reports?" + lastYearQuery()); }
BENCHMARK(BM_ReportLastYear)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportAllYears(benchmark::State& state) { getReport(state, "/api/reports?from=1"); }
BENCHMARK(BM_ReportAllYears)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportBillsLastYear(benchmark::State& state) {
  auto& cli = benchServer().client();
  const std::string path = "/api/reports/export?kind=bills&" + lastYearQuery();
  size_t bytes = 0, rows = 0;
  long growth = 0;
  bool peakReset = true;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    peakReset = resetPeak() && peakReset;
    long before = statusKb("VmHWM:");
    double cpu0 = processCpuMs();
    state.ResumeTiming();
    bytes = rows = 0;
    auto r = cli.Get(path, httplib::Headers{}, [&](const char* data, size_t len) {
      bytes += len;
      for (size_t i = 0; i < len; ++i) rows += data[i] == '\n';
      return true;
    });
    if (!r || r->status != 200) {
      state.SkipWithError("export failed");
      return;
    }
    state.PauseTiming();
    cpu += processCpuMs() - cpu0;
    growth = std::max(growth, statusKb("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["csv_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_growth_MB"] = static_cast<double>(growth) / 1024;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  if (!peakReset) state.SetLabel("VmHWM could not be reset");
}
BENCHMARK(BM_ExportBillsLastYear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchMain(argc, argv); }
