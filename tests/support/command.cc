/*
 * Runs shell commands through popen and spells bytes in hexadecimal for tests.
 */
#include "tests/support/command.h"

#include <stdio.h>
#include <sys/wait.h>

namespace keygen::testing {

CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  int status = pclose(pipe);
  // A shell ended by a signal fails WIFEXITED and keeps the default -1.
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

bool ToolAvailable(const std::string& tool) {
  return RunCommand("command -v " + tool + " >/dev/null 2>&1").status == 0;
}

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // A signed char from 0x80 up would give a negative index; 0xa7 picks digits 10 and 7, "a7".
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace keygen::testing
