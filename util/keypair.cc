/*
 * Draws pairs of primes and derives the RSA key numbers from them, trying again until AssembleKey
 * accepts a pair.
 */
#include "util/keypair.h"

namespace keygen {

std::optional<RsaPrivateKey> AssembleKey(const Mpz& p, const Mpz& q) {
  if (mpz_cmp(p, q) == 0) return std::nullopt;
  RsaPrivateKey key;
  Mpz p1, q1, phi;
  mpz_sub_ui(p1, p, 1);
  mpz_sub_ui(q1, q, 1);
  mpz_mul(phi, p1, q1);
  mpz_set_ui(key.e, kPublicExponent);
  // mpz_invert fails exactly when e and phi share a factor; its result lies in [0, phi).
  if (mpz_invert(key.d, key.e, phi) == 0) return std::nullopt;
  mpz_mul(key.n, p, q);
  key.p = p;
  key.q = q;
  // The exponents reduced mod p-1 and q-1, with qinv, serve the faster private operation by the
  // Chinese remainder theorem.
  mpz_mod(key.dp, key.d, p1);
  mpz_mod(key.dq, key.d, q1);
  if (mpz_invert(key.qinv, q, p) == 0) return std::nullopt;
  return key;
}

Result<KeyPair> GenerateKeyPair(RandomReader& random, int bits, PrimeSearchStats* stats,
                                SieveConfig sieve) {
  // Each prime gets half the bits, so 2048 asks for two of 1024.
  PrimeSearch search(bits / 2, sieve);
  for (;;) {
    Mpz p, q;
    if (Error e = search.Draw(random, p, stats)) return e;
    if (Error e = search.Draw(random, q, stats)) return e;
    std::optional<RsaPrivateKey> key = AssembleKey(p, q);
    // A rejected pair is dropped whole, and both primes are drawn afresh.
    if (!key) continue;
    KeyPair pair{std::move(*key), {}};
    pair.public_key.n = pair.private_key.n;
    pair.public_key.e = pair.private_key.e;
    return pair;
  }
}

}  // namespace keygen
