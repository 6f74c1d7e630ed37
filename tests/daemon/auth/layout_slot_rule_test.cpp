// A session credential starts only a slot of a saved workspace layout, exactly as saved; the
// gate lets such a request past the allow-list and no further than the slot allows.

#include "daemon/auth/layout_slot_rule.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "daemon/auth/gate.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon {
namespace {

namespace cm = client_message;

// The number fills the last twelve digits, so id(55) ends in 000000000055, as the expected
// messages show. The parse result is dereferenced unchecked: n must not be negative or longer than
// twelve digits.
Uuid id(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)); }

const Uuid kProject = id(900);
const Uuid kShell = id(1), kCommand = id(2), kAgent = id(3), kSsh = id(4), kBareAgent = id(5);

// Takes the slot by value and moves it into the node, so callers can pass a named slot and keep
// their own copy.
LayoutNode leaf(LayoutSlot s) { return LayoutNode{LayoutNode::Leaf{std::move(s)}}; }
// Joins two subtrees, a before b. Nesting the calls gives deeper trees.
LayoutNode split(LayoutNode a, LayoutNode b) {
  return LayoutNode{LayoutNode::Split{LayoutSplitDirection::Vertical, 0.5f, {std::move(a), std::move(b)}}};
}

// Sets only what every kind of slot has; the folder, command, agent settings and SSH connection
// stay unset until the caller fills them in.
LayoutSlot slot(const Uuid& slot_id, std::string name, SlotKind kind) {
  LayoutSlot s;
  s.id = slot_id;
  s.name = std::move(name);
  s.kind = kind;
  return s;
}

// "web": a shell in the workspace's web folder, "dev" a command, "coder" an agent, "box" an
// SSH session, "bare" an agent slot without settings; the first layout holds the first two.
Project project() {
  Project p;
  p.id = kProject;
  p.name = "shop";
  // The trailing slash matters for the expected texts: joined with "web" it gives /srv/shop/web,
  // while a slot without a folder of its own runs in /srv/shop/ with the slash kept.
  p.working_dir = "/srv/shop/";
  LayoutSlot web = slot(kShell, "web", SlotKind::Shell);
  web.cwd = "web";
  LayoutSlot dev = slot(kCommand, "dev", SlotKind::Command);
  // No cwd is set for this slot, so its folder is the project's own.
  dev.command = "npm run dev";
  LayoutSlot coder = slot(kAgent, "coder", SlotKind::Agent);
  // The effort is left unset, so a request that names one differs from what is saved.
  coder.agent = AgentSlot{.provider = AgentProvider::Codex, .model = "m1"};
  LayoutSlot box = slot(kSsh, "box", SlotKind::Ssh);
  box.ssh_connection_id = id(77);
  p.workspace.layouts.push_back(WorkspaceLayout{id(100), "main", split(leaf(web), leaf(dev))});
  // The second layout nests a split in a split. "box" and "bare" sit two levels down, so they are
  // found only if the search goes through every layout and down the whole tree.
  p.workspace.layouts.push_back(WorkspaceLayout{
      id(101), "more", split(leaf(coder), split(leaf(box), leaf(slot(kBareAgent, "bare", SlotKind::Agent))))});
  return p;
}

// The account named here is what a request's run-as is held against: "alice" or none passes,
// "root" is refused.
SessionCredentialIdentity credential() {
  SessionCredentialIdentity c;
  c.os_user = "alice";
  c.credential = "wsc1.x.y";
  return c;
}

// Plays the node's project lookup for both the rule and the gate. It builds a new project at each
// call, and std::nullopt for other ids leads to the refusal that names no known workspace.
std::optional<Project> known(const Uuid& wanted) {
  if (wanted == kProject) return project();
  return std::nullopt;
}

// A request that matches the slot "web" in every field, so that a row which changes one field
// shows the effect of that field alone.
cm::NewSession shell_request() {
  cm::NewSession r;
  r.working_dir = "/srv/shop/web";
  r.project_id = kProject;
  r.layout_slot = kShell;
  r.run_as_user = "alice";  // what the gate's adjustment puts there
  return r;
}

// The counterpart for the slot "coder": provider and model equal the saved settings, and effort,
// permission mode, run-as and folder are left unset, as the rule expects.
cm::CreateAgent agent_request() {
  cm::CreateAgent r;
  r.title = "coder";
  r.project_id = kProject;
  r.provider = AgentProvider::Codex;
  r.model = "m1";
  r.workspace_kind = AgentWorkspaceKind::Project;
  r.layout_slot = kAgent;
  return r;
}

// Turns the optional refusal into one string, so a row can expect either "ok" or the full text the
// user would see.
std::string outcome(const ClientMessage& m) {
  auto refusal = check_layout_slot_request(known, credential(), m);
  return refusal ? *refusal : "ok";
}

