#pragma once
// Permission prompts of an agent program started with the standard-input permission prompt:
// the program asks before it uses a tool with a "control_request" line of subtype
// "can_use_tool"; the prompt waits in the process's registry until it is answered (at most
// once: the caller takes the entry out before writing) or cancelled by a
// "control_cancel_request" line. The answers are control responses with an allow or a deny
// decision.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json/document.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

struct PendingPermission {
  std::string tool_use_id;
  std::string tool_name;  // empty when the prompt named none
  json::Value input;      // an empty object when the prompt carried none
  std::optional<std::vector<json::Value>> permission_suggestions;
  std::optional<std::string> decision_reason;
};

// The open prompts of one process, by request id. The mutex is held for single operations.
class PendingPermissions {
 public:
  void insert(std::string request_id, PendingPermission entry);
  void erase(const std::string& request_id);
  std::optional<PendingPermission> take(const std::string& request_id);
  std::size_t size() const;
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PendingPermission> entries_;
};

// Records, replaces or cancels an entry for one parsed output line; other lines change nothing.
void track_permission_request(PendingPermissions& registry, const json::Value& line);
void track_permission_request(PendingPermissions& registry, const json::Node& line);

// The allow answer. `answers` maps question texts to the user's answers (AskUserQuestion);
// `remember` asks the program to keep the permission.
json::Value build_permission_allow(const std::string& request_id, const PendingPermission& entry,
                                   const std::optional<std::map<std::string, json::Value>>& answers, bool remember);
json::Value build_permission_deny(const std::string& request_id, const PendingPermission& entry, const std::string& message);
// One element of `updatedPermissions`: an object gets the destination "session", or with
// `remember` its own destination when that is a string other than "session", else
// "localSettings". Anything else is copied.
json::Value normalize_permission_suggestion(const json::Value& suggestion, bool remember);

}  // namespace wendro::daemon::session
