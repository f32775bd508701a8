/*
 * Tests start-up in two ways: inside the test process with a made-up environment, and from outside
 * by spawning the built binary. The in-process tests hand StartUp a logging facility and Capture
 * descriptors in place of standard output and standard error, then ask the facility for its
 * format, loggers and levels. The spawning tests set the same two variables for a child in its own
 * temporary directory, then judge how it ended, what it wrote and whether private_key.bin is
 * there. Both halves compare against the single kStartupLine text.
 */
#include "util/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/key_check.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace keygen {
namespace {

using logging::Format;
using logging::Level;

// The trailing newline belongs to the expected bytes, since whole writes and prefix lengths are
// compared against this string.
const std::string kStartupLine = "error setting log levels logger: invalid log level\n";

// ----- Start-up in the process, with a made-up environment -----

using testing::Capture;

using Env = std::map<std::string, std::string>;

// FakeEnv serves `env` and records every name asked for.
EnvLookup FakeEnv(const Env& env, std::vector<std::string>* asked = nullptr) {
  // The map is copied into the function, so a temporary environment is fine, but `asked` is kept
  // as a pointer and must outlive it. A name mapped to "" comes back as an empty string, distinct
  // from nullopt for an absent name.
  return [env, asked](const char* name) -> std::optional<std::string> {
    if (asked) asked->push_back(name);
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct StartUpCase {
  Env env;
  bool reports;  // the start-up line is written
  Format format;
  // Expected of every logger the facility lists.
  Level level;
};

TEST(StartUpTest, ConfiguresFormatAndLevelFromTheEnvironment) {
  // Level names match in any letter case but are not trimmed: "iNfO" gives kInfo, while " notice"
  // is reported and leaves kError. The format must be exactly "nocolor"; the other values here
  // give kColor without a report.
  const StartUpCase cases[] = {
      {{}, false, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING", ""}}, false, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING", "debug"}}, false, Format::kColor, Level::kDebug},
      {{{"IPFS_LOGGING", "Critical"}}, false, Format::kColor, Level::kCritical},
      {{{"IPFS_LOGGING", "iNfO"}}, false, Format::kColor, Level::kInfo},
      {{{"IPFS_LOGGING", "WARN"}}, true, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING", " notice"}}, true, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING", "5"}}, true, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING_FMT", "nocolor"}}, false, Format::kNoColor, Level::kError},
      {{{"IPFS_LOGGING_FMT", "color"}}, false, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING_FMT", "NOCOLOR"}}, false, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING_FMT", " nocolor"}}, false, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING_FMT", ""}}, false, Format::kColor, Level::kError},
      {{{"IPFS_LOGGING_FMT", "nocolor"}, {"IPFS_LOGGING", "DEBUG"}}, false, Format::kNoColor,
       Level::kDebug},
      {{{"IPFS_LOGGING_FMT", "nocolor"}, {"IPFS_LOGGING", "verbose"}}, true, Format::kNoColor,
       Level::kError},
      {{{"IPFS_LOGGING_FMT", "plain"}, {"IPFS_LOGGING", "all"}}, true, Format::kColor,
       Level::kError},
  };
  for (const StartUpCase& c : cases) {
    std::string label;
    for (const auto& [name, value] : c.env) label += name + "=\"" + value + "\" ";
    SCOPED_TRACE(label);
    // The facility begins on a third descriptor, so anything written before StartUp switches it to
    // `err` would show up in `provisional`.
    Capture out, err, provisional;
    logging::Logging facility([] { return std::chrono::system_clock::time_point(); },
                              provisional.fd());
    StartUp(facility, FakeEnv(c.env), out.fd(), err.fd());

    // Comparing the list of writes, not joined text, also requires the line to go out in one
    // write.
    EXPECT_EQ(out.Writes(), c.reports ? std::vector<std::string>{kStartupLine}
                                      : std::vector<std::string>{});
    EXPECT_TRUE(err.Writes().empty());
    EXPECT_TRUE(provisional.Writes().empty());
    EXPECT_EQ(facility.output(), err.fd());
    EXPECT_EQ(facility.format(), c.format);
    const std::vector<std::string> names = facility.LoggerNames();
    // Without this count an empty list would let the loop below pass having checked nothing.
    EXPECT_EQ(names.size(), 9u);
    for (const std::string& name : names) EXPECT_EQ(facility.LevelOf(name), c.level) << name;
  }
}

