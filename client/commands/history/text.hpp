#pragma once
// What `wendro history list` and `show` print: the kind filter, node display names, the
// entry table with notes about nodes that did not answer, and one entry with a line diff of
// its state before and after the change. Also the lookup of a node named on the command line.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/cluster/cluster_info.hpp"
#include "protocol/node/change_history.hpp"
#include "util/error.hpp"

namespace wendro::client {

// Trimmed, one of config, node, project, task, chat_workspace, team, ssh_connection exactly.
Result<std::optional<ChangeKind>> parse_change_kind_filter(const std::optional<std::string>& text);
// The first eight characters of the hyphenated id.
std::string short_node_id(const Uuid& node);
// This node and every peer: its name, else its short id.
std::map<Uuid, std::string> node_display_names(const ClusterInfo& cluster);
std::string render_change_list(const std::vector<ChangeEntry>& entries, const std::vector<Uuid>& unreachable,
                               const std::map<Uuid, std::string>& names);
std::string render_change_entry(const ChangeEntryDetail& detail);
// An id as typed (not checked against the cluster), else the one node whose name matches
// (any case), else the one whose id starts with it.
Result<Uuid> resolve_node_ref(const ClusterInfo& cluster, std::string_view reference);

}  // namespace wendro::client
