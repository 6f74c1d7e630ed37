#pragma once
// Git and shell work of a run, always as the run's OS account: the daemon never runs git in a
// work clone or the owner's folder with its own rights (a clone's hooks and settings are the
// agent's, the folder's are the owner's).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace wendro::factory {

// `git` with the arguments (each quoted) in `folder` as `account`: its standard output, or
// "git {first argument} failed: {last line of its error output}".
boost::asio::awaitable<Result<std::string>> git_as(std::string account, std::filesystem::path folder,
                                                   std::vector<std::string> args, std::chrono::seconds timeout);

}  // namespace wendro::factory
