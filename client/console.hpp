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
  int in = -1;              // the keyboard's descriptor; -1: none

  static Console process();
  void print(std::string_view text) const { std::fwrite(text.data(), 1, text.size(), out); }
  void eprint(std::string_view text) const { std::fwrite(text.data(), 1, text.size(), err); }
};

// Throws away what was typed into the console's terminal and not read (the client reads no
// keys while it streams); nothing when its input is not a terminal.
void discard_typed_input(const Console& console);

}  // namespace wendro::client
