#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "util/error.h"

namespace keygen {

// RandomReader fills buffers with random bytes; the key-pair generator draws from one.
class RandomReader {
 public:
  virtual ~RandomReader() = default;
  // Fill fills all of `out`, or returns the error that stopped it.
  virtual Error Fill(std::span<std::uint8_t> out) = 0;
};

// GetrandomCall has the shape of the getrandom system call.
using GetrandomCall = ssize_t (*)(void* buf, std::size_t len, unsigned int flags);

// SystemGetrandom calls the kernel's getrandom directly.
ssize_t SystemGetrandom(void* buf, std::size_t len, unsigned int flags);

// RandomSource is the operating system's secure random source. Each read first asks `call` with no
// flags (which, early after boot, waits for the kernel's pool); a read it cannot serve in full is
// served from `device` instead, opened at the first such read and kept open. After the call has
// reported ENOSYS every read goes to the device.
class RandomSource final : public RandomReader {
 public:
  explicit RandomSource(GetrandomCall call = SystemGetrandom,
                        std::string device = "/dev/urandom");
  ~RandomSource() override;
  RandomSource(const RandomSource&) = delete;
  RandomSource& operator=(const RandomSource&) = delete;

  // Fill returns "open DEV: ...", "read DEV: ...", "EOF" (the device gave nothing) or
  // "unexpected EOF" (it gave part) when the device cannot serve the read.
  Error Fill(std::span<std::uint8_t> out) override;

 private:
  bool FillFromCall(std::span<std::uint8_t> out);
  Error FillFromDevice(std::span<std::uint8_t> out);

  GetrandomCall call_;
  std::string device_;
  bool call_missing_ = false;
  int fd_ = -1;
};

}  // namespace keygen
