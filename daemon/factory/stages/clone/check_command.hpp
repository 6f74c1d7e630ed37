#pragma once
// Where a run's commands work and how the agent is told to run the check: a folder project
// whose source names a sub-folder works in that sub-folder of the clone.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/factory/project.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The project's sub-folder of a folder source, trimmed; "" for the clone's top.
std::string project_subdir(const FactoryProject& project);

// The clone itself, or its sub-folder for a folder project that names one.
std::filesystem::path stage_workdir(const std::filesystem::path& clone, const FactoryProject& project);

// The command as the agent runs it from the clone's top: "cd {sub-folder} && {command}" when
// the project names a sub-folder (quoted for the shell when it is not a plain path), else the
// command unchanged.
std::string project_check_command(const FactoryProject& project, std::string_view command);

// A command line run with "sh -c" as `account` in `folder` under `timeout`: whether it exited
// with 0, and its standard output followed by its standard error. A command that could not be
// started, or ran past its time, is an error.
struct CommandRun {
  bool success = false;
  std::string output;
};
boost::asio::awaitable<Result<CommandRun>> run_command_as(std::string account, std::filesystem::path folder, std::string command,
                                                          std::chrono::seconds timeout);

}  // namespace wendro::factory
