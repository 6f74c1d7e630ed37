#pragma once
// What an employee hears of the tasks it filed: a task whose run reaches an end or a wait for
// the owner is announced once in its next brief.

#include <map>
#include <string>
#include <vector>

#include "protocol/company/state.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

// The run of each filed task, by its card.
using RunsByCard = std::map<Uuid, FactoryItem>;

// The first state seen of a task is recorded silently; a later change into merged, failed,
// abandoned, review_wait, plan_review or waiting_owner queues "Your task `{}` is now {}.".
// True when anything was recorded.
bool task_state_notices(CompanyState& state, const std::string& employee, const RunsByCard& runs);

std::vector<std::string> unique_texts(const std::vector<std::string>& texts);

std::string state_name(FactoryState state);

}  // namespace wendro::factory
