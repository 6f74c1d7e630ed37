#pragma once
// Tracked time: entries of worked time, the projects they are booked to, their links to
// outside work items and the origin of an imported entry.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// A work item an entry was spent on: an Azure DevOps work item, or an item a plugin's time
// connector knows (its id is the connector's own text).
struct TimeLink {
  struct AzureDevops {
    Uuid account_id;
    std::string org;
    std::uint64_t id;
    std::optional<std::string> title;
    bool operator==(const AzureDevops&) const = default;
  };
  struct Connector {
    std::string plugin_id;
    std::string connector_id;
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> url;
    bool operator==(const Connector&) const = default;
  };
  std::variant<AzureDevops, Connector> v;
  bool operator==(const TimeLink&) const = default;
};
REC_DECLARE(TimeLink::AzureDevops)
REC_DECLARE(TimeLink::Connector)
REC_DECLARE(TimeLink)

// Where an imported entry came from.
struct TimeSource {
  struct Toggl {
    std::uint64_t id;  // the entry's number at Toggl
    bool operator==(const Toggl&) const = default;
  };
  std::variant<Toggl> v;
  bool operator==(const TimeSource&) const = default;
};
REC_DECLARE(TimeSource::Toggl)
REC_DECLARE(TimeSource)

struct TimeProject {
  Uuid id;
  std::string name;
  std::string color;  // clients write a CSS hex colour; any text is kept
  std::optional<std::string> client;
  bool archived = false;
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const TimeProject&) const = default;
};
REC_DECLARE(TimeProject)

// An entry without an end is a running timer; a removed one stays stored with the mark.
struct TimeEntry {
  Uuid id;
  std::string description;
  std::optional<Uuid> project_id;
  std::vector<std::string> tags;
  Timestamp start;
  std::optional<Timestamp> end;
  std::optional<ClientIdentity> owner;
  std::vector<TimeLink> links;
  std::optional<TimeSource> source;
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const TimeEntry&) const = default;
};
REC_DECLARE(TimeEntry)

// A task a time connector found in its outside service; `id` is the service's text.
struct TimeTask {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> url;
  bool operator==(const TimeTask&) const = default;
};
REC_DECLARE(TimeTask)

}  // namespace wendro
