#pragma once
// Readers of a tool call's arguments object, shared by every tool body: each settles one
// argument (absent, a value, or wrong with its message), so that every tool words the same
// wrong input the same way. An arguments value that is not an object has no keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/cluster/cluster_info.hpp"
#include "protocol/notes/shared_vaults.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::client::mcp {

// The value under `key`, or null when absent or when `args` is not an object.
const json::Value* arg_member(const json::Value& args, std::string_view key);

// The trimmed text of a string that is not blank; "<key> is required" otherwise.
Result<std::string> required_str_arg(const json::Value& args, std::string_view key);
// Absent, null or blank: none; a string: its trimmed text; else "<key> must be a string".
Result<std::optional<std::string>> optional_str_arg(const json::Value& args, std::string_view key);
// Absent or null: none; an integer from 0 up: it; else "<key> must be a whole number".
Result<std::optional<std::uint64_t>> optional_integer_arg(const json::Value& args, std::string_view key);
// A JSON string's text as it stands (nothing trimmed); none for any other type.
std::optional<std::string> string_arg(const json::Value& args, std::string_view key);

// `node_id`: none when absent, not a string or blank; else a UUID or
// "node_id '<text>' is not a node id (UUID)".
Result<std::optional<Uuid>> read_node_id_arg(const json::Value& args);
// `repo_path` as given (not trimmed), or none when absent, not a string or blank.
std::optional<std::string> read_repo_path_arg(const json::Value& args);

// The input-schema property of a time argument of the time tools: a string whose description
// says how a time without an offset is read.
json::Value time_argument_schema(std::string_view description);

// A node as a person reads it: the connected node's name, else the first listed peer's name,
// else the id as text.
std::string node_label(const ClusterInfo& status, const Uuid& node);

// The names of the vaults this node keeps, joined with ", ", or "none".
std::string held_vault_names(const std::vector<VaultSummary>& vaults);
// The id of the vault `wanted` names: an exact id first, then a name regardless of case; the
// vault must be kept on this node.
Result<std::string> resolve_vault(const std::vector<VaultSummary>& vaults, std::string_view wanted);
// "<id>: <name>" per kept vault, one a line, or "This node holds no Notes vault.".
std::string held_vault_list_text(const std::vector<VaultSummary>& vaults);

}  // namespace wendro::client::mcp
