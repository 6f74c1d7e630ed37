#pragma once
// Named workspaces (folders on a node in which agents work), the choice of workspace in a
// request, and the account an agent program is signed in with.

#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// Replicated between nodes and kept in the store in this one form; a deleted workspace stays
// as a record with `removed` set so that the deletion reaches every node.
struct AgentWorkspaceRecord {
  Uuid id;
  std::string name;
  Uuid node_id;
  std::string dir;
  std::optional<Uuid> project_id;
  Timestamp created_at;
  Timestamp updated_at;
  bool removed = false;
};
REC_DECLARE(AgentWorkspaceRecord)

struct AgentWorkspaceTarget {
  struct WithAgent {
    Uuid agent_id;
  };
  struct Named {
    std::string name;
  };
  struct Common {};
  std::variant<WithAgent, Named, Common> v;
};
REC_DECLARE(AgentWorkspaceTarget::WithAgent)
REC_DECLARE(AgentWorkspaceTarget::Named)
REC_DECLARE(AgentWorkspaceTarget)

struct AgentAccount {
  std::string label;                  // such as the e-mail address the program is signed in with
  std::optional<std::string> detail;  // such as the plan or the organisation
};
REC_DECLARE(AgentAccount)

}  // namespace wendro
