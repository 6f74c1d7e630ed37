#pragma once
// The template variables and title instructions that agents receive, one record for the
// cluster: kept as JSON text in the store and replicated to every node.

#include <map>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct AgentVarsRecord {
  std::map<std::string, std::string> defaults;                // variables for every node
  std::map<Uuid, std::map<std::string, std::string>> nodes;   // per-node overrides
  std::string title_instructions;
  std::map<Uuid, std::string> project_title_instructions;
  Timestamp updated_at;
};
REC_DECLARE(AgentVarsRecord)

}  // namespace wendro
