#pragma once
// The node's existing user-level agent set-up taken into Agent Docs once: whether the store
// still lacks one (no user-scope document or asset), and the collection of the coding tools'
// global instruction files as one document and of their skills, agent definitions and commands
// as assets. Anything that looks like a secret stays out and is named instead.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/agent_config_files/tool_files.hpp"
#include "daemon/db/engine/database.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent_config_files {

struct AgentSetupImport {
  std::optional<AgentDocRecord> doc;     // from the tools' global instruction files
  std::vector<AgentAssetRecord> assets;  // skills, agent definitions and commands, in tool order
  std::vector<std::string> skipped;      // what was left out, such as "global instructions"
};

// Blocking. True when no stored document and no stored asset (a deleted one included) has user
// scope; an empty store answers true. A row that cannot be read is the error.
Result<bool> agent_setup_needs_import(db::Database& db);

// Blocking. The same question for a store whose deleted assets no longer count: true when no
// document and no asset still in use has user scope. A row that cannot be read is the error.
Result<bool> user_agent_config_absent(db::Database& db);

// Whether a text must not be taken in (a key, a token, one of the node's own secrets).
using SecretCheck = std::function<bool(std::string_view)>;

// The text each instruction file is stored as, paired with its tool's key, in the given order:
// its form with this account's paths as variables when there is one, else its content, ending
// in one line feed; a file with neither, or with only white space, is dropped.
std::vector<std::pair<std::string, std::string>> agent_doc_texts(std::vector<DiscoveredAgentFile> files);

// Blocking; never fails. The document holds the first instruction file's text as the shared
// body and one target per tool with a file (its own text when it differs); an asset found for
// several tools is one asset for all of them, the first tool's files kept. Left out and named:
// the document when a text holds a secret ("global instructions") or fails the store's checks
// (with why); a tool whose file is another's through a link but reads differently; an asset
// that holds a secret ("skill name"), or that cannot be read or fails the checks (with why).
AgentSetupImport discover_user_agent_config(const AgentFileEnv& env, const SecretCheck& holds_secret, Timestamp now);

}  // namespace wendro::daemon::agent_config_files
