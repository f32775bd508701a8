/*
 * Checks how errno numbers and failed system calls turn into the text users see.
 */
#include "util/error.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace keygen {
namespace {

struct ErrnoCase {
  int errnum;
  const char* description;
};

TEST(ErrnoDescriptionTest, IsThePlatformPhraseInLowerCase) {
  const ErrnoCase cases[] = {
      {EACCES, "permission denied"},        {EISDIR, "is a directory"},
      {ENOSPC, "no space left on device"},  {EROFS, "read-only file system"},
      {ENOENT, "no such file or directory"}, {EIO, "input/output error"},
      {ENOSYS, "function not implemented"},
  };
  for (const ErrnoCase& c : cases) EXPECT_EQ(ErrnoDescription(c.errnum), c.description);
}

// Numbers the platform has no phrase for fall back to "errno" and the decimal number, with the
// sign kept for negative input.
TEST(ErrnoDescriptionTest, NumbersWithoutPhraseShowTheNumber) {
  EXPECT_EQ(ErrnoDescription(4095), "errno 4095");
  EXPECT_EQ(ErrnoDescription(-3), "errno -3");
}

TEST(SystemErrorTest, JoinsOperationPathAndPhrase) {
  Error e = SystemError("open", "private_key.bin", EACCES);
  EXPECT_TRUE(e.failed());
  EXPECT_EQ(e.text(), "open private_key.bin: permission denied");
  // A default-constructed Error means success, so failed() must be false without any text being
  // set.
  EXPECT_FALSE(Error().failed());
}

}  // namespace
}  // namespace keygen
