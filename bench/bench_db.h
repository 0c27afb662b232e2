// The five-year benchmark database served by the real server, for the
// benchmarks that measure on it. Generated once into the temporary folder
// (ZARVO_BENCH_DIR overrides the folder) and reused by later runs; the
// server's fake clock stands at the evening the history ends on.
//
//   BenchServer& s = benchServer();
//   auto res = s.client().Get("/api/state");
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "fixture.h"

class BenchServer {
 public:
  explicit BenchServer(const std::filesystem::path& dir);
  TestServer& server() { return *server_; }
  // A keep-alive client without Nagle's delay, as a browser behaves.
  httplib::Client& client() { return *client_; }

 private:
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

// The folder holding the five-year database, generated when missing.
std::filesystem::path benchDatabaseDir();
// The served database, started on first use and kept for the process.
BenchServer& benchServer();
// Stops the server (call before returning from main).
void stopBenchServer();

// main() of such a benchmark: sets a fixed time zone source, runs, stops.
int benchMain(int argc, char** argv);

// One statement of a bare-SQL baseline, with its integer arguments.
struct BareSql {
  std::string sql;
  std::vector<int64_t> args;
};
// Times the statements as a request runs them: the first alone (the
// settings, read before the request's transaction), the others in one read
// transaction, every column of every row read as text.
void runBareSql(benchmark::State& state, sql::Database& db, const std::vector<BareSql>& sqls);
