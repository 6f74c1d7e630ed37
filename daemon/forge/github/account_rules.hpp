#pragma once
// The checks a GitHub account passes before it is saved: its name, poll interval, pinned and
// hidden repositories, and what a factory account needs (its organization, the company user);
// the audit record of an action on an account, and an account's state when first met.

#include <string_view>

#include "daemon/db/general/audit_log.hpp"
#include "daemon/forge/github/poll/poll.hpp"
#include "protocol/github/account.hpp"
#include "util/error.hpp"

namespace wendro::forge {

// The name trimmed, the lists trimmed of white space.
GithubAccountConfig normalize_github_account(GithubAccountConfig account);
Result<void> validate_github_account(const GithubAccountConfig& account);

// An account of a list a peer synced: kept when it passes the checks above, else dropped with
// one WARN naming it.
bool keep_valid_synced_account(const GithubAccountConfig& account);

// "github_action" with the detail; nothing when the audit log is off.
void audit_github_action(const audit::AuditLog& audit, std::string_view detail);
// Nothing polled, published or cached yet; due at once.
GithubPollState new_github_account_state(const Uuid& account_id);

}  // namespace wendro::forge
