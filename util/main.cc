/*
 * Sets up logging, then runs key generation on the system random source.
 */
#include "util/random_source.h"
#include "util/run.h"
#include "util/startup.h"

int main() {
  keygen::Init();
  keygen::RandomSource random;
  return keygen::Run(random);
}
