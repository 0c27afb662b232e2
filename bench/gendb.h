// The benchmark database: years of a busy café written straight into a new
// data folder, through the server's own schema and migration, with every
// money invariant true. Deterministic for a given seed and time zone.
//
//   GenOptions o;
//   o.outDir = "/tmp/bench";        // gets zarvo.db; must not hold one yet
//   o.years = 5;                    // or o.days = 31 for a quick month
//   GenStats st = generateDatabase(o);
//   // st.nowMs: the evening the history ends on, with every station busy
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct GenOptions {
  std::string outDir;
  int years = 5;
  // When > 0, this many days instead of years (the same fixed last day).
  int days = 0;
  uint64_t seed = 1;
  // Receives one line per generated year and one at the end; may be empty.
  std::function<void(const std::string&)> progress;
};

struct GenStats {
  int64_t days = 0;
  int64_t customers = 0;
  int64_t sessions = 0;
  int64_t segments = 0;
  int64_t items = 0;
  int64_t bills = 0;
  int64_t voids = 0;
  int64_t payments = 0;
  int64_t ledger = 0;
  int64_t stockMoves = 0;
  int64_t expenses = 0;
  int64_t logs = 0;
  // The instant the data ends on: the last workday is still open and every
  // station has a running session. Stored in meta as "bench_now".
  int64_t nowMs = 0;
  double seconds = 0;
};

// Writes outDir/zarvo.db (the folder is created when missing). Throws
// std::runtime_error when outDir already holds a database, and DbError on
// database failures.
GenStats generateDatabase(const GenOptions& o);
