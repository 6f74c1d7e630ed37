/*
 * Small lookups and conversions that keep no state and answer false or none for input they cannot
 * use, rather than an error. Their one outside input is the local time zone, through which the
 * sprint check turns instants into dates.
 */
#include "daemon/config/forge_filters.hpp"

#include <time.h>

namespace wendro::config {

namespace {

std::optional<std::chrono::year_month_day> local_date(const Timestamp& at) {
  time_t seconds = static_cast<time_t>(at.seconds());
  struct tm local {};
  if (!::localtime_r(&seconds, &local)) return std::nullopt;
  // tm counts years from 1900 and months from 0: 124 and 0 become January 2024.
  return std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

std::string string_member_or(const json::Value& object, std::string_view key, std::string_view fallback) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}

}  // namespace

bool sprint_covers_day(std::chrono::year_month_day day, const std::set<std::string, std::less<>>& paths,
                       const std::set<std::string, std::less<>>& more_paths, const AzureDevopsSprint& sprint) {
  auto start = local_date(sprint.start_at);
  auto finish = local_date(sprint.finish_at);
  // Both ends count: a sprint from 3 to 14 June covers the 3rd and the 14th.
  if (!start || !finish || day < *start || *finish < day) return false;
  return paths.contains(sprint.path) || more_paths.contains(sprint.path);
}

std::optional<std::string> gitlab_merge_request_project(const std::map<std::uint64_t, std::string>& project_paths,
                                                        std::uint64_t project_id,
                                                        const std::optional<std::string>& full_reference) {
  // A known id wins over whatever the reference says.
  if (auto it = project_paths.find(project_id); it != project_paths.end()) return it->second;
  if (!full_reference) return std::nullopt;
  auto bang = full_reference->find('!');
  // The position of "!" is also the path's length, 8 in "team/app!42"; 0 would give an empty path.
  if (bang == std::string::npos || bang == 0) return std::nullopt;
  return full_reference->substr(0, bang);
}

std::optional<ForgeLabel> label_from_json(const json::Value& object) {
  if (!object.is_object()) return std::nullopt;
  const json::Value* name = object.find("name");
  if (!name || !name->is_string()) return std::nullopt;
  // A color or description of the wrong type also gets its fallback; only a bad name loses the
  // label.
  return ForgeLabel{name->as_string(), string_member_or(object, "color", "ededed"),
                    string_member_or(object, "description", "")};
}

}  // namespace wendro::config
