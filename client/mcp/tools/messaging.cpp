/*
 * Turns a tool call from one agent into a daemon request about the others, and the daemon's reply
 * into text for the model. A call goes through call_messaging_tool to a tool body, which checks
 * its arguments, usually fetches the agent list to turn the "agent" argument into an id, sends a
 * request and waits for a reply that its accept predicate matches. Failures travel back as the
 * error side of Result. Nothing is kept between calls: the connection and the caller's id come in
 * as parameters, so the agent list is fetched anew when a tool needs it.
 */
#include "client/mcp/tools/messaging.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/mcp/tool_args.hpp"
#include "client/session_env.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

// The same six characters that isspace takes in the C locale; trim strips these and no others.
constexpr std::string_view kSpace = " \t\n\r\f\v";

// Returns a view into the caller's text, so that text must outlive the result. Blank input gives
// an empty view. For "  ab " first is 2 and the last kept index is 3, so the length is 3 - 2 + 1 =
// 2.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Null stands both for a missing key and for arguments that are no object, so callers need a
// single check.
const json::Value* member(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

// A missing key, a value of another type and a blank string are all nullopt: a wrongly typed
// "role" or "model" is dropped without an error.
std::optional<std::string> optional_text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  auto t = trim(v->as_string());
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

// Only a JSON true counts. The string "true" or the number 1 reads as false, the same as a missing
// key.
bool true_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  return v && v->is_bool() && v->as_bool();
}

// The result has three outcomes: an error for an unknown name, an empty optional when nothing
// usable was given, which leaves the request's provider unset, or the parsed provider. The
// comparison is case-sensitive, so "Claude" is refused.
Result<std::optional<AgentProvider>> optional_provider_arg(const json::Value& args) {
  auto text = optional_text_arg(args, "provider");
  if (!text) return std::optional<AgentProvider>();
  if (*text == "claude") return AgentProvider::Claude;
  if (*text == "codex") return AgentProvider::Codex;
  if (*text == "opencode") return AgentProvider::OpenCode;
  if (*text == "openrouter") return AgentProvider::OpenRouter;
  return failf("provider '{}' is not one of claude, codex, opencode, openrouter", *text);
}

// A missing or null last_n means 6; otherwise the value must be a whole number from 1 to 20.
// Fractions and strings match neither branch below, leave n at 0 and fail the range check.
Result<std::uint32_t> last_n_arg(const json::Value& args) {
  const json::Value* v = member(args, "last_n");
  if (!v || v->is_null()) return 6u;
  std::int64_t n = 0;
  // The bound is tested before the cast, so a huge unsigned value cannot wrap into a negative or
  // small number. An unsigned 25 is not taken here, n stays 0 and the call fails.
  if (v->is_unsigned() && v->as_unsigned() <= 20) n = static_cast<std::int64_t>(v->as_unsigned());
  else if (v->is_signed()) n = v->as_signed();
  if (n < 1 || n > 20) return fail("last_n must be a whole number from 1 to 20");
  return static_cast<std::uint32_t>(n);
}

// The caller's team: the lead of its own team link, else the caller itself.
Uuid team_key(const std::vector<AgentInfo>& agents, const Uuid& self) {
  // A caller that leads a team has no team link of its own, so it falls through and its own id is
  // the key. A caller missing from the list gets the same answer.
  for (const auto& a : agents)
    if (a.id == self && a.team) return a.team->lead_agent_id;
  return self;
}

// The lead carries no link to itself, hence the first test; members are recognised by the lead
// their link names.
bool in_team(const AgentInfo& a, const Uuid& key) { return a.id == key || (a.team && a.team->lead_agent_id == key); }

// The pointer refers into `agents` and is valid only while that vector is neither changed nor
// destroyed.
const AgentInfo* find_listed(const std::vector<AgentInfo>& agents, const Uuid& id) {
  for (const auto& a : agents)
    if (a.id == id) return &a;
  return nullptr;
}

std::string quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

