#include "daemon/auth/credential_frames.hpp"

#include <algorithm>
#include <iterator>

#include "daemon/auth/account_rules.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon {
namespace {

const json::Value* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? m : nullptr;
}

}  // namespace

std::optional<std::string> session_frame_for_account(std::string text, std::string_view account,
                                                     std::string_view daemon_account) {
  // Most frames name no session record: they pass without being parsed.
  constexpr std::string_view kTypes[] = {R"("session_list")", R"("session_created")", R"("session_updated")"};
  if (std::none_of(std::begin(kTypes), std::end(kTypes),
                   [&](std::string_view t) { return text.find(t) != std::string::npos; }))
    return text;
  auto frame = json::parse(text);
  if (!frame || !frame->is_object()) return text;
  const json::Value* type = frame->find("type");
  if (!type || !type->is_string()) return text;
  auto own = [&](const json::Value& record) {
    const json::Value* run_as = record.is_object() ? record.find("run_as_user") : nullptr;
    const std::optional<std::string> user =
        run_as && run_as->is_string() ? std::optional<std::string>(run_as->as_string()) : std::nullopt;
    return same_account(user, account, daemon_account);
  };
  const std::string_view kind = type->as_string();
  if (kind == "session_list") {
    for (auto& m : frame->as_object()) {
      if (m.key != "sessions") continue;
      if (!m.value.is_array()) return std::nullopt;
      std::erase_if(m.value.as_array(), [&](const json::Value& s) { return !own(s); });
    }
    return json::to_compact(*frame);
  }
  if (kind == "session_created" || kind == "session_updated") {
    const json::Value* session = frame->find("session");
    if (!session || !own(*session)) return std::nullopt;
  }
  return text;
}

bool CredentialFrameScope::agent_visible(std::string_view id) {
  {
    std::lock_guard lock(mutex_);
    if (auto known = agents_.find(id); known != agents_.end()) return known->second;
  }
  auto uuid = Uuid::parse(id);
  if (!uuid || !agent_account_) return false;
  auto owner = agent_account_(*uuid);
  if (!owner) return false;  // not known (yet, or a look-up that failed): asked again next time
  const bool visible = same_account(*owner, account_, daemon_account_);
  std::lock_guard lock(mutex_);
  agents_.emplace(std::string(id), visible);
  return visible;
}

std::optional<std::string> CredentialFrameScope::filter(std::string text) {
  auto kept = session_frame_for_account(std::move(text), account_, daemon_account_);
  if (!kept || kept->find(R"("agent)") == std::string::npos) return kept;
  auto frame = json::parse(*kept);
  if (!frame || !frame->is_object()) return kept;
  const json::Value* type = text_member(*frame, "type");
  if (!type || !type->as_string().starts_with("agent_")) return kept;
  // One agent: its record or its id.
  if (const json::Value* agent = frame->find("agent"); agent && agent->is_object())
    if (const json::Value* id = text_member(*agent, "id"); id && !agent_visible(id->as_string())) return std::nullopt;
  if (const json::Value* id = text_member(*frame, "agent_id"); id && !agent_visible(id->as_string())) return std::nullopt;
  if (type->as_string() != "agent_list") return kept;
  for (auto& m : frame->as_object()) {
    if (m.key != "agents" || !m.value.is_array()) continue;
    std::erase_if(m.value.as_array(), [&](const json::Value& a) {
      const json::Value* id = text_member(a, "id");
      return !id || !agent_visible(id->as_string());
    });
  }
  return json::to_compact(*frame);
}

}  // namespace wendro::daemon
