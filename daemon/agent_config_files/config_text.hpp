#pragma once
// Reading and writing the coding tools' own configuration files on behalf of an account. Both
// stay inside a scope folder (the account's home, or the tool's folder), reached beneath a
// handle of it: a daemon running as root never follows a link the account planted out of it,
// and never blocks on a pipe put in a file's place.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/agent_config/coding_tools.hpp"

namespace wendro::daemon::agent_config_files {

// Whether the tool counts as installed for the target: its configuration folder is an existing
// folder. A target with a fixed folder takes every tool.
bool tool_installed(const AgentSetupTarget& target, const CodingToolRow& row);

// The whole file as UTF-8 text; none when it does not exist. A failure is
// "cannot read <path>: <cause>", a refusal of the scope its own text. With an `owner` (reading
// for another account) a file of any other account is refused: its text would otherwise be
// written back into a file of the account (a hard link planted to a file it cannot read).
std::expected<std::optional<std::string>, std::string> read_optional_text(
    const std::filesystem::path& scope, const std::filesystem::path& path,
    const std::optional<scope::FileOwner>& owner = std::nullopt);

// Replaces the file as a whole (the old one stays on failure); what is created belongs to the
// target's account when it names one.
std::expected<void, std::string> write_config_text(const AgentSetupTarget& target, const std::filesystem::path& scope,
                                                   const std::filesystem::path& path, std::string_view text);

}  // namespace wendro::daemon::agent_config_files
