#include "protocol/agent_config/agent_docs.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_VARIANT(AgentDocScope, Project, F(project_id).req())
REC_TAGGED(AgentDocScope, "kind", T(User, "user"), T(Project, "project"))

REC_ENUM(AgentDocTargetMode, V(Shared, "shared"), V(Overlay, "overlay"), V(Custom, "custom"))
REC_ENUM(AgentFileState, V(Missing, "missing"), V(InSync, "in_sync"), V(Outdated, "outdated"),
         V(LocalEdit, "local_edit"), V(Diverged, "diverged"), V(NotApplicable, "not_applicable"),
         V(NotInstalled, "not_installed"), V(Unsupported, "unsupported"), V(RenderError, "render_error"))

REC_RECORD(AgentDocTarget, F(key).req(), F(mode).req(), F(content).def(), F(enabled).req(), F(applies_to).def())
REC_RECORD(AgentDocRecord, F(id).req(), F(scope).req(), F(shared).def(), F(targets).req(), F(created_at).req(),
           F(updated_at).req())
REC_RECORD(AgentDocTargetStatus, F(key).req(), F(label).req(), F(abs_path).req(), F(enabled).req(), F(state).req(),
           F(expected).opt_or_none().omit_absent(), F(current).opt_or_none().omit_absent(),
           F(symlink_target).opt_or_none().omit_absent(), F(apply_blocked_reason).opt_or_none().omit_absent(),
           F(detail).opt_or_none().omit_absent())
REC_RECORD(DiscoveredAgentFile, F(key).req(), F(label).req(), F(abs_path).req(), F(exists).req(),
           F(content).opt_or_none().omit_absent(), F(templated).opt_or_none().omit_absent(),
           F(symlink_target).opt_or_none().omit_absent(), F(apply_blocked_reason).opt_or_none().omit_absent())
REC_RECORD(LegacyDocTarget, F(key).req(), F(content).def(), F(enabled).def())

}  // namespace wendro
