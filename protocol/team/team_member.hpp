#pragma once
// One row of a team's live roster: a member session's durable facts joined with its state.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "protocol/team/team_agent.hpp"
#include "protocol/team/team_worker.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// `Unknown` is a member whose session lives on another node, not a fallback for odd text.
enum class MemberState : std::uint8_t { Working, Idle, Exited, Unknown };
REC_DECLARE(MemberState)

struct TeamMember {
  Uuid session_id;
  bool is_leader = false;
  std::optional<std::string> name;
  std::optional<std::string> role;
  TeamAgent agent;
  std::optional<std::string> model;
  MemberState state{};
  std::optional<std::string> branch;
  std::optional<std::string> working_dir;
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> last_activity;
  std::optional<WorkerResult> result;
  TeamPermissionMode permission_mode = TeamPermissionMode::Bypass;
  std::optional<MemberUsage> usage;  // none until the member has taken a turn
  bool operator==(const TeamMember&) const = default;
};
REC_DECLARE(TeamMember)

}  // namespace wendro
