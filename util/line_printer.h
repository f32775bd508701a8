#pragma once

#include <string_view>

namespace keygen {

// WriteLine writes `line` (which carries its own line feed) to `fd` in one write call. A failed
// write is ignored, except that a pipe whose reader has gone ends the process by SIGPIPE, also
// when the process started with that signal ignored or blocked.
void WriteLine(int fd, std::string_view line);

}  // namespace keygen
