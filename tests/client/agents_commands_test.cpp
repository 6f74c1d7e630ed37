// `wendro agents` against a scripted daemon: the reply each request waits for and the error
// kinds that end a wait, the printed forms, the requests each subcommand sends, and the
// variables edits.

#include <gtest/gtest.h>

#include "client/commands/agents/commands.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/config.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {

namespace sm = server_message;
namespace cm = client_message;
using testing::CapturedConsole;
using testing::ScriptedDaemon;
using CK = ClientMessageKind;

Uuid id(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// One command on a scripted connection; `answer` queues the daemon's replies to each request.
struct Scripted {
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};
  CapturedConsole console;

  Result<void> operator()(AgentsCommand command) {
    return testing::run(run_agents_subcommand(connection, command, console.console));
  }
  std::vector<CK> kinds() const {
    std::vector<CK> out;
    for (const auto& r : daemon.requests) out.push_back(r.kind);
    return out;
  }
};

TEST(AgentConfigExchange, TheAwaitedKindFirstThenTheErrorKindsWhateverTheRequest) {
  struct Case {
    const char* what;
    std::vector<ServerMessage> replies;
    AgentReplyTest awaited;
    std::string failure;  // empty: the awaited reply is handed back
  };
  const Case cases[] = {
      {"a push before the reply is read past",
       {ServerMessage::make(sm::ClusterStatus{}), ServerMessage::make(sm::AgentVars{})}, is_agent_vars, ""},
      {"an asset error ends a document wait", {ServerMessage::make(sm::AgentAssetError{"no such asset"})},
       is_agent_doc_status, "no such asset"},
      {"a document error ends an asset wait", {ServerMessage::make(sm::AgentDocError{"doc gone"})}, is_agent_assets,
       "doc gone"},
      {"a plain error", {ServerMessage::make(sm::Error{.message = "denied"})}, is_agent_users, "denied"},
      {"an unknown request", {ServerMessage::make(sm::UnsupportedRequest{.message = "old daemon"})}, is_agent_pruned,
       "error: old daemon"},
      {"the stream ends first", {}, is_agent_providers, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted r;
    for (const auto& m : c.replies) r.daemon.push(m);
    auto got = testing::run(agent_config_exchange(r.connection, ClientMessage::of(CK::GetAgentVars), c.awaited));
    ASSERT_EQ(r.daemon.requests.size(), 1u);
    if (c.failure.empty()) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_TRUE(c.awaited(*got));
    } else if (c.failure == "?") {
      EXPECT_FALSE(got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.failure);
    }
  }
}

TEST(AgentsTools, ColumnsAndTheirFallbacks) {
  Scripted r;
  AgentProviderInfo claude{.key = "claude",
                           .label = "Claude Code",
                           .user_instructions = "CLAUDE.md",
                           .project_instructions = "CLAUDE.md",
                           .user_dir = "~/.claude",
                           .user_kinds = {AgentAssetKind::Skill, AgentAssetKind::Agent, AgentAssetKind::Command}};
  AgentProviderInfo bare{.key = "codex", .label = "Codex", .user_instructions = "AGENTS.md"};
  AgentProviderInfo none{.key = "x", .label = "X"};
  r.daemon.push(sm::AgentProviders{{claude, bare, none}});
  ASSERT_TRUE(r(AgentsCommand{AgentsCommand::Tools{}}));
  EXPECT_EQ(r.console.out(),
            "claude     Claude Code      user: ~/.claude/CLAUDE.md          project: CLAUDE.md                          "
            "assets: skill,agent,command\n"
            "codex      Codex            user: ~/AGENTS.md                  project: -                                  "
            "assets: -\n"
            "x          X                user: -                            project: -                                  "
            "assets: -\n");
}

TEST(AgentsUsers, OnlyTheDefaultIsMarked) {
  Scripted r;
  r.daemon.push(sm::AgentUsers{.users = {{"ann", "/home/ann", true}, {"bob", "/home/bob", false}}});
  ASSERT_TRUE(r(AgentsCommand{AgentsCommand::Users{.node = id(5)}}));
  EXPECT_EQ(r.console.out(), "ann (default)  /home/ann\nbob  /home/bob\n");
  EXPECT_EQ(r.daemon.requests.front().get<cm::ListAgentUsers>()->node_id, id(5));
}

