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

}  // namespace

std::vector<PrimeSearch::PrimeGroup> PrimeSearch::GroupPrimes(
    const std::vector<std::uint32_t>& primes) {
  static_assert(GMP_LIMB_BITS == 64, "groups are sized for 64-bit limbs");
  std::vector<PrimeGroup> groups;
  for (std::uint32_t i = 0; i < primes.size();) {
    PrimeGroup g{1, i, 0};
    while (i < primes.size() && g.product <= ~std::uint64_t{0} / primes[i]) {
      g.product *= primes[i++];
      ++g.count;
    }
    groups.push_back(g);
  }
  return groups;
}

PrimeSearch::PrimeSearch(int bits, SieveConfig config)
    : bits_(bits), config_(config), primes_(OddPrimesBelow(config.bound)),
      groups_(GroupPrimes(primes_)), composite_(config.window) {}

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

const std::vector<std::uint8_t>& PrimeSearch::Sieve(const Mpz& start) {
  const std::uint32_t window = config_.window;
  std::fill(composite_.begin(), composite_.end(), 0);
  const mp_limb_t* limbs = mpz_limbs_read(start);
  const mp_size_t size = static_cast<mp_size_t>(mpz_size(start));
  for (const PrimeGroup& g : groups_) {
    const std::uint64_t r = mpn_mod_1(limbs, size, g.product);
    for (std::uint32_t i = g.first; i < g.first + g.count; ++i) {
      const std::uint64_t p = primes_[i];
      // start + 2k = 0 (mod p)  <=>  2k = -start (mod p). Halving modulo an odd p needs no
      // division: an even residue halves, an odd one halves after adding p.
      const std::uint64_t rp = r % p;
      const std::uint64_t minus = rp == 0 ? 0 : p - rp;
      std::uint64_t k = minus % 2 == 0 ? minus / 2 : (minus + p) / 2;
      for (; k < window; k += p) composite_[k] = 1;
    }
  }
  return composite_;
}

// SearchWindow tries the odd numbers start + 2k, k < window, in order, and reports whether one
// was kept in `prime`.
bool PrimeSearch::SearchWindow(const Mpz& start, Mpz& prime, PrimeSearchStats& s) {
  const std::vector<std::uint8_t>& composite = Sieve(start);
  Mpz candidate;
  for (std::uint32_t k = 0; k < config_.window; ++k) {
    if (composite[k]) continue;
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
