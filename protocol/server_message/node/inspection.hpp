#pragma once
// Payloads of the node inspection replies: agent processes, the node's own addresses and OS
// accounts, a scan for other nodes, terminal history and its pages, resource-use history and
// the nodes that may control the node.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/fs/process_info.hpp"
#include "protocol/node/discovery.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct ProcessList {
  std::vector<ProcessInfo> processes;  // empty also when listing the node's processes failed
};
REC_DECLARE(ProcessList)

struct LocalAddresses {
  std::vector<std::string> addresses;
};
REC_DECLARE(LocalAddresses)

struct OsUserList {
  std::string node_id;  // hyphenated id, or "standalone" outside a cluster; not read as a UUID
  std::vector<OsUserInfo> users;
};
REC_DECLARE(OsUserList)

struct DiscoveredNodes {
  std::vector<DiscoveredNode> nodes;
  std::optional<std::string> message;  // a note on the scan for the user
};
REC_DECLARE(DiscoveredNodes)

// Lines of a session's output history, with the snapshot's size and row counters when the
// fetch was tail-limited.
struct SessionHistory {
  Uuid session_id;
  Uuid request_id;
  std::optional<std::uint16_t> snapshot_cols;
  std::optional<std::uint16_t> snapshot_rows;
  std::uint64_t last_seq = 0;
  std::vector<std::string> lines;
  bool more = false;
  std::optional<std::uint64_t> total_rows;
  std::optional<std::uint64_t> start_row;
  std::optional<std::uint64_t> generation;  // names the cached snapshot for later pages
  std::optional<std::string> terminal_modes;
};
REC_DECLARE(SessionHistory)

// One page of older rows of a cached history snapshot.
struct SessionHistoryPage {
  Uuid session_id;
  std::uint64_t generation = 0;  // as requested
  std::uint64_t start_row = 0;
  std::uint64_t total_rows = 0;
  std::vector<std::string> lines;
  bool stale = false;  // the snapshot of that generation is gone; the page is empty
};
REC_DECLARE(SessionHistoryPage)

struct NodeMetricsHistory {
  Uuid node_id;
  std::vector<NodeMetricsSample> samples;  // oldest first; empty when the node was not reached
};
REC_DECLARE(NodeMetricsHistory)

struct NodeControllers {
  Uuid node_id;
  std::optional<std::vector<Uuid>> controllers;  // none: every node may control it
  std::optional<Uuid> zone;                      // the trust zone whose rules give the list
};
REC_DECLARE(NodeControllers)

}  // namespace wendro::server_message
