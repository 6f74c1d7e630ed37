/*
 * Turns the built-in JSON catalogue into tool specs and picks those one kind of agent is offered.
 * Control runs from agent_tools_for through load_agent_tools and read_agent_tools to read_entry,
 * which checks one object at a time. Bad input travels back up as an error result, and only
 * load_agent_tools makes it fatal.
 */
#include "protocol/assistant/agent_tools.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <set>

#include <fmt/format.h>

#include "util/json/parser.hpp"

namespace wendro {

extern const std::string_view kAgentToolsJson;

namespace {

// A value that is not a string gets the same error as an unknown name, so the caller needs no type
// check of its own.
Result<AgentToolScope> scope_named(const json::Value& v) {
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (s == "agent" || s == "chat") return AgentToolScope::Agent;
    if (s == "assistant") return AgentToolScope::Assistant;
    if (s == "messaging") return AgentToolScope::Messaging;
  }
  return fail("unknown variant for scope, expected one of `agent`, `chat`, `assistant`, `messaging`");
}

Result<AgentToolSpec> read_entry(const json::Value& entry) {
  if (!entry.is_object()) return fail("a tool entry is not an object");
  // Holds views of the entry's keys, so it must not outlive the entry.
  std::set<std::string_view> seen;
  std::optional<std::string> name, description;
  std::optional<json::Value> schema;
  std::optional<AgentToolScope> scope;
  bool mutating = false;
  for (const auto& m : entry.as_object()) {
    // Checked before the key is recognised, so a repeated unknown key is refused as well, although
    // a single one is skipped.
    if (!seen.insert(m.key).second) return failf("duplicate field `{}`", m.key);
    if (m.key == "name" || m.key == "description") {
      if (!m.value.is_string()) return failf("`{}` must be a string", m.key);
      (m.key == "name" ? name : description) = m.value.as_string();
    } else if (m.key == "input_schema") {
      // Any JSON value is accepted here; only its presence is checked below.
      schema = m.value;
    } else if (m.key == "scope") {
      auto s = scope_named(m.value);
      if (!s) return std::unexpected(std::move(s.error()));
      scope = *s;
    } else if (m.key == "mutating") {
      if (!m.value.is_bool()) return fail("`mutating` must be true or false");
      mutating = m.value.as_bool();
    }
  }
  // Absence is tested in this fixed order, so an entry lacking both name and scope reports name. A
  // missing `mutating` is no error and stays false.
  if (!name) return fail("missing field `name`");
  if (!description) return fail("missing field `description`");
  if (!schema) return fail("missing field `input_schema`");
  if (!scope) return fail("missing field `scope`");
  return AgentToolSpec{.name = std::move(*name), .description = std::move(*description),
                       .input_schema = std::move(*schema), .scope = *scope, .mutating = mutating};
}

}  // namespace

Result<std::vector<AgentToolSpec>> read_agent_tools(std::string_view document) {
  auto parsed = json::parse(document);
  if (!parsed) return fail(parsed.error().message);
  if (!parsed->is_array()) return fail("the tool catalogue is not a JSON array");
  std::vector<AgentToolSpec> out;
  for (const auto& entry : parsed->as_array()) {
    auto spec = read_entry(entry);
    // One bad entry discards the whole list, so callers never see a partial catalogue.
    if (!spec) return std::unexpected(std::move(spec.error()));
    out.push_back(std::move(*spec));
  }
  return out;
}

std::vector<AgentToolSpec> load_agent_tools() {
  // Read afresh on each call: callers own their lists and nothing is shared between threads.
  auto tools = read_agent_tools(kAgentToolsJson);
  if (!tools) {
    std::fputs(fmt::format("fatal: agent_tools.json is a valid tool catalog: {}\n", tools.error().to_string()).c_str(), stderr);
    std::abort();
  }
  return std::move(*tools);
}

std::vector<AgentToolSpec> agent_tools_for(bool assistant) {
  std::vector<AgentToolSpec> out;
  for (auto& tool : load_agent_tools()) {
    // With `assistant` true, Agent and Assistant entries stay and Messaging ones go; with false,
    // Agent and Messaging stay and Assistant ones go.
    const bool kept = tool.scope == AgentToolScope::Agent ||
                      (tool.scope == AgentToolScope::Assistant ? assistant : !assistant);
    if (kept) out.push_back(std::move(tool));
  }
  return out;
}

}  // namespace wendro
