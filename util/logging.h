#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace keygen::logging {

// Level is a record's severity; a lower number is more severe.
enum class Level : std::uint8_t { kCritical = 0, kError, kWarning, kNotice, kInfo, kDebug };

// LevelName is the level's name in capitals, such as "WARNING".
std::string_view LevelName(Level level);

inline constexpr std::string_view kInvalidLevelText = "logger: invalid log level";

struct ParsedLevel {
  Level level;
  Error error;  // failed, with kInvalidLevelText, when the text named no level
};

// ParseLevel finds the level whose whole name equals `text`, ignoring ASCII letter case. Any other
// text yields kError together with the error.
ParsedLevel ParseLevel(std::string_view text);

// Passes tells whether a record at `record` is written by a logger at `threshold`.
constexpr bool Passes(Level record, Level threshold) { return record <= threshold; }

enum class Format : std::uint8_t { kNoColor, kColor };

inline constexpr Format kDefaultFormat = Format::kColor;

// FormatByName finds the format called exactly `name` ("nocolor" or "color", letter case counts).
std::optional<Format> FormatByName(std::string_view name);

// LocalTime is a moment in broken-down local time, cut to whole microseconds.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;  // 0..999999
};

// ToLocalTime breaks `t` down in the process's local time zone (TZ, else /etc/localtime).
LocalTime ToLocalTime(std::chrono::system_clock::time_point t);

struct Record {
  LocalTime time;
  Level level = Level::kDebug;
  std::string_view logger;
  std::string_view file;  // path of the logging call's source file; its base name is printed
  std::uint_least32_t line = 0;
  std::string_view message;
};

// FormatRecord lays `record` out in `format`, without the final line feed that the output adds.
std::string FormatRecord(Format format, const Record& record);

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Logging;

// Logger writes records under its name through the facility that made it.
class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  // Enabled tells whether a record at `level` would be written now.
  bool Enabled(Level level) const;
  // Log writes one record when `level` passes this logger's level; `where` is the call's position.
  void Log(Level level, std::string_view message,
           std::source_location where = std::source_location::current()) const;

 private:
  friend class Logging;
  Logger(const Logging& facility, std::string name) : facility_(facility), name_(std::move(name)) {}

  const Logging& facility_;
  std::string name_;
};

// Logging is the levelled logging facility: one output, one format for every logger, a level
// table (the entry under "" is the default) and a registry of named loggers. A new facility writes
// to standard error in the default format with an empty level table, so everything passes.
class Logging {
 public:
  explicit Logging(Clock clock = std::chrono::system_clock::now, int output_fd = 2);
  Logging(const Logging&) = delete;
  Logging& operator=(const Logging&) = delete;

  // GetLogger returns the logger called `name` (non-empty), made on the first request.
  Logger& GetLogger(std::string_view name);
  // LoggerNames lists the registry's loggers in the order they were made.
  std::vector<std::string> LoggerNames() const;

  // SetOutput makes `fd` the only output and starts an empty level table.
  void SetOutput(int fd);
  int output() const { return output_fd_; }

  void SetFormat(Format format) { format_ = format; }
  Format format() const { return format_; }

  // SetLevel enters `level` for the logger `name`; the empty name sets the default.
  void SetLevel(Level level, std::string_view name);
  // SetAllLevels sets the default, then the entry of every logger in the registry now.
  void SetAllLevels(Level level);
  // LevelOf is the logger's own entry, else the default entry, else kDebug.
  Level LevelOf(std::string_view name) const;

 private:
  friend class Logger;
  // Write formats a record stamped with the facility's clock and sends it to the output in one
  // write, adding a line feed unless the record already ends with one. Levels are not checked.
  void Write(Level level, std::string_view logger, std::string_view message,
             const std::source_location& where) const;

  Clock clock_;
  int output_fd_;
  Format format_ = kDefaultFormat;
  std::map<std::string, Level, std::less<>> levels_;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers_;
  std::vector<const Logger*> creation_order_;
};

// Facility is the process's logging facility, configured once by start-up.
Logging& Facility();

}  // namespace keygen::logging
