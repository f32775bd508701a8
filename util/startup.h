#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/logging.h"

namespace keygen {

// EnvLookup returns the value of the environment variable `name`, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

inline constexpr char kLogFormatVariable[] = "IPFS_LOGGING_FMT";
inline constexpr char kLogLevelVariable[] = "IPFS_LOGGING";

// The logging facility's own logger exists before the configuration; the networking loggers are
// made after it and so take the configured default.
inline constexpr std::string_view kEventLoggerName = "eventlog";
inline constexpr std::array<std::string_view, 8> kNetworkLoggerNames = {
    "peer", "peerstore", "record", "dht.msg", "dht.providers", "dht.routing", "dht.queue", "dht",
};

// ConfigureLogging reads the format, then the level, from `env` and installs them in `logging`
// with `stderr_fd` as its output. A level that names no level writes one line to `stdout_fd` and
// leaves "ERROR"; an unknown format silently means "color".
void ConfigureLogging(logging::Logging& logging, const EnvLookup& env, int stdout_fd,
                      int stderr_fd);

// StartUp makes the event logger, configures `logging`, then makes the networking loggers.
void StartUp(logging::Logging& logging, const EnvLookup& env, int stdout_fd, int stderr_fd);

// Init brings up the process's facilities once, before the run: it configures the logging facility
// from IPFS_LOGGING_FMT and IPFS_LOGGING and writes the start-up line for an unknown level.
void Init();

}  // namespace keygen
