// build/gendb --out DIR --years 5 --seed 1
// Writes DIR/zarvo.db: the benchmark database (see gendb.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "gendb.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: gendb --out DIR [--years N | --days N] [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  GenOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--out") o.outDir = v;
    else if (a == "--years") o.years = std::atoi(v.c_str());
    else if (a == "--days") o.days = std::atoi(v.c_str());
    else if (a == "--seed") o.seed = std::strtoull(v.c_str(), nullptr, 10);
    else return usage();
  }
  if (o.outDir.empty() || (o.days <= 0 && o.years <= 0)) return usage();
  // Without TZ the C library looks at /etc/localtime again on every local
  // time conversion; naming it once gives the same zone without the cost.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
  o.progress = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  try {
    GenStats s = generateDatabase(o);
    auto size = std::filesystem::file_size(std::filesystem::path(o.outDir) / "zarvo.db");
    std::printf(
        "%lld days: %lld customers, %lld sessions, %lld segments, %lld items, %lld bills (%lld void), "
        "%lld payments, %lld ledger rows, %lld stock moves, %lld expenses, %lld log rows\n",
        (long long)s.days, (long long)s.customers, (long long)s.sessions, (long long)s.segments, (long long)s.items,
        (long long)s.bills, (long long)s.voids, (long long)s.payments, (long long)s.ledger, (long long)s.stockMoves,
        (long long)s.expenses, (long long)s.logs);
    std::printf("now %lld; %.1f MB; total %.1f s\n", (long long)s.nowMs, size / 1e6, s.seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gendb: %s\n", e.what());
    return 1;
  }
  return 0;
}
