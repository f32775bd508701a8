/*
 * Fills buffers with random bytes from the getrandom call, or from a device file when the call
 * does not deliver the full amount. The device then fills the whole buffer from its start,
 * overwriting what a short call left there.
 */
#include "util/random_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace keygen {

ssize_t SystemGetrandom(void* buf, std::size_t len, unsigned int flags) {
  return syscall(SYS_getrandom, buf, len, flags);
}

RandomSource::RandomSource(GetrandomCall call, std::string device)
    : call_(call), device_(std::move(device)) {}

RandomSource::~RandomSource() {
  if (fd_ >= 0) close(fd_);
}

Error RandomSource::Fill(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (!call_missing_ && FillFromCall(out)) return {};
  return FillFromDevice(out);
}

// FillFromCall reports whether one call served all of `out`; a short or failed call leaves the
// whole read to the device.
bool RandomSource::FillFromCall(std::span<std::uint8_t> out) {
  ssize_t n = call_(out.data(), out.size(), 0);
  // Only ENOSYS is remembered; after another failure or a short count, the next read tries the
  // call again.
  if (n < 0 && errno == ENOSYS) call_missing_ = true;
  return n >= 0 && static_cast<std::size_t>(n) == out.size();
}

Error RandomSource::FillFromDevice(std::span<std::uint8_t> out) {
  if (fd_ < 0) {
    int fd;
    do {
      fd = open(device_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return SystemError("open", device_, errno);
    // Stored only on success, so a failed open is tried again by the next read that needs the
    // device.
    fd_ = fd;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    // A read may return fewer bytes than asked, so each pass continues at `done`.
    ssize_t n = read(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", device_, errno);
    if (n == 0) return Error::Failure(done == 0 ? "EOF" : "unexpected EOF");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace keygen
