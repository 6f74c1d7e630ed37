#pragma once
// A corpus of bad client input, the same every run: truncated and mutated requests of every
// kind, deep nesting, huge numbers, invalid UTF-8, binary frames of every type with bad
// lengths, and one message of 64 MiB. Each entry is one WebSocket message.

#include <string>
#include <vector>

namespace wendro::testing {

struct BadFrame {
  bool text = true;
  std::string data;
};

// At least `count` frames.
std::vector<BadFrame> bad_input_corpus(std::size_t count);

}  // namespace wendro::testing
