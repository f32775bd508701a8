#pragma once

#include <optional>

#include "util/error.h"
#include "util/mpz.h"
#include "util/prime_search.h"
#include "util/random_source.h"

namespace keygen {

inline constexpr unsigned long kPublicExponent = 65537;
inline constexpr int kModulusBits = 4096;

// RsaPrivateKey is a two-prime RSA private key with its CRT values.
struct RsaPrivateKey {
  Mpz n, e, d, p, q;
  Mpz dp;    // d mod (p - 1)
  Mpz dq;    // d mod (q - 1)
  Mpz qinv;  // q^-1 mod p
};

struct RsaPublicKey {
  Mpz n, e;
};

struct KeyPair {
  RsaPrivateKey private_key;
  RsaPublicKey public_key;
};

// AssembleKey builds the key of primes `p` (the first drawn) and `q`, or returns nothing when the
// pair must be drawn again: p equals q, or 65537 is not coprime to (p - 1)(q - 1).
std::optional<RsaPrivateKey> AssembleKey(const Mpz& p, const Mpz& q);

// GenerateKeyPair draws a key pair with a `bits`-bit modulus from `random`, redrawing the whole
// pair when AssembleKey rejects it. A random-source error is returned unchanged.
Result<KeyPair> GenerateKeyPair(RandomReader& random, int bits = kModulusBits,
                                PrimeSearchStats* stats = nullptr, SieveConfig sieve = {});

}  // namespace keygen