TEST(StartUpTest, ReadsTheFormatThenTheLevelOnceEach) {
  std::vector<std::string> asked;
  Capture out, err;
  logging::Logging facility;
  StartUp(facility, FakeEnv({}, &asked), out.fd(), err.fd());
  // Equality pins order and count together: a repeated lookup or a third name would make the lists
  // differ.
  EXPECT_EQ(asked, (std::vector<std::string>{"IPFS_LOGGING_FMT", "IPFS_LOGGING"}));
}

TEST(StartUpTest, MakesNineDistinctLoggersWithTheEventLoggerFirst) {
  Capture out, err;
  logging::Logging facility;
  StartUp(facility, FakeEnv({}), out.fd(), err.fd());
  const std::vector<std::string> names = facility.LoggerNames();
  // This must stop the test on failure, because front() on an empty vector is undefined.
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names.front(), "eventlog");
  // A set drops duplicates, so nine names with one repeated would leave 8.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 9u);
  for (const std::string& name : names) EXPECT_FALSE(name.empty());
}

TEST(StartUpTest, OnlyTheEventLoggerHasAnEntryOfItsOwn) {
  Capture out, err;
  logging::Logging facility;
  StartUp(facility, FakeEnv({{"IPFS_LOGGING", "notice"}}), out.fd(), err.fd());
  // The networking loggers are made after the level is applied, so they follow the default.
  facility.SetLevel(Level::kDebug, "");
  // Once the default is kDebug, a logger still at kNotice must hold its own entry, and one at
  // kDebug follows the default.
  for (const std::string& name : facility.LoggerNames()) {
    EXPECT_EQ(facility.LevelOf(name), name == "eventlog" ? Level::kNotice : Level::kDebug) << name;
  }
}

TEST(StartUpTest, ConfiguredFacilityWritesItsRecordsToStandardError) {
  Capture out, err;
  logging::Logging facility;
  StartUp(facility, FakeEnv({{"IPFS_LOGGING", "info"}, {"IPFS_LOGGING_FMT", "nocolor"}}), out.fd(),
          err.fd());
  // At level info the first record passes and the second is filtered out, so exactly one write is
  // expected.
  facility.GetLogger("dht").Log(Level::kInfo, "bootstrapped");
  facility.GetLogger("dht").Log(Level::kDebug, "dropped");
  const std::vector<std::string> records = err.Writes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(" INFO dht startup_test.cc:"), std::string::npos) << records[0];
  EXPECT_TRUE(out.Writes().empty());
}

// ----- The built program -----

struct RunCase {
  std::optional<std::string> level;   // IPFS_LOGGING; nothing: unset
  std::optional<std::string> format;  // IPFS_LOGGING_FMT; nothing: unset
  bool reports;
};

// Renders a value for the trace so that unset, empty and unprintable ones can be told apart: the
// bytes ff fe become "\xff\xfe".
std::string Describe(const std::optional<std::string>& value) {
  if (!value) return "unset";
  std::string out = "\"";
  // As a signed char, 0xff would be negative and print as ffffffff, which does not fit in hex[8].
  for (unsigned char ch : *value) {
    if (ch >= 0x20 && ch < 0x7f) {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", ch);
      out += hex;
    }
  }
  return out + "\"";
}

testing::SpawnOptions OptionsFor(const RunCase& c, const std::string& cwd) {
  testing::SpawnOptions o;
  o.cwd = cwd;
  // An unset value adds no entry, whereas "" sets the variable to an empty string.
  if (c.level) o.env_set["IPFS_LOGGING"] = *c.level;
  if (c.format) o.env_set["IPFS_LOGGING_FMT"] = *c.format;
  return o;
}

void ExpectKeyFile(const std::string& bytes) {
  // A failed ASSERT leaves only this helper, so a calling loop goes on to its next case.
  ASSERT_GE(bytes.size(), 3u);
  // The explicit length is needed because the second byte is zero and would otherwise end the
  // string.
  EXPECT_EQ(bytes.substr(0, 3), std::string("\x08\x00\x12", 3));
  EXPECT_EQ(testing::CheckKeyFile(bytes), "");
}

