#pragma once
// Where a command body writes: results to `out`, warnings, notices and progress to `err`. The
// process uses its standard streams; tests hand in streams they read back.

#include <cstdio>
#include <string_view>

namespace wendro::client {

struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool out_is_tty = false;  // a replay resets the screen only on a terminal

  static Console process();
  void print(std::string_view text) const { std::fwrite(text.data(), 1, text.size(), out); }
  void eprint(std::string_view text) const { std::fwrite(text.data(), 1, text.size(), err); }
};

}  // namespace wendro::client
