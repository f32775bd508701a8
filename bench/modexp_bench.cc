#include <benchmark/benchmark.h>
#include <gmp.h>

#include <vector>

#include "util/modexp_scalar.h"
#include "util/mpz.h"

namespace keygen {
namespace {

// Moduli cycles through distinct odd 2048-bit moduli, so no call sees the previous one's input.
// Each row adds the low limb of every result to a sink that stays live.
class Moduli {
 public:
  Moduli() {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 42);
    for (Mpz& n : n_) {
      mpz_urandomb(n, state, 2048);
      mpz_setbit(n, 2047);
      mpz_setbit(n, 0);
    }
    gmp_randclear(state);
    for (int i = 0; i < kCount; ++i) mpz_sub_ui(e_[i], n_[i], 1);
  }
  mpz_srcptr n(int i) const { return n_[i % kCount]; }
  mpz_srcptr n_minus_1(int i) const { return e_[i % kCount]; }

 private:
  static constexpr int kCount = 16;
  Mpz n_[kCount];
  Mpz e_[kCount];
};

const Moduli& TestModuli() {
  static const Moduli moduli;
  return moduli;
}

template <void (*Powm)(mpz_ptr, mpz_srcptr, mpz_srcptr)>
void BM_Powm(benchmark::State& state) {
  const Moduli& m = TestModuli();
  Mpz r;
  mp_limb_t sink = 0;
  int i = 0;
  for (auto _ : state) {
    Powm(r, m.n_minus_1(i), m.n(i));
    sink += mpz_getlimbn(r, 0);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
    ++i;
  }
}

void MpzPowm(mpz_ptr r, mpz_srcptr e, mpz_srcptr n) {
  Mpz two(2);
  mpz_powm(r, two, e, n);
}

template <bool (*Fermat)(mpz_srcptr)>
void BM_Fermat(benchmark::State& state) {
  const Moduli& m = TestModuli();
  int passes = 0;
  int i = 0;
  for (auto _ : state) {
    passes += Fermat(m.n(i)) ? 1 : 0;
    benchmark::DoNotOptimize(passes);
    benchmark::ClobberMemory();
    ++i;
  }
}

// The rows all compute 2^(n-1) mod n.
BENCHMARK(BM_Powm<MpzPowm>)->Name("mpz_powm(2, n-1, n)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Powm<modexp_internal::PowmBase2Gmp>)->Name("PowmBase2/gmp")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Powm<PowmBase2>)->Name("PowmBase2/selected")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fermat<Base2FermatPasses>)->Name("Base2FermatPasses/selected")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fermat<modexp_internal::Base2FermatPassesGmp>)->Name("Base2FermatPasses/gmp")->Unit(benchmark::kMillisecond);

// The fast path's rows exist only where the CPU can run it.
void RegisterFastPath() {
  if (!modexp_internal::FastPathAvailable()) return;
  benchmark::RegisterBenchmark("PowmBase2/fast", BM_Powm<modexp_internal::PowmBase2Fast>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Base2FermatPasses/fast", BM_Fermat<modexp_internal::Base2FermatPassesFast>)
      ->Unit(benchmark::kMillisecond);
}
const int kRegistered = (RegisterFastPath(), 0);

}  // namespace
}  // namespace keygen
