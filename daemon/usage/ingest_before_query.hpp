#pragma once
// One ingest over every account whose home folder holds this node's transcripts, serialised
// process-wide: the daemon's own account, or, for a daemon running as root, the default
// session user and every run-as account its sessions, agents, projects and members name; then
// the daemon's own agents' database transcripts.

#include <map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/usage/usage_services.hpp"

namespace wendro::daemon::usage {

struct IngestAccounts {
  std::vector<UsageAccount> accounts;
  std::map<Uuid, std::string> default_accounts;
};

// The accounts to read, in order, each once (letter case ignored).
IngestAccounts build_ingest_accounts(db::Database& db, const AccountSources& sources);

// The blocking pass: agents' usage, agents' readings, then every account's files.
Result<IngestCounters> run_account_pass(db::Database& db, const std::optional<Uuid>& node_id, const IngestAccounts& accounts,
                                        std::int64_t now, const SignInReader& sign_in);

// Errors: "no database on this node", a whole-node pass's, "usage ingest stopped".
boost::asio::awaitable<Result<IngestCounters>> ingest_before_query(const UsageServices& services);

}  // namespace wendro::daemon::usage
