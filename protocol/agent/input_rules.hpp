#pragma once
// What the daemon accepts of agents' inputs from clients and peers: file paths inside an
// agent asset, read-mark updates, and when a workspace entry counts as changed.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/agent/sync.hpp"

namespace wendro {

// Not empty, not absolute, no "\" or ":", and no empty, "." or ".." piece.
bool is_valid_relative_asset_path(std::string_view path);

// At most 5000 updates, each key 1 to 512 bytes and each fingerprint at most 2048 bytes; the
// text of the first fault otherwise. A refused list is applied not at all.
std::optional<std::string> check_read_mark_updates(const std::vector<ReadMarkUpdate>& updates);

// New, or differing from the entry of its path in `previous` in any field.
bool workspace_entry_changed(const std::map<std::string, AgentWorkspaceEntry>& previous,
                             const AgentWorkspaceEntry& entry);

}  // namespace wendro
