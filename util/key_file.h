#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/error.h"

namespace keygen {

// WriteCall has the shape of write(2); tests substitute it to make short and empty writes happen.
using WriteCall = ssize_t (*)(int fd, const void* buf, std::size_t count);

// WriteKeyFile writes `bytes` to `name`, opened for writing only, created with `mode` when missing
// and truncated in place (keeping its owner and mode) when present. It writes on across short
// writes and EINTR, then closes the file. Returns the opening, writing or closing error, in that
// order of precedence, as "open NAME: ...", "write NAME: ..." or "close NAME: ..."; a write that
// stores nothing without an error reads "unexpected EOF". The file is closed on every path.
Error WriteKeyFile(const char* name, std::span<const std::uint8_t> bytes, mode_t mode = 0600,
                   WriteCall write_call = nullptr);

}  // namespace keygen
