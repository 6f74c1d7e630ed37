/*
 * Lets one agent, the lead, start teammates, stop them together or close one of them. Membership
 * is read from the link in each member's team_json, which names its lead, so a roster is found by
 * scanning all agents rather than from a team record. Spawning goes in a fixed order: checks, an
 * optional git worktree, the agent itself, its link, then the first task, which is stored before
 * delivery is tried. Git and database work runs in blocking jobs. The table handlers compare the
 * connection's credential with the named lead first; the handle functions do not repeat that
 * check.
 */
#include "daemon/agent/agent_teams.hpp"

#include <unistd.h>

#include "daemon/agent/agent_message_rules.hpp"
#include "daemon/agent/agent_messages.hpp"
#include "daemon/agent/agent_record.hpp"
#include "daemon/agent/agent_record_requests.hpp"
#include "daemon/agent/agent_requests.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agent_messages.hpp"
#include "daemon/db/agents/agent_updates.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/platform/process.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/platform/run_as.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

namespace {

const Log& team_log() {
  static const Log l("wendro_daemon::agent_teams");
  return l;
}

// A missing column and JSON that cannot be read give the same empty result, so callers cannot tell
// them apart. For a team link, both mean that the agent counts as no member.
template <class T>
std::optional<T> record_of(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto read = rec::read_text<T>(*json);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// A value means that the agent is a member. A lead has no link of its own and is recognised only
// by the links that point to it.
std::optional<AgentTeamLink> team_of(const db::AgentInfoRow& agent) { return record_of<AgentTeamLink>(agent.team_json); }

// Waiting for the user wins when both activity flags are set.
std::string state_word(const db::AgentInfoRow& agent) {
  if (agent.activity.awaiting_input) return "waiting for its user";
  if (agent.activity.is_working) return "working";
  return "idle";
}

// Run this before the first use of these pointers: the handlers dereference db, blocking and
// messages without further tests.
Result<void> storage(const AgentServices& s) {
  if (!s.db || !s.blocking || !s.messages) return fail("agent storage is unavailable");
  return {};
}

// Git exiting with a failure still yields a GitRun; the error side of the Result means that git
// could not be found, started or waited for. Callers need to test both.
struct GitRun {
  platform::ExitStatus status;
  std::string errors;
};

// git with an argument list in the folder, as the account when one is named (never a shell).
Result<GitRun> run_git(const std::filesystem::path& folder, std::vector<std::string> args,
                       const std::optional<std::string>& account) {
  auto git = platform::resolve_program("git");
  if (!git) return std::unexpected(std::move(git.error()));
  platform::ProcessOptions options{.program = *git, .args = std::move(args), .working_dir = folder};
  // Git's normal output is discarded, so callers can judge by the exit status and the error text
  // alone.
  options.out = platform::Stdio::null();
  if (account) {
    auto found = platform::lookup_account(*account);
    if (!found) return std::unexpected(std::move(found.error()));
    if (auto r = platform::run_as(options, *found); !r) return std::unexpected(std::move(r.error()));
    // Set again after run_as, which is handed the options to change, so that git starts in the
    // requested folder whatever run_as leaves there.
    options.working_dir = folder;
  }
  auto child = platform::spawn(options);
  if (!child) return std::unexpected(std::move(child.error()));
  GitRun run;
  // Reading goes on after the kept text is full, because a child that blocks on a full pipe would
  // never exit and the wait below would hang. The size is tested before appending, so the text can
  // pass 65536: at 65535 bytes one more full read brings it to 69631.
  char buffer[4096];
  for (;;) {
    const auto n = ::read(child->err().get(), buffer, sizeof buffer);
    if (n <= 0) break;
    if (run.errors.size() < 65536) run.errors.append(buffer, static_cast<std::size_t>(n));
  }
  auto status = child->wait();
  if (!status) return std::unexpected(std::move(status.error()));
  run.status = *status;
  return run;
}

// ".wendro" wins when both folders exist and is also the default when neither does. A lookup error
// counts as not found, since the error code is ignored.
std::string config_dir_name(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder / ".wendro", ec)) return ".wendro";
  if (std::filesystem::exists(folder / ".zaph", ec)) return ".zaph";
  return ".wendro";
}

