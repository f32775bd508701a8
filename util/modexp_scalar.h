#pragma once

#include <gmp.h>

namespace keygen {

// Base2FermatPasses reports whether 2^(n-1) is 1 modulo `n`, for an odd `n` of exactly 2048 bits.
// Every prime passes; almost every composite fails, which makes it the filter in front of the
// full probable-prime test. Its running time depends on `n`: it screens candidates, not secrets
// that survive, and rejected candidates are discarded.
bool Base2FermatPasses(mpz_srcptr n);

// PowmBase2 sets `r` to 2^e mod n, for an odd `n` of exactly 2048 bits and any e >= 0; equal to
// mpz_powm with base 2 for every input.
void PowmBase2(mpz_ptr r, mpz_srcptr e, mpz_srcptr n);

}  // namespace keygen

// The two implementations behind the functions above, reachable so tests and benchmarks can hold
// each one against mpz_powm. The public functions take the fast path when FastPathAvailable().
namespace keygen::modexp_internal {

// FastPathAvailable reports whether this CPU has the instructions the fast path uses (BMI2, ADX).
bool FastPathAvailable();

// PowmBase2Fast and Base2FermatPassesFast have the contracts of PowmBase2 and Base2FermatPasses
// and need FastPathAvailable(). Inputs outside the 2048-bit odd-modulus case go to GMP.
void PowmBase2Fast(mpz_ptr r, mpz_srcptr e, mpz_srcptr n);
bool Base2FermatPassesFast(mpz_srcptr n);

// PowmBase2Gmp and Base2FermatPassesGmp use mpz_powm, the path for CPUs without BMI2 and ADX.
void PowmBase2Gmp(mpz_ptr r, mpz_srcptr e, mpz_srcptr n);
bool Base2FermatPassesGmp(mpz_srcptr n);

}  // namespace keygen::modexp_internal
