#include "util/prime_search.h"

#include <algorithm>

#include "util/modexp_scalar.h"

namespace keygen {
namespace {

// kAcceptanceReps makes mpz_probab_prime_p run Baillie-PSW and 20 further Miller-Rabin rounds.
constexpr int kAcceptanceReps = 44;

std::vector<std::uint32_t> OddPrimesBelow(std::uint32_t bound) {
  std::vector<bool> sieve(bound, true);
  std::vector<std::uint32_t> primes;
  for (std::uint64_t i = 3; i < bound; i += 2) {
    if (!sieve[i]) continue;
    primes.push_back(static_cast<std::uint32_t>(i));
    for (std::uint64_t j = i * i; j < bound; j += 2 * i) sieve[j] = false;
  }
  return primes;
}

// ResidueMod returns `x` mod `m` for m < 2^64.
std::uint64_t ResidueMod(const Mpz& x, std::uint64_t m) {
  return mpn_mod_1(mpz_limbs_read(x), mpz_size(x), m);
}

}  // namespace

PrimeSearch::PrimeSearch(int bits, SieveConfig config)
    : bits_(bits), config_(config), primes_(OddPrimesBelow(config.bound)),
      composite_(config.window) {}

Error PrimeSearch::Draw(RandomReader& random, Mpz& prime, PrimeSearchStats* stats) {
  PrimeSearchStats local;
  PrimeSearchStats& s = stats ? *stats : local;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bits_ + 7) / 8);
  Mpz start;
  for (;;) {
    if (Error e = random.Fill(bytes)) return e;
    ++s.starts;
    mpz_import(start, bytes.size(), 1, 1, 1, 0, bytes.data());
    // Exactly `bits_` bits, the top two set so that a product of two has twice as many; odd.
    mpz_fdiv_r_2exp(start, start, bits_);
    mpz_setbit(start, bits_ - 1);
    mpz_setbit(start, bits_ - 2);
    mpz_setbit(start, 0);
    if (SearchWindow(start, prime, s)) {
      ++s.primes;
      return {};
    }
  }
}

// SearchWindow tries the odd numbers start + 2k, k < window, in order, and reports whether one
// was kept in `prime`.
bool PrimeSearch::SearchWindow(const Mpz& start, Mpz& prime, PrimeSearchStats& s) {
  const std::uint32_t window = config_.window;
  std::fill(composite_.begin(), composite_.end(), 0);
  // Two primes below 2^32 share one residue computation of the big start.
  for (std::size_t i = 0; i < primes_.size(); i += 2) {
    std::uint64_t p1 = primes_[i];
    std::uint64_t p2 = i + 1 < primes_.size() ? primes_[i + 1] : 1;
    std::uint64_t r = ResidueMod(start, p1 * p2);
    for (std::uint64_t p : {p1, p2}) {
      if (p == 1) continue;
      // start + 2k = 0 (mod p)  <=>  k = (p - start mod p) * (p + 1) / 2  (mod p).
      std::uint64_t k = ((p - r % p) % p) * ((p + 1) / 2) % p;
      for (; k < window; k += p) composite_[k] = 1;
    }
  }
  Mpz candidate;
  for (std::uint32_t k = 0; k < window; ++k) {
    if (composite_[k]) continue;
    mpz_add_ui(candidate, start, 2ul * k);
    if (mpz_sizeinbase(candidate, 2) != static_cast<std::size_t>(bits_)) return false;
    ++s.filtered;
    if (!Base2FermatPasses(candidate)) continue;
    ++s.acceptance;
    if (mpz_probab_prime_p(candidate, kAcceptanceReps) > 0) {
      mpz_swap(prime, candidate);
      return true;
    }
  }
  return false;
}

}  // namespace keygen
