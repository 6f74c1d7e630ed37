#pragma once
// The foreground of this process's controlling terminal. A child started to read the terminal
// takes the foreground for its own process group (ProcessOptions::take_terminal); once it has
// ended, the parent takes it back, so that it can still write to the terminal and hand it on.

namespace wendro::runas {

// True when this process's group is the foreground group of its controlling terminal.
bool holds_terminal_foreground();
// Makes this process's group the foreground group again (nothing without a terminal).
void take_terminal_foreground();

}  // namespace wendro::runas