// Best effort: a failure is only logged, so the caller can still return the error that made the
// spawn fail. "--force" lets git remove the worktree even when it holds changed or untracked
// files. The logged error is git's own text if it ran, or else the reason it could not run.
void remove_teammate_worktree(const std::filesystem::path& lead_folder, const std::optional<std::string>& account,
                              const std::filesystem::path& worktree) {
  auto run = run_git(lead_folder, {"worktree", "remove", "--force", "--", worktree.string()}, account);
  if (!run || !run->status.success())
    team_log().warn("could not remove a teammate's worktree after a failed spawn",
                    {kv("worktree", worktree.string()),
                     kv("error", run ? std::string(text::trim_space(run->errors)) : run.error().to_string())});
}

// The limit applies to connections that carry a session credential. With one, its chat must be set
// and equal to the lead, so a credential without a chat is refused; a connection without one
// passes.
Result<void> check_credential_lead(const RequestContext& ctx, const Uuid& lead) {
  const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr;
  if (!credential || (credential->chat && *credential->chat == lead)) return {};
  return failf("this connection's credential does not belong to agent {}; an agent acts only for itself", lead.to_string());
}

}  // namespace

// Returns the trimmed name, which is the form to store and compare. The length limit counts code
// points, not bytes, so "é" uses one place although it takes two bytes in UTF-8.
Result<std::string> validate_teammate_name(std::string_view name) {
  const auto trimmed = text::trim_unicode_space(name);
  if (trimmed.empty()) return fail("a teammate needs a name");
  if (text::count_code_points(trimmed) > kTeammateNameMaxChars)
    return failf("a teammate name has at most {} characters", kTeammateNameMaxChars);
  // The loop has no step of its own because next_code_point moves pos forward. A sequence it
  // cannot read is refused with the same message as a control character. The ranges cover 0x00 to
  // 0x1f, and DEL with the C1 controls from 0x7f to 0x9f; a tab inside the name is thus refused.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    auto cp = text::next_code_point(trimmed, pos);
    if (!cp) return fail("a teammate name cannot contain control characters");
    if (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f)) return fail("a teammate name cannot contain control characters");
  }
  return std::string(trimmed);
}

// Makes the part of the worktree path and branch name that comes from the teammate's name:
// lower-case ASCII letters and digits, with single hyphens between them. "Ana Müller 2" becomes
// "ana-m-ller-2", the two bytes of "ü" giving one hyphen. Names with no ASCII letter or digit
// become "member". Different names can share a slug, as "A b" and "a-b" do, so it does not
// identify a teammate.
std::string teammate_name_slug(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) out += text::ascii_lower(c);
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("member") : out;
}

// Works on the rows it is given and gives each refusal its own message: the lead itself, an agent
// of another team or of none, and an unknown id. An agent whose link cannot be read is refused as
// no member.
Result<void> check_teammate_to_close(const Uuid& lead_id, const Uuid& teammate_id, const std::vector<db::AgentInfoRow>& agents) {
  if (teammate_id == lead_id) return fail("that is this agent; name a teammate to close");
  const auto id = teammate_id.to_string();
  for (const auto& a : agents) {
    if (a.id != id) continue;
    if (auto link = team_of(a); link && link->lead_agent_id == lead_id) return {};
    return failf("agent {} is not a member of this agent's team; a lead closes only its own teammates",
                 agent_name_in_text(a.title, a.id));
  }
  return failf("there is no agent {}", id);
}

// The result holds copies in the order of the input. Ids are compared as text, so lead_id must be
// in the form that Uuid::to_string writes.
std::vector<db::AgentInfoRow> team_members_of_lead(const std::vector<db::AgentInfoRow>& agents, std::string_view lead_id) {
  std::vector<db::AgentInfoRow> out;
  for (const auto& agent : agents)
    if (auto link = team_of(agent); link && link->lead_agent_id.to_string() == lead_id) out.push_back(agent);
  return out;
}

// Keeps teams one level deep, within the size limit and with distinct names. It expects a name
// already passed through validate_teammate_name, because it does not trim, so outer spaces would
// make a taken name look new.
Result<void> check_new_teammate(const db::AgentInfoRow& lead, const std::vector<db::AgentInfoRow>& agents,
                                std::string_view name) {
  if (team_of(lead))
    return failf("agent {} is a team member; only its lead adds teammates", agent_name_in_text(lead.title, lead.id));
  const auto members = team_members_of_lead(agents, lead.id);
  // The new teammate is not in the list yet, so a team that is exactly full must already refuse.
  if (members.size() >= kTeamMaxMembers)
    return failf("the team already has {} members, the most a team may have", kTeamMaxMembers);
  // Both sides are lowered with the Unicode rules, so "Ana" and "ANA" clash, and so do "Élan" and
  // "élan".
  const auto lowered = text::unicode_lower(name);
  for (const auto& member : members)
    if (auto link = team_of(member); link && text::unicode_lower(link->name) == lowered)
      return failf("the team already has a member named {}", name);
  return {};
}