// The title in quotes when the agent is listed, else the bare id. The fallback is needed because
// resolve_agent_target accepts an id without looking it up in the list.
std::string target_label(const std::vector<AgentInfo>& agents, const Uuid& id) {
  const AgentInfo* a = find_listed(agents, id);
  return a ? quoted(agent_display_title(*a)) : id.to_string();
}

// Trailing separators go first, else "/work/repo/" would give an empty name instead of "repo".
// Both slash kinds are cut, since another agent's path may come from a different platform. A path
// of separators alone gives an empty view.
std::string_view folder_name(std::string_view dir) {
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  const auto cut = dir.find_last_of("/\\");
  return cut == std::string_view::npos ? dir : dir.substr(cut + 1);
}

std::string provider_name(AgentProvider p) {
  switch (p) {
    case AgentProvider::Claude: return "claude";
    case AgentProvider::Codex: return "codex";
    case AgentProvider::OpenCode: return "opencode";
    case AgentProvider::OpenRouter: return "openrouter";
  }
  return "claude";
}

// Builds a predicate that accepts a reply of one kind about one agent, so news about other agents
// does not end the wait. `field` dereferences the payload unchecked: the kind test must stay in
// front of it, and `kind` must be the kind of the payload that `field` reads.
DaemonConnection::Accepts accept_for(Kind kind, const Uuid& target, Uuid (*field)(const ServerMessage&)) {
  return [kind, target, field](const ServerMessage& m) { return m.kind == kind && field(m) == target; };
}

