#pragma once
// A project's workspace: its named layouts, each a tree of splits whose leaves are slots that
// say what runs there, in which order, when it counts as ready and how it restarts.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/session/restart_policy.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class SlotKind : std::uint8_t { Shell, Command, Agent, Ssh };
REC_DECLARE(SlotKind)

enum class AgentView : std::uint8_t { Terminal, Chat };
REC_DECLARE(AgentView)

enum class WorkspaceBuiltin : std::uint8_t { Scratch, Notes };
REC_DECLARE(WorkspaceBuiltin)

enum class LayoutSplitDirection : std::uint8_t { Horizontal, Vertical };
REC_DECLARE(LayoutSplitDirection)

// What a slot's readiness is tied to.
struct Readiness {
  // No member initialisers in the first alternative (see protocol/rec/README.md).
  struct Port {
    std::uint16_t port;
  };
  struct Http {
    std::string url;  // its scheme is checked by the layout check, not by the reader
  };
  std::variant<Port, Http> v;
};
REC_DECLARE(Readiness::Port)
REC_DECLARE(Readiness::Http)
REC_DECLARE(Readiness)

// The agent launch settings of an agent slot.
struct AgentSlot {
  AgentProvider provider = AgentProvider::Claude;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<AgentView> view;
  std::optional<Uuid> agent_id;
};
REC_DECLARE(AgentSlot)

struct LayoutSlot {
  Uuid id;
  std::string name;
  SlotKind kind{};
  std::optional<std::string> command;
  std::optional<std::string> cwd;
  std::optional<AgentSlot> agent;
  std::optional<Uuid> ssh_connection_id;
  std::optional<std::string> setup;
  std::vector<Uuid> after;  // slots that start before this one
  std::optional<Readiness> wait_for;
  RestartPolicy restart;  // never unless set
};
REC_DECLARE(LayoutSlot)

struct LayoutNode {
  struct Split {
    LayoutSplitDirection direction;
    float ratio;
    std::vector<LayoutNode> children;
  };
  struct Leaf {
    LayoutSlot slot;
  };
  std::variant<Split, Leaf> v;
};
REC_DECLARE(LayoutNode::Split)
REC_DECLARE(LayoutNode::Leaf)
REC_DECLARE(LayoutNode)

struct WorkspaceLayout {
  Uuid id;
  std::string name;
  LayoutNode tree;
};
REC_DECLARE(WorkspaceLayout)

// What a client puts into a layout slot: a session or an agent.
struct LayoutSlotTarget {
  struct Session {
    Uuid session_id;
  };
  struct Agent {
    Uuid agent_id;
  };
  std::variant<Session, Agent> v;
};
REC_DECLARE(LayoutSlotTarget::Session)
REC_DECLARE(LayoutSlotTarget::Agent)
REC_DECLARE(LayoutSlotTarget)

// A replacement set of a workspace's layouts, as a project update carries it. Every field has
// a default.
struct WorkspaceLayoutsUpdate {
  std::vector<WorkspaceLayout> layouts;
  std::optional<Uuid> default_layout;
  bool start_on_open = false;
};
REC_DECLARE(WorkspaceLayoutsUpdate)

// Every field has a default: {} is the default workspace.
struct ProjectWorkspace {
  std::optional<WorkspaceBuiltin> builtin;
  bool sync = false;
  std::optional<Uuid> context_project_id;
  std::optional<AgentView> default_view;
  std::optional<AgentProvider> default_agent;
  std::vector<WorkspaceLayout> layouts;
  std::optional<Uuid> default_layout;
  bool start_on_open = false;
};
REC_DECLARE(ProjectWorkspace)

}  // namespace wendro
