#pragma once

#include <string>

namespace keygen::testing {

// CheckKeyFile runs independent checks on the bytes of a key file; returns "" when all pass,
// else a description of every failed check.
std::string CheckKeyFile(const std::string& file_bytes);

}  // namespace keygen::testing
