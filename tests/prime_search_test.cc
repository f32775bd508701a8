/*
 * Checks PrimeSearch against values worked out separately with GMP. FixedRandom replays a byte
 * stream chosen by its seed, so StartOf can rebuild the number a search begins from, and the tests
 * compare the kept prime with mpz_nextprime and the sieve marks with a gcd. The last two cases
 * look at the stream itself: equal seeds must give equal primes, and a failed read must end the
 * search.
 */
#include "util/prime_search.h"

#include <gtest/gtest.h>

#include "tests/support/fixed_random.h"

namespace keygen {
namespace {

using testing::FixedRandom;

// StartOf rebuilds the search's first starting point from the same stream, independently.
void StartOf(std::uint64_t seed, Mpz& start) {
  FixedRandom random(seed);
  std::vector<std::uint8_t> bytes(256);
  (void)random.Fill(bytes);
  // The import is big-endian, so byte 0 holds the highest bits: 0xC0 sets bits 2047 and 2046, and
  // the low bit of byte 255 makes the number odd.
  bytes[0] |= 0xC0;
  bytes[255] |= 0x01;
  mpz_import(start, bytes.size(), 1, 1, 1, 0, bytes.data());
}

TEST(PrimeSearchTest, KeepsTheFirstPrimeFromTheRandomStart) {
  PrimeSearch search(2048);
  for (std::uint64_t seed : {1, 2, 3}) {
    FixedRandom random(seed);
    Mpz prime;
    PrimeSearchStats stats;
    ASSERT_FALSE(search.Draw(random, prime, &stats).failed());
    EXPECT_EQ(mpz_sizeinbase(prime, 2), 2048u);
    EXPECT_TRUE(mpz_tstbit(prime, 2047) && mpz_tstbit(prime, 2046));
    EXPECT_GT(mpz_probab_prime_p(prime, 30), 0);
    EXPECT_EQ(stats.primes, 1u);
    if (stats.starts == 1) {
      // No prime lies between the start and the one kept.
      Mpz start, next;
      StartOf(seed, start);
      // mpz_nextprime looks strictly above its argument, so stepping back by one lets a start that
      // is itself prime be the answer.
      mpz_sub_ui(start, start, 1);
      mpz_nextprime(next, start);
      EXPECT_EQ(mpz_cmp(next, prime), 0) << "seed " << seed;
    }
  }
}

TEST(PrimeSearchTest, SieveMarksExactlyTheNumbersWithASmallFactor) {
  for (std::uint32_t bound : {1000u, 1u << 16}) {
    const std::uint32_t window = 512;
    PrimeSearch search(2048, SieveConfig{bound, window});
    // The product of the odd primes below the bound, from GMP's own prime stepping.
    Mpz primorial(1), p(2);
    // Stepping on from 2 makes 3 the first factor; 2 can be left out because start + 2k is odd for
    // each k.
    for (mpz_nextprime(p, p); mpz_cmp_ui(p.get(), bound) < 0; mpz_nextprime(p, p)) {
      mpz_mul(primorial, primorial, p);
    }
    Mpz start;
    StartOf(bound, start);
    const std::vector<std::uint8_t>& composite = search.Sieve(start);
    ASSERT_EQ(composite.size(), window);
    Mpz c, g;
    for (std::uint32_t k = 0; k < window; ++k) {
      mpz_add_ui(c, start, 2ul * k);
      mpz_gcd(g, c, primorial);
      EXPECT_EQ(composite[k] != 0, mpz_cmp_ui(g.get(), 1) != 0) << "bound " << bound << " k " << k;
    }
  }
}

TEST(PrimeSearchTest, SameStreamSamePrime) {
  PrimeSearch search(2048);
  FixedRandom a(7), b(7);
  Mpz pa, pb;
  ASSERT_FALSE(search.Draw(a, pa).failed());
  ASSERT_FALSE(search.Draw(b, pb).failed());
  EXPECT_EQ(mpz_cmp(pa, pb), 0);
}

TEST(PrimeSearchTest, RandomErrorIsReturnedUnchangedAndNothingMoreIsDrawn) {
  PrimeSearch search(2048);
  FixedRandom random(1);
  random.FailAtRead(0, "read /dev/urandom: input/output error");
  Mpz prime;
  Error e = search.Draw(random, prime);
  EXPECT_EQ(e.text(), "read /dev/urandom: input/output error");
  EXPECT_EQ(random.reads(), 1);
}

}  // namespace
}  // namespace keygen
