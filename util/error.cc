/*
 * Builds the text of system-call failures, such as "open key: permission denied", from an errno
 * value.
 */
#include "util/error.h"

#include <string.h>

namespace keygen {

std::string ErrnoDescription(int errnum) {
  // This phrase is not translated, so the text does not vary with the locale.
  const char* phrase = strerrordesc_np(errnum);
  if (phrase == nullptr) return "errno " + std::to_string(errnum);
  std::string text(phrase);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Error SystemError(const char* op, const std::string& path, int errnum) {
  return Error::Failure(std::string(op) + " " + path + ": " + ErrnoDescription(errnum));
}

}  // namespace keygen
