/*
 * Checks whether the system call or the device file serves a random read, and what error text
 * comes back when the device fails. The fixture tests keep or set the mode of the global fake,
 * hand FakeGetrandom and a path to a RandomSource, and tell the two sources apart by content: the
 * call writes 0xAB bytes, the device counts up from 0. The last test uses the default source
 * instead.
 */
#include "util/random_source.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace keygen {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The fake system call: what it does on each call, and what it saw.
struct FakeCall {
  enum Mode { kFull, kShort, kFail, kMissing } mode = kFull;
  int calls = 0;
  // Starts at a value no test expects, so the check for 0 passes only if a call really stored it.
  unsigned last_flags = 99;
};
// Global because FakeGetrandom has no context argument through which a test could pass its state.
FakeCall fake;

ssize_t FakeGetrandom(void* buf, std::size_t len, unsigned int flags) {
  ++fake.calls;
  fake.last_flags = flags;
  switch (fake.mode) {
    case FakeCall::kFull:
      std::memset(buf, 0xAB, len);
      return static_cast<ssize_t>(len);
    // Half the buffer is written before returning. For a 16-byte read, the device bytes 0 to 15
    // expected later show that those 8 bytes were replaced.
    case FakeCall::kShort:
      std::memset(buf, 0xAB, len / 2);
      return static_cast<ssize_t>(len / 2);
    case FakeCall::kFail:
      errno = EINTR;
      return -1;
    case FakeCall::kMissing:
      errno = ENOSYS;
      return -1;
  }
  return -1;
}

class RandomSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakeCall(); }

  // Device holds the bytes 0, 1, 2, ... so a read shows where in the device it came from.
  std::string Device(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i));
    WriteFile(dir_.File("urandom"), bytes);
    return dir_.File("urandom");
  }

  static std::vector<std::uint8_t> Expect(std::size_t from, std::size_t n) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(from + i));
    return v;
  }

  TempDir dir_;
};

TEST_F(RandomSourceTest, CallServesFullReadsWithNoFlagsAndNeverOpensTheDevice) {
  RandomSource source(FakeGetrandom, dir_.File("absent"));
  std::vector<std::uint8_t> buf(256);
  ASSERT_FALSE(source.Fill(buf).failed());
  ASSERT_FALSE(source.Fill(buf).failed());
  EXPECT_EQ(fake.calls, 2);
  EXPECT_EQ(fake.last_flags, 0u);
  EXPECT_EQ(buf, std::vector<std::uint8_t>(256, 0xAB));
}

TEST_F(RandomSourceTest, ShortOrFailedCallLeavesTheWholeReadToTheDeviceKeptOpen) {
  for (FakeCall::Mode mode : {FakeCall::kShort, FakeCall::kFail}) {
    fake = FakeCall();
    fake.mode = mode;
    // Writes the device file anew, since the previous pass unlinked it.
    RandomSource source(FakeGetrandom, Device(64));
    std::vector<std::uint8_t> buf(16);
    ASSERT_FALSE(source.Fill(buf).failed());
    EXPECT_EQ(buf, Expect(0, 16)) << "mode " << mode;
    // Still open: the next read continues where the first ended, even after the path is gone.
    ASSERT_EQ(unlink(dir_.File("urandom").c_str()), 0);
    ASSERT_FALSE(source.Fill(buf).failed());
    EXPECT_EQ(buf, Expect(16, 16)) << "mode " << mode;
    EXPECT_EQ(fake.calls, 2) << "the call is still asked first while it exists";
  }
}

TEST_F(RandomSourceTest, AfterEnosysEveryReadGoesToTheDevice) {
  fake.mode = FakeCall::kMissing;
  RandomSource source(FakeGetrandom, Device(64));
  std::vector<std::uint8_t> buf(8);
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(source.Fill(buf).failed());
    EXPECT_EQ(buf, Expect(8 * static_cast<std::size_t>(i), 8));
  }
  // One call for three reads: ENOSYS is remembered by the source, whereas after a short read or
  // EINTR the call is tried again.
  EXPECT_EQ(fake.calls, 1);
}

TEST_F(RandomSourceTest, DeviceFailuresCarryTheirExactText) {
  fake.mode = FakeCall::kMissing;
  ASSERT_EQ(mkdir(dir_.File("dir").c_str(), 0755), 0);
  struct Case {
    std::string device;
    std::size_t request;
    std::string text;
  };
  const Case cases[] = {
      {dir_.File("absent"), 8, "open " + dir_.File("absent") + ": no such file or directory"},
      {dir_.File("dir"), 8, "read " + dir_.File("dir") + ": is a directory"},
      {Device(0), 8, "EOF"},
  };
  for (const Case& c : cases) {
    RandomSource source(FakeGetrandom, c.device);
    std::vector<std::uint8_t> buf(c.request);
    EXPECT_EQ(source.Fill(buf).text(), c.text);
  }
  // Five of the eight bytes exist, so the end comes partway through the read and gives a different
  // text from the empty device above.
  RandomSource partial(FakeGetrandom, Device(5));
  std::vector<std::uint8_t> buf(8);
  EXPECT_EQ(partial.Fill(buf).text(), "unexpected EOF");
}

TEST(SystemRandomSourceTest, RealCallFillsDistinctBuffers) {
  RandomSource source;
  std::vector<std::uint8_t> a(256), b(256);
  ASSERT_FALSE(source.Fill(a).failed());
  ASSERT_FALSE(source.Fill(b).failed());
  // Both buffers start as zeros, so a Fill that wrote nothing would fail here too; two random
  // 256-byte draws match with chance 2^-2048.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace keygen