TEST(KeygenEnvironmentTest, StartupLineOrNothingAndTheRunGoesOn) {
  const std::optional<std::string> unset;
  // The literal "d\xc3\xa9" "bug" is split because b is a hex digit and would be read as part of
  // the escape.
  const RunCase cases[] = {
      {unset, unset, false},
      {"", unset, false},
      {"CRITICAL", unset, false},
      {"error", unset, false},
      {"Warning", unset, false},
      {"nOtIcE", unset, false},
      {"info", unset, false},
      {"debug", unset, false},
      {"Debug", unset, false},
      {"WARN", unset, true},
      {"dbg", unset, true},
      {" debug", unset, true},
      {"DEBUG ", unset, true},
      {"3", unset, true},
      {"d\xc3\xa9" "bug", unset, true},
      {"\xff\xfe", unset, true},
      {unset, "nocolor", false},
      {unset, "NOCOLOR", false},
      {unset, " nocolor", false},
      {"DEBUG", "nocolor", false},
      {"Color", "Color", true},
      {"verbose", "plain ", true},
  };
  // Both vectors run parallel to `cases`, and the directories must last until the key files are
  // read below.
  std::vector<std::unique_ptr<testing::TempDir>> dirs;
  std::vector<testing::SpawnOptions> options;
  for (const RunCase& c : cases) {
    dirs.push_back(std::make_unique<testing::TempDir>());
    options.push_back(OptionsFor(c, dirs.back()->path()));
  }
  const std::vector<testing::SpawnResult> results = testing::SpawnAll(KEYGEN_BINARY, options);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const RunCase& c = cases[i];
    const testing::SpawnResult& r = results[i];
    const testing::TempDir& dir = *dirs[i];
    SCOPED_TRACE("IPFS_LOGGING=" + Describe(c.level) + " IPFS_LOGGING_FMT=" + Describe(c.format));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    // The whole output is compared, so a successful run may add nothing of its own.
    EXPECT_EQ(r.out, c.reports ? kStartupLine : "");
    EXPECT_EQ(r.err, "");
    ExpectKeyFile(testing::ReadFile(dir.File("private_key.bin")));
  }
}

TEST(KeygenEnvironmentTest, StartupLineStandsBeforeWhatTheRunWrites) {
  std::string why_not;
  if (!testing::CanArrangeFaults(&why_not)) GTEST_SKIP() << why_not;
  testing::TempDir dir;
  testing::SpawnOptions o = OptionsFor({"loud", std::nullopt, true}, dir.path());
  // Taking away both sources of randomness makes the run fail, which gives it something to write
  // after the start-up line.
  o.setup = {testing::DenyGetrandom, testing::HideDevUrandom};
  testing::SpawnResult r = testing::Spawn(KEYGEN_BINARY, o);
  EXPECT_EQ(r.exit_status, 2);
  // Guards the second substr below, which throws when the output is shorter than the line.
  ASSERT_GT(r.out.size(), kStartupLine.size());
  EXPECT_EQ(r.out.substr(0, kStartupLine.size()), kStartupLine);
  // Searching backwards from position 0 matches only at the start, so the message must follow the
  // line directly.
  EXPECT_EQ(r.out.substr(kStartupLine.size()).rfind("generating key pair", 0), 0u) << r.out;
}

TEST(KeygenEnvironmentTest, StartupLineIntoABrokenPipeEndsTheProcessBeforeTheRun) {
  // With SIGPIPE ignored, a write to a broken pipe normally just fails with EPIPE, yet death by
  // the signal is expected in both cases.
  for (bool sigpipe_ignored : {false, true}) {
    SCOPED_TRACE(sigpipe_ignored ? "SIGPIPE ignored at start" : "SIGPIPE default");
    testing::TempDir dir;
    testing::SpawnOptions o = OptionsFor({"WARN", std::nullopt, true}, dir.path());
    o.stdout_reader_gone = true;
    o.sigpipe_ignored = sigpipe_ignored;
    testing::SpawnResult r = testing::Spawn(KEYGEN_BINARY, o);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.term_signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(access(dir.File("private_key.bin").c_str(), F_OK), -1);
  }
}

TEST(KeygenEnvironmentTest, BrokenPipeIsHarmlessWhenStartUpHasNothingToSay) {
  testing::TempDir dir;
  testing::SpawnOptions o = OptionsFor({"debug", "nocolor", false}, dir.path());
  // The level is valid, so no start-up line is written and the missing reader goes unnoticed.
  o.stdout_reader_gone = true;
  testing::SpawnResult r = testing::Spawn(KEYGEN_BINARY, o);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  ExpectKeyFile(testing::ReadFile(dir.File("private_key.bin")));
}

}  // namespace
}  // namespace keygen