// Builds the text that tells an agent its role and who else is in the team, or nothing when it
// neither has a link nor is named by one. Each roster line carries name, id and current state, so
// the text describes the moment the rows were loaded. A member finds itself in the roster too.
std::optional<std::string> agent_team_block(const db::AgentInfoRow& agent, const std::vector<db::AgentInfoRow>& agents) {
  const auto own = team_of(agent);
  // A member takes the lead's id from its link and a lead uses its own, so both see the same
  // roster.
  const std::string lead_id = own ? own->lead_agent_id.to_string() : agent.id;
  const auto members = team_members_of_lead(agents, lead_id);
  if (!own && members.empty()) return std::nullopt;
  // Points into the caller's vector and stays null when the lead's row is not among the agents;
  // the block then gives only the id.
  const db::AgentInfoRow* lead = nullptr;
  for (const auto& a : agents)
    if (a.id == lead_id) lead = &a;
  std::string out = "<wendro-team>\nYou are ";
  out += own ? "member \"" + own->name + "\"" : std::string("the lead");
  out += " of a Wendro agent team. Message a teammate with wendro_send_to_agent (agent = its name or agent id); to get "
         "its answer call wendro_notify_when_idle on it and end your turn. Never poll.";
  // Only the lead is told about closing, which matches check_teammate_to_close: a member would be
  // refused.
  if (!own) out += "\nWhen a teammate's work is delivered and you will not need it again, close it with wendro_close_teammate.";
  if (lead)
    out += "\n- lead: " + agent_display_label(lead->title, lead->id) + " (agent id " + lead->id + ") - " + state_word(*lead);
  else
    out += "\n- lead: agent id " + lead_id + " - not on this node";
  for (const auto& member : members) {
    // Used without a test, since team_members_of_lead returns only rows whose link could be read.
    const auto link = team_of(member);
    out += "\n- " + link->name;
    if (link->role && !link->role->empty()) out += " (" + *link->role + ")";
    out += " (agent id " + member.id + ") - " + state_word(member);
  }
  out += "\n</wendro-team>";
  return out;
}

// The path is relative to the lead's folder. For a lead id starting "1a2b3c4d" and the slug "ana"
// it gives ".wendro/worktrees/team-1a2b3c4d-ana" and the branch "team/1a2b3c4d/ana". The first
// folder depends on what is on disk, so the result can change if the config folder does.
TeammateWorktree teammate_worktree_place(const std::filesystem::path& lead_folder, std::string_view lead_id,
                                         std::string_view slug) {
  const std::string lead8(lead_id.substr(0, 8));
  return {.path = std::filesystem::path(config_dir_name(lead_folder)) / "worktrees" /
                  ("team-" + lead8 + "-" + std::string(slug)),
          .branch = "team/" + lead8 + "/" + std::string(slug)};
}

// Blocks while git runs, so it belongs in a blocking job. Git gets the relative path and resolves
// it against lead_folder, where run_git starts it; the return value joins the two. If the lead
// works in a subfolder of the repository, the worktree lies below that subfolder.
Result<std::filesystem::path> create_teammate_worktree(const std::filesystem::path& lead_folder, std::string_view lead_id,
                                                       std::string_view slug, const std::optional<std::string>& account) {
  // Serves only as a test for a repository: the printed top folder is thrown away and the exit
  // status decides.
  auto top = run_git(lead_folder, {"rev-parse", "--show-toplevel"}, account);
  if (!top) return std::unexpected(std::move(top.error()));
  if (!top->status.success())
    return failf("{} is not a git repository, so a teammate cannot get its own worktree", lead_folder.string());
  const auto place = teammate_worktree_place(lead_folder, lead_id, slug);
  // The worktree lies under the lead's folder; "--" keeps the path an operand whatever it holds.
  auto added = run_git(lead_folder, {"worktree", "add", "-b", place.branch, "--", place.path.string()}, account);
  if (!added) return std::unexpected(std::move(added.error()));
  // With "-b" git refuses a branch that already exists, so a second teammate with the same slug
  // under the same lead fails here with git's own message.
  if (!added->status.success())
    return failf("git worktree add failed ({}): {}", added->status.describe(), text::trim_space(added->errors));
  return lead_folder / place.path;
}

