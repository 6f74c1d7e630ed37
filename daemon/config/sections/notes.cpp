#include "daemon/config/sections/notes.hpp"

#include "daemon/config/defaults.hpp"
#include "protocol/rec/context.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro::config {

REC_RECORD(AgentDetectionPattern, F(name).req(), F(working_title_regex).req())

namespace {
void builtin_patterns(void* member) {
  *static_cast<std::vector<AgentDetectionPattern>*>(member) = default_agent_detection_patterns();
}
}  // namespace

REC_RECORD(NotificationsSection, F(agent_detection).default_fn(builtin_patterns))

REC_RECORD(NodeCommand, F(name).req(), F(program).req(), F(args).def(), F(enabled).def())

REC_RECORD(VaultSection, F(id).def(), F(name).def(), F(nodes).def(), F(enabled).def(), F(local_dir).def(),
           F(user).def(), F(bucket).def(), F(prefix).def(), F(endpoint).def(), F(region).def(),
           F(access_key).def().secret(), F(secret_key).def().secret(), F(sync_interval_secs).def())

// `updated_at` is the table's own key; every other key is read as the vault's.
REC_RECORD(LegacyNotesSection, F(updated_at).def(), F(vault).def().flatten())

namespace {
const rec::Ops& legacy_notes_ops() {
  static const rec::Ops ops = [] {
    rec::Ops o = rec::ops_of<LegacyNotesSection>();
    o.read = [](const rec::Ops&, const json::Value& v, void* dst, rec::ReadCtx& ctx) {
      const rec::Ops& base = rec::ops_of<LegacyNotesSection>();
      if (base.read(base, v, dst, ctx)) return true;
      const bool own_key = !ctx.key_path.empty() && ctx.key_path.front() == "updated_at";
      if (v.is_object() && !own_key) ctx.at = v.end();
      return false;
    };
    return o;
  }();
  return ops;
}
}  // namespace

const rec::Ops& legacy_notes_optional_ops() {
  static const rec::Ops ops = [] {
    rec::Ops o = rec::ops_of<std::optional<LegacyNotesSection>>();
    o.inner = legacy_notes_ops;
    return o;
  }();
  return ops;
}

}  // namespace wendro::config
