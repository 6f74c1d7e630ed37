#pragma once
// Filters and conversions the forge clients apply to what their services return: which sprints
// cover a day, which project a GitLab merge request belongs to, and a label read from JSON.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "util/json/value.hpp"

namespace wendro::config {

// True when `day` lies between the sprint's start and finish, both taken as local calendar
// dates, and the sprint's path is in either set.
bool sprint_covers_day(std::chrono::year_month_day day, const std::set<std::string, std::less<>>& paths,
                       const std::set<std::string, std::less<>>& more_paths, const AzureDevopsSprint& sprint);

// The project path of a merge request: the known path of its project id, else the part of its
// full reference ("team/app!42") before the first "!"; none when neither gives one (the merge
// request is then dropped).
std::optional<std::string> gitlab_merge_request_project(const std::map<std::uint64_t, std::string>& project_paths,
                                                        std::uint64_t project_id,
                                                        const std::optional<std::string>& full_reference);

struct ForgeLabel {
  std::string name;
  std::string color;  // hex without "#"
  std::string description;
  bool operator==(const ForgeLabel&) const = default;
};

// A label object: "name" must be a string; "color" defaults to "ededed", "description" to "".
std::optional<ForgeLabel> label_from_json(const json::Value& object);

}  // namespace wendro::config
