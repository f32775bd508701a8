#pragma once

#include <string>

namespace keygen::testing {

// TempDir is a fresh directory under the system's temporary directory, removed with all it holds.
// It is mode 0755 so that a child running as another user can enter it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ReadFile returns the bytes of `path`, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
// WriteFile replaces `path` with `bytes` and sets its mode.
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);

}  // namespace keygen::testing
