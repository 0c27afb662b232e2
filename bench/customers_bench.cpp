// GET /api/customers on the five-year database (20 000 customers, about
// 330 000 bills) over HTTP, against the bare SQL it runs: the same statement
// text, prepared once, stepped with every column read. Both run on the same
// copy of the database; the difference is the pipeline, the record mapping
// and the JSON.

#include <benchmark/benchmark.h>

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "bench_db.h"
#include "customers.h"
#include "db.h"

namespace {

struct Variant {
  const char* label;
  const char* path;  // URL with its query, as the client sends it
  CustomerQuery query;
};

// No filter, a name (674 matches), and phone digits typed in Persian
// (۰۹۱۲, 2 584 matches), each in the default order.
const Variant kVariants[] = {
    {"all", "/api/customers", {"", "", 300}},
    {"name", "/api/customers?q=%D8%B9%D9%84%DB%8C", {"علی", "", 300}},
    {"phone", "/api/customers?q=%DB%B0%DB%B9%DB%B1%DB%B2", {"۰۹۱۲", "", 300}},
};

void BM_ListHttp(benchmark::State& state) {
  const Variant& v = kVariants[state.range(0)];
  state.SetLabel(v.label);
  auto& cli = benchServer().client();
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = cli.Get(v.path);
    if (!r || r->status != 200) {
      state.SkipWithError("list failed");
      break;
    }
    bytes = r->body.size();
  }
  state.counters["reply_kB"] = static_cast<double>(bytes) / 1000;
}
BENCHMARK(BM_ListHttp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same statement, prepared once on a connection of its own, every row
// stepped and every column read.
void BM_ListBareSql(benchmark::State& state) {
  const Variant& v = kVariants[state.range(0)];
  state.SetLabel(v.label);
  sql::Database db(benchServer().server().app().dbPath, sql::Database::kReadOnly);
  Args args;
  const std::string& sql = customerListSql(v.query, args);
  sql::Statement st(db, sql);
  size_t rows = 0;
  for (auto _ : state) {
    // reset() unbinds, as the server's statements are after each use.
    int i = 1;
    for (const Arg& a : args) {
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) st.bindNull(i);
            else st.bind(i, x);
          },
          a.v);
      ++i;
    }
    size_t n = 0, chars = 0;
    while (st.step()) {
      ++n;
      for (int c = 0; c < st.columnCount(); ++c) chars += st.str(c).size();
    }
    st.reset();
    rows = n;
    benchmark::DoNotOptimize(chars);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListBareSql)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects the results to print the ratio table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      // One run each, or the median of repetitions (reported after them).
      bool aggregate = r.run_type == Run::RT_Aggregate;
      if (aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.function_name;
      times_[name][r.report_label] = r.GetAdjustedRealTime();  // in ms, the unit set above
      cpu_[name][r.report_label] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    std::printf("\nGET /api/customers against its bare SQL:\n");
    std::printf("%-8s %12s %12s %8s %14s\n", "search", "request ms", "bare SQL ms", "ratio", "bare SQL CPU");
    for (const auto& v : kVariants) {
      auto h = find(times_, "BM_ListHttp", v.label), b = find(times_, "BM_ListBareSql", v.label);
      if (h <= 0 || b <= 0) continue;
      std::printf("%-8s %12.2f %12.2f %8.2f %14.2f\n", v.label, h, b, h / b, find(cpu_, "BM_ListBareSql", v.label));
    }
    std::printf("(wall-clock times; the server's CPU is not visible to the client, the bare SQL's CPU is)\n");
  }

 private:
  using Table = std::map<std::string, std::map<std::string, double>>;
  static double find(const Table& t, const std::string& fn, const std::string& label) {
    auto f = t.find(fn);
    if (f == t.end()) return 0;
    auto l = f->second.find(label);
    return l == f->second.end() ? 0 : l->second;
  }
  Table times_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  rep.printRatios();
  benchmark::Shutdown();
  stopBenchServer();
  return 0;
}
