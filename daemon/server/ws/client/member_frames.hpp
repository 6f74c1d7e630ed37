#pragma once
// What a team member's connection may be sent: every JSON text frame bound for it passes
// `filter_member_frame`, which lets it through, re-encodes it without the entries that run as
// other OS accounts, or withholds it. The scope remembers which sessions, agents and tasks the
// member was shown, so that later events about anything else are withheld too.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wendro::daemon::server {

enum class ScopeKind { session, agent, task };

class MemberFrameScope {
 public:
  MemberFrameScope(std::vector<std::string> os_users, std::optional<std::string> node_id)
      : os_users_(std::move(os_users)), node_id_(std::move(node_id)) {}

  const std::vector<std::string>& os_users() const { return os_users_; }
  const std::optional<std::string>& node_id() const { return node_id_; }

  bool scope_contains(ScopeKind kind, const std::optional<std::string>& id) const;
  void scope_forget(ScopeKind kind, const std::optional<std::string>& id);
  void remember(ScopeKind kind, const std::string& id);

 private:
  std::set<std::string>& set_of(ScopeKind kind) const;

  const std::vector<std::string> os_users_;
  const std::optional<std::string> node_id_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> sessions_, agents_, tasks_;
};

struct FramePass {};
struct FrameReencoded {
  std::string text;
};
struct FrameWithheld {};
using MemberFrameResult = std::variant<FramePass, FrameReencoded, FrameWithheld>;

MemberFrameResult filter_member_frame(std::string_view text, MemberFrameScope& scope);

// The filter as an outbound text filter: the text to send, or none to withhold it.
std::optional<std::string> member_frame_text(std::string text, MemberFrameScope& scope);

}  // namespace wendro::daemon::server
