#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/keypair.h"

namespace keygen {

// DER tags of the PKCS#1 RSAPrivateKey structure.
inline constexpr std::uint8_t kDerInteger = 0x02;
inline constexpr std::uint8_t kDerSequence = 0x30;

// DerIntegerSize returns the encoded size of the DER INTEGER of the non-negative `value`.
std::size_t DerIntegerSize(mpz_srcptr value);

// AppendDerInteger appends the DER INTEGER of the non-negative `value`: the shortest big-endian
// two's-complement form, so a 00 byte leads when the top bit is set, and 0 is the single byte 00.
void AppendDerInteger(std::vector<std::uint8_t>& out, mpz_srcptr value);

// AppendDerLength appends a definite-form length below 65536.
void AppendDerLength(std::vector<std::uint8_t>& out, std::size_t length);

// EncodeRsaPrivateKey returns the PKCS#1 RSAPrivateKey DER of `key`: version 0, n, e, d, p, q,
// d mod (p-1), d mod (q-1), q^-1 mod p. The buffer is sized exactly before it is written.
std::vector<std::uint8_t> EncodeRsaPrivateKey(const RsaPrivateKey& key);

}  // namespace keygen
