#pragma once

#include <optional>
#include <string>
#include <utility>

namespace keygen {

// Error is the outcome of a step: empty on success, else a failure with its exact text. The entry
// decides what to do with it; nothing below the entry prints or exits.
class [[nodiscard]] Error {
 public:
  Error() = default;
  static Error Failure(std::string text) { return Error(std::move(text)); }

  bool failed() const { return text_.has_value(); }
  explicit operator bool() const { return failed(); }
  // text is the error's text; empty for no error.
  const std::string& text() const {
    static const std::string kNone;
    return text_ ? *text_ : kNone;
  }

 private:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> text_;
};

// Result holds either a value or a failed Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// ErrnoDescription returns the system's short phrase for `errnum` in lower case, such as
// "permission denied", or "errno N" when the number has no phrase.
std::string ErrnoDescription(int errnum);

// SystemError returns an Error whose text is `op`, a space, `path`, ": " and the errno's phrase.
Error SystemError(const char* op, const std::string& path, int errnum);

}  // namespace keygen
