#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "util/random_source.h"

namespace keygen::testing {

// FixedRandom is a reproducible byte stream for the generator: the same seed gives the same key.
// It can be told to fail at a given read, and counts the reads it was asked for.
class FixedRandom final : public RandomReader {
 public:
  explicit FixedRandom(std::uint64_t seed) : engine_(seed) {}

  void FailAtRead(int read_index, std::string text) {
    fail_at_ = read_index;
    fail_text_ = std::move(text);
  }
  int reads() const { return reads_; }

  Error Fill(std::span<std::uint8_t> out) override {
    const int index = reads_++;
    if (fail_at_ && index >= *fail_at_) return Error::Failure(fail_text_);
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(engine_());
    return {};
  }

 private:
  std::mt19937_64 engine_;
  int reads_ = 0;
  std::optional<int> fail_at_;
  std::string fail_text_;
};

}  // namespace keygen::testing
