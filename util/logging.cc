/*
 * Turns a log call into one line of text on a file descriptor. Logger::Log looks its threshold up
 * by name in the facility's level table on each call, so a changed level also affects loggers
 * already handed out. A record that passes is stamped with the clock, laid out in the facility's
 * format and sent through WriteLine. The facility owns its loggers and they hold a reference back
 * to it, so it must outlive every use of them.
 */
#include "util/logging.h"

#include <time.h>

#include <array>
#include <cstdio>

#include "util/line_printer.h"

namespace keygen::logging {
namespace {

struct LevelInfo {
  std::string_view name;
  std::string_view colour;  // SGR sequence in the "color" format; INFO has none
};

// The order must match the enumerators of Level: InfoOf turns a level into an index here, and
// ParseLevel turns an index back into a level.
constexpr std::array<LevelInfo, 6> kLevels = {{
    {"CRITICAL", "\x1b[35m"},
    {"ERROR", "\x1b[31m"},
    {"WARNING", "\x1b[33m"},
    {"NOTICE", "\x1b[32m"},
    {"INFO", ""},
    {"DEBUG", "\x1b[36m"},
}};

constexpr std::string_view kGrey = "\x1b[0;37m";
constexpr std::string_view kBlue = "\x1b[0;34m";
constexpr std::string_view kReset = "\x1b[0m";

const LevelInfo& InfoOf(Level level) { return kLevels[static_cast<std::size_t>(level)]; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `upper` must already be in capitals: "Warning" matches "WARNING".
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Fit cuts `text` to its first `width` characters and right-aligns it in `width` characters.
// Characters are UTF-8 sequences, so a multi-byte name is never cut inside a character.
std::string Fit(std::string_view text, std::size_t width) {
  // `end` stops at the lead byte of the first character past the width, so the continuation bytes
  // of the last kept character stay in. With width 5, "CRITICAL" becomes "CRITI" and "INFO"
  // becomes " INFO".
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if (IsUtf8Continuation(text[end])) continue;
    if (chars == width) break;
    ++chars;
  }
  // The break above keeps `chars` at or below `width`, so this unsigned subtraction cannot wrap.
  std::string out(width - chars, ' ');
  out.append(text.substr(0, end));
  return out;
}

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string SourcePosition(const Record& r) {
  std::string out(BaseName(r.file));
  out += ':';
  out += std::to_string(r.line);
  return out;
}

std::string DateTime(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.microsecond);
  return buf;
}

std::string TimeOfDayMillis(const LocalTime& t) {
  char buf[32];
  // Integer division cuts instead of rounding: 999999 microseconds print as 999, never as a
  // four-digit 1000.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second,
                t.microsecond / 1000);
  return buf;
}

std::string NoColorRecord(const Record& r) {
  std::string out = DateTime(r.time);
  out += ' ';
  out += LevelName(r.level);
  out += ' ';
  out += r.logger;
  out += ' ';
  out += SourcePosition(r);
  out += ": ";
  out += r.message;
  return out;
}

std::string ColorRecord(const Record& r) {
  std::string out(kGrey);
  out += TimeOfDayMillis(r.time);
  out += ' ';
  // INFO adds no sequence here, so its name keeps the grey that was set before the time.
  out += InfoOf(r.level).colour;
  out += Fit(LevelName(r.level), 5);
  out += ' ';
  out += kBlue;
  out += Fit(r.logger, 10);
  out += ": ";
  out += kReset;
  out += r.message;
  out += ' ';
  out += kGrey;
  out += SourcePosition(r);
  out += kReset;
  return out;
}

}  // namespace

std::string_view LevelName(Level level) { return InfoOf(level).name; }

ParsedLevel ParseLevel(std::string_view text) {
  for (std::size_t i = 0; i < kLevels.size(); ++i) {
    if (EqualsIgnoringAsciiCase(text, kLevels[i].name)) return {static_cast<Level>(i), Error()};
  }
  // The level is usable even on failure; ChosenLevel in start-up returns it after reporting the
  // error.
  return {Level::kError, Error::Failure(std::string(kInvalidLevelText))};
}

