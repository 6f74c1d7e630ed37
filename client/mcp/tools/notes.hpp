#pragma once
// The notes tools: list, read, search, write, move and delete the notes of the Notes vaults on
// the node the tool connection reaches. `wendro mcp` serves seven of them and `wendro agent
// mcp` four under their own names, on the same bodies. Arguments are read before the vault is
// looked up; a write is guarded by the SHA-256 the caller last read, so an edit made in
// between is never overwritten.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/notes/shared_vaults.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// The vaults the node reports.
Task<Result<std::vector<VaultSummary>>> fetch_vault_list(DaemonConnection& connection);
// The id of the vault `vault` names, none when the argument is absent or blank (the node's
// default vault). Errors: "vault must be a vault id or name", the unknown and not-kept texts.
Task<Result<std::optional<std::string>>> resolve_vault_arg(const json::Value& arguments, DaemonConnection& connection);
// Sends a `rename_note` or `delete_note` and gives the path of its own `note_action_result`.
Task<Result<std::string>> await_note_action(DaemonConnection& connection, ClientMessage request, std::string request_id);

// The bodies; each sends its requests on `connection`, which stays the caller's to close.
Task<Result<std::string>> run_notes_vaults_tool(DaemonConnection& connection);
Task<Result<std::string>> run_notes_list_tool(const json::Value& arguments, DaemonConnection& connection);
Task<Result<std::string>> run_notes_read_tool(const json::Value& arguments, DaemonConnection& connection);
Task<Result<std::string>> run_notes_search_tool(const json::Value& arguments, DaemonConnection& connection);
Task<Result<std::string>> run_notes_write_tool(const json::Value& arguments, DaemonConnection& connection);
Task<Result<std::string>> run_notes_move_tool(const json::Value& arguments, DaemonConnection& connection);
Task<Result<std::string>> run_notes_delete_tool(const json::Value& arguments, DaemonConnection& connection);

// `wendro_notes_*` and the agent server's `wendro_list_notes`, `_read_note`, `_search_notes`,
// `_write_note`.
bool is_notes_tool(std::string_view name);
Task<Result<std::string>> run_notes_tool(const std::string& name, const json::Value& arguments,
                                         DaemonConnection& connection);
// The same on a connection of its own for the call.
Task<Result<std::string>> call_notes_tool(const std::string& name, const json::Value& arguments,
                                          const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
