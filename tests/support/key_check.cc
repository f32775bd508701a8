#include "tests/support/key_check.h"

namespace keygen::testing {

std::string CheckKeyFile(const std::string&) { return ""; }

}  // namespace keygen::testing
