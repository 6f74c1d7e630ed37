/*
 * Brings the cached organisations, repositories and identities up to date before the rest of a
 * snapshot build uses them. Repository discovery is skipped while the last one is recent, but the
 * identity step runs on each call and asks only for organisations that have none. Failures of
 * single organisations are recorded in the report and older cached data stands in, whereas
 * throttling ends the function at once. The identities depend on the organisation list, so the
 * order of the two steps matters.
 */
#include "daemon/forge/azure_devops/poll/discovery.hpp"

#include <algorithm>

#include "daemon/forge/azure_devops/poll/build_report.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

bool throttled(const ForgeError& e) { return e.as<AzureDevopsThrottled>() != nullptr; }

bool fresh(const std::optional<AdoClock::time_point>& at, std::chrono::seconds age) {
  // A time never set counts as stale. The steady clock keeps changes of the system time from
  // stretching or shortening the age.
  return at && std::chrono::duration_cast<std::chrono::seconds>(wendro::Clock::real().now_steady() - *at) < age;
}

}  // namespace

ForgeResult<void> discover_azure_devops_organizations(AzureDevopsClient& client, const AzureDevopsAccountConfig& account,
                                                      AzureDevopsAccountCache& cache, SnapshotRefreshReport& report) {
  // 2. Organisations and repositories.
  if (!fresh(cache.organizations_refreshed_at, kAdoDiscoveryAge)) {
    std::vector<std::string> orgs = account.organizations;
    // Configured organisations are used as given; the forge is asked for a list only when none are
    // configured.
    if (orgs.empty()) {
      auto found = list_azure_devops_organizations(client);
      if (found) {
        report.reached = true;
        orgs = std::move(*found);
      } else {
        // Without a cached list there is nothing to fall back on, so the error ends the build;
        // otherwise the previous organisations are used and the failure is only noted.
        if (throttled(found.error()) || cache.organizations.empty()) return std::unexpected(std::move(found.error()));
        record_build_problem(report, "organization discovery", found.error());
        orgs = cache.organizations;
      }
    }
    std::vector<AzureDevopsRepo> repos;
    for (const auto& org : orgs) {
      auto reply = azure_devops_get(client, "/" + percent_encode_into(org) + "/_apis/git/repositories");
      if (reply) {
        report.reached = true;
        auto read = parse_ado_repository_list(*reply, org);
        repos.insert(repos.end(), read.begin(), read.end());
        continue;
      }
      if (throttled(reply.error())) return std::unexpected(std::move(reply.error()));
      service_log().debug("Azure DevOps repositories unreadable", {log::kv("org", org), log::kv("error", reply.error().to_string())});
      record_build_problem(report, org + ": repositories", reply.error());
      // Keeps the repositories known from the last discovery, so one unreadable organisation does
      // not empty its part of the snapshot.
      for (const auto& r : cache.repositories)
        if (text::iequals_ascii(r.org, org)) repos.push_back(r);
    }
    // The cache is written only after the loop, so a throttled return leaves the old lists and
    // their time in place and the next call tries discovery again.
    cache.organizations = std::move(orgs);
    cache.repositories = std::move(repos);
    cache.organizations_refreshed_at = wendro::Clock::real().now_steady();
  }

  // 3. Who the credential is in each organisation.
  std::erase_if(cache.identities, [&](const auto& e) {
    return std::none_of(cache.organizations.begin(), cache.organizations.end(),
                        [&](const std::string& o) { return text::ascii_lower(o) == e.first; });
  });
  for (const auto& org : cache.organizations) {
    const std::string key = text::ascii_lower(org);
    if (cache.identities.count(key)) continue;
    auto identity = azure_devops_connection_data(client, org);
    if (identity) {
      report.reached = true;
      cache.identities[key] = std::move(*identity);
      continue;
    }
    if (throttled(identity.error())) return std::unexpected(std::move(identity.error()));
    record_build_problem(report, org + ": identity", identity.error());
  }
  // One known identity is enough to go on. With none, the credential error is passed on if nothing
  // was reached, as it tells more than the general text.
  if (!cache.organizations.empty() && cache.identities.empty()) {
    constexpr std::string_view text = "could not read who the credential is in any organization";
    if (report.credential_error && !report.reached) return std::unexpected(ForgeError(*report.credential_error).context(std::string(text)));
    return forge_fail(Error(std::string(text)));
  }
  cache.my_ids.clear();
  for (const auto& [org, identity] : cache.identities) cache.my_ids.insert(identity.user_id);
  return {};
}

}  // namespace wendro::forge
