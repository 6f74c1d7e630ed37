#pragma once
// A shell script run as one OS account (never root): "sh -c" in a folder, with a clean
// environment of that account plus LC_ALL=C and CI=1, its whole output under one time limit.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/platform/process/captured_run.hpp"

namespace wendro::factory {

// The account's home, or "/" when it has none, is the folder when `folder` is empty.
// `input` is the script's standard input.
boost::asio::awaitable<Result<platform::CapturedOutput>> run_script_as(std::string account, std::filesystem::path folder,
                                                                       std::string script, std::chrono::seconds timeout,
                                                                       std::string input = {});

// The script's trimmed output under 120 s, or "{script} failed: {its trimmed output}" when it
// exits with failure.
boost::asio::awaitable<Result<std::string>> run_script_checked(std::string account, std::filesystem::path folder, std::string script);

// The POSIX shell word for a text: in single quotes, each "'" written "'\''".
std::string sh_quote(std::string_view text);

}  // namespace wendro::factory
