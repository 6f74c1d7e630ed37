#pragma once
// The argument and environment vectors of an exec call, built before a fork: a forked child
// may not allocate.

#include <string>
#include <vector>

namespace wendro::platform {

// `arg0` followed by `args`: an argument vector.
std::vector<std::string> command_line(std::string arg0, const std::vector<std::string>& args);

// Null-terminated pointers to `strings`; valid while `strings` is left untouched.
std::vector<char*> c_strings(std::vector<std::string>& strings);

}  // namespace wendro::platform
