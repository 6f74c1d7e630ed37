#pragma once
// A factory user's own agent programs: where they are looked for, whether an agent may start
// as that user, the installs (one at a time per user and program) and the versions they gave.
// Ordinary accounts manage their own programs and are never checked here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/agent/providers/provider.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// Whether the user is a factory user and the provider one with a program.
bool needs_program_check(const std::optional<std::string>& user, std::string_view provider);

// The first of "~/.local/bin", "~/bin", then (outside a sandbox) "/usr/local/bin", "/usr/bin",
// "/bin" and "/snap/bin" that holds `program`.
std::optional<std::filesystem::path> find_user_program(const std::filesystem::path& home, std::string_view program, bool sandboxed);

// Nothing when the program is there or there is nothing to check; else the text that asks for
// an install (the default program) or for one by hand (another name).
Result<void> check_user_program(std::string_view user, AgentProvider provider, std::string_view program);

// Claude Code's version from the name of the file its program links to, else the version the
// last install here reported.
std::optional<std::string> installed_version(std::string_view user, AgentProvider provider, const std::filesystem::path& program);

// Installs the provider's program for the factory user and checks its version: the version
// text, or why not. Without the lock (its callers hold it).
boost::asio::awaitable<Result<std::string>> install_factory_agent_cli(std::string user, AgentProvider provider);
// The same under the user's and provider's install lock: one install of a program for a user at
// a time, whoever asked (the owner's request, or an agent's start).
boost::asio::awaitable<Result<std::string>> install_agent_program(std::string user, AgentProvider provider);
// The owner's request to install a program for a factory user.
boost::asio::awaitable<Result<std::string>> install_agent_program_for(std::string user, AgentProvider provider);

// Before an agent starts as a factory user: installs its missing default program (once, when
// several start together); none when the agent may start, else the text shown instead.
boost::asio::awaitable<Result<void>> ensure_factory_agent_cli(std::string user, AgentProvider provider, std::string configured);

// This node's host name, "this node" when it has none.
std::string node_host_name();

}  // namespace wendro::factory
