// GET /api/customers on the five-year database (20 000 customers, about
// 330 000 bills) over HTTP, against the bare SQL it runs: the same statement
// text, prepared once, stepped with every column read. Both run on the same
// copy of the database; the difference is the pipeline, the record mapping
// and the JSON.
//
// The data: the folder named by ZARVO_BENCH_DB (holding zarvo.db), or else
// the output of `gendb --out … --years 5 --seed 1`, run once from the build
// folder this program sits in and kept under /tmp. The benchmark works on a
// private copy, so it can add the index below without touching the shared
// file; ZARVO_BENCH_NO_INDEX=1 measures without it.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>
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
#include "ctx.h"
#include "customers.h"
#include "db.h"
#include "http.h"
#include "routes.h"
#include "system.h"

namespace fs = std::filesystem;

namespace {

// The statistics read every customer's bills; this index holds every
// column they read, ordered by customer, so the aggregate never touches the
// bills table. (A partial index over the bills that are not void is smaller,
// but the planner then answers a search's narrowed aggregate through
// bills_customer and the table, three times slower.)
const char* kStatsIndex =
    "CREATE INDEX IF NOT EXISTS bills_customer_stats ON bills(customer_id, status, day, total, created_at)";

[[noreturn]] void fail(const std::string& msg) {
  std::fprintf(stderr, "customers_bench: %s\n", msg.c_str());
  std::exit(1);
}

// The folder holding the generated zarvo.db.
fs::path dataSource() {
  if (const char* env = std::getenv("ZARVO_BENCH_DB"); env && *env) {
    fs::path p(env);
    if (!fs::exists(p / "zarvo.db")) fail("ZARVO_BENCH_DB has no zarvo.db: " + p.string());
    return p;
  }
  fs::path cache = fs::temp_directory_path() / "zarvo-bench-db" / "years5-seed1";
  if (fs::exists(cache / "zarvo.db")) return cache;
  fs::path gendb = fs::read_symlink("/proc/self/exe").parent_path() / "gendb";
  if (!fs::exists(gendb)) {
    fail("no generated database: set ZARVO_BENCH_DB to a folder holding zarvo.db, or build gendb next to " +
         gendb.parent_path().string());
  }
  fs::create_directories(cache.parent_path());
  std::string cmd = "'" + gendb.string() + "' --out '" + cache.string() + "' --years 5 --seed 1";
  std::fprintf(stderr, "generating the benchmark database: %s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0 || !fs::exists(cache / "zarvo.db")) fail("gendb failed");
  return cache;
}

struct Server {
  fs::path dir;
  std::unique_ptr<App> app;
  std::unique_ptr<HttpServer> http;
  std::thread thread;
  bool indexed = false;

  Server() {
    fs::path src = dataSource();
    dir = fs::temp_directory_path() / ("zarvo-customers-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(src / "zarvo.db", dir / "zarvo.db");
    const char* noIndex = std::getenv("ZARVO_BENCH_NO_INDEX");
    indexed = !(noIndex && std::string(noIndex) == "1");
    app = newApp(dir.string(), Config{});
    startDatabase(*app);
    if (indexed) app->db->exec(kStatsIndex);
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
  Server& s = server();
  httplib::Client cli("127.0.0.1", s.http->port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(30, 0);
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
  Server& s = server();
  SQLite::Database db(s.app->dbPath, SQLite::OPEN_READONLY);
  Args args;
  const std::string& sql = customerListSql(v.query, args);
  SQLite::Statement st(db, sql);
  int i = 1;
  for (const Arg& a : args) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) st.bind(i);
          else st.bind(i, x);
        },
        a.v);
    ++i;
  }
  size_t rows = 0;
  for (auto _ : state) {
    size_t n = 0, chars = 0;
    while (st.executeStep()) {
      ++n;
      for (int c = 0; c < st.getColumnCount(); ++c) chars += st.getColumn(c).getString().size();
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
  void printRatios(bool indexed) const {
    std::printf("\nGET /api/customers against its bare SQL (%s the statistics index):\n",
                indexed ? "with" : "without");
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  rep.printRatios(server().indexed);
  benchmark::Shutdown();
  return 0;
}
