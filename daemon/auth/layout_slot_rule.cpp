/*
 * Decides whether a session credential's request starts a saved layout slot just as the user saved
 * it. The request's slot and project ids lead to the project, then to the slot in its layouts, and
 * then to a field-by-field comparison for a session or for an agent. The helpers return the reason
 * for a refusal, or nothing when the request passes, and the entry point puts the request's name
 * in front of that reason.
 */
#include "daemon/auth/layout_slot_rule.hpp"

#include <fmt/format.h>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/layout/layout_checks.hpp"

namespace wendro::daemon {
namespace {

constexpr std::string_view kOnlySlots = "an agent starts only a slot of a saved workspace layout.";

// Searches all layouts of the workspace, and the first slot with this id wins. The result points
// into `workspace`, so the caller must keep the project alive while using it.
const LayoutSlot* find_slot(const ProjectWorkspace& workspace, const Uuid& id) {
  for (const auto& layout : workspace.layouts)
    for (const auto* slot : layout_slots(layout.tree))
      if (slot->id == id) return slot;
  return nullptr;
}

// The credential's own account is what the gate puts in every run-as field: not an option added.
bool adds_run_as(const std::optional<std::string>& run_as, const SessionCredentialIdentity& c) {
  // With a credential for account "ann", an absent run-as or "ann" adds nothing, while "bob" does.
  return run_as && *run_as != c.os_user;
}

std::optional<std::string> session_refusal(const client_message::NewSession& r, const Project& project,
                                           const LayoutSlot& slot, const SessionCredentialIdentity& c) {
  // Both shell and command slots run in a terminal, so a mode other than Pty is refused even when
  // the slot's kind fits.
  if ((slot.kind != SlotKind::Shell && slot.kind != SlotKind::Command) || r.mode != SessionMode::Pty)
    return fmt::format("slot `{}` does not start this kind of session.", slot.name);
  const std::string folder = slot_run_folder(project.working_dir, slot.cwd);
  // The folder is worked out from the project and the slot, not taken from the request. A slot
  // saved without a command matches only a request without one, and the message then speaks of the
  // workspace shell.
  if (r.working_dir != folder || r.command != slot.command)
    return fmt::format("slot `{}` runs `{}` in {}, as the user saved it.", slot.name,
                       slot.command.value_or("the workspace shell"), folder);
  // These fields have no counterpart compared with the slot, so their mere presence is a refusal.
  // A new option on NewSession has to be added here, or it would pass unchecked.
  if (adds_run_as(r.run_as_user, c) || r.arguments || !r.tags.empty() || r.resume_id || r.hidden)
    return fmt::format("slot `{}` starts as saved: no run-as, arguments, tags, resume or hidden session.", slot.name);
  return std::nullopt;
}

std::optional<std::string> agent_refusal(const client_message::CreateAgent& r, const Project& project,
                                         const LayoutSlot& slot, const SessionCredentialIdentity& c) {
  if (slot.kind != SlotKind::Agent) return fmt::format("slot `{}` does not start this kind of session.", slot.name);
  // An agent slot may lack settings; returning here is what makes the dereference below valid.
  if (!slot.agent) return fmt::format("slot `{}` has no agent settings.", slot.name);
  const auto& saved = *slot.agent;
  if (r.provider != saved.provider || r.model != saved.model || r.effort != saved.effort)
    return fmt::format("slot `{}` starts its saved provider, model and effort.", slot.name);
  if (r.permission_mode || r.mcp_servers || adds_run_as(r.run_as_user, c) || !r.attachments.empty() ||
      r.factory_project_id || r.resume_conversation)
    return fmt::format(
        "slot `{}` starts as saved: no permission mode, MCP servers, run-as, attachments, factory card or resumed "
        "conversation.",
        slot.name);
  const auto workspace = slot_agent_workspace(project);
  // The kind must always match, but the folder may be left out; if given, it must be the one the
  // project yields.
  if (r.workspace_kind != workspace.kind || (r.workspace_dir && r.workspace_dir != workspace.folder))
    return fmt::format("slot `{}` starts in the workspace its project gives it.", slot.name);
  return std::nullopt;
}

}  // namespace

bool starts_layout_slot(const ClientMessage& request) {
  if (const auto* session = request.get<client_message::NewSession>()) return session->layout_slot.has_value();
  if (const auto* agent = request.get<client_message::CreateAgent>()) return agent->layout_slot.has_value();
  return false;
}

bool names_layout_slot(const ClientMessage& request) {
  // A SetLayoutSlot that carries no slot value does not count as naming one.
  if (const auto* set = request.get<client_message::SetLayoutSlot>()) return set->slot.has_value();
  return starts_layout_slot(request);
}

std::optional<std::string> check_layout_slot_request(
    const std::function<std::optional<Project>(const Uuid&)>& find_project, const SessionCredentialIdentity& credential,
    const ClientMessage& request) {
  const auto* session = request.get<client_message::NewSession>();
  const auto* agent = request.get<client_message::CreateAgent>();
  // A request that is neither a session nor an agent start leaves this empty, even a SetLayoutSlot
  // that names a slot, and so is refused just below.
  const std::optional<Uuid> slot_id = session ? session->layout_slot : agent ? agent->layout_slot : std::nullopt;
  const std::optional<Uuid> project_id = session ? session->project_id : agent ? agent->project_id : std::nullopt;
  auto refused = [&](std::string_view reason) { return std::string(request.name()) + " is refused: " + std::string(reason); };
  if (!slot_id) return refused(kOnlySlots);
  std::optional<Project> project;
  // A request without a project id, or a call without a lookup function, ends in the same refusal
  // as an unknown project. The local copy also owns the slot that find_slot returns.
  if (project_id && find_project) project = find_project(*project_id);
  if (!project) return refused(fmt::format("slot {} names no workspace this node knows; {}", slot_id->to_string(), kOnlySlots));
  const LayoutSlot* slot = find_slot(project->workspace, *slot_id);
  if (!slot) return refused(fmt::format("slot {} is not in the saved layouts of {}.", slot_id->to_string(), project->name));
  // `agent` cannot be null in the second branch: a slot id was found, and it came from one of the
  // two.
  auto reason = session ? session_refusal(*session, *project, *slot, credential)
                        : agent_refusal(*agent, *project, *slot, credential);
  if (reason) return refused(*reason);
  return std::nullopt;
}

}  // namespace wendro::daemon
