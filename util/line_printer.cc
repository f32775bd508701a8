#include "util/line_printer.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace keygen {
namespace {

[[noreturn]] void DieOfSigpipe() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  // Only reached if the signal could not be delivered; end the same way a shell would report it.
  _exit(128 + SIGPIPE);
}

}  // namespace

void WriteLine(int fd, std::string_view line) {
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE) DieOfSigpipe();
}

}  // namespace keygen
