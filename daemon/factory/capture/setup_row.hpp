#pragma once
// The node's AI-setup line of what factory runs can take screenshots and recordings with: the
// capture probe run as each OS account that runs a factory project of this node, one account
// after the other, and the results read into one check line.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "util/error.hpp"
#include "util/platform/process/captured_run.hpp"

namespace wendro::factory {

// A shell script run as an OS account in a folder under a time limit (`run_script_as`).
using AccountShell = std::function<boost::asio::awaitable<Result<platform::CapturedOutput>>(
    std::string account, std::filesystem::path folder, std::string script, std::chrono::seconds timeout)>;

struct CaptureRowOptions {
  AccountShell run_shell;                                // empty: run_script_as
  std::function<bool(std::string_view)> account_exists;  // empty: the node's account list
};

// Prints "tool:NAME" for each capture tool found and "browser:PATH" for the first browser, and
// always exits with success. It changes nothing in the folder it runs in.
extern const std::string_view kSetupCaptureProbe;
inline constexpr std::chrono::seconds kSetupCaptureTimeout{20};

// The OS account that runs a project's factory work: a folder project's run account, which must
// be an account of this node; a forge project's factory account (`factory_os_user`).
Result<std::string> capture_account(const FactoryProject& project, const std::function<bool(std::string_view)>& account_exists);

// The "factory_capture" row, none when the feature "factory.evidence" is off or the projects
// cannot be listed. Projects this node does not run, and those whose account cannot be named,
// are left out (logged); the probe runs in the account's factory folder, or the temporary
// folder when that is not there.
boost::asio::awaitable<std::optional<AiSetupCheck>> factory_capture_row(const FactoryEngine& engine, CaptureRowOptions options);

}  // namespace wendro::factory
