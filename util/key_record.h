#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/error.h"
#include "util/keypair.h"

namespace keygen {

// The key record's wire layout, as declared in util/crypto.proto (package crypto.pb).
enum KeyType : std::int32_t {
  RSA = 0,
  Ed25519 = 1,
  Secp256k1 = 2,
};
inline constexpr std::uint8_t kTypeFieldKey = (1 << 3) | 0;  // field 1, varint: 08
inline constexpr std::uint8_t kDataFieldKey = (2 << 3) | 2;  // field 2, length-delimited: 12

// KeyRecord is the shape shared by PublicKey and PrivateKey: `Type` may hold any 32-bit value,
// and `Data` may be absent, or present and empty. `Data` refers to bytes the caller keeps alive.
struct KeyRecord {
  std::int32_t Type = RSA;
  std::optional<std::span<const std::uint8_t>> Data;
};
struct PublicKey : KeyRecord {};
struct PrivateKey : KeyRecord {};

// VarintSize returns the number of bytes of the base-128 varint of `value`, 1 to 10.
std::size_t VarintSize(std::uint64_t value);

// EncodedSize returns the exact size of `record`'s encoding.
std::size_t EncodedSize(const KeyRecord& record);

// EncodeRecord writes field 1 always (negative `Type` values take ten bytes, sign-extended), and
// field 2 only when `Data` is present. It sets no other field and never fails.
Result<std::vector<std::uint8_t>> EncodeRecord(const KeyRecord& record);

// MarshalPrivateKey builds the PrivateKey record of an RSA key (Type RSA, Data its PKCS#1 DER)
// and returns its encoding.
Result<std::vector<std::uint8_t>> MarshalPrivateKey(const RsaPrivateKey& key);

}  // namespace keygen
