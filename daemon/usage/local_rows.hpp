#pragma once
// This node's own usage rows of a range: the buckets brought up to date by an ingest, summed
// per step by the store, stamped with this node's id, given the terminal session their
// conversation ran in and the local project whose folder holds their working folder; with the
// node's plan usage readings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/usage_services.hpp"
#include "protocol/usage/usage.hpp"

namespace wendro::daemon::usage {

struct LocalUsage {
  std::vector<UsageRow> rows;
  std::vector<UsageLimit> limits;
};

// The range was checked by the caller. Errors: "no database on this node", the store's, "usage
// read stopped". A failed ingest is logged and the stored rows are read.
boost::asio::awaitable<Result<LocalUsage>> local_usage_rows(const UsageServices& services, std::int64_t from,
                                                            std::int64_t to, UsageGranularity granularity);

void attribute_local_usage_rows(std::vector<UsageRow>& rows,
                                const std::map<std::string, db::StoredTerminalConversation>& conversations,
                                const std::vector<Project>& projects, const Uuid& node_id);

// The folder's canonical text; none when it does not resolve.
std::optional<std::string> canonical_usage_path(const std::string& folder);

// The range checks of the two usage requests: "the range ends before it starts", "usage covers
// at most 400 days at once", "the range must start and end on a whole step" and, for a
// `get_usage_stats` only, "pick a coarser step: at most 2000 steps at once".
std::optional<std::string> check_usage_range(std::int64_t from, std::int64_t to, UsageGranularity granularity,
                                             bool limit_steps);
// Day queries read hour rows from every node; the others their own step.
UsageGranularity usage_read_grain(UsageGranularity requested);

}  // namespace wendro::daemon::usage
