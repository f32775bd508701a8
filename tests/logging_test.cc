/*
 * Tests the logging facility from its pure parts up to its real output. The first tests cover
 * level names, format names and record layout, using fixed records and no clock. The time tests
 * then switch TZ, and the facility tests build on that fixture with a fixed clock and a captured
 * file descriptor, so whole output lines can be compared. FormatRecord returns text without a line
 * feed; the facility adds it when it writes.
 */
#include "util/logging.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace keygen::logging {
namespace {

using std::chrono::system_clock;

// ----- Levels -----

TEST(LevelTest, NamesFollowTheSeverityNumbers) {
  // The array index is the severity number, with 0 the most severe. Threshold checks depend on
  // this order.
  const char* const names[] = {"CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(LevelName(static_cast<Level>(n)), names[n]) << n;
}

struct ParseCase {
  const char* text;
  std::optional<Level> level;  // nothing: the text names no level
};

TEST(ParseLevelTest, MatchesWholeNamesInAnyLetterCase) {
  // Only ASCII letter case is forgiven. Prefixes, longer words, surrounding white space, digits
  // and per-logger lists must all be refused.
  const ParseCase cases[] = {
      {"CRITICAL", Level::kCritical}, {"critical", Level::kCritical},
      {"ERROR", Level::kError},       {"eRrOr", Level::kError},
      {"WARNING", Level::kWarning},   {"Warning", Level::kWarning},
      {"NOTICE", Level::kNotice},     {"notice", Level::kNotice},
      {"INFO", Level::kInfo},         {"iNFO", Level::kInfo},
      {"DEBUG", Level::kDebug},       {"debug", Level::kDebug},
      {"Debug", Level::kDebug},
      {"", std::nullopt},             {"WARN", std::nullopt},
      {"DEBU", std::nullopt},         {"DEBUGG", std::nullopt},
      {" debug", std::nullopt},       {"debug ", std::nullopt},
      {"debug\n", std::nullopt},      {"\tINFO", std::nullopt},
      {"0", std::nullopt},            {"5", std::nullopt},
      {"d\xc3\xa9" "bug", std::nullopt},  // "débug"
      {"INFO\xc2\xa0", std::nullopt},     // no-break space after the name
      {"\xff\xfe", std::nullopt},
      {"ERROR,dht=DEBUG", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    ParsedLevel parsed = ParseLevel(c.text);
    if (c.level) {
      EXPECT_FALSE(parsed.error.failed());
      EXPECT_EQ(parsed.level, *c.level);
    } else {
      EXPECT_EQ(parsed.error.text(), "logger: invalid log level");
      // A refused text still yields a definite level, kError, alongside the error.
      EXPECT_EQ(parsed.level, Level::kError);
    }
  }
}

// ----- Formats by name -----

TEST(FormatByNameTest, OnlyTheExactNamesAreFormats) {
  EXPECT_EQ(FormatByName("nocolor"), Format::kNoColor);
  EXPECT_EQ(FormatByName("color"), Format::kColor);
  // Unlike level names, format names are case-sensitive, and an unknown name gives no value
  // instead of a default.
  for (const char* name : {"", "NOCOLOR", "NoColor", " nocolor", "nocolor ", "Color", "colour",
                           "color\n", "no-color"}) {
    EXPECT_EQ(FormatByName(name), std::nullopt) << '"' << name << '"';
  }
}

// ----- Record layout, byte for byte -----

// 2024-03-09 07:05:03.042917 local time.
constexpr LocalTime kMorning{2024, 3, 9, 7, 5, 3, 42917};

// Gives records that differ only in level, logger and time. The file has directories in its path
// so that the layouts show only its last component is printed.
Record MakeRecord(Level level, std::string_view logger, LocalTime time = kMorning) {
  return Record{time, level, logger, "util/net/dht_query.cc", 217, "no peers answered"};
}

struct LayoutCase {
  Record record;
  const char* expected;
};

TEST(FormatRecordTest, NoColorPrintsFullDateLevelAndLogger) {
  const LayoutCase cases[] = {
      {MakeRecord(Level::kError, "dht"),
       "2024-03-09 07:05:03.042917 ERROR dht dht_query.cc:217: no peers answered"},
      // Neither the level nor the logger name is cut or padded.
      {MakeRecord(Level::kCritical, "dht.providers"),
       "2024-03-09 07:05:03.042917 CRITICAL dht.providers dht_query.cc:217: no peers answered"},
      {MakeRecord(Level::kInfo, "peer"),
       "2024-03-09 07:05:03.042917 INFO peer dht_query.cc:217: no peers answered"},
      // Six microsecond digits with trailing zeros kept; a short year is zero-padded.
      {MakeRecord(Level::kDebug, "record", LocalTime{987, 12, 31, 23, 59, 59, 120000}),
       "0987-12-31 23:59:59.120000 DEBUG record dht_query.cc:217: no peers answered"},
      {MakeRecord(Level::kNotice, "peerstore", LocalTime{2024, 1, 1, 0, 0, 0, 0}),
       "2024-01-01 00:00:00.000000 NOTICE peerstore dht_query.cc:217: no peers answered"},
  };
  for (const LayoutCase& c : cases) EXPECT_EQ(FormatRecord(Format::kNoColor, c.record), c.expected);
}

TEST(FormatRecordTest, NoColorSourceWithoutDirectoryIsPrintedAsIs) {
  // A file name without a slash has nothing to strip, and an empty message still leaves the
  // separating ": " at the end of the line.
  Record r = MakeRecord(Level::kWarning, "dht.queue");
  r.file = "queue.cc";
  r.line = 5;
  r.message = "";
  EXPECT_EQ(FormatRecord(Format::kNoColor, r),
            "2024-03-09 07:05:03.042917 WARNING dht.queue queue.cc:5: ");
}

// The level takes five characters: CRITICAL is cut to CRITI, and INFO is padded to " INFO". INFO
// adds no escape sequence, so the one that opened the line stays in effect. "dht" gets seven
// spaces to fill its ten places.
TEST(FormatRecordTest, ColorGivesEachLevelItsSequenceAndFiveCharacters) {
  const LayoutCase cases[] = {
      {MakeRecord(Level::kCritical, "dht"),
       "\x1b[0;37m07:05:03.042 \x1b[35mCRITI \x1b[0;34m       dht: \x1b[0mno peers answered "
       "\x1b[0;37mdht_query.cc:217\x1b[0m"},
      {MakeRecord(Level::kError, "dht"),
       "\x1b[0;37m07:05:03.042 \x1b[31mERROR \x1b[0;34m       dht: \x1b[0mno peers answered "
       "\x1b[0;37mdht_query.cc:217\x1b[0m"},
      {MakeRecord(Level::kWarning, "dht"),
       "\x1b[0;37m07:05:03.042 \x1b[33mWARNI \x1b[0;34m       dht: \x1b[0mno peers answered "
       "\x1b[0;37mdht_query.cc:217\x1b[0m"},
      {MakeRecord(Level::kNotice, "dht"),
       "\x1b[0;37m07:05:03.042 \x1b[32mNOTIC \x1b[0;34m       dht: \x1b[0mno peers answered "
       "\x1b[0;37mdht_query.cc:217\x1b[0m"},
      // INFO has no colour of its own and is right-aligned with one leading space.
      {MakeRecord(Level::kInfo, "dht"),
       "\x1b[0;37m07:05:03.042  INFO \x1b[0;34m       dht: \x1b[0mno peers answered "
       "\x1b[0;37mdht_query.cc:217\x1b[0m"},
      {MakeRecord(Level::kDebug, "dht"),
       "\x1b[0;37m07:05:03.042 \x1b[36mDEBUG \x1b[0;34m       dht: \x1b[0mno peers answered "
       "\x1b[0;37mdht_query.cc:217\x1b[0m"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(LevelName(c.record.level));
    EXPECT_EQ(FormatRecord(Format::kColor, c.record), c.expected);
  }
}

TEST(FormatRecordTest, ColorCutsAndRightAlignsTheLoggerNameToTenCharacters) {
  struct NameCase {
    const char* logger;
    const char* field;
  };
  // Names longer than ten characters lose their end, even if that leaves a trailing dot, as in
  // "dht.queue.". A name of exactly ten is unchanged, and shorter ones are padded on the left.
  const NameCase cases[] = {
      {"dht.providers", "dht.provid"},
      {"dht.routing", "dht.routin"},
      {"dht.queue.x", "dht.queue."},
      {"eventlog.xy", "eventlog.x"},
      {"0123456789", "0123456789"},
      {"peerstore", " peerstore"},
      {"p", "         p"},
      // Characters, not bytes: four two-byte letters take four places of the ten.
      {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "      \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87"},
      // Twelve two-byte letters are cut after the tenth, never inside one.
      {"\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3\xd0\xb4\xd0\xb5\xd0\xb6\xd0\xb7\xd0\xb8\xd0\xb9\xd0\xba"
       "\xd0\xbb",
       "\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3\xd0\xb4\xd0\xb5\xd0\xb6\xd0\xb7\xd0\xb8\xd0\xb9"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.logger);
    // Only the name field varies between cases; the rest of the line is fixed, so a mismatch
    // points to cutting or padding.
    const std::string expected = std::string("\x1b[0;37m07:05:03.042 \x1b[31mERROR \x1b[0;34m") +
                                 c.field + ": \x1b[0mno peers answered \x1b[0;37mdht_query.cc:217" +
                                 "\x1b[0m";
    EXPECT_EQ(FormatRecord(Format::kColor, MakeRecord(Level::kError, c.logger)), expected);
  }
}

TEST(FormatRecordTest, ColorCutsTheFractionToMillisecondsWithoutRounding) {
  struct TimeCase {
    LocalTime time;
    const char* stamp;
  };
  // 999999 microseconds must show as .999, since rounding up would carry into the next second,
  // here even the next day. 999 microseconds show as .000, and 5000 as .005 with its leading
  // zeros.
  const TimeCase cases[] = {
      {LocalTime{2024, 3, 9, 23, 59, 59, 999999}, "23:59:59.999"},
      {LocalTime{2024, 3, 9, 0, 0, 0, 999}, "00:00:00.000"},
      {LocalTime{2024, 3, 9, 12, 30, 7, 5000}, "12:30:07.005"},
      {LocalTime{2024, 3, 9, 1, 2, 3, 100500}, "01:02:03.100"},
  };
  for (const TimeCase& c : cases) {
    const std::string expected = std::string("\x1b[0;37m") + c.stamp +
                                 " \x1b[32mNOTIC \x1b[0;34m    record: \x1b[0mno peers answered "
                                 "\x1b[0;37mdht_query.cc:217\x1b[0m";
    EXPECT_EQ(FormatRecord(Format::kColor, MakeRecord(Level::kNotice, "record", c.time)), expected);
  }
}

// ----- Local time -----

// ZoneTest runs with TZ set to a fixed POSIX zone and puts the old value back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    // tzset makes the C library take up the changed TZ.
    tzset();
  }
  void TearDown() override {
    // A variable that was unset before must be removed again, because an empty TZ is not the same
    // as an absent one.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Runs while the fixture is constructed, before any SetZone call can overwrite TZ. The value is
  // copied because the pointer from getenv may not stay valid after setenv.
  std::optional<std::string> saved_ = [] {
    const char* tz = getenv("TZ");
    return tz ? std::optional<std::string>(tz) : std::nullopt;
  }();
};

// Builds a time point from whole seconds since 1970 plus nanoseconds. The nanoseconds always count
// forward, so At(-1, 500000000) is half a second before 1970.
system_clock::time_point At(long long seconds, long long nanos) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

// Compares field by field so that a failure names the part that differs.
void ExpectTime(const LocalTime& got, const LocalTime& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
  EXPECT_EQ(got.microsecond, want.microsecond);
}

TEST_F(ZoneTest, BreaksDownInTheLocalZoneAndCutsToMicroseconds) {
  struct ZoneCase {
    const char* tz;
    long long seconds;
    long long nanos;
    LocalTime want;
  };
  // In POSIX zone strings the sign is reversed: IST-05:30 lies east of UTC, so 22:13:20 becomes
  // 03:43:20 on the next day, while XYZ+08 lies west and gives 14:13:20. 1000 ns is 1 microsecond,
  // and 999999999 ns is cut to 999999 without reaching the next second.
  const ZoneCase cases[] = {
      // 1700000000 is 2023-11-14 22:13:20 UTC.
      {"UTC0", 1700000000, 123456789, {2023, 11, 14, 22, 13, 20, 123456}},
      {"UTC0", 1700000000, 999999999, {2023, 11, 14, 22, 13, 20, 999999}},
      {"IST-05:30", 1700000000, 1000, {2023, 11, 15, 3, 43, 20, 1}},
      {"XYZ+08", 1700000000, 0, {2023, 11, 14, 14, 13, 20, 0}},
      // Before 1970 the fraction still counts up from the earlier whole second.
      {"UTC0", -1, 500000000, {1969, 12, 31, 23, 59, 59, 500000}},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tz << " " << c.seconds << "s+" << c.nanos << "ns");
    SetZone(c.tz);
    ExpectTime(ToLocalTime(At(c.seconds, c.nanos)), c.want);
  }
}

// ----- The facility: levels, registry and output -----

using testing::Capture;

// 2023-11-14 22:13:20.654321987 UTC.
const system_clock::time_point kFixedNow = At(1700000000, 654321987);

// Each test gets a new facility with an empty level table, its clock stopped at kFixedNow and UTC
// as the local zone. ZoneTest's TearDown restores TZ.
class FacilityTest : public ZoneTest {
 protected:
  void SetUp() override { SetZone("UTC0"); }

  // Must be declared before `logging`, whose initializer takes its descriptor; members are
  // initialized in declaration order.
  Capture out;
  Logging logging{[] { return kFixedNow; }, out.fd()};
};

// The file name is written out because the facility prints the base name only, so it has to match
// the name of this source file.
std::string Position(const std::source_location& where) {
  return "logging_test.cc:" + std::to_string(where.line());
}

// An empty logger name sets the default. The lookup takes a logger's own entry first, then the
// default, and kDebug when neither exists. Changing the default later must not touch a logger's
// own entry, as the last check shows.
TEST_F(FacilityTest, LevelLookupPrefersOwnEntryThenDefaultThenDebug) {
  EXPECT_EQ(logging.LevelOf("dht"), Level::kDebug);
  logging.SetLevel(Level::kWarning, "");
  EXPECT_EQ(logging.LevelOf("dht"), Level::kWarning);
  logging.SetLevel(Level::kCritical, "dht");
  EXPECT_EQ(logging.LevelOf("dht"), Level::kCritical);
  EXPECT_EQ(logging.LevelOf("peer"), Level::kWarning);
  logging.SetLevel(Level::kInfo, "");
  EXPECT_EQ(logging.LevelOf("dht"), Level::kCritical);
}

// Switching the output discards both the default and the per-logger entries, so lookups fall back
// to kDebug.
TEST_F(FacilityTest, SetOutputStartsAnEmptyLevelTable) {
  logging.SetLevel(Level::kCritical, "");
  logging.SetLevel(Level::kNotice, "dht");
  Capture other;
  logging.SetOutput(other.fd());
  EXPECT_EQ(logging.LevelOf("dht"), Level::kDebug);
  EXPECT_EQ(logging.LevelOf("peer"), Level::kDebug);
}

TEST_F(FacilityTest, ApplyToAllReachesOnlyLoggersThatExistAlready) {
  logging.GetLogger("eventlog");
  logging.SetLevel(Level::kDebug, "eventlog");
  // Overwrites the entry eventlog already has and also sets the default, which is where dht,
  // created afterwards, gets its level.
  logging.SetAllLevels(Level::kNotice);
  Logger& late = logging.GetLogger("dht");
  EXPECT_EQ(logging.LevelOf("eventlog"), Level::kNotice);
  EXPECT_EQ(logging.LevelOf(late.name()), Level::kNotice);
  // The late logger follows the default; the early one kept an entry of its own.
  logging.SetLevel(Level::kInfo, "");
  EXPECT_EQ(logging.LevelOf("eventlog"), Level::kNotice);
  EXPECT_EQ(logging.LevelOf("dht"), Level::kInfo);
}

// A repeated request returns the same object, so comparing addresses is enough to prove identity.
// The second request for "dht" adds no name to the list.
TEST_F(FacilityTest, OneLoggerPerNameInOrderOfFirstRequest) {
  Logger& dht = logging.GetLogger("dht");
  Logger& peer = logging.GetLogger("peer");
  EXPECT_EQ(&logging.GetLogger("dht"), &dht);
  EXPECT_NE(&peer, &dht);
  EXPECT_EQ(dht.name(), "dht");
  EXPECT_EQ(logging.LoggerNames(), (std::vector<std::string>{"dht", "peer"}));
}

TEST_F(FacilityTest, AtErrorOnlyCriticalAndErrorRecordsPass) {
  logging.SetFormat(Format::kNoColor);
  // No logger exists yet, so dht takes this level from the default when it is created on the next
  // line.
  logging.SetAllLevels(Level::kError);
  Logger& dht = logging.GetLogger("dht");
  // Taking the position once gives all six records the same line number, so a single expected tail
  // fits each of them.
  const auto where = std::source_location::current();
  for (int n = 0; n < 6; ++n) dht.Log(static_cast<Level>(n), "m", where);
  const std::string tail = " dht " + Position(where) + ": m\n";
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{
                              "2023-11-14 22:13:20.654321 CRITICAL" + tail,
                              "2023-11-14 22:13:20.654321 ERROR" + tail,
                          }));
}

