#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/random_source.h"

namespace keygen {

inline constexpr char kKeyFileName[] = "private_key.bin";
inline constexpr std::string_view kGenerateLabel = "generating key pair";
inline constexpr std::string_view kSerializeLabel = "serializing private key";

// FailureLine returns `label`, ":  failed:  ", the error's text and a line feed.
std::string FailureLine(std::string_view label, const Error& error);

// AbortReport returns "panic: " and the error's text, an empty line, and a trace naming the
// running thread and the entry `entry` with its source position.
std::string AbortReport(const Error& error, const std::source_location& entry);

// Abort writes the abort report to standard error (a failed write is ignored) and ends the
// process with exit status 2.
[[noreturn]] void Abort(const Error& error, const std::source_location& entry);

// Run generates the key pair from `random`, builds its record and writes `private_key.bin` in the
// working directory. Returns 0; a failed step never returns: generation and serialisation print
// their failure line on standard output first, then every failure aborts. `entry` is where the
// entry called it, for the trace.
int Run(RandomReader& random, std::source_location entry = std::source_location::current());

}  // namespace keygen
