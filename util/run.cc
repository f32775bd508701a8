/*
 * Carries the program through its steps: generate the pair, marshal the private key, write the
 * file. Each step needs the result of the one before, and an error at any of them ends the process
 * through Abort, so Run returns only on success.
 */
#include "util/run.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "util/key_file.h"
#include "util/key_record.h"
#include "util/keypair.h"
#include "util/line_printer.h"

namespace keygen {
namespace {

// EntryName turns "int main()" into "main()".
std::string_view EntryName(const std::source_location& entry) {
  std::string_view name = entry.function_name();
  std::size_t paren = name.find('(');
  // Searching backwards from the parenthesis ignores spaces among the parameters: in "int
  // main(int, char**)" it finds index 3, giving "main(int, char**)". Without a parenthesis the
  // whole name is searched.
  std::size_t space = name.rfind(' ', paren);
  return space == std::string_view::npos ? name : name.substr(space + 1);
}

[[noreturn]] void Fail(std::string_view label, const Error& error,
                       const std::source_location& entry) {
  // This line has to come first, because Abort does not return.
  WriteLine(STDOUT_FILENO, FailureLine(label, error));
  Abort(error, entry);
}

}  // namespace

std::string FailureLine(std::string_view label, const Error& error) {
  std::string line(label);
  line += ":  failed:  ";
  line += error.text();
  line += '\n';
  return line;
}

std::string AbortReport(const Error& error, const std::source_location& entry) {
  std::string report = "panic: " + error.text() + "\n\n";
  report += "thread 1 [running]:\n";
  report += EntryName(entry);
  report += "\n\t";
  report += entry.file_name();
  report += ':';
  report += std::to_string(entry.line());
  report += '\n';
  return report;
}

void Abort(const Error& error, const std::source_location& entry) {
  // A standard error whose reader has gone must not turn exit status 2 into a signal.
  signal(SIGPIPE, SIG_IGN);
  const std::string report = AbortReport(error, entry);
  std::size_t done = 0;
  while (done < report.size()) {
    ssize_t n = write(STDERR_FILENO, report.data() + done, report.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Giving up quietly still reaches the exit below, so the status stays 2 even when the report
    // cannot be written.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Unlike exit, this runs no static destructors or atexit handlers.
  _exit(2);
}

int Run(RandomReader& random, std::source_location entry) {
  Result<KeyPair> pair = GenerateKeyPair(random);
  if (!pair.ok()) Fail(kGenerateLabel, pair.error(), entry);
  const RsaPrivateKey& private_key = pair->private_key;

  Result<std::vector<std::uint8_t>> record = MarshalPrivateKey(private_key);
  if (!record.ok()) Fail(kSerializeLabel, record.error(), entry);

  // A failure here goes straight to Abort, with no failure line on standard output.
  if (Error e = WriteKeyFile(kKeyFileName, record.value(), 0600)) Abort(e, entry);
  return 0;
}

}  // namespace keygen
