#pragma once
// How many terminal columns a code point takes.

namespace wendro::terminal {

// 0 for a code point drawn on the cell before it (combining marks and other zero-width
// characters), 2 for East Asian wide and fullwidth characters, else 1.
int char_width(char32_t cp);

}  // namespace wendro::terminal
