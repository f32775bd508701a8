#pragma once

#include <cstdint>
#include <vector>

#include "util/error.h"
#include "util/mpz.h"
#include "util/random_source.h"

namespace keygen {

// SieveConfig shapes the search around each random start: primes below `bound` are sieved out of
// `window` consecutive odd numbers from the start. A window of 4096 holds a prime for all but
// about 0.3% of starts. The bound trades sieve time (about 20 ms a window at 2^22 here) against
// survivors, about 797 / ln(bound) a prime, each costing one base-2 test (about 5 ms); 2^21 to
// 2^23 measure within a few percent of each other, 2^22 the best.
struct SieveConfig {
  std::uint32_t bound = 1u << 22;
  std::uint32_t window = 4096;
};

// PrimeSearchStats counts the work of a search, for benchmarks.
struct PrimeSearchStats {
  std::uint64_t starts = 0;       // random starting points drawn
  std::uint64_t filtered = 0;     // sieve survivors given to the base-2 filter
  std::uint64_t acceptance = 0;   // candidates that reached the full probable-prime test
  std::uint64_t primes = 0;       // primes kept
};

// PrimeSearch finds random probable primes of a fixed size. It owns the sieve's table of small
// primes, built once and used for every prime it draws.
class PrimeSearch {
 public:
  explicit PrimeSearch(int bits, SieveConfig config = {});

  // Draw sets `prime` to a probable prime of exactly `bits` bits, its two top bits set. Each start
  // takes bits/8 bytes from `random`, big-endian, with the two top bits and the low bit forced; the
  // first number from the start on that survives the sieve, passes the base-2 filter and passes
  // mpz_probab_prime_p(c, 44) is kept. A random-source error is returned unchanged, and nothing
  // more is drawn.
  Error Draw(RandomReader& random, Mpz& prime, PrimeSearchStats* stats = nullptr);

  // Sieve marks in the returned flags, for each k below the window, whether start + 2k has an odd
  // prime factor below the bound. `start` is odd and larger than the bound.
  const std::vector<std::uint8_t>& Sieve(const Mpz& start);

 private:
  bool SearchWindow(const Mpz& start, Mpz& prime, PrimeSearchStats& stats);

  int bits_;
  SieveConfig config_;
  // A group of consecutive small primes whose product fits a limb shares one residue of the
  // big start.
  struct PrimeGroup {
    std::uint64_t product;
    std::uint32_t first, count;
  };

  static std::vector<PrimeGroup> GroupPrimes(const std::vector<std::uint32_t>& primes);

  std::vector<std::uint32_t> primes_;  // odd primes below the bound
  std::vector<PrimeGroup> groups_;
  std::vector<std::uint8_t> composite_;
};

}  // namespace keygen