// Every check on the lead, name, team and chain comes before the worktree, so those refusals leave
// nothing on disk. Returns the teammate as stored at the end, after its first task has been tried.
// Callers must have matched the credential already; spawn_agent_teammate does so.
asio::awaitable<Result<AgentInfo>> handle_spawn_teammate_agent(const ServicesHandle& services,
                                                               const client_message::SpawnTeammateAgent& request) {
  const auto& s = *services;
  if (auto r = storage(s); !r) co_return std::unexpected(std::move(r.error()));
  // Holds what the checks need from one job: the lead, all agents for the roster, and the lead's
  // transcript for the chain count.
  struct Loaded {
    db::AgentInfoRow lead;
    std::vector<db::AgentInfoRow> agents;
    std::vector<std::string> lines;
  };
  auto loaded = co_await run_blocking(*s.blocking, [&]() -> Result<Loaded> {
    auto lead = load_agent_record(*s.db, request.lead_agent_id);
    if (!lead) return std::unexpected(std::move(lead.error()));
    auto agents = db::load_all_agents(*s.db);
    if (!agents) return std::unexpected(std::move(agents.error()));
    auto lines = db::load_agent_transcript_lines(*s.db, lead->id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return Loaded{std::move(*lead), std::move(*agents), std::move(*lines)};
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const auto& lead = loaded->lead;
  if (lead.workspace_kind == AgentWorkspaceKind::Notes)
    co_return fail("a Notes agent cannot lead an agent team; start the team from an agent with a folder");
  if (lead.workspace_kind == AgentWorkspaceKind::Assistant) co_return fail("the Wendro Assistant cannot lead an agent team");
  const std::string task(text::trim_space(request.prompt));
  // Counted in bytes after trimming, unlike the name, which is counted in code points.
  if (task.size() > kAgentMessageMaxBytes) co_return failf("the first task is longer than {} bytes", kAgentMessageMaxBytes);
  auto name = validate_teammate_name(request.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  if (auto r = check_new_teammate(lead, loaded->agents, *name); !r) co_return std::unexpected(std::move(r.error()));
  // The first task is itself a message between agents, so it is one hop more than the lead's
  // chain: a count of 2 makes it hop 3. Without a task nothing is sent, and the limit does not
  // apply.
  const auto hop = agent_chain_count(loaded->lines) + 1;
  if (!task.empty() && hop > kAgentChainMaxHops)
    co_return failf("teammate not started: its first task would be hop {} of a chain of agents messaging each other since "
                    "the last human message (the limit is {})",
                    hop, kAgentChainMaxHops);
  const auto provider = request.provider.value_or(lead.provider);
  // Model and effort are inherited only when the provider stays the same. A model named in the
  // request is used either way.
  const bool same_provider = provider == lead.provider;
  // This account is for the git commands; the create request below carries the lead's own
  // run_as_user, without the default filled in.
  const auto account = lead.run_as_user ? lead.run_as_user : s.default_run_as;

  std::optional<std::filesystem::path> worktree;
  if (request.worktree) {
    const auto slug = teammate_name_slug(*name);
    auto made = co_await run_blocking(*s.blocking, [&] {
      return create_teammate_worktree(lead.workspace_dir, lead.id, slug, account);
    });
    if (!made) co_return std::unexpected(std::move(made.error()));
    worktree = std::move(*made);
  }
  // An absent id and one that does not parse both become empty, so a bad stored id does not stop
  // the spawn.
  auto uuid_of = [](const std::optional<std::string>& text) -> std::optional<Uuid> {
    if (!text) return std::nullopt;
    auto id = Uuid::parse(*text);
    return id ? std::optional<Uuid>(*id) : std::nullopt;
  };
  // Permission mode, MCP servers, project and owner come from the lead whatever the provider. With
  // a worktree the kind becomes Project and the folder is the new one; otherwise the teammate
  // shares the lead's folder and kind.
  client_message::CreateAgent create{
      .pinned_node_id = uuid_of(lead.pinned_node_id),
      .title = *name,
      .project_id = uuid_of(lead.project_id),
      .provider = provider,
      .model = request.model ? request.model : (same_provider ? lead.model : std::nullopt),
      .permission_mode = lead.permission_mode,
      .effort = same_provider ? lead.effort : std::nullopt,
      .mcp_servers = lead.mcp_servers,
      .run_as_user = lead.run_as_user,
      .workspace_kind = worktree ? AgentWorkspaceKind::Project : lead.workspace_kind,
      .workspace_dir = worktree ? worktree->string() : lead.workspace_dir,
      .attachments = {},
      .owner = record_of<ClientIdentity>(lead.owner_json),
      .factory_project_id = std::nullopt,
      .resume_conversation = std::nullopt,
      .layout_slot = std::nullopt};
  // A standalone node has no pins (and refuses them).
  if (!s.this_node) create.pinned_node_id = std::nullopt;
  // Folders other than a worktree are the lead's own, taken as they are.
  const std::optional<std::filesystem::path> folder = std::filesystem::path(*create.workspace_dir);
  auto created = co_await handle_create_agent(services, create, folder);
  if (!created) {
    // Undoes only a worktree made for this request; a shared folder belongs to the lead and is
    // left alone. The creation error is returned whether or not the removal works.
    if (worktree)
      co_await run_blocking(*s.blocking, [&] {
        remove_teammate_worktree(lead.workspace_dir, account, *worktree);
        return true;
      });
    co_return std::unexpected(std::move(created.error()));
  }
  const auto teammate_id = created->id;
  std::optional<std::string> role;
  // A role of spaces only is stored as none, so the roster shows no empty brackets.
  if (request.role && !text::trim_space(*request.role).empty()) role = std::string(text::trim_space(*request.role));
  const AgentTeamLink link{.lead_agent_id = request.lead_agent_id, .name = *name, .role = role};
  // The link needs the teammate's id, so it can be written only after creation. From this point
  // the agent exists, and an error reply does not take it back.
  auto linked = co_await run_blocking(*s.blocking, [&] {
    return db::set_agent_team(*s.db, teammate_id.to_string(), rec::to_json(link));
  });
  if (!linked) co_return std::unexpected(std::move(linked.error()));
  // An empty result means there was no row to update; the reply then keeps the details from
  // creation. Otherwise the linked row is broadcast and replaces them.
  if (*linked) {
    broadcast_agent(s, **linked);
    *created = agent_info_of(**linked);
  }
  if (task.empty()) co_return *created;

  if (auto r = s.messages->rate().check(request.lead_agent_id, teammate_id, task, s.clock->now_steady()); !r)
    co_return std::unexpected(std::move(r.error()));
  // Carries the hop number worked out above, so the chain goes on from the lead's count instead of
  // starting anew with the teammate.
  const db::WaitingAgentMessage first{.id = Uuid::v4().to_string(),
                                      .to_agent_id = teammate_id.to_string(),
                                      .from_agent_id = lead.id,
                                      .from_title = agent_title_or_default(lead.title),
                                      .hops = hop,
                                      .text = task,
                                      .created_at = Timestamp::now()};
  auto stored = co_await run_blocking(*s.blocking, [&] { return db::store_agent_message(*s.db, first); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The message is already stored, so a failed delivery is only a warning and the spawn still
  // succeeds.
  if (auto delivered = co_await deliver_next_agent_message(services, teammate_id); !delivered)
    team_log().warn("teammate's first task kept for later delivery",
                    {kv("agent_id", teammate_id.to_string()), kv("error", delivered.error().to_string())});
  // Delivery may have changed the row, so it is read again for the reply. If it has gone in the
  // meantime, the earlier details are returned.
  auto again = co_await run_blocking(*s.blocking, [&] { return db::load_agent(*s.db, teammate_id.to_string()); });
  if (!again) co_return std::unexpected(std::move(again.error()));
  if (!*again) co_return *created;
  co_return agent_info_of(**again);
}

// Entry point for a connection: it ties the request to the credential's own agent before any work
// is done.
asio::awaitable<Result<AgentInfo>> spawn_agent_teammate(const ServicesHandle& services, const RequestContext& ctx,
                                                        const client_message::SpawnTeammateAgent& request) {
  if (auto r = check_credential_lead(ctx, request.lead_agent_id); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await handle_spawn_teammate_agent(services, request);
}

// Stops the members but not the lead. One refusal does not end the loop: with three members and
// one refused, the reply is a success with stopped at 2.
asio::awaitable<Result<server_message::AgentTeamStopped>> handle_stop_agent_team(const ServicesHandle& services,
                                                                                 const Uuid& lead_id) {
  const auto& s = *services;
  if (auto r = storage(s); !r) co_return std::unexpected(std::move(r.error()));
  struct Loaded {
    db::AgentInfoRow lead;
    std::vector<db::AgentInfoRow> agents;
  };
  auto loaded = co_await run_blocking(*s.blocking, [&]() -> Result<Loaded> {
    auto lead = load_agent_record(*s.db, lead_id);
    if (!lead) return std::unexpected(std::move(lead.error()));
    auto agents = db::load_all_agents(*s.db);
    if (!agents) return std::unexpected(std::move(agents.error()));
    return Loaded{std::move(*lead), std::move(*agents)};
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (auto link = team_of(loaded->lead))
    co_return failf("agent {} is a member of a team; stop the team from its lead (agent {})",
                    agent_name_in_text(loaded->lead.title, loaded->lead.id), link->lead_agent_id.to_string());
  std::uint32_t stopped = 0;
  for (const auto& member : team_members_of_lead(loaded->agents, loaded->lead.id)) {
    auto id = Uuid::parse(member.id);
    // A member whose id does not parse is skipped and not counted.
    if (!id) continue;
    // As a client's stop_agent would: its waiting messages and shell commands go with it.
    auto answers = co_await run_agent_request(services, ClientMessage::make(client_message::StopAgent{.agent_id = *id}));
    // One request can give several answers, so all are searched, and a single error among them
    // keeps the member out of the count.
    bool refused = false;
    for (const auto& answer : answers)
      if (const auto* error = answer.get<server_message::Error>()) {
        team_log().warn("could not stop an agent team member", {kv("agent_id", member.id), kv("error", error->message)});
        refused = true;
      }
    if (!refused) ++stopped;
  }
  co_return server_message::AgentTeamStopped{.lead_agent_id = lead_id, .stopped = stopped};
}

// Closing deletes the teammate, whereas handle_stop_agent_team only stops its members. The
// membership check uses rows loaded for this request and comes before anything is ended.
asio::awaitable<Result<server_message::AgentDeleted>> handle_close_teammate_agent(
    const ServicesHandle& services, const client_message::CloseTeammateAgent& request) {
  const auto& s = *services;
  if (auto r = storage(s); !r) co_return std::unexpected(std::move(r.error()));
  if (request.agent_id == request.lead_agent_id) co_return fail("that is this agent; name a teammate to close");
  auto agents = co_await run_blocking(*s.blocking, [&]() -> Result<std::vector<db::AgentInfoRow>> {
    // The lead's row is not used further; loading it makes an unknown lead fail with its own error
    // instead of a message about the teammate.
    if (auto lead = load_agent_record(*s.db, request.lead_agent_id); !lead) return std::unexpected(std::move(lead.error()));
    return db::load_all_agents(*s.db);
  });
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  if (auto r = check_teammate_to_close(request.lead_agent_id, request.agent_id, *agents); !r)
    co_return std::unexpected(std::move(r.error()));
  // Its shell commands end first; then it goes as any deleted agent does (its runtime, its
  // row with its waiting messages and watches, its context cache, and the tombstone).
  s.messages->end_agent_shells(request.agent_id);
  if (auto deleted = co_await handle_delete_agent(services, request.agent_id); !deleted)
    co_return std::unexpected(std::move(deleted.error()));
  co_return server_message::AgentDeleted{.agent_id = request.agent_id};
}

// Each handler checks the credential before it acts, the spawn handler through
// spawn_agent_teammate. A new team request that names a lead needs the same step, because the
// handle functions accept any lead id they are given.
void add_agent_team_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::SpawnTeammateAgent>(
      [services](RequestContext ctx, client_message::SpawnTeammateAgent& request)
          -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto created = co_await spawn_agent_teammate(services, ctx, request);
        if (!created) co_return std::unexpected(std::move(created.error()));
        co_return std::vector<ServerMessage>{ServerMessage::make(server_message::AgentCreated{std::move(*created)})};
      });
  table.on<client_message::StopAgentTeam>([services](RequestContext ctx, client_message::StopAgentTeam& request)
                                              -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    if (auto r = check_credential_lead(ctx, request.lead_agent_id); !r) co_return std::unexpected(std::move(r.error()));
    auto stopped = co_await handle_stop_agent_team(services, request.lead_agent_id);
    if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*stopped))};
  });
  table.on<client_message::CloseTeammateAgent>([services](RequestContext ctx, client_message::CloseTeammateAgent& request)
                                                   -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    if (auto r = check_credential_lead(ctx, request.lead_agent_id); !r) co_return std::unexpected(std::move(r.error()));
    auto closed = co_await handle_close_teammate_agent(services, request);
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*closed))};
  });
}

}  // namespace wendro::daemon::agent
