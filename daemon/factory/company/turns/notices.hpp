#pragma once
// What an employee hears of the tasks it filed: a task whose run reaches an end or a wait for
// the owner is announced once in its next brief.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "protocol/company/state.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The run of each filed task, by its card.
using RunsByCard = std::map<Uuid, FactoryItem>;

// The first state seen of a task is recorded silently; a later change into merged, failed,
// abandoned, review_wait, plan_review or waiting_owner queues "Your task `{}` is now {}.".
// True when anything was recorded.
bool task_state_notices(CompanyState& state, const std::string& employee, const RunsByCard& runs);

std::vector<std::string> unique_texts(const std::vector<std::string>& texts);

std::string state_name(FactoryState state);

// `base`/company/{company id}/{employee}: each level that exists must be a plain directory
// (not a link, not a file: "{} is not a plain directory"); a missing level is made. Other
// failures name the folder ("could not create {}").
Result<std::filesystem::path> employee_dir(const std::filesystem::path& base, const Uuid& company_id, std::string_view employee);

// Removes what is at `path`: a directory with its contents, or a file or link (the link itself,
// never what it points to). Nothing there is no error; a failed removal is "could not remove {}".
Result<void> remove_path(const std::filesystem::path& path);

}  // namespace wendro::factory
