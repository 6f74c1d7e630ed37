#pragma once
// The compact picture of a node that the change history keeps as the node's state before it
// was removed from the cluster.

#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct NodeHistoryRecord {
  Uuid node_id;
  std::string display_name;
  std::vector<std::string> addresses;
  std::optional<std::string> identity_hex;  // the identity key as hexadecimal text
  std::vector<Uuid> projects;               // the projects the node owned
};
REC_DECLARE(NodeHistoryRecord)

}  // namespace wendro
