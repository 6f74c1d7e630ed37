#pragma once
// The filters of the terminal relay. Each keeps a little state from one chunk to the next, so
// that escape sequences and characters stay whole across reads:
//
// - on the way in, split_escape_tail holds back an escape sequence that is not complete yet, so
//   that a key producing several bytes reaches the program in one write;
// - on the way out, filter_console_output takes the win32 input mode (private mode 9001) out of
//   the mode sequences, so that the outer terminal is never switched into it (the relay decodes
//   the output first with text::decode_utf8_chunk, which never splits a character).

#include <functional>
#include <string>
#include <string_view>

namespace wendro::runas {

struct EscapeSplit {
  std::string send;  // complete now
  std::string held;  // from the first incomplete sequence on
};

// Splits `held` followed by `fresh` at the first incomplete escape sequence. A lone ESC read
// while `input_waiting` says nothing more is waiting is the Escape key and is sent at once.
EscapeSplit split_escape_tail(std::string_view held, std::string_view fresh,
                              const std::function<bool()>& input_waiting);

// `carry` followed by `text`, with every "9001" parameter dropped from the DEC private mode set
// and reset sequences (a sequence left without parameters is dropped whole). A sequence cut at
// the end of the text is kept in `carry` for the next call.
std::string filter_console_output(std::string_view text, std::string& carry);

}  // namespace wendro::runas
