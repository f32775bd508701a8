/*
 * Serializes a key record in protobuf wire form. EncodedSize fixes the buffer's length first, and
 * EncodeRecord then fills it through a bare pointer, so the two must count the same bytes.
 */
#include "util/key_record.h"

#include <cassert>
#include <cstring>

#include "util/der.h"

namespace keygen {
namespace {

std::uint64_t WidenType(std::int32_t type) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(type));
}

// Writes the low seven bits first, with the top bit set on each byte but the last: 300 becomes ac
// 02. The caller must have left VarintSize(value) bytes of room.
std::uint8_t* PutVarint(std::uint8_t* at, std::uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(value);
  return at;
}

}  // namespace

std::size_t VarintSize(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

std::size_t EncodedSize(const KeyRecord& record) {
  std::size_t size = 1 + VarintSize(WidenType(record.Type));
  if (record.Data) size += 1 + VarintSize(record.Data->size()) + record.Data->size();
  return size;
}

Result<std::vector<std::uint8_t>> EncodeRecord(const KeyRecord& record) {
  std::vector<std::uint8_t> out(EncodedSize(record));
  std::uint8_t* at = out.data();
  *at++ = kTypeFieldKey;
  at = PutVarint(at, WidenType(record.Type));
  if (record.Data) {
    *at++ = kDataFieldKey;
    at = PutVarint(at, record.Data->size());
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (!record.Data->empty()) std::memcpy(at, record.Data->data(), record.Data->size());
    at += record.Data->size();
  }
  assert(at == out.data() + out.size());
  return out;
}

Result<std::vector<std::uint8_t>> MarshalPrivateKey(const RsaPrivateKey& key) {
  PrivateKey record;
  record.Type = RSA;
  const std::vector<std::uint8_t> der = EncodeRsaPrivateKey(key);
  // Data only refers to `der`, which therefore has to live until EncodeRecord has copied it.
  record.Data = std::span<const std::uint8_t>(der);
  return EncodeRecord(record);
}

}  // namespace keygen
