#pragma once

#include <string>

namespace keygen::testing {

// CheckKeyFile runs independent checks on the bytes of a key file; returns "" when all pass,
// else a description of every failed check, one per line.
//
// It shares no code with the program: it reads the record layout and the PKCS#1 DER itself,
// asks protoc and openssl for their verdicts, and checks the key's numbers with GMP.
std::string CheckKeyFile(const std::string& file_bytes);

}  // namespace keygen::testing
