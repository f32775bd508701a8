/*
 * Encodes an RSA private key as DER in two passes: DerIntegerSize adds up the exact size of the
 * fields, then AppendDerLength and AppendDerInteger write them. Both passes share the size
 * helpers, so a change to one side must be matched in the other or the final assert fails.
 */
#include "util/der.h"

#include <cassert>

namespace keygen {
namespace {

// Must agree with AppendDerLength: 127 takes one byte (7f), 200 takes two (81 c8) and 300 takes
// three (82 01 2c).
std::size_t LengthSize(std::size_t length) {
  assert(length < 65536);
  return length < 128 ? 1 : length < 256 ? 2 : 3;
}

// Rounds the bit count up to whole bytes: 65537 has 17 bits, so 3 bytes. Zero still takes one.
std::size_t MagnitudeBytes(mpz_srcptr value) {
  return mpz_sgn(value) == 0 ? 1 : (mpz_sizeinbase(value, 2) + 7) / 8;
}

// NeedsLeadingZero reports whether the magnitude's top bit is set, which would read as negative.
bool NeedsLeadingZero(mpz_srcptr value) {
  return mpz_sgn(value) != 0 && mpz_sizeinbase(value, 2) % 8 == 0;
}

std::size_t IntegerContentSize(mpz_srcptr value) {
  return MagnitudeBytes(value) + (NeedsLeadingZero(value) ? 1 : 0);
}

}  // namespace

std::size_t DerIntegerSize(mpz_srcptr value) {
  std::size_t content = IntegerContentSize(value);
  return 1 + LengthSize(content) + content;
}

void AppendDerLength(std::vector<std::uint8_t>& out, std::size_t length) {
  if (length < 128) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else if (length < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    assert(length < 65536);
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
  }
}

void AppendDerInteger(std::vector<std::uint8_t>& out, mpz_srcptr value) {
  out.push_back(kDerInteger);
  AppendDerLength(out, IntegerContentSize(value));
  if (NeedsLeadingZero(value)) out.push_back(0x00);
  std::size_t magnitude = MagnitudeBytes(value);
  std::size_t at = out.size();
  out.resize(at + magnitude, 0x00);
  // mpz_export writes nothing for zero, so the 00 byte from resize stands as its content.
  if (mpz_sgn(value) != 0) mpz_export(out.data() + at, nullptr, 1, 1, 1, 0, value);
}

std::vector<std::uint8_t> EncodeRsaPrivateKey(const RsaPrivateKey& key) {
  const Mpz version(0);
  const mpz_srcptr fields[] = {version, key.n, key.e, key.d, key.p, key.q, key.dp, key.dq, key.qinv};
  std::size_t content = 0;
  for (mpz_srcptr f : fields) content += DerIntegerSize(f);
  const std::size_t total = 1 + LengthSize(content) + content;
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.push_back(kDerSequence);
  AppendDerLength(out, content);
  for (mpz_srcptr f : fields) AppendDerInteger(out, f);
  assert(out.size() == total);
  return out;
}

}  // namespace keygen