std::optional<Format> FormatByName(std::string_view name) {
  if (name == "nocolor") return Format::kNoColor;
  if (name == "color") return Format::kColor;
  return std::nullopt;
}

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Floor, not truncation toward zero, so that times before 1970 still cut downwards.
  const auto whole = floor<seconds>(t);
  // Because `whole` is floored, the remainder is never negative. A moment 0.25 s before 1970 gives
  // -1 s and 750000 microseconds, where truncation would give 0 s and -250000.
  const auto micros = floor<microseconds>(t - whole);
  const time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(whole));
  tm parts{};
  // A time that cannot be broken down gives all zeros, so the record is still written, just
  // without a real date.
  if (localtime_r(&secs, &parts) == nullptr) return LocalTime{};
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 become year 2000, month 1.
  return LocalTime{.year = parts.tm_year + 1900,
                   .month = parts.tm_mon + 1,
                   .day = parts.tm_mday,
                   .hour = parts.tm_hour,
                   .minute = parts.tm_min,
                   .second = parts.tm_sec,
                   .microsecond = static_cast<int>(micros.count())};
}

std::string FormatRecord(Format format, const Record& record) {
  return format == Format::kNoColor ? NoColorRecord(record) : ColorRecord(record);
}

bool Logger::Enabled(Level level) const { return Passes(level, facility_.LevelOf(name_)); }

void Logger::Log(Level level, std::string_view message, std::source_location where) const {
  if (Enabled(level)) facility_.Write(level, name_, message, where);
}

Logging::Logging(Clock clock, int output_fd) : clock_(std::move(clock)), output_fd_(output_fd) {}

Logger& Logging::GetLogger(std::string_view name) {
  auto it = loggers_.find(name);
  if (it == loggers_.end()) {
    // The constructor is private and open to Logging as a friend, which std::make_unique is not,
    // hence the plain new.
    std::unique_ptr<Logger> made(new Logger(*this, std::string(name)));
    it = loggers_.emplace(std::string(name), std::move(made)).first;
    // The raw pointer stays valid because the map holds the logger through a unique_ptr and
    // entries are not erased. A new logger gets no level entry, so it follows the default unless
    // its name already has one.
    creation_order_.push_back(it->second.get());
  }
  return *it->second;
}

std::vector<std::string> Logging::LoggerNames() const {
  std::vector<std::string> names;
  names.reserve(creation_order_.size());
  // The map is sorted by name, so the creation order has to come from this separate list.
  for (const Logger* logger : creation_order_) names.push_back(logger->name());
  return names;
}

void Logging::SetOutput(int fd) {
  output_fd_ = fd;
  // Levels must therefore be set after the output, as ConfigureLogging does; set before, they
  // would be lost and every record would pass.
  levels_.clear();
}

void Logging::SetLevel(Level level, std::string_view name) {
  levels_.insert_or_assign(std::string(name), level);
}

void Logging::SetAllLevels(Level level) {
  SetLevel(level, "");
  // Each registered logger now has its own entry, which wins over the default. A later SetLevel
  // with the empty name no longer moves these loggers, only those without an entry.
  for (const auto& [name, logger] : loggers_) SetLevel(level, name);
}

Level Logging::LevelOf(std::string_view name) const {
  if (auto own = levels_.find(name); own != levels_.end()) return own->second;
  if (auto fallback = levels_.find(std::string_view()); fallback != levels_.end()) {
    return fallback->second;
  }
  return Level::kDebug;
}

void Logging::Write(Level level, std::string_view logger, std::string_view message,
                    const std::source_location& where) const {
  // The record only borrows the caller's name and message, so it must not be kept beyond this
  // call.
  const Record record{.time = ToLocalTime(clock_()),
                      .level = level,
                      .logger = logger,
                      .file = where.file_name(),
                      .line = where.line(),
                      .message = message};
  std::string line = FormatRecord(format_, record);
  // A message ending in a line feed gets no second one in the plain format. In the colour format
  // the record ends with the reset sequence, so one is added regardless.
  if (line.empty() || line.back() != '\n') line += '\n';
  // WriteLine's broken-pipe rule holds for records as for every other line the program writes.
  WriteLine(output_fd_, line);
}

Logging& Facility() {
  // Built on the first call; the language guarantees a single initialisation even when threads
  // race to it.
  static Logging facility;
  return facility;
}

}  // namespace keygen::logging