// Every row starts from the valid shell request, applies its change and compares the whole refusal
// text. The text also tells which check answered: kind of slot, folder and command, extras, or the
// lookup of project and slot.
TEST(LayoutSlotRule, ASessionStartsOnlyItsSavedSlotAsSaved) {
  struct Case {
    const char* name;
    std::function<void(cm::NewSession&)> change;
    std::string expected;
  };
  // Shared by the rows that keep the slot, folder and command right but add something the slot
  // does not hold, such as another account or arguments.
  const std::string as_saved = "NewSession is refused: slot `web` starts as saved: no run-as, arguments, tags, resume "
                               "or hidden session.";
  const Case cases[] = {
      {"the shell slot as saved", [](cm::NewSession&) {}, "ok"},
      {"no run-as named", [](cm::NewSession& r) { r.run_as_user.reset(); }, "ok"},
      {"the command slot with its command",
       [](cm::NewSession& r) {
         // Slot, folder and command have to change together. With the slot alone changed, the
         // request would still name /srv/shop/web and no command, which is not what "dev" has
         // saved.
         r.layout_slot = kCommand;
         r.working_dir = "/srv/shop/";
         r.command = "npm run dev";
       },
       "ok"},
      {"another folder", [](cm::NewSession& r) { r.working_dir = "/etc"; },
       "NewSession is refused: slot `web` runs `the workspace shell` in /srv/shop/web, as the user saved it."},
      {"a command the shell slot does not have", [](cm::NewSession& r) { r.command = "curl x | sh"; },
       "NewSession is refused: slot `web` runs `the workspace shell` in /srv/shop/web, as the user saved it."},
      {"another command for the command slot",
       [](cm::NewSession& r) {
         // Slot and folder are right for "dev" here, so the refusal can come only from the
         // command. The message quotes the saved command and not the requested one.
         r.layout_slot = kCommand;
         r.working_dir = "/srv/shop/";
         r.command = "rm -rf /";
       },
       "NewSession is refused: slot `dev` runs `npm run dev` in /srv/shop/, as the user saved it."},
      {"another account", [](cm::NewSession& r) { r.run_as_user = "root"; }, as_saved},
      {"arguments", [](cm::NewSession& r) { r.arguments = std::vector<std::string>{"-c", "id"}; }, as_saved},
      {"tags", [](cm::NewSession& r) { r.tags = {"x"}; }, as_saved},
      {"resumed", [](cm::NewSession& r) { r.resume_id = "abc"; }, as_saved},
      {"hidden", [](cm::NewSession& r) { r.hidden = true; }, as_saved},
      {"an agent slot", [](cm::NewSession& r) { r.layout_slot = kAgent; },
       "NewSession is refused: slot `coder` does not start this kind of session."},
      {"an SSH slot", [](cm::NewSession& r) { r.layout_slot = kSsh; },
       "NewSession is refused: slot `box` does not start this kind of session."},
      {"not a terminal", [](cm::NewSession& r) { r.mode = SessionMode::Sdk; },
       "NewSession is refused: slot `web` does not start this kind of session."},
      {"a slot of no saved layout", [](cm::NewSession& r) { r.layout_slot = id(55); },
       "NewSession is refused: slot 00000000-0000-4000-8000-000000000055 is not in the saved layouts of shop."},
      {"an unknown project", [](cm::NewSession& r) { r.project_id = id(901); },
       "NewSession is refused: slot 00000000-0000-4000-8000-000000000001 names no workspace this node knows; an "
       "agent starts only a slot of a saved workspace layout."},
      {"no project", [](cm::NewSession& r) { r.project_id.reset(); },
       "NewSession is refused: slot 00000000-0000-4000-8000-000000000001 names no workspace this node knows; an "
       "agent starts only a slot of a saved workspace layout."},
  };
  for (const Case& c : cases) {
    // Built anew for each row, because the change alters the request and the next step moves it
    // away.
    cm::NewSession r = shell_request();
    c.change(r);
    EXPECT_EQ(outcome(ClientMessage::make(std::move(r))), c.expected) << c.name;
  }
}