TEST_F(FacilityTest, ThresholdsAdmitTheirLevelAndMoreSevere) {
  Logger& peer = logging.GetLogger("peer");
  struct ThresholdCase {
    Level threshold;
    bool passes[6];  // CRITICAL .. DEBUG
  };
  const ThresholdCase cases[] = {
      {Level::kCritical, {true, false, false, false, false, false}},
      {Level::kNotice, {true, true, true, true, false, false}},
      {Level::kDebug, {true, true, true, true, true, true}},
  };
  for (const ThresholdCase& c : cases) {
    logging.SetLevel(c.threshold, "peer");
    for (int n = 0; n < 6; ++n) {
      // A level passes when its number is not above the threshold's: kNotice is 3, so 0 to 3 pass
      // and 4 and 5 do not.
      EXPECT_EQ(peer.Enabled(static_cast<Level>(n)), c.passes[n])
          << LevelName(c.threshold) << " / " << LevelName(static_cast<Level>(n));
    }
  }
}

// Writes() keeps separate writes apart, so a record sent in pieces, or two records joined in one
// write, would fail the comparison. The clock's 654321987 ns appear as .654, and "dht.routing"
// loses its last letter to the ten-character limit.
TEST_F(FacilityTest, EachRecordIsOneWriteEndingInALineFeed) {
  Logger& routing = logging.GetLogger("dht.routing");
  const auto where = std::source_location::current();
  routing.Log(Level::kInfo, "bucket split", where);
  routing.Log(Level::kWarning, "peer evicted", where);
  const std::string pos = Position(where);
  // A new facility writes in the "color" format.
  EXPECT_EQ(out.Writes(),
            (std::vector<std::string>{
                "\x1b[0;37m22:13:20.654  INFO \x1b[0;34mdht.routin: \x1b[0mbucket split "
                "\x1b[0;37m" + pos + "\x1b[0m\n",
                "\x1b[0;37m22:13:20.654 \x1b[33mWARNI \x1b[0;34mdht.routin: \x1b[0mpeer evicted "
                "\x1b[0;37m" + pos + "\x1b[0m\n",
            }));
}

