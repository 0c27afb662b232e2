// Cost of one PIN check in the stored form (the derivation with its rounds)
// against the form before it (one SHA-256 with the database's salt): the
// time an attacker holding a backup spends per guess, per user.
//
//   build/pin_bench   # all 10 000 four-digit PINs: 10 000 x the first figure
#include <benchmark/benchmark.h>

#include "auth.h"
#include "platform.h"

namespace {

void BM_DerivePin(benchmark::State& state) {
  const std::string salt(16, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(pbkdf2Sha256("1234", salt, kPinIterations, 32));
  // Seconds per 10 000 derivations: the time to try every 4-digit PIN.
  state.counters["all_4_digit_pins_s"] = benchmark::Counter(static_cast<double>(state.iterations()) / 10000.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DerivePin)->Unit(benchmark::kMillisecond);

void BM_OldSha256Pin(benchmark::State& state) {
  const std::string salt = "00112233445566778899aabbccddeeff:";
  for (auto _ : state) benchmark::DoNotOptimize(sha256(salt + "1234"));
}
BENCHMARK(BM_OldSha256Pin);

}  // namespace

BENCHMARK_MAIN();
