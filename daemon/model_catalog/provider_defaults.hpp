#pragma once
// The model and effort the agent programs pick by themselves, from their own settings files in
// the agent account's home: Claude's ".claude/settings.json", Codex's ".codex/config.toml".
// Read only, on every request; a missing or broken file gives an entry without values.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "util/error.hpp"

namespace wendro::daemon::model_catalog {

// The file's text; none when it is missing (silently) or unreadable (a WARN).
std::optional<std::string> read_provider_config(const std::filesystem::path& path);
Result<ProviderDefault> claude_default_model(std::string_view text);
Result<ProviderDefault> codex_default_model(std::string_view text);
// What is known of a program whose settings are missing or unreadable: its name alone.
ProviderDefault unknown_provider_default(std::string_view provider);
// claude then codex (or the one the filter names; other filters read nothing).
std::vector<ProviderDefault> read_provider_defaults(const std::optional<std::string>& agent_account,
                                                    const std::optional<std::string>& provider);

}  // namespace wendro::daemon::model_catalog
