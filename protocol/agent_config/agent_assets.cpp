#include "protocol/agent_config/agent_assets.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AgentAssetKind, V(Skill, "skill"), V(Agent, "agent"), V(Command, "command"))
REC_RECORD(AgentAssetFile, F(path).req(), F(content).req(), F(executable).def(), F(binary).def())
REC_RECORD(AgentAssetRecord, F(id).req(), F(scope).req(), F(kind).req(), F(name).req(), F(files).req(),
           F(providers).req(), F(applies_to).def(), F(created_at).req(), F(updated_at).req(), F(deleted).def())
REC_RECORD(DiscoveredAssetFile, F(path).req(), F(content).opt_or_none().omit_absent(),
           F(templated).opt_or_none().omit_absent(), F(executable).def(), F(binary).def(), F(too_large).def())
REC_RECORD(DiscoveredAgentAsset, F(kind).req(), F(name).req(), F(provider).req(), F(provider_label).req(),
           F(abs_path).req(), F(files).req(), F(legacy).def(), F(symlink_target).opt_or_none().omit_absent())
REC_RECORD(AgentAssetFileStatus, F(path).req(), F(abs_path).req(), F(state).req(),
           F(expected).opt_or_none().omit_absent(), F(current).opt_or_none().omit_absent(), F(executable).def())
REC_RECORD(AgentAssetStatusItem, F(id).req(), F(kind).req(), F(name).req(), F(provider).req(), F(abs_path).req(),
           F(state).req(), F(files).req(), F(detail).opt_or_none().omit_absent(),
           F(apply_blocked_reason).opt_or_none().omit_absent())

std::optional<AgentAssetFile> to_agent_asset_file(const DiscoveredAssetFile& file) {
  const std::optional<std::string>& text = file.templated ? file.templated : file.content;
  if (!text) return std::nullopt;
  return AgentAssetFile{.path = file.path, .content = *text, .executable = file.executable, .binary = false};
}

}  // namespace wendro
