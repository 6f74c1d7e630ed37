#pragma once
// The helper's entry: picks the mode from the first argument, reports a failure on standard
// error as "wendro-runas: {text}" ("wendro-runas child relay: {text}" in relay mode) and exits
// with 1; otherwise it ends the way the program it ran ended (its exit code or its signal).

namespace wendro::runas {

int runas_main(int argc, char** argv);

}  // namespace wendro::runas
