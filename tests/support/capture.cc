/*
 * Records output through a local socket pair, keeping each write call apart.
 */
#include "tests/support/capture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace keygen::testing {

Capture::Capture() {
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
}

Capture::~Capture() {
  close(fds_[0]);
  close(fds_[1]);
}

std::vector<std::string> Capture::Writes() {
  std::vector<std::string> writes;
  char buf[65536];
  ssize_t n;
  // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop instead of blocking.
  while ((n = recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT)) >= 0) {
    writes.emplace_back(buf, static_cast<std::size_t>(n));
  }
  return writes;
}

}  // namespace keygen::testing