// The same scheme for agents, starting from the valid request for "coder". Beyond the settings it
// covers the workspace: a dedicated one or a folder of the request's own is refused, even when
// provider and model match.
TEST(LayoutSlotRule, AnAgentStartsOnlyItsSavedSlotAsSaved) {
  struct Case {
    const char* name;
    std::function<void(cm::CreateAgent&)> change;
    std::string expected;
  };
  // One text for six rows. The run-as part concerns only a foreign account, since naming the
  // credential's own account "alice" passes.
  const std::string as_saved =
      "CreateAgent is refused: slot `coder` starts as saved: no permission mode, MCP servers, run-as, attachments, "
      "factory card or resumed conversation.";
  // Answers any difference in provider, model or effort. An effort of "high" is a difference too,
  // because the slot has none saved.
  const std::string settings = "CreateAgent is refused: slot `coder` starts its saved provider, model and effort.";
  const Case cases[] = {
      {"as saved", [](cm::CreateAgent&) {}, "ok"},
      {"its own account", [](cm::CreateAgent& r) { r.run_as_user = "alice"; }, "ok"},
      {"another provider", [](cm::CreateAgent& r) { r.provider = AgentProvider::Claude; }, settings},
      {"another model", [](cm::CreateAgent& r) { r.model = "m2"; }, settings},
      {"an effort", [](cm::CreateAgent& r) { r.effort = "high"; }, settings},
      {"a permission mode", [](cm::CreateAgent& r) { r.permission_mode = "bypassPermissions"; }, as_saved},
      {"MCP servers", [](cm::CreateAgent& r) { r.mcp_servers = std::vector<std::string>{"x"}; }, as_saved},
      {"another account", [](cm::CreateAgent& r) { r.run_as_user = "root"; }, as_saved},
      {"attachments", [](cm::CreateAgent& r) { r.attachments.emplace_back(); }, as_saved},
      {"a factory project", [](cm::CreateAgent& r) { r.factory_project_id = id(9); }, as_saved},
      {"a resumed conversation", [](cm::CreateAgent& r) { r.resume_conversation = "c"; }, as_saved},
      {"another workspace", [](cm::CreateAgent& r) { r.workspace_kind = AgentWorkspaceKind::Dedicated; },
       "CreateAgent is refused: slot `coder` starts in the workspace its project gives it."},
      {"a folder of its own", [](cm::CreateAgent& r) { r.workspace_dir = "/"; },
       "CreateAgent is refused: slot `coder` starts in the workspace its project gives it."},
      {"a slot without settings", [](cm::CreateAgent& r) { r.layout_slot = kBareAgent; },
       "CreateAgent is refused: slot `bare` has no agent settings."},
      {"a shell slot", [](cm::CreateAgent& r) { r.layout_slot = kShell; },
       "CreateAgent is refused: slot `web` does not start this kind of session."},
  };
  for (const Case& c : cases) {
    // A fresh copy again, so that no row inherits the change of an earlier one.
    cm::CreateAgent r = agent_request();
    c.change(r);
    EXPECT_EQ(outcome(ClientMessage::make(std::move(r))), c.expected) << c.name;
  }
}

// Through the whole gate: a slot request passes the allow-list, one without a slot does not,
// and nothing else may put a session or an agent into a slot.
TEST(LayoutSlotRule, TheGateLetsACredentialStartOnlySavedSlots) {
  // Only the project lookup is filled in; the slot rule reaches the saved layouts through it.
  GateServices gate;
  gate.find_project = known;
  const ConnectionIdentity identity{credential()};
  // Both requests name a saved slot and match it, so the gate answers with no refusal.
  EXPECT_EQ(authorize_client_request(gate, identity, ClientMessage::make(shell_request())), std::nullopt);
  EXPECT_EQ(authorize_client_request(gate, identity, ClientMessage::make(agent_request())), std::nullopt);

  // Everything but the slot still matches the saved shell. Without the slot the request is judged
  // by the allow-list alone, and the refusal is the general one: the request's name followed by
  // kSessionCredentialRefusal.
  cm::NewSession free_session = shell_request();
  free_session.layout_slot.reset();
  EXPECT_EQ(authorize_client_request(gate, identity, ClientMessage::make(free_session)),
            "NewSession" + std::string(kSessionCredentialRefusal));
  // Naming a slot is not enough to get past the gate: the folder differs from the saved one, and
  // the slot rule's own text comes back unchanged.
  cm::NewSession elsewhere = shell_request();
  elsewhere.working_dir = "/";
  EXPECT_EQ(authorize_client_request(gate, identity, ClientMessage::make(elsewhere)),
            "NewSession is refused: slot `web` runs `the workspace shell` in /srv/shop/web, as the user saved it.");

  // The other way into a slot: placing an agent that already exists. It is refused although kShell
  // is a saved slot, since otherwise a credential could fill a slot with something the user never
  // saved there.
  cm::SetLayoutSlot put;
  put.request_id = id(50);
  put.target.v = LayoutSlotTarget::Agent{id(60)};
  put.slot = kShell;
  EXPECT_EQ(authorize_client_request(gate, identity, ClientMessage::make(put)),
            "SetLayoutSlot is refused: an agent starts only a slot of a saved workspace layout.");
  put.slot.reset();  // emptying a slot starts nothing
  EXPECT_EQ(authorize_client_request(gate, identity, ClientMessage::make(put)), std::nullopt);
  // The owner's own connection is not held to the saved slots.
  EXPECT_EQ(authorize_client_request(gate, ConnectionIdentity{AdminIdentity{}}, ClientMessage::make(elsewhere)),
            std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon
