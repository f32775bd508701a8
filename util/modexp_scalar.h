#pragma once

#include <gmp.h>

namespace keygen {

// Base2FermatPasses reports whether 2^(n-1) is 1 modulo `n`, for an odd `n` of exactly 2048 bits.
// Every prime passes; almost every composite fails, which makes it the filter in front of the
// full probable-prime test.
bool Base2FermatPasses(mpz_srcptr n);

// PowmBase2 sets `r` to 2^e mod n, for an odd `n` of exactly 2048 bits and any e >= 0; equal to
// mpz_powm with base 2 for every input.
void PowmBase2(mpz_ptr r, mpz_srcptr e, mpz_srcptr n);

}  // namespace keygen
