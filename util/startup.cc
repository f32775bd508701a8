#include "util/startup.h"

#include <stdlib.h>
#include <unistd.h>

#include "util/line_printer.h"

namespace keygen {
namespace {

logging::Format ChosenFormat(const std::optional<std::string>& value) {
  if (!value) return logging::kDefaultFormat;
  return logging::FormatByName(*value).value_or(logging::kDefaultFormat);
}

// ChosenLevel is "ERROR" unless `value` names a level; a value that names none is reported on
// `stdout_fd` and still gives "ERROR".
logging::Level ChosenLevel(const std::optional<std::string>& value, int stdout_fd) {
  if (!value || value->empty()) return logging::Level::kError;
  logging::ParsedLevel parsed = logging::ParseLevel(*value);
  if (parsed.error) WriteLine(stdout_fd, "error setting log levels " + parsed.error.text() + "\n");
  return parsed.level;
}

std::optional<std::string> ProcessEnv(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

void ConfigureLogging(logging::Logging& logging, const EnvLookup& env, int stdout_fd,
                      int stderr_fd) {
  // The format is read before the level, and each only once, so later changes have no effect.
  const logging::Format format = ChosenFormat(env(kLogFormatVariable));
  logging.SetOutput(stderr_fd);
  logging.SetFormat(format);
  const logging::Level level = ChosenLevel(env(kLogLevelVariable), stdout_fd);
  logging.SetAllLevels(level);
}

void StartUp(logging::Logging& logging, const EnvLookup& env, int stdout_fd, int stderr_fd) {
  logging.GetLogger(kEventLoggerName);
  ConfigureLogging(logging, env, stdout_fd, stderr_fd);
  for (std::string_view name : kNetworkLoggerNames) logging.GetLogger(name);
}

void Init() { StartUp(logging::Facility(), ProcessEnv, STDOUT_FILENO, STDERR_FILENO); }

}  // namespace keygen
