/*
 * Puts standing instructions in front of a message bound for a member of a team and leaves other
 * messages as they are. The role picks the opening block, and then come the team's own
 * instructions or, for a lead that has none, the intake notice. The message itself goes last and
 * unchanged. Nothing is remembered between calls, so each framed message carries its full
 * preamble.
 */
#include "daemon/session/agent_program/team_message_framing.hpp"

#include <string_view>

#include "util/text/unicode.hpp"

namespace wendro::daemon::session {

namespace {

// Goes to members who are not the lead, with or without team instructions.
constexpr std::string_view kWorkerBlock =
    "[Wendro worker instruction]\n"
    "You are a live Wendro team worker. Treat the incoming message as your assigned\n"
    "task. Coordinate only through the wendro-team MCP tools or the `wendro team` CLI,\n"
    "and call team_report_result when finished. Do not create substitute Task\n"
    "subagents or `.claude/agents` definitions.\n"
    "[/Wendro worker instruction]";

constexpr std::string_view kCoordinatorBlock =
    "[Wendro coordinator instruction]\n"
    "You are the leader of an active Wendro team. In this surface, \"worker\", \"teammate\",\n"
    "\"delegate\", and \"parallel agent\" mean live Wendro worker sessions unless the\n"
    "operator explicitly asks for Claude custom agent definition files. Use the\n"
    "wendro-team MCP tools. If MCP is unavailable, use the `wendro team` CLI. Never\n"
    "substitute Task subagents, `.claude/agents` files, or ordinary repository edits\n"
    "for Wendro workers. Call team_status before coordinating. Do not claim a worker\n"
    "exists until team_assign or team_handoff returns its worker session UUID and\n"
    "team_status confirms it in the roster. If coordination is unavailable, report\n"
    "that failure plainly.\n"
    "[/Wendro coordinator instruction]";

// Sent with every message to a lead until there are team instructions; frame_team_message decides
// that by their text alone.
constexpr std::string_view kIntakeNotice =
    "[Wendro intake]\n"
    "This team has no standing orders yet. Before spawning any worker, interview the\n"
    "operator: send one compact numbered message covering the goal and definition of\n"
    "done, autonomy (plan first / work but ask before merging / full auto), cost\n"
    "posture (max parallel workers, default model tier, whether `deep` is allowed),\n"
    "provider mix (Claude, Codex, OpenCode, OpenRouter, or a mix), and setup (target branch, build and test\n"
    "commands, off-limits paths, shared services). Offer a default for every item so\n"
    "the operator can reply \"defaults\". Skip the interview only when the operator\n"
    "already supplied the answers or told you to just start. Record the outcome with\n"
    "team_instructions before the first team_assign or team_handoff - that is what\n"
    "every worker inherits and what retires this notice.\n"
    "[/Wendro intake]";

}  // namespace

std::string frame_team_message(std::string message, bool is_team_member, bool is_lead,
                               const std::optional<std::string>& role_instructions) {
  // Tested first, so `is_lead` and the instructions have no effect for a session outside a team.
  if (!is_team_member) return message;
  std::string out(is_lead ? kCoordinatorBlock : kWorkerBlock);
  // Missing and blank instructions are treated alike: a text of spaces and line feeds trims to
  // nothing, and a lead then still gets the intake notice.
  const auto instructions = role_instructions ? text::trim_unicode_space(*role_instructions) : std::string_view();
  if (!instructions.empty()) {
    // These tags, like the line feeds around them, are part of what the agent reads; the blank
    // line after the closing tag sets the message apart.
    out += "\n\n[Team instructions]\n";
    out += instructions;
    out += "\n[/Team instructions]\n\n";
  } else if (is_lead) {
    out += "\n\n";
    out += kIntakeNotice;
    out += "\n\n";
  } else {
    // A worker without instructions gets no notice, just its block, a blank line and the message.
    out += "\n\n";
  }
  out += message;
  return out;
}

}  // namespace wendro::daemon::session