// The request has no id or target to match on, so the first AgentList that arrives is taken as the
// answer.
Task<Result<std::vector<AgentInfo>>> fetch_agent_list(DaemonConnection& connection) {
  auto message = ClientMessage::of(ClientMessageKind::ListAgents);
  auto accept = accept_kind(Kind::AgentList);
  auto reply = co_await tool_roundtrip(connection, std::move(message), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* list = reply->get<sm::AgentList>();
  if (!list) co_return std::unexpected(unexpected_response("ListAgents"));
  co_return list->agents;
}

// The outcome of resolve_agent_arg. `label` is ready for use in answers, and `agents` is the list
// the id was resolved against, kept so that close_teammate can look up the member's name without a
// second request.
struct Target {
  Uuid id;
  std::string label;
  std::vector<AgentInfo> agents;
};

// The argument is checked before the list is fetched, so a call without "agent" fails without a
// roundtrip. The label is built while `agents` is still intact, because the list is moved into the
// result afterwards.
Task<Result<Target>> resolve_agent_arg(const json::Value& args, DaemonConnection& connection, const Uuid& self) {
  auto reference = required_str_arg(args, "agent");
  if (!reference) co_return std::unexpected(std::move(reference.error()));
  auto agents = co_await fetch_agent_list(connection);
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  auto id = resolve_agent_target(*reference, self, *agents);
  if (!id) co_return std::unexpected(std::move(id.error()));
  std::string label = target_label(*agents, *id);
  co_return Target{.id = *id, .label = std::move(label), .agents = std::move(*agents)};
}

Task<Result<std::string>> list_agents(const json::Value& args, DaemonConnection& connection, const Uuid& self) {
  const bool team_only = true_arg(args, "team_only");
  auto agents = co_await fetch_agent_list(connection);
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  co_return format_agent_list(*agents, self, team_only);
}

// The text is validated before the target, which costs a roundtrip. A success means the daemon
// took the message, either at once or queued behind the target's current turn; it does not carry
// the target's answer, so both texts send the model to wendro_notify_when_idle.
Task<Result<std::string>> send_to_agent(const json::Value& args, DaemonConnection& connection, const Uuid& self) {
  auto text = required_str_arg(args, "text");
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto target = co_await resolve_agent_arg(args, connection, self);
  if (!target) co_return std::unexpected(std::move(target.error()));
  cm::SendAgentFromAgent request{.from_agent_id = self, .to_agent_id = target->id, .text = *text};
  auto message2 = ClientMessage::make(std::move(request));
  auto accept = accept_for(Kind::AgentMessageDelivered, target->id, [](const ServerMessage& m) {
                  return m.get<sm::AgentMessageDelivered>()->to_agent_id;
                });
  auto reply = co_await tool_roundtrip(connection, std::move(message2), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->get<sm::AgentMessageDelivered>()->queued)
    co_return fmt::format("Queued for agent {}: it is busy and takes the message when its current turn ends. To get its "
                          "answer, call wendro_notify_when_idle on it and end your turn.",
                          target->label);
  co_return fmt::format("Delivered to agent {}; its agent is working on it now. To get its answer, call "
                        "wendro_notify_when_idle on it and end your turn.",
                        target->label);
}

// Returns as soon as the daemon confirms the watch, not when the target goes idle. The target's
// reply comes later as a new message to the caller, which is why the text tells the model to end
// its turn.
Task<Result<std::string>> notify_when_idle(const json::Value& args, DaemonConnection& connection, const Uuid& self) {
  auto target = co_await resolve_agent_arg(args, connection, self);
  if (!target) co_return std::unexpected(std::move(target.error()));
  cm::NotifyWhenAgentIdle request{.from_agent_id = self, .agent_id = target->id};
  auto message2 = ClientMessage::make(std::move(request));
  auto accept = accept_for(Kind::AgentIdleWatchSet, target->id, [](const ServerMessage& m) {
                  return m.get<sm::AgentIdleWatchSet>()->agent_id;
                });
  auto reply = co_await tool_roundtrip(connection, std::move(message2), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return fmt::format("Watching agent {}. Its last reply arrives here as a new message when it finishes its turn. "
                        "End your turn now; do not poll.",
                        target->label);
}

// A bad last_n fails before anything is sent. The reply is matched by agent id alone, not by the
// number of turns asked for.
Task<Result<std::string>> read_agent(const json::Value& args, DaemonConnection& connection, const Uuid& self) {
  auto last_n = last_n_arg(args);
  if (!last_n) co_return std::unexpected(std::move(last_n.error()));
  auto target = co_await resolve_agent_arg(args, connection, self);
  if (!target) co_return std::unexpected(std::move(target.error()));
  cm::ReadAgentTail request{.agent_id = target->id, .last_n = *last_n};
  auto message = ClientMessage::make(std::move(request));
  auto accept = accept_for(Kind::AgentTail, target->id, [](const ServerMessage& m) {
                  return m.get<sm::AgentTail>()->agent_id;
                });
  auto reply = co_await tool_roundtrip(connection, std::move(message), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return format_agent_tail(reply->get<sm::AgentTail>()->turns, target->label);
}

// Both required texts and the provider are checked before the request, so a refused argument
// starts no agent. Unset role, provider and model go to the daemon as empty optionals.
Task<Result<std::string>> spawn_agent(const json::Value& args, DaemonConnection& connection, const Uuid& self) {
  auto name = required_str_arg(args, "name");
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto prompt = required_str_arg(args, "prompt");
  if (!prompt) co_return std::unexpected(std::move(prompt.error()));
  auto provider = optional_provider_arg(args);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  const bool worktree = true_arg(args, "worktree");
  cm::SpawnTeammateAgent request{.lead_agent_id = self, .name = *name, .role = optional_text_arg(args, "role"),
                                 .provider = *provider, .model = optional_text_arg(args, "model"),
                                 .prompt = *prompt, .worktree = worktree};
  const std::string wanted = text::ascii_lower(*name);
  // The new agent's id is not known yet, so its creation is recognised by team lead and member
  // name. Letter case is ignored: a request for "Reviewer" also matches a created member listed as
  // "REVIEWER". An agent created for another lead, or outside a team, is passed over.
  const DaemonConnection::Accepts ours = [self, wanted](const ServerMessage& m) {
    const auto* created = m.get<sm::AgentCreated>();
    return created && created->agent.team && created->agent.team->lead_agent_id == self &&
           text::ascii_lower(created->agent.team->name) == wanted;
  };
  auto message = ClientMessage::make(std::move(request));
  auto reply = co_await tool_roundtrip(connection, std::move(message), ours);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return fmt::format("Teammate \"{}\" started as agent {} in {}; its first task is on its way. To get its answer, call "
                        "wendro_notify_when_idle with agent \"{}\" and end your turn.",
                        *name, reply->get<sm::AgentCreated>()->agent.id.to_string(),
                        worktree ? "its own git worktree" : "your folder", *name);
}

Task<Result<std::string>> close_teammate(const json::Value& args, DaemonConnection& connection, const Uuid& self) {
  auto target = co_await resolve_agent_arg(args, connection, self);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const AgentInfo* listed = find_listed(target->agents, target->id);
  // The member name is read from the list fetched before the request. An agent that is unlisted or
  // in no team is named by its id; whether the caller may close it is left to the daemon, which
  // gets the caller's id as lead.
  const std::string member_label = listed && listed->team ? listed->team->name : target->id.to_string();
  cm::CloseTeammateAgent request{.lead_agent_id = self, .agent_id = target->id};
  auto message = ClientMessage::make(std::move(request));
  auto accept = accept_for(Kind::AgentDeleted, target->id, [](const ServerMessage& m) {
                  return m.get<sm::AgentDeleted>()->agent_id;
                });
  auto reply = co_await tool_roundtrip(connection, std::move(message), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return fmt::format("Teammate \"{}\" (agent {}) is closed and has left the team.", member_label, target->id.to_string());
}

}  // namespace

// These names must agree with the dispatch in call_messaging_tool: one added only here ends there
// as "unknown tool", and one added only there is not recognised by this test.
bool is_messaging_tool(std::string_view name) {
  return name == "wendro_list_agents" || name == "wendro_send_to_agent" || name == "wendro_notify_when_idle" ||
         name == "wendro_read_agent" || name == "wendro_spawn_agent" || name == "wendro_close_teammate";
}

Task<Result<std::string>> call_messaging_tool(const std::string& name, const json::Value& arguments,
                                              DaemonConnection& connection, const Uuid& self) {
  if (name == "wendro_list_agents") co_return co_await list_agents(arguments, connection, self);
  if (name == "wendro_send_to_agent") co_return co_await send_to_agent(arguments, connection, self);
  if (name == "wendro_notify_when_idle") co_return co_await notify_when_idle(arguments, connection, self);
  if (name == "wendro_read_agent") co_return co_await read_agent(arguments, connection, self);
  if (name == "wendro_spawn_agent") co_return co_await spawn_agent(arguments, connection, self);
  if (name == "wendro_close_teammate") co_return co_await close_teammate(arguments, connection, self);
  co_return failf("unknown tool: {}", name);
}

Result<Uuid> current_agent_id() {
  // The name is given without its prefix; the lookup covers the two variables that the error text
  // lists.
  if (auto id = uuid_from_env("AGENT_ID")) return *id;
  return fail("WENDRO_AGENT_ID/ZAPH_AGENT_ID is not set - this tool only works inside a Wendro agent session");
}

std::string agent_display_title(const AgentInfo& agent) {
  const auto t = trim(agent.title);
  return t.empty() ? std::string("(untitled)") : std::string(t);
}

// An id is tried first and returned even if `agents` does not contain it, so a title that parses
// as an id cannot be used as a name. Titles match across the whole list, member names only within
// the caller's team. One match wins; several fail with their ids, so the model can retry with one
// of them.
Result<Uuid> resolve_agent_target(std::string_view raw, const Uuid& self, const std::vector<AgentInfo>& agents) {
  const std::string_view reference = trim(raw);
  if (reference.empty()) return fail("agent is required: an agent id, an exact title or a team member name");
  if (auto id = Uuid::parse(reference)) {
    if (*id == self) return fail("that is this agent; name another agent");
    return *id;
  }
  const std::string wanted = text::ascii_lower(reference);
  const Uuid key = team_key(agents, self);
  std::vector<const AgentInfo*> found;
  for (const auto& a : agents) {
    if (a.id == self) continue;
    // The title is trimmed like the reference, so stray spaces in a stored title do not prevent a
    // match. An agent that matches by both title and member name is still added once.
    const bool by_title = text::ascii_lower(trim(a.title)) == wanted;
    const bool by_member = a.team && in_team(a, key) && text::ascii_lower(a.team->name) == wanted;
    if (by_title || by_member) found.push_back(&a);
  }
  if (found.empty()) return failf("no agent is named '{}'; call wendro_list_agents and pass the agent id", reference);
  if (found.size() == 1) return found.front()->id;
  std::vector<std::string> lines;
  for (const auto* a : found) lines.push_back(fmt::format("- {} {}", a->id.to_string(), quoted(agent_display_title(*a))));
  return failf("'{}' names {} agents; pass one of these ids instead:\n{}", reference, found.size(), fmt::join(lines, "\n"));
}

std::string format_agent_list(const std::vector<AgentInfo>& agents, const Uuid& self, bool team_only) {
  const Uuid key = team_key(agents, self);
  // Tells whether the key really leads someone. Without it, a key that is merely the caller's own
  // id could not be told from that of a real lead.
  const bool key_leads = std::ranges::any_of(agents, [&](const AgentInfo& a) { return a.team && a.team->lead_agent_id == key; });
  std::vector<std::string> lines;
  for (const auto& a : agents) {
    // The caller is left out of its own list. With team_only and no team, the key is the caller's
    // id, no other agent matches it, and the text for an empty result is returned.
    if (a.id == self || (team_only && !in_team(a, key))) continue;
    std::string line = fmt::format("- {} {} | workspace {} | node ", a.id.to_string(), quoted(agent_display_title(a)),
                                   folder_name(a.workspace_dir));
    // The node the agent runs on comes before the one it is pinned to; with neither, the line
    // shows "-".
    const auto node = a.runtime_node_id ? a.runtime_node_id : a.pinned_node_id;
    line += node ? node->to_string() : std::string("-");
    line += " | " + provider_name(a.provider);
    if (a.model) line += "/" + *a.model;
    // Waiting for the user is tested first, so an agent with both flags set is shown as waiting
    // and not as working.
    line += a.awaiting_input ? " | waiting for its user" : a.is_working ? " | working" : " | idle";
    if (a.team) {
      line += " | team member " + quoted(a.team->name);
      if (a.team->role) line += ", " + *a.team->role;
      // The team name and role are shown for members of any team; this suffix marks the ones that
      // share the caller's team.
      if (a.team->lead_agent_id == key) line += " in your team";
    } else if (a.id == key && key_leads) {
      line += " | team lead of your team";
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty())
    return team_only ? "This agent is in no team, or its team has no other agents." : "There are no other agents.";
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Turns are written in the order given, and the heading calls that oldest first, so the caller
// must pass them that way. The count in the heading is the number received, which can be lower
// than the number asked for.
std::string format_agent_tail(const std::vector<AgentTailTurn>& turns, std::string_view label) {
  if (turns.empty()) return fmt::format("Chat {} has no messages yet.", label);
  std::string out = fmt::format("Last {} turns of agent {}, oldest first:\n", turns.size(), label);
  for (const auto& turn : turns) {
    // Any role but "user" is shown as the agent. A user turn with a sender title came from another
    // agent, and is labelled so that the model does not take it for the human user.
    std::string speaker = turn.role != "user"      ? std::string("agent")
                          : turn.from_agent_title ? "message from agent " + quoted(*turn.from_agent_title)
                                                  : std::string("user");
    std::string when;
    if (turn.at) {
      std::string stamp = turn.at->to_rfc3339().substr(0, 16);  // YYYY-MM-DDTHH:MM
      // The date part takes indexes 0 to 9, so index 10 is the "T", replaced by a space for
      // reading. Seconds and the zone suffix were already cut off.
      stamp[10] = ' ';
      when = " (" + stamp + " UTC)";
    }
    out += fmt::format("\n### {}{}\n{}\n", speaker, when, turn.text);
  }
  return out;
}

}  // namespace wendro::client::mcp
