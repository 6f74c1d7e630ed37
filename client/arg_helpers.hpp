#pragma once
// Small conversions the command bodies share: path arguments made absolute, TOML strings, the default shell of
// `open`, shortened table cells, the connection banner, the report of a failed run and the
// notice of team members a message did not reach.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client {

// A folder or file argument made absolute before it is sent to the daemon. An absolute text
// (starting with "/", a drive letter, a colon and a slash or backslash, or two backslashes) is
// kept; another one is resolved (links included) when it exists, else joined to the current
// directory, and kept when there is no current directory. An empty text is the current directory.
std::string absolute_path_arg(const std::string& path);
// The text as a TOML string value, quoted and escaped, for a text placed into a TOML file.
std::string toml_string_literal(std::string_view text);
// The --shell of `open`, else $SHELL, else /bin/sh.
std::string shell_or_default(const std::optional<std::string>& shell);
// At most `max` characters (not bytes): a longer text keeps its first max-3 and "...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max);
// "Connected to wendrod v1.2.3 (linux-x64)", or with an address "\rConnected to ADDR - ...";
// nothing unless both texts are known.
void print_connected_banner(const Console& console, const std::optional<std::string>& version,
                            const std::optional<std::string>& platform, const std::optional<std::string>& address);
// "Error: " + the outermost text (without its own "error: " prefix); when there are causes, an
// empty line, "Caused by:" and one line per cause (numbered when there are two or more).
std::string error_report(const Error& error);
// After a team message: none when every member got it; else the warning to print, or with
// `strict` the error "message was not delivered to A, B".
Result<std::optional<std::string>> undelivered_members_notice(bool strict, const std::vector<std::string>& names);

}  // namespace wendro::client
