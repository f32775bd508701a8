#include "util/der.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "util/keypair.h"

namespace keygen {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempDir;
using testing::ToolAvailable;
using testing::WriteFile;

// OpensslInteger asks openssl for the DER INTEGER of the hexadecimal `hex`.
std::string OpensslInteger(const TempDir& dir, const std::string& hex) {
  std::string out = dir.File("int.der");
  RunCommand("openssl asn1parse -genstr 'INTEGER:0x" + hex + "' -noout -out " + out);
  return ReadFile(out);
}

TEST(DerIntegerTest, MatchesOpensslForEveryLengthForm) {
  if (!ToolAvailable("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir dir;
  // Single bytes at the sign boundary, and magnitudes whose content lengths sit at each
  // boundary of the one-, two- and three-byte length forms.
  const std::vector<std::string> values = {
      "00", "01", "7F", "80", "FF", "0100", "010001",
      "7F" + std::string(2 * 126, 'A'),   // 127 content bytes: length 7F
      "80" + std::string(2 * 126, '0'),   // 128 content bytes with the leading 00: 81 80
      "7F" + std::string(2 * 127, 'F'),   // 128 content bytes: 81 80
      "C0" + std::string(2 * 254, '1'),   // 256 content bytes: 82 01 00
      "90" + std::string(2 * 511, '5'),   // a 4096-bit modulus: 82 02 01
  };
  for (const std::string& hex : values) {
    Mpz v;
    ASSERT_EQ(mpz_set_str(v, hex.c_str(), 16), 0);
    std::vector<std::uint8_t> ours;
    AppendDerInteger(ours, v);
    EXPECT_EQ(testing::Hex(Bytes(ours)), testing::Hex(OpensslInteger(dir, hex))) << hex;
    EXPECT_EQ(DerIntegerSize(v), ours.size()) << hex;
  }
}

// FixedKey builds a real key from two primes found by GMP from a fixed seed.
RsaPrivateKey FixedKey() {
  gmp_randstate_t state;
  gmp_randinit_mt(state);
  gmp_randseed_ui(state, 20261221);
  Mpz p, q;
  for (Mpz* x : {&p, &q}) {
    mpz_urandomb(*x, state, 2048);
    mpz_setbit(*x, 2047);
    mpz_setbit(*x, 2046);
    mpz_nextprime(*x, *x);
  }
  gmp_randclear(state);
  std::optional<RsaPrivateKey> key = AssembleKey(p, q);
  if (!key) ADD_FAILURE() << "fixed primes were rejected";
  return std::move(*key);
}

TEST(RsaPrivateKeyDerTest, IsTheCanonicalEncodingOpensslWrites) {
  if (!ToolAvailable("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir dir;
  const std::vector<std::uint8_t> der = EncodeRsaPrivateKey(FixedKey());
  WriteFile(dir.File("key.der"), Bytes(der));
  auto check = RunCommand("openssl rsa -inform DER -in " + dir.File("key.der") +
                          " -check -noout 2>&1");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "RSA key ok\n");
  RunCommand("openssl rsa -inform DER -in " + dir.File("key.der") + " -traditional -outform DER -out " +
             dir.File("again.der") + " 2>/dev/null");
  EXPECT_EQ(testing::Hex(ReadFile(dir.File("again.der"))), testing::Hex(Bytes(der)));
  // SEQUENCE, long-form length of its content, then version 0 and the 513-byte modulus.
  ASSERT_GE(der.size(), 17u);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(der[1], 0x82);
  EXPECT_EQ((der[2] << 8 | der[3]) + 4u, der.size());
  const std::vector<std::uint8_t> head = {0x02, 0x01, 0x00, 0x02, 0x82, 0x02, 0x01, 0x00};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), der.begin() + 4));
}

}  // namespace
}  // namespace keygen
