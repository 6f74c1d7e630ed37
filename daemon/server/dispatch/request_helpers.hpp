#pragma once
// Small helpers that request handlers share: a folder no live agent workspace uses yet, and the
// last line of a program's output.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/workspace.hpp"
#include "util/error.hpp"

namespace wendro::daemon::server {

// Fails with "{folder} is already the folder of workspace {name}." when a workspace that is not
// removed uses the folder. Trailing "/" and "\" are ignored on both sides; nothing else is
// normalised (no case folding, no canonical paths).
Result<void> check_workspace_folder_unused(std::string_view folder, const std::vector<AgentWorkspaceRecord>& workspaces);

// The text's last line with white space trimmed at both ends ("\r\n" and "\n" end a line, and a
// final line ending starts no further line); empty for an empty text or a blank last line.
std::string last_line_trimmed(std::string text);

}  // namespace wendro::daemon::server
