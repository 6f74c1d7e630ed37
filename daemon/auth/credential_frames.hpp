#pragma once
// What a session credential's connection is sent of the node's sessions, agents, tasks and
// reports: only those of its account. The daemon sends lists and changes unasked (the session
// list to a new connection and after each change, every agent's records and transcript lines,
// every task's changes and runs to every connection), so holding the listing requests to the
// account is not enough.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

// A frame with the sessions of other accounts taken out: a session list keeps only the
// account's, a session's creation or change that runs as another account is withheld (none),
// every other frame passes unchanged.
std::optional<std::string> session_frame_for_account(std::string text, std::string_view account,
                                                     std::string_view daemon_account);

// A report list with the reports of other accounts taken out (the listing asks each node for the
// account's own; a node that does not know the filter answers every account's); every other
// frame passes unchanged, a report list that is no list is withheld (none).
std::optional<std::string> report_list_for_account(std::string text, std::string_view account,
                                                   std::string_view daemon_account);

// The account a task record runs as: the one the scheduler resolved for it, else the one it
// names (none: the daemon's own).
std::optional<std::string> task_record_account(const json::Value& task);

// One connection's filter. A frame that carries a record is judged by the account the record
// names; one that carries only an id asks the look-ups. The accounts of agents and tasks are
// remembered per id for a few seconds, and learnt again from every record of one that passes by
// (an agent's record is looked up again: it need not name the account it runs as), so a change
// of account stops an id-only stream soon even when no record passes by.
class CredentialFrameScope {
 public:
  // The account the record with that id runs as (none inside: the daemon's own); none: this
  // node knows no such record.
  using AccountLookup = std::function<std::optional<std::optional<std::string>>(const Uuid&)>;
  struct Lookups {
    AccountLookup agent, task, session;
  };

  static constexpr std::chrono::seconds kRecheckAfter{5};

  CredentialFrameScope(std::string account, std::string daemon_account, Lookups lookups,
                       std::chrono::steady_clock::duration recheck_after = kRecheckAfter)
      : account_(std::move(account)),
        daemon_account_(std::move(daemon_account)),
        lookups_(std::move(lookups)),
        recheck_after_(recheck_after) {}

  // The text to send, or none to withhold it.
  std::optional<std::string> filter(std::string text);

 private:
  enum class Remembered { agent, task };
  // `fresh`: asks the look-up even when the id is remembered.
  bool visible_by_id(Remembered kind, std::string_view id, bool fresh = false);
  void remember(Remembered kind, std::string_view id, bool visible);
  std::optional<std::string> agent_frame(std::string text, json::Value& frame, std::string_view type);
  std::optional<std::string> task_frame(std::string text, json::Value& frame, std::string_view type);
  // A session this node does not know passes: the frame then tells nothing of another account.
  bool session_visible(std::string_view id) const;
  // Whether this node's look-up finds the task (else it is another node's).
  bool task_known_here(std::string_view id) const;

  struct Judged {
    bool visible = false;
    std::chrono::steady_clock::time_point at;
  };

  const std::string account_, daemon_account_;
  const Lookups lookups_;
  const std::chrono::steady_clock::duration recheck_after_;
  std::mutex mutex_;
  std::map<std::string, Judged, std::less<>> agents_, tasks_;
};

}  // namespace wendro::daemon
