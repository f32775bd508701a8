/*
 * Tests key assembly from given primes and whole key generation from a reproducible random stream.
 * Small primes are enough to check the assembly rules; the generation tests search for full-size
 * primes, and count reads of the stream to see exactly how far the search went.
 */
#include "util/keypair.h"

#include <gtest/gtest.h>

#include "tests/support/fixed_random.h"
#include "tests/support/key_check.h"
#include "util/key_record.h"

namespace keygen {
namespace {

using testing::FixedRandom;

// PrimeOneModE returns the smallest prime 65537k + 1 with k >= 2.
Mpz PrimeOneModE() {
  Mpz p;
  // Here p - 1 = 65537k, so the public exponent 65537 has no inverse modulo p - 1 and no private
  // exponent exists. Starting at k = 2 skips 65538, which is even.
  for (unsigned long k = 2;; ++k) {
    mpz_set_ui(p, 65537ul * k + 1);
    if (mpz_probab_prime_p(p, 30)) return p;
  }
}

TEST(AssembleKeyTest, RejectsPairsThatMustBeDrawnAgain) {
  const Mpz other(1000003);
  const Mpz bad = PrimeOneModE();
  EXPECT_FALSE(AssembleKey(other, other)) << "equal primes";
  EXPECT_FALSE(AssembleKey(bad, other)) << "65537 divides p - 1";
  EXPECT_FALSE(AssembleKey(other, bad)) << "65537 divides q - 1";
  // The control case: two distinct primes, neither of them one more than a multiple of 65537, are
  // accepted.
  EXPECT_TRUE(AssembleKey(Mpz(999983), other));
}

TEST(AssembleKeyTest, KeepsThePrimesInTheOrderDrawn) {
  // The coefficient is the inverse of the second prime modulo the first, whichever is larger.
  const Mpz small(999983), large(1000003);
  std::optional<RsaPrivateKey> key = AssembleKey(large, small);
  ASSERT_TRUE(key);
  EXPECT_EQ(mpz_cmp(key->p, large), 0);
  EXPECT_EQ(mpz_cmp(key->q, small), 0);
  // qinv * q mod p must be 1. Had the primes been swapped by size, the coefficient would be an
  // inverse for the other modulus.
  Mpz check;
  mpz_mul(check, key->qinv, small);
  mpz_mod(check, check, large);
  EXPECT_EQ(mpz_cmp_ui(check.get(), 1), 0);
}

TEST(GenerateKeyPairTest, GivesAValidKeyAndItsPublicHalf) {
  FixedRandom random(42);
  Result<KeyPair> pair = GenerateKeyPair(random);
  ASSERT_TRUE(pair.ok()) << pair.error().text();
  EXPECT_EQ(mpz_cmp(pair->public_key.n, pair->private_key.n), 0);
  EXPECT_EQ(mpz_cmp_ui(pair->public_key.e.get(), 65537), 0);
  Result<std::vector<std::uint8_t>> record = MarshalPrivateKey(pair->private_key);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(testing::CheckKeyFile(std::string(record->begin(), record->end())), "");
}

TEST(GenerateKeyPairTest, SameStreamSameKey) {
  FixedRandom a(9), b(9);
  Result<KeyPair> ka = GenerateKeyPair(a), kb = GenerateKeyPair(b);
  ASSERT_TRUE(ka.ok() && kb.ok());
  EXPECT_EQ(mpz_cmp(ka->private_key.p, kb->private_key.p), 0);
  EXPECT_EQ(mpz_cmp(ka->private_key.q, kb->private_key.q), 0);
  // Equal read counts show that both runs consumed the same amount of the stream, not just that
  // the primes agree.
  EXPECT_EQ(a.reads(), b.reads());
}

TEST(GenerateKeyPairTest, RandomErrorForTheSecondPrimeStopsTheDraw) {
  FixedRandom probe(5);
  Mpz p;
  PrimeSearchStats stats;
  // Drawing one prime from the same seed measures how many reads the first prime takes.
  ASSERT_FALSE(PrimeSearch(2048).Draw(probe, p, &stats).failed());
  // Fail on the first read after the first prime was found.
  FixedRandom random(5);
  // Reads are numbered from zero, so the index probe.reads() is the first read made for the second
  // prime.
  random.FailAtRead(probe.reads(), "unexpected EOF");
  Result<KeyPair> pair = GenerateKeyPair(random);
  ASSERT_FALSE(pair.ok());
  EXPECT_EQ(pair.error().text(), "unexpected EOF");
  // The failing read is counted too, and nothing may be read after it.
  EXPECT_EQ(random.reads(), probe.reads() + 1);
}

}  // namespace
}  // namespace keygen
