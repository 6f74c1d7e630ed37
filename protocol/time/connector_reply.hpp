#pragma once
// What a plugin's time connector answers: the entries of a pull, one outcome per pushed
// entry of a sync, and the tasks of a search; and the two lists of a Toggl import. These are
// only read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct PulledProject {
  std::string name;
  std::optional<std::string> color;
  bool operator==(const PulledProject&) const = default;
};
REC_DECLARE(PulledProject)

// An entry as the outside service keeps it, named by that service's id.
struct PulledEntry {
  std::string external_id;
  std::optional<TimeSource> source;
  std::string description;
  Timestamp start;
  std::optional<Timestamp> end;
  std::vector<std::string> tags;
  std::optional<PulledProject> project;
  bool removed = false;
  Timestamp updated_at;
  bool operator==(const PulledEntry&) const = default;
};
REC_DECLARE(PulledEntry)

struct PullReply {
  std::vector<PulledEntry> entries;
  bool operator==(const PullReply&) const = default;
};
REC_DECLARE(PullReply)

// The outcome of pushing one of the node's entries.
struct ConnectorResult {
  Uuid entry_id;
  TimeSyncStatus status{};
  std::optional<std::string> external_id;
  std::optional<double> hours;
  std::optional<std::string> message;
  bool operator==(const ConnectorResult&) const = default;
};
REC_DECLARE(ConnectorResult)

struct SyncReply {
  std::vector<ConnectorResult> results;
  bool operator==(const SyncReply&) const = default;
};
REC_DECLARE(SyncReply)

struct SearchReply {
  std::vector<TimeTask> tasks;
  bool operator==(const SearchReply&) const = default;
};
REC_DECLARE(SearchReply)

// One element of Toggl's time-entry list; its ids are Toggl's numbers.
struct TogglEntry {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> project_id;
  std::optional<std::string> description;
  Timestamp start;
  std::optional<Timestamp> stop;
  std::optional<std::vector<std::string>> tags;  // an empty list is not the same as none
  bool operator==(const TogglEntry&) const = default;
};
REC_DECLARE(TogglEntry)

struct TogglProject {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const TogglProject&) const = default;
};
REC_DECLARE(TogglProject)

}  // namespace wendro
