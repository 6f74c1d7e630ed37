#pragma once
// How a failed run reports its error on standard error: "Error: " and the outermost text, then
// an empty line, "Caused by:" and one line per cause, outermost first: numbered from 0 (right-
// aligned in five columns, then ": ") when there are two or more, indented four spaces when
// there is one. A cause's further lines are indented to match.

#include <string>

#include "util/error.hpp"

namespace wendro::client::cli {

std::string error_report(const Error& error);

}  // namespace wendro::client::cli
