/*
 * Writes a byte string to a file through a replaceable write function. WriteKeyFile opens the
 * file, hands the descriptor to WriteAll and closes it whatever WriteAll returned.
 */
#include "util/key_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace keygen {
namespace {

Error WriteAll(int fd, const std::string& name, std::span<const std::uint8_t> bytes,
               WriteCall write_call) {
  std::size_t done = 0;
  // Each pass resumes after the bytes already stored: if 3 of 10 are taken, the next call offers
  // 7. Empty input makes no call at all.
  while (done < bytes.size()) {
    ssize_t n = write_call(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write", name, errno);
    // Without this case a write that keeps returning 0 would loop forever.
    if (n == 0) return Error::Failure("write " + name + ": unexpected EOF");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Error WriteKeyFile(const char* name, std::span<const std::uint8_t> bytes, mode_t mode,
                   WriteCall write_call) {
  if (write_call == nullptr) write_call = ::write;
  int fd;
  do {
    fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open", name, errno);
  Error written = WriteAll(fd, name, bytes, write_call);
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  int closed = close(fd);
  if (written) return written;
  if (closed != 0) return SystemError("close", name, errno);
  return {};
}

}  // namespace keygen