AgentsTarget project_target() { return {.project = id(7), .node = id(8), .user = "ann"}; }

TEST(AgentsStatus, NotFoundDocumentsCountAsNoneAndTheEmptyScopeSaysSo) {
  AgentRenderContext ctx{.node = "web", .os = AgentOs::Linux, .user = "ann", .home = "/home/ann"};
  struct Case {
    const char* what;
    ServerMessage doc_reply;
    std::vector<AgentAssetStatusItem> items;
    std::string out;
  };
  AgentAssetStatusItem skill{.kind = AgentAssetKind::Skill,
                             .name = "deploy",
                             .provider = "claude",
                             .abs_path = "/home/ann/.claude/skills/deploy",
                             .state = AgentFileState::LocalEdit,
                             .detail = "edited by hand"};
  sm::AgentDocStatus disabled;
  disabled.targets = {{.key = "codex", .label = "Codex", .abs_path = "/a", .enabled = false}};
  sm::AgentDocStatus enabled;
  enabled.targets = {{.key = "claude", .label = "Claude Code", .abs_path = "/b/CLAUDE.md", .enabled = true,
                      .state = AgentFileState::InSync}};
  const std::string header = "web / linux / ann (/home/ann)\n";
  const Case cases[] = {
      {"no document and no assets",
       ServerMessage::make(sm::AgentDocError{"agent doc 11f70d0c not found for this scope"}), {},
       header + "Nothing is managed in this scope yet.\n"},
      {"disabled targets and one asset", ServerMessage::make(disabled), {skill},
       header + "edited       skill deploy (claude)        /home/ann/.claude/skills/deploy  (edited by hand)\n"},
      {"an enabled target", ServerMessage::make(enabled), {},
       header + "in-sync      Claude Code                  /b/CLAUDE.md\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted r;
    r.daemon.push(c.doc_reply);
    r.daemon.push(sm::AgentAssetStatus{.context = ctx, .items = c.items});
    ASSERT_TRUE(r(AgentsCommand{AgentsCommand::Status{}}));
    EXPECT_EQ(r.console.out(), c.out);
    // The user scope asks for the fixed user document and the user scope's assets.
    EXPECT_EQ(r.daemon.requests[0].get<cm::GetAgentDocStatus>()->doc_id, kUserAgentDocId);
    EXPECT_TRUE(std::holds_alternative<AgentDocScope::User>(r.daemon.requests[1].get<cm::GetAgentAssetStatus>()->scope.v));
  }
  // Any other document failure ends the command before the assets are asked for.
  Scripted r;
  r.daemon.push(sm::AgentDocError{"render failed"});
  auto failed = r(AgentsCommand{AgentsCommand::Status{.target = project_target()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "render failed");
  EXPECT_EQ(r.kinds(), std::vector<CK>{CK::GetAgentDocStatus});
  EXPECT_EQ(r.daemon.requests[0].get<cm::GetAgentDocStatus>()->doc_id, id(7));
}

TEST(AgentsStatus, JsonAfterNotFoundHasEmptyInstructions) {
  Scripted r;
  r.daemon.push(sm::AgentDocError{"not found"});
  r.daemon.push(sm::AgentAssetStatus{});
  ASSERT_TRUE(r(AgentsCommand{AgentsCommand::Status{.json = true}}));
  const std::string out = r.console.out();
  EXPECT_TRUE(out.starts_with("{\n  \"assets\": [],\n  \"context\": {")) << out;
  EXPECT_NE(out.find("\"instructions\": []\n}\n"), std::string::npos) << out;
}

TEST(AgentsRender, ShownTargetsAndTheirBodies) {
  sm::AgentDocStatus doc;
  doc.targets = {{.key = "claude", .abs_path = "/c", .enabled = true, .state = AgentFileState::Outdated, .expected = "hello\n"},
                 {.key = "codex", .abs_path = "/x", .enabled = false, .state = AgentFileState::Missing},
                 {.key = "gemini", .abs_path = "/g", .enabled = true, .state = AgentFileState::RenderError,
                  .detail = "bad template"}};
  struct Case {
    std::optional<std::string> tool;
    std::string out;
  };
  const Case cases[] = {
      {std::nullopt, "==> /c (outdated)\nhello\n==> /g (error)\n[bad template]\n"},
      {"codex", "==> /x (missing)\n[nothing to write]\n"},
      {"opencode", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool.value_or("(all enabled)"));
    Scripted r;
    r.daemon.push(doc);
    ASSERT_TRUE(r(AgentsCommand{AgentsCommand::Render{.tool = c.tool}}));
    EXPECT_EQ(r.console.out(), c.out);
  }
  // Unlike status, render does not take a missing document for an empty one.
  Scripted r;
  r.daemon.push(sm::AgentDocError{"not found"});
  EXPECT_FALSE(r(AgentsCommand{AgentsCommand::Render{}}));
}

TEST(AgentsApply, RequestsSentAndTheHint) {
  AgentAssetRecord mine{.id = id(1), .scope = {AgentDocScope::Project{id(7)}}};
  AgentAssetRecord other_project{.id = id(2), .scope = {AgentDocScope::Project{id(9)}}};
  AgentAssetRecord user{.id = id(3), .scope = {AgentDocScope::User{}}};
  const std::vector<AgentApplyResult> doc_results = {{.abs_path = "/w", .written = true},
                                                     {.abs_path = "/s", .written = false, .error = "edited on the node"},
                                                     {.abs_path = "/quiet", .written = false}};
  struct Case {
    const char* what;
    AgentsCommand::Apply apply;
    std::vector<AgentAssetRecord> assets;
    std::vector<CK> sent;
    std::string out;
  };
  const std::string lines = "wrote    /w\nskipped  /s  (edited on the node)\n";
  const Case cases[] = {
      {"docs only", {.target = project_target(), .docs_only = true}, {}, {CK::ApplyAgentDoc},
       lines + "Re-run with --overwrite to replace files edited on the node.\n"},
      {"no asset in scope", {.target = project_target(), .overwrite = true}, {other_project, user},
       {CK::ApplyAgentDoc, CK::ListAgentAssets}, lines},
      {"assets of the scope", {.target = project_target()}, {other_project, mine, user},
       {CK::ApplyAgentDoc, CK::ListAgentAssets, CK::ApplyAgentAssets},
       lines + "wrote    /asset\nRe-run with --overwrite to replace files edited on the node.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted r;
    r.daemon.on_request = [&](const ClientMessage& m, ScriptedDaemon& d) {
      if (m.kind == CK::ApplyAgentDoc) d.push(sm::AgentDocApplied{.results = doc_results});
      if (m.kind == CK::ListAgentAssets) d.push(sm::AgentAssets{c.assets});
      if (m.kind == CK::ApplyAgentAssets) d.push(sm::AgentAssetsApplied{.results = {{.abs_path = "/asset", .written = true}}});
    };
    ASSERT_TRUE(r(AgentsCommand{c.apply}));
    EXPECT_EQ(r.kinds(), c.sent);
    EXPECT_EQ(r.console.out(), c.out);
    if (c.sent.size() == 3) {
      EXPECT_EQ(r.daemon.requests[2].get<cm::ApplyAgentAssets>()->ids, std::vector<Uuid>{id(1)});
    }
  }
}

TEST(AgentsPrune, VerbFollowsTheFlag) {
  struct Case {
    bool apply;
    std::vector<std::string> files;
    std::string out;
  };
  const Case cases[] = {
      {false, {}, "Nothing to clean up.\n"},
      {false, {"/a", "/b"}, "would remove  /a\nwould remove  /b\nRe-run with --apply to delete them.\n"},
      {true, {"/a"}, "removed  /a\n"},
  };
  for (const auto& c : cases) {
    Scripted r;
    // The reply's own `applied` is not what decides the verb.
    r.daemon.push(sm::AgentPruned{.applied = !c.apply, .files = c.files});
    ASSERT_TRUE(r(AgentsCommand{AgentsCommand::Prune{.apply = c.apply}}));
    EXPECT_EQ(r.console.out(), c.out);
    EXPECT_EQ(r.daemon.requests[0].get<cm::PruneAgentFiles>()->apply, c.apply);
  }
}

TEST(AgentVars, EditsAndListing) {
  AgentVarsRecord vars;
  EXPECT_EQ(agent_vars_text(vars), "No variables. Add one with: wendro agents vars set repos /data/Repos\n");
  using V = AgentVarsCommand;
  vars = apply_agent_vars_command(vars, V{V::Set{"repos", "/data", std::nullopt}});
  vars = apply_agent_vars_command(vars, V{V::Set{"repos", "/srv", id(2)}});
  vars = apply_agent_vars_command(vars, V{V::Set{"cache", "/tmp", id(1)}});
  EXPECT_EQ(agent_vars_text(vars), "repos = /data\ncache = /tmp  [node " + id(1).to_string() + "]\nrepos = /srv  [node " +
                                       id(2).to_string() + "]\n");
  // Unknown names and nodes change nothing; the last override of a node takes its entry along.
  const auto before = vars.nodes;
  vars = apply_agent_vars_command(vars, V{V::Unset{"nope", id(1)}});
  vars = apply_agent_vars_command(vars, V{V::Unset{"repos", id(9)}});
  EXPECT_EQ(vars.nodes, before);
  vars = apply_agent_vars_command(vars, V{V::Unset{"cache", id(1)}});
  EXPECT_FALSE(vars.nodes.contains(id(1)));
  vars = apply_agent_vars_command(vars, V{V::Unset{"repos", std::nullopt}});
  EXPECT_TRUE(vars.defaults.empty());
}

TEST(AgentVars, SetSavesTheWholeRecordAndPrintsTheReply) {
  Scripted r;
  AgentVarsRecord stored;
  stored.title_instructions = "keep titles short";
  r.daemon.on_request = [&](const ClientMessage& m, ScriptedDaemon& d) {
    if (m.kind == CK::GetAgentVars) d.push(sm::AgentVars{stored});
    if (const auto* save = m.get<cm::SaveAgentVars>()) d.push(sm::AgentVars{save->vars});
  };
  AgentsCommand set{AgentsCommand::Vars{AgentVarsCommand{AgentVarsCommand::Unset{"missing", std::nullopt}}}};
  ASSERT_TRUE(r(set));
  EXPECT_EQ(r.kinds(), (std::vector<CK>{CK::GetAgentVars, CK::SaveAgentVars}));
  EXPECT_EQ(r.daemon.requests[1].get<cm::SaveAgentVars>()->vars.title_instructions, "keep titles short");
  EXPECT_EQ(r.console.out(), "No variables. Add one with: wendro agents vars set repos /data/Repos\n");
}

TEST(ReadAgentsCommand, OnlyAbsentStaysAbsent) {
  cli::Matches m;
  m.path = {"agents", "apply"};
  auto apply = read_agents_command(m);
  ASSERT_TRUE(apply);
  EXPECT_FALSE(std::get<AgentsCommand::Apply>(apply->v).only);
  m.args["only"] = cli::ArgValues{{"claude", "codex"}};
  m.args["user"] = cli::ArgValues{{" DOMAIN\\ann "}};
  apply = read_agents_command(m);
  const auto& a = std::get<AgentsCommand::Apply>(apply->v);
  EXPECT_EQ(a.only, (std::vector<std::string>{"claude", "codex"}));
  EXPECT_EQ(a.target.user, " DOMAIN\\ann ");
  m.path = {"agents", "vars"};
  auto vars = read_agents_command(m);
  ASSERT_TRUE(vars);
  EXPECT_FALSE(std::get<AgentsCommand::Vars>(vars->v).command);
}

}  // namespace
}  // namespace wendro::client
