/*
 * Keeps the tool prompts an agent program has open and builds the JSON answers to them. Parsed
 * output lines enter through `track_permission_request`, which stores, replaces or drops an entry
 * by request id. Whoever answers takes the entry out and passes it to `build_permission_allow` or
 * `build_permission_deny`, which copy its tool-use id into the reply. The mutex guards the map
 * alone; the builders work on their arguments and share no state.
 */
#include "daemon/session/agent_program/sdk/permissions.hpp"

#include "daemon/session/agent_program/agent_output.hpp"

namespace wendro::daemon::session {

// A second prompt with the same request id replaces the first, so an answer is built from the
// latest one.
void PendingPermissions::insert(std::string request_id, PendingPermission entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(request_id), std::move(entry));
}

void PendingPermissions::erase(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(request_id);
}

// Lookup and removal happen under one lock: of two callers answering the same id, one gets the
// entry and the other nullopt.
std::optional<PendingPermission> PendingPermissions::take(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  auto node = entries_.extract(request_id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

std::size_t PendingPermissions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::string> PendingPermissions::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, _] : entries_) out.push_back(id);
  return out;
}

namespace {

// The two overloads let one template serve both tree types. A node belongs to its parsed document,
// so an entry that outlives the line needs a value of its own.
json::Value copy_value(const json::Value& v) { return v; }
json::Value copy_value(const json::Node& v) { return v.to_value(); }

template <class Tree>
void track_request_in(PendingPermissions& registry, const Tree& line) {
  auto type = line_type(line);
  if (!type) return;
  auto request_id = json_string_at(line, "/request_id");
  if (*type == "control_cancel_request") {
    if (request_id) registry.erase(std::string(*request_id));
    return;
  }
  if (*type != "control_request" || json_string_at(line, "/request/subtype") != "can_use_tool" || !request_id) return;
  auto tool_use_id = json_string_at(line, "/request/tool_use_id");
  // Both answers must name the tool use, so a prompt without its id is not recorded.
  if (!tool_use_id) return;
  PendingPermission entry{.tool_use_id = std::string(*tool_use_id),
                          .tool_name = std::string(json_string_at(line, "/request/tool_name").value_or("")),
                          .input = json::Object{}};
  if (const Tree* input = json_at(line, "/request/input")) entry.input = copy_value(*input);
  // An empty array still sets the optional, and that matters later: the allow answer then carries
  // an empty `updatedPermissions` and does not reach its rule for MCP tools.
  if (const Tree* s = json_at(line, "/request/permission_suggestions"); s && s->is_array())
    entry.permission_suggestions = std::move(copy_value(*s).as_array());
  if (auto reason = json_string_at(line, "/request/decision_reason")) entry.decision_reason = std::string(*reason);
  registry.insert(std::string(*request_id), std::move(entry));
}

}  // namespace

void track_permission_request(PendingPermissions& registry, const json::Value& line) {
  track_request_in(registry, line);
}
void track_permission_request(PendingPermissions& registry, const json::Node& line) {
  track_request_in(registry, line);
}

namespace {

// A denial also has the subtype "success", which is about the request being handled; the decision
// itself is in the inner "behavior".
json::Value control_response(const std::string& request_id, json::Value decision) {
  return json::Object{{"response", json::Object{{"request_id", request_id}, {"response", std::move(decision)}, {"subtype", "success"}}},
                      {"type", "control_response"}};
}

// An object is a sequence of members, so the key is searched for first; appending blindly could
// leave it in there twice.
void set_member(json::Object& object, std::string key, json::Value value) {
  for (auto& m : object)
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  object.push_back({std::move(key), std::move(value)});
}

}  // namespace

// For example, "userSettings" stays with `remember` and becomes "session" without it, while
// "session" becomes "localSettings" with it.
json::Value normalize_permission_suggestion(const json::Value& suggestion, bool remember) {
  if (!suggestion.is_object()) return suggestion;
  json::Value out = suggestion;
  std::string destination = "session";
  if (remember) {
    destination = "localSettings";
    if (auto own = json_string_at(suggestion, "/destination"); own && *own != "session") destination = std::string(*own);
  }
  set_member(out.as_object(), "destination", destination);
  return out;
}

json::Value build_permission_allow(const std::string& request_id, const PendingPermission& entry,
                                   const std::optional<std::map<std::string, json::Value>>& answers, bool remember) {
  json::Value input = entry.input;
  if (entry.tool_name == "AskUserQuestion" && answers && !answers->empty() && input.is_object()) {
    json::Object pairs;
    if (const json::Value* questions = json_at(input, "/questions"); questions && questions->is_array()) {
      // Walking the questions rather than the answers drops answers to texts the program never
      // asked.
      for (const auto& q : questions->as_array()) {
        auto text = json_string_at(q, "/question");
        if (!text) continue;
        if (auto it = answers->find(std::string(*text)); it != answers->end()) set_member(pairs, std::string(*text), it->second);
      }
    }
    // When no answer matched, the input goes back as it came, without an "answers" member.
    if (!pairs.empty()) set_member(input.as_object(), "answers", std::move(pairs));
  }
  json::Object decision{{"behavior", "allow"}, {"toolUseID", entry.tool_use_id}, {"updatedInput", std::move(input)}};
  // Suggestions are sent even without `remember`; their destination is then "session".
  if (entry.permission_suggestions) {
    json::Array rules;
    for (const auto& s : *entry.permission_suggestions) rules.push_back(normalize_permission_suggestion(s, remember));
    decision.push_back({"updatedPermissions", std::move(rules)});
  } else if (remember && entry.tool_name.starts_with("mcp__")) {
    // With no suggestions to adapt, remembering an MCP tool takes a rule built here, which allows
    // that tool by its full name.
    json::Object rule{{"behavior", "allow"}, {"destination", "localSettings"},
                      {"rules", json::Array{json::Object{{"toolName", entry.tool_name}}}}, {"type", "addRules"}};
    decision.push_back({"updatedPermissions", json::Array{std::move(rule)}});
  }
  return control_response(request_id, std::move(decision));
}

json::Value build_permission_deny(const std::string& request_id, const PendingPermission& entry, const std::string& message) {
  return control_response(request_id,
                          json::Object{{"behavior", "deny"}, {"message", message}, {"toolUseID", entry.tool_use_id}});
}

}  // namespace wendro::daemon::session
