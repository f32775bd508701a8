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
      mpz_sub_ui(start, start, 1);
      mpz_nextprime(next, start);
      EXPECT_EQ(mpz_cmp(next, prime), 0) << "seed " << seed;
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
