#pragma once
// An installed plugin: where its files come from, the commit and manifest approved for it,
// and how it stands on each node; what a plugin command runs for and the terminal session it
// may open.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent_config/applicability.hpp"
#include "protocol/plugin/plugin_manifest.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// A git repository that every targeted node clones, or a folder on one node, run in place.
struct PluginSource {
  struct Git {
    std::string url;
    bool operator==(const Git&) const = default;
  };
  struct Local {
    std::string path;
    Uuid node_id;  // the node that holds the folder
    bool operator==(const Local&) const = default;
  };
  std::variant<Git, Local> v;
  bool operator==(const PluginSource&) const = default;
};
REC_DECLARE(PluginSource::Git)
REC_DECLARE(PluginSource::Local)
REC_DECLARE(PluginSource)

// An installed plugin as the cluster replicates it. Each targeted node checks out `commit` and
// runs the checkout only when its manifest hashes to `manifest_hash` ("sha256:" and 64 hex).
struct PluginRecord {
  std::string id;
  PluginSource source;
  std::optional<std::string> commit;
  PluginManifest manifest;
  std::string manifest_hash;
  bool enabled = false;
  AgentApplicability applies_to;  // all lists empty: everywhere
  std::map<std::string, std::string> run_as_users;  // node to OS account
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(PluginRecord)

// `Failed` comes with the reason in the status's `error`.
enum class PluginInstallState : std::uint8_t { Ready, Disabled, Failed, NotTargeted };
REC_DECLARE(PluginInstallState)

struct PluginNodeStatus {
  std::string plugin_id;
  PluginInstallState state{};
  std::optional<std::string> commit;
  std::optional<std::string> dir;
  std::optional<std::string> error;
  std::uint64_t hook_runs = 0;
  std::uint64_t hook_failures = 0;
  std::uint64_t hook_dropped = 0;  // events dropped because every hook slot was busy
  bool operator==(const PluginNodeStatus&) const = default;
};
REC_DECLARE(PluginNodeStatus)

// A plugin's status on a node as first recorded: no hook has run yet.
inline PluginNodeStatus new_plugin_node_status(std::string plugin_id, PluginInstallState state,
                                               std::optional<std::string> commit, std::optional<std::string> dir,
                                               std::optional<std::string> error) {
  return PluginNodeStatus{.plugin_id = std::move(plugin_id),
                          .state = state,
                          .commit = std::move(commit),
                          .dir = std::move(dir),
                          .error = std::move(error)};
}

// What a plugin command acts on; nothing is required.
struct PluginCommandTarget {
  std::optional<Uuid> session_id;
  std::optional<Uuid> project_id;
  std::optional<std::string> dir;
  bool operator==(const PluginCommandTarget&) const = default;
};
REC_DECLARE(PluginCommandTarget)

// The terminal session a command of mode "session" runs in.
struct PluginSessionLaunch {
  std::string command;
  std::vector<std::string> arguments;
  std::string working_dir;
  std::optional<std::string> run_as_user;
  std::string name;
  bool operator==(const PluginSessionLaunch&) const = default;
};
REC_DECLARE(PluginSessionLaunch)

}  // namespace wendro
