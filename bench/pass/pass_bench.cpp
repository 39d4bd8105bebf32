// One offline PIN check at the production cost (Argon2id 64 MiB, 3 passes, 1 lane) against a real
// till.sqlite file, and the Argon2id derivation alone with the same cost, the floor. Prints the
// mean time of both and their ratio: everything the check adds to the derivation (the lockout
// queries, the row read, the decryption, the counter reset) shows up as the ratio above 1.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "offline_pass/codec.h"
#include "offline_pass/pass_store.h"
#include "offline_pass/testing/pass_test_db.h"

namespace {

using namespace till;
using namespace till::offline_pass;

double g_floor_ms = 0, g_check_ms = 0;

SecretBytes pepper() { return pass_codec::random_bytes(kPepperBytes); }

void BM_Argon2idFloor(benchmark::State& state) {
  const SecretBytes p = pepper();
  const SecretBytes salt = pass_codec::random_bytes(kSaltBytes);
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto key = derive_pass_key("123456", salt.data(), salt.size(), p, KdfParams{});
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
  g_floor_ms = total / static_cast<double>(state.iterations());
}

void BM_PinCheck(benchmark::State& state) {
  testing::PassTestDb db;
  const SecretBytes p = pepper();
  SealInput in;
  in.membership_id = "m1";
  in.name = "Bench";
  in.grants = nullptr;
  in.pass_id = "pass-1";
  in.expires_at = now_millis() + 3'600'000;
  in.device_id = "device-1";
  if (!seal_offline_pass_locked(db.shared(), p, in, "123456",
                                SecretString("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"))
           .ok()) {
    state.SkipWithError("seal failed");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto check = open_offline_pass_locked(db.shared(), p, "m1", "123456", "device-1");
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!check || check->status != PassCheck::Status::Ok) state.SkipWithError("check failed");
  }
  g_check_ms = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Argon2idFloor)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PinCheck)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_floor_ms > 0 && g_check_ms > 0) {
    fmt::print("PIN check: {:.1f} ms; Argon2id alone: {:.1f} ms; check / floor = {:.3f}\n",
               g_check_ms, g_floor_ms, g_check_ms / g_floor_ms);
  }
  return 0;
}
