#include "util/modexp_scalar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/mpz.h"

namespace keygen {
namespace {

using PowmFn = void (*)(mpz_ptr, mpz_srcptr, mpz_srcptr);
using FermatFn = bool (*)(mpz_srcptr);

struct Path {
  const char* name;
  PowmFn powm;
  FermatFn fermat;
};

// Paths lists the implementations a case runs on. The bulk of the cases go to the fast path alone
// where this CPU has it (else to the public entry points); `every` adds the public entry points
// and the GMP path.
std::vector<Path> Paths(bool every = false) {
  const Path fast = {"fast", modexp_internal::PowmBase2Fast, modexp_internal::Base2FermatPassesFast};
  const Path pub = {"public", PowmBase2, Base2FermatPasses};
  const Path gmp = {"gmp", modexp_internal::PowmBase2Gmp, modexp_internal::Base2FermatPassesGmp};
  bool has_fast = modexp_internal::FastPathAvailable();
  if (!every) return {has_fast ? fast : pub};
  if (!has_fast) return {pub, gmp};
  return {fast, pub, gmp};
}

std::string Hex(mpz_srcptr v) {
  std::vector<char> buf(mpz_sizeinbase(v, 16) + 2);
  mpz_get_str(buf.data(), 16, v);
  return buf.data();
}

// Reference is the expected value, from mpz_powm itself.
Mpz Reference(mpz_srcptr e, mpz_srcptr n) {
  Mpz two(2), r;
  mpz_powm(r, two, e, n);
  return r;
}

// ExpectMatch checks 2^e mod n on the paths against mpz_powm, and returns the value.
Mpz ExpectMatch(mpz_srcptr e, mpz_srcptr n, bool every_path = false) {
  Mpz want = Reference(e, n);
  for (const Path& p : Paths(every_path)) {
    Mpz got;
    p.powm(got, e, n);
    EXPECT_EQ(mpz_cmp(got, want), 0) << p.name << " path\n e = " << Hex(e) << "\n n = " << Hex(n)
                                     << "\n got  " << Hex(got) << "\n want " << Hex(want);
  }
  return want;
}

class Random {
 public:
  explicit Random(unsigned long seed) {
    gmp_randinit_default(state_);
    gmp_randseed_ui(state_, seed);
  }
  ~Random() { gmp_randclear(state_); }
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  Mpz Bits(unsigned long bits) {
    Mpz v;
    mpz_urandomb(v, state_, bits);
    return v;
  }
  // Odd2048 draws an odd 2048-bit modulus, its top two bits 11 or, with `top_only`, 10.
  Mpz Odd2048(bool top_only) {
    Mpz n = Bits(2048);
    mpz_setbit(n, 2047);
    if (top_only) {
      mpz_clrbit(n, 2046);
    } else {
      mpz_setbit(n, 2046);
    }
    mpz_setbit(n, 0);
    return n;
  }

