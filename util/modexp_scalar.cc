/*
 * Computes powers of two modulo n with GMP's mpz_powm and bases the Fermat filter on them.
 */
#include "util/modexp_scalar.h"

#include "util/mpz.h"

namespace keygen {

void PowmBase2(mpz_ptr r, mpz_srcptr e, mpz_srcptr n) {
  Mpz two(2);
  mpz_powm(r, two, e, n);
}

bool Base2FermatPasses(mpz_srcptr n) {
  Mpz e, r;
  mpz_sub_ui(e, n, 1);
  PowmBase2(r, e, n);
  return mpz_cmp_ui(r.get(), 1) == 0;
}

}  // namespace keygen
