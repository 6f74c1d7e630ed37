#pragma once
// The block of actions a company employee ends its reply with (```wendro-company), read
// strictly, then checked action by action against the employee's rights, autonomy and the size
// limits. Refused actions are dropped with a text that tells the employee why; nothing is stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/company/roster.hpp"
#include "protocol/company/actions.hpp"
#include "protocol/company/company.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxPlainActions = 12;
inline constexpr std::size_t kMaxCardActions = 40;
inline constexpr std::size_t kMaxActionText = 8000;
inline constexpr std::int64_t kMaxSleepSeconds = 604800;

using company_actions::Action;

// None: the reply carries no block. Otherwise the actions, possibly none, or why the block
// does not read.
Result<std::optional<std::vector<Action>>> parse_action_block(std::string_view reply);

// The employee's repository an entry names: a full "owner/name" or a bare name, without ASCII
// case; none when it names none of them.
std::optional<std::string> employee_repo(const RosterEmployee& e, std::string_view repo);

struct CheckedActions {
  std::vector<Action> accepted;  // in the order they came
  std::vector<std::string> refusals;
};
// `project_repo` is the repository of a company that runs inside one project.
CheckedActions validate_actions(std::vector<Action> actions, const RosterEmployee& employee,
                                const std::vector<RosterEmployee>& roster, std::optional<std::string_view> project_repo,
                                Timestamp now);

Result<void> check_card_id(std::string_view card);

// The turn was started by a message from the owner (the roster's reserved id "owner"): a task
// the owner asked for starts at once.
bool turn_from_owner(const CompanyTurn& turn);

// The reply outside the block, for the owner; none when an action already speaks to the owner.
std::optional<std::string> owner_reply_text(std::string_view reply, const std::vector<Action>& actions);

Result<const CompanyAsk*> find_owner_answer(const std::vector<CompanyAsk>& asks, std::string_view id, Timestamp now);

}  // namespace wendro::factory
