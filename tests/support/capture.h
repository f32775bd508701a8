#pragma once

#include <string>
#include <vector>

namespace keygen::testing {

// Capture is an output whose every write arrives as one message, so a line or record split over
// two writes shows up as two messages.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  int fd() const { return fds_[1]; }
  // Writes returns what has been written since the last call, one string per write call.
  std::vector<std::string> Writes();

 private:
  int fds_[2];
};

}  // namespace keygen::testing
