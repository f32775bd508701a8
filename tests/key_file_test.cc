/*
 * Exercises WriteKeyFile against a real file system: creation, rewriting in place, partial writes
 * and failures. The fixture moves the process into a temporary directory, so the tests use short
 * relative names and error texts can be compared exactly. Two substitute write functions produce
 * conditions a real disk rarely shows.
 */
#include "util/key_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace keygen {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Write calls that store at most one byte at a time, interrupt every other call, or store nothing.
int interrupted_calls = 0;
// The counter starts at 0, so the first call fails with EINTR and the second stores one byte; the
// seven test bytes therefore take fourteen calls. The caller must retry on EINTR and advance by
// the returned count.
ssize_t OneByteInterrupted(int fd, const void* buf, std::size_t) {
  if (interrupted_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return write(fd, buf, 1);
}
ssize_t StoresNothing(int, const void*, std::size_t) { return 0; }

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // With the umask cleared, the mode bits found on a new file are exactly those requested at
    // creation.
    old_umask_ = umask(0);
  }
  void TearDown() override {
    umask(old_umask_);
    ASSERT_EQ(chdir(old_cwd_), 0);
  }

  static mode_t Mode(const char* name) {
    struct stat st {};
    stat(name, &st);
    return st.st_mode & 07777;
  }

  TempDir dir_;
  char old_cwd_[4096];
  mode_t old_umask_ = 0;
  const std::vector<std::uint8_t> bytes_{0x08, 0x00, 0x12, 0x03, 0xAA, 0xBB, 0xCC};
  // The explicit length is needed because the second byte is zero and would otherwise end the
  // string.
  const std::string text_{"\x08\x00\x12\x03\xAA\xBB\xCC", 7};
};

TEST_F(KeyFileTest, CreatesANewFileOwnerOnly) {
  ASSERT_FALSE(WriteKeyFile("private_key.bin", bytes_).failed());
  EXPECT_EQ(ReadFile("private_key.bin"), text_);
  EXPECT_EQ(Mode("private_key.bin"), 0600u);
}

TEST_F(KeyFileTest, RewritesAnExistingFileInPlaceKeepingItsMode) {
  WriteFile("private_key.bin", std::string(5000, 'x'), 0644);
  struct stat before {};
  stat("private_key.bin", &before);
  ASSERT_FALSE(WriteKeyFile("private_key.bin", bytes_).failed());
  struct stat after {};
  stat("private_key.bin", &after);
  EXPECT_EQ(ReadFile("private_key.bin"), text_);
  // An equal inode number shows the file was rewritten, not replaced by a renamed temporary file.
  // The 5000 old bytes also show that it is truncated.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Mode("private_key.bin"), 0644u);
}

TEST_F(KeyFileTest, WritesOnAcrossShortAndInterruptedWrites) {
  ASSERT_FALSE(WriteKeyFile("private_key.bin", bytes_, 0600, OneByteInterrupted).failed());
  EXPECT_EQ(ReadFile("private_key.bin"), text_);
}

TEST_F(KeyFileTest, ReportsEachFailureWithItsOperationAndName) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("/dev/full", "full"), 0);
  EXPECT_EQ(WriteKeyFile("dir", bytes_).text(), "open dir: is a directory");
  EXPECT_EQ(WriteKeyFile("missing/private_key.bin", bytes_).text(),
            "open missing/private_key.bin: no such file or directory");
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error names the write
  // step.
  EXPECT_EQ(WriteKeyFile("full", bytes_).text(), "write full: no space left on device");
  // A write that returns 0 sets no errno; it must end in an error of its own instead of an endless
  // retry.
  EXPECT_EQ(WriteKeyFile("private_key.bin", bytes_, 0600, StoresNothing).text(),
            "write private_key.bin: unexpected EOF");
  EXPECT_EQ(ReadFile("private_key.bin"), "") << "truncated when opened";
}

}  // namespace
}  // namespace keygen
