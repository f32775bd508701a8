#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keygen::testing {

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;  // standard output
};

// RunCommand runs `command` through /bin/sh and collects its standard output.
CommandResult RunCommand(const std::string& command);

// ToolAvailable reports whether `tool` is on PATH.
bool ToolAvailable(const std::string& tool);

// Bytes returns the bytes of `v` as a string, for comparing and writing encoder output.
inline std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Hex returns the bytes of `s` as lower-case hexadecimal.
std::string Hex(const std::string& s);

}  // namespace keygen::testing