// A message may bring its own line feed; it then serves as the end of the record, and no blank
// line follows.
TEST_F(FacilityTest, RecordEndingInLineFeedGetsNoSecondOne) {
  logging.SetFormat(Format::kNoColor);
  const auto where = std::source_location::current();
  logging.GetLogger("record").Log(Level::kError, "bad signature\n", where);
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"2023-11-14 22:13:20.654321 ERROR record " +
                                                    Position(where) + ": bad signature\n"}));
}

TEST_F(FacilityTest, RecordsNameTheCallersPosition) {
  logging.SetFormat(Format::kNoColor);
  // The Log call must stay on the line directly below this one, since the expected number is
  // computed as __LINE__ + 1. No position is passed, so the record has to carry the caller's own
  // line.
  const unsigned line = __LINE__ + 1;
  logging.GetLogger("peer").Log(Level::kCritical, "x");
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"2023-11-14 22:13:20.654321 CRITICAL peer "
                                                    "logging_test.cc:" +
                                                    std::to_string(line) + ": x\n"}));
}

TEST_F(FacilityTest, SetOutputMovesRecordsToTheNewOutput) {
  Capture other;
  logging.SetOutput(other.fd());
  // The format is set after the switch, so this test does not depend on whether SetOutput keeps an
  // earlier format. The debug record passes because the new level table is empty.
  logging.SetFormat(Format::kNoColor);
  const auto where = std::source_location::current();
  logging.GetLogger("dht").Log(Level::kDebug, "moved", where);
  // Nothing may reach the first capture, which shows the old descriptor is no longer written to.
  EXPECT_TRUE(out.Writes().empty());
  EXPECT_EQ(other.Writes(), (std::vector<std::string>{"2023-11-14 22:13:20.654321 DEBUG dht " +
                                                      Position(where) + ": moved\n"}));
}

}  // namespace
}  // namespace keygen::logging
