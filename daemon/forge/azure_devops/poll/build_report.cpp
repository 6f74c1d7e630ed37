/*
 * Collects what went wrong during a snapshot build and sorts failures into those that end it and
 * those that are only noted. It also words the notices for lists that were cut short, removes
 * repeated texts and decides whether a project counts as active.
 */
#include "daemon/forge/azure_devops/poll/build_report.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

// The text before the last "/" (the whole text without one).
std::string_view before_last_slash(std::string_view text) {
  const auto at = text.rfind('/');
  return at == std::string_view::npos ? text : text.substr(0, at);
}

}  // namespace

void record_build_problem(SnapshotRefreshReport& report, std::string_view label, const ForgeError& error) {
  report.notes.push_back(fmt::format("{}: {}", label, error.to_string()));
  // The first rejection stays, so later failures add notes without replacing the error the caller
  // may report.
  if (!report.credential_error && credential_rejection(error)) report.credential_error = error;
}

std::optional<ForgeError> tolerate_unreadable(ForgeError error, std::string_view project, std::string_view label,
                                              std::vector<std::string>& problems) {
  const auto* status = error.as<AzureDevopsStatusError>();
  // These failures concern the whole connection or credential rather than one section. A 404 falls
  // through, is noted and gives none, while a 401 goes back to the caller to stop the build.
  if (error.as<AzureDevopsThrottled>() || !status || status->status == 401 || status->status == 203)
    return std::move(error).context(fmt::format("{}: {}", project, label));
  service_log().debug(fmt::format("Azure DevOps {} unreadable", label),
                      {log::kv("project", std::string(project)), log::kv("error", error.to_string())});
  problems.push_back(fmt::format("{}: {}: {}", project, label, error.to_string()));
  return std::nullopt;
}

void dedupe_texts(std::vector<std::string>& texts) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (auto& t : texts)
    if (seen.insert(t).second) kept.push_back(std::move(t));
  texts = std::move(kept);
}

std::string pull_list_cut_notice(std::string_view key) {
  return fmt::format("{}: more than {} active pull requests, list cut", key, kAdoPullListCap);
}

std::string sprint_items_cut_notice(std::string_view organization) {
  return fmt::format("{}: more than {} sprint work items, board cut", organization, kAdoSprintItemCap);
}

bool is_project_active(std::string_view key, const std::vector<std::string>& pinned, const std::vector<AzureDevopsPull>& pulls,
                       const std::vector<AzureDevopsBuild>& builds) {
  // Pins and pull requests name a repository, so the last part is removed first: "org/proj/repo"
  // is compared as "org/proj". A build's project is compared whole.
  if (std::any_of(pinned.begin(), pinned.end(), [&](const std::string& p) { return text::iequals_ascii(before_last_slash(p), key); }))
    return true;
  if (std::any_of(pulls.begin(), pulls.end(),
                  [&](const AzureDevopsPull& p) { return text::iequals_ascii(before_last_slash(p.repo), key); }))
    return true;
  return std::any_of(builds.begin(), builds.end(),
                     [&](const AzureDevopsBuild& b) { return text::iequals_ascii(b.project, key) && b.status != "completed"; });
}

}  // namespace wendro::forge