 private:
  gmp_randstate_t state_;
};

Mpz PowerOfTwo(unsigned long k) {
  Mpz v;
  mpz_setbit(v, k);
  return v;
}

Mpz AllOnes(unsigned long bits) {
  Mpz v = PowerOfTwo(bits);
  mpz_sub_ui(v, v, 1);
  return v;
}

Mpz Plus(mpz_srcptr a, long d) {
  Mpz v;
  if (d >= 0) {
    mpz_add_ui(v, a, static_cast<unsigned long>(d));
  } else {
    mpz_sub_ui(v, a, static_cast<unsigned long>(-d));
  }
  return v;
}

TEST(PowmBase2Test, RandomModuliAndExponents) {
  Random random(20240501);
  for (int i = 0; i < 24; ++i) {
    Mpz n = random.Odd2048(i % 2 == 1);
    SCOPED_TRACE("modulus " + std::to_string(i));
    ExpectMatch(random.Bits(2048), n);
    // Short exponents and ones longer than the modulus.
    ExpectMatch(random.Bits(1 + 97 * static_cast<unsigned long>(i)), n);
    ExpectMatch(random.Bits(2048 + 300 * static_cast<unsigned long>(i % 5 + 1)), n);
  }
}

TEST(PowmBase2Test, EdgeExponents) {
  Random random(7);
  for (bool top_only : {false, true}) {
    Mpz n = random.Odd2048(top_only);
    Mpz big = random.Bits(6000);
    mpz_setbit(big, 5999);
    std::vector<Mpz> exponents = {
        Mpz(0), Mpz(1), Mpz(2), Mpz(3), Mpz(10), Mpz(11), Mpz(12), Mpz(63), Mpz(64), Mpz(65),
        Mpz(2047), Mpz(2048), Mpz(2049), AllOnes(64), PowerOfTwo(64), AllOnes(2047),
        AllOnes(2048), PowerOfTwo(2047), PowerOfTwo(2048), AllOnes(4096), big,
        Plus(n, -1), Mpz(n), Plus(n, 1), Plus(n, 2),
    };
    for (const Mpz& e : exponents) ExpectMatch(e, n, /*every_path=*/true);
  }
}

// Moduli at the ends of the 2048-bit range, and limb patterns that stress carries.
TEST(PowmBase2Test, ExtremeModuli) {
  Random random(99);
  std::vector<Mpz> moduli;
  for (long k : {0, 1, 2, 5, 1000}) moduli.push_back(Plus(AllOnes(2048), -2 * k));  // 2^2048-1-2k
  for (long k : {1, 3, 0x10001}) moduli.push_back(Plus(PowerOfTwo(2047), k));      // 2^2047+k
  Mpz top_limb_ones = random.Bits(1984);  // top limb all ones, the rest random
  Mpz top_limb;
  mpz_xor(top_limb, AllOnes(2048), AllOnes(1984));
  mpz_ior(top_limb_ones, top_limb_ones, top_limb);
  mpz_setbit(top_limb_ones, 0);
  moduli.push_back(top_limb_ones);
  Mpz high_ones = AllOnes(2048);
  mpz_xor(high_ones, high_ones, AllOnes(1024));
  mpz_setbit(high_ones, 0);  // 2^2048 - 2^1024 + 1
  moduli.push_back(high_ones);
  Mpz alternating;  // limbs alternately all ones and zero, top limb ones
  for (int limb = 1; limb < 32; limb += 2) {
    for (int b = 0; b < 64; ++b) mpz_setbit(alternating, 64 * limb + b);
  }
  mpz_setbit(alternating, 0);
  moduli.push_back(alternating);

  for (const Mpz& n : moduli) {
    ASSERT_EQ(mpz_sizeinbase(n, 2), 2048u);
    ASSERT_TRUE(mpz_odd_p(n.get()));
    ExpectMatch(Plus(n, -1), n);
    ExpectMatch(AllOnes(2048), n);
    ExpectMatch(random.Bits(2048), n);
  }
}

// With n = 2^2047 + s, 2^(2047+k) = -s * 2^k mod n: results just below n, at known places.
TEST(PowmBase2Test, ResultsJustBelowModulus) {
  for (unsigned long s : {1ul, 3ul, 12345ul, 0xffffffffffffffful}) {
    Mpz n = Plus(PowerOfTwo(2047), static_cast<long>(s));
    for (unsigned long k : {0ul, 1ul, 7ul}) {
      Mpz e(2047 + k);
      Mpz expected;  // n - s * 2^k, checked against mpz_powm below
      mpz_mul_2exp(expected, Mpz(s), k);
      mpz_sub(expected, n, expected);
      EXPECT_EQ(mpz_cmp(ExpectMatch(e, n), expected), 0) << "s " << s << ", k " << k;
    }
  }
}

// Over many random exponents the results spread over the whole range below n, top included.
TEST(PowmBase2Test, ResultsCoverTheRange) {
  Random random(5);
  for (bool top_only : {false, true}) {
    Mpz n = random.Odd2048(top_only);
    Mpz max;
    for (int i = 0; i < 32; ++i) {
      Mpz r = ExpectMatch(random.Bits(2048), n);
      if (mpz_cmp(r, max) > 0) mpz_swap(r, max);
    }
    Mpz gap;
    mpz_sub(gap, n, max);
    EXPECT_LT(mpz_sizeinbase(gap, 2), 2046u) << "largest result not in the top quarter of [0, n)";
  }
}

// The result may share storage with the exponent or the modulus, as with mpz_powm.
TEST(PowmBase2Test, ResultMayAliasAnInput) {
  Random random(11);
  Mpz n = random.Odd2048(false);
  Mpz e = random.Bits(2048);
  Mpz want = Reference(e, n);
  for (const Path& p : Paths(/*every=*/true)) {
    Mpz x(e);
    p.powm(x, x, n);
    EXPECT_EQ(mpz_cmp(x, want), 0) << p.name << " path, result is the exponent";
    Mpz y(n);
    p.powm(y, e, y);
    EXPECT_EQ(mpz_cmp(y, want), 0) << p.name << " path, result is the modulus";
  }
}

// Outside the 2048-bit odd case every path still agrees with mpz_powm.
TEST(PowmBase2Test, OtherModuliMatchGmp) {
  Random random(13);
  Mpz n2047 = random.Bits(2047);
  mpz_setbit(n2047, 2046);
  mpz_setbit(n2047, 0);
  Mpz n2049 = random.Bits(2049);
  mpz_setbit(n2049, 2048);
  mpz_setbit(n2049, 0);
  Mpz even = random.Odd2048(false);
  mpz_clrbit(even, 0);
  for (const Mpz& n : {n2047, n2049, even, Mpz(1000003)}) {
    ExpectMatch(random.Bits(2048), n, /*every_path=*/true);
    ExpectMatch(Mpz(0), n, /*every_path=*/true);
  }
}

// ExpectFermat checks every path's filter answer for n, after confirming it with mpz_powm.
void ExpectFermat(mpz_srcptr n, bool passes, const std::string& what) {
  Mpz e = Plus(n, -1);
  ASSERT_EQ(mpz_cmp_ui(Reference(e, n).get(), 1) == 0, passes) << what;
  for (const Path& p : Paths(/*every=*/true)) {
    EXPECT_EQ(p.fermat(n), passes) << p.name << " path, " << what;
  }
}

Mpz NextPrime(Random& random, unsigned long bits) {
  Mpz p = random.Bits(bits);
  mpz_setbit(p, bits - 1);
  mpz_setbit(p, bits - 2);
  mpz_nextprime(p, p);
  return p;
}

TEST(Base2FermatTest, PrimesPass) {
  for (unsigned long seed : {1, 2, 9}) {
    Random random(seed);
    Mpz p = NextPrime(random, 2048);
    ASSERT_EQ(mpz_sizeinbase(p, 2), 2048u);
    ExpectFermat(p, true, "prime from seed " + std::to_string(seed));
  }
}

TEST(Base2FermatTest, CompositesFail) {
  Random random(3);
  for (int i = 0; i < 3; ++i) {
    Mpz p = NextPrime(random, 1024), q = NextPrime(random, 1024), n;
    mpz_mul(n, p, q);
    ASSERT_EQ(mpz_sizeinbase(n, 2), 2048u);
    ExpectFermat(n, false, "product of two 1024-bit primes " + std::to_string(i));
  }
  for (int i = 0; i < 4; ++i) {
    Mpz n = random.Odd2048(i % 2 == 1);
    ASSERT_EQ(mpz_probab_prime_p(n, 10), 0);
    ExpectFermat(n, false, "random odd composite " + std::to_string(i));
  }
  ExpectFermat(AllOnes(2048), false, "2^2048 - 1");
}

// A composite that passes: n = (2^2063 - 1) / 53639 divides 2^2063 - 1, so 2 has order 2063
// modulo n, and n = 1 mod 2063 because both 2^2063 - 1 and 53639 are.
TEST(Base2FermatTest, Base2PseudoprimePasses) {
  Mpz m = AllOnes(2063), n;
  ASSERT_TRUE(mpz_divisible_ui_p(m, 53639));
  mpz_divexact_ui(n, m, 53639);
  ASSERT_EQ(mpz_sizeinbase(n, 2), 2048u);
  ASSERT_EQ(mpz_probab_prime_p(n, 10), 0);
  ExpectFermat(n, true, "base-2 pseudoprime");
}

}  // namespace
}  // namespace keygen
