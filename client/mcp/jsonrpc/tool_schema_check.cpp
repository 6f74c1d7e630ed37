#include "client/mcp/jsonrpc/tool_schema_check.hpp"

namespace wendro::client::mcp {

namespace {

const json::Value* schema_of(const json::Value& catalog, std::string_view tool) {
  if (!catalog.is_array()) return nullptr;
  for (const auto& entry : catalog.as_array()) {
    const json::Value* name = entry.is_object() ? entry.find("name") : nullptr;
    if (name && name->is_string() && name->as_string() == tool) return entry.find("inputSchema");
  }
  return nullptr;
}

bool is_number(const json::Value& v) {
  return v.kind() == json::Kind::unsigned_int || v.kind() == json::Kind::signed_int || v.kind() == json::Kind::floating;
}

// True when `value` is of the schema type; an integer property takes any number here (the
// body says what it makes of a fraction or a sign).
bool of_type(const json::Value& value, std::string_view type) {
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.kind() == json::Kind::boolean;
  if (type == "integer" || type == "number") return is_number(value);
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "null") return value.kind() == json::Kind::null;
  return true;  // a type this check does not know
}

std::string_view wanted(std::string_view type) {
  if (type == "string") return "a string";
  if (type == "boolean") return "true or false";
  if (type == "integer") return "an integer";
  if (type == "number") return "a number";
  if (type == "array") return "an array";
  if (type == "object") return "an object";
  return type;
}

// Tools whose bodies answer a value of the wrong kind with texts of their own, which callers
// read ("node must be a node name or id"): their bodies keep that answer.
bool reads_its_own_kinds(std::string_view tool) {
  return tool == "wendro_agent_clis" || tool == "wendro_agent_clis_update" || tool == "wendro_agent_clis_auto_update";
}

// Arguments whose readers answer a value of the wrong kind with a text of their own, after the
// tool's other checks: the notes tools' `vault` ("vault must be a vault id or name", and a
// missing `path` is told first).
bool reads_its_own_kind(std::string_view key) { return key == "vault"; }

}  // namespace

Result<void> check_tool_arguments(const json::Value& catalog, std::string_view tool, const json::Value& arguments) {
  const json::Value* schema = reads_its_own_kinds(tool) ? nullptr : schema_of(catalog, tool);
  if (!schema || !schema->is_object()) return {};
  if (!arguments.is_object()) return {};  // arguments that are no object count as none
  const json::Value* properties = schema->find("properties");
  if (!properties || !properties->is_object()) return {};
  for (const auto& member : arguments.as_object()) {
    if (member.value.kind() == json::Kind::null || reads_its_own_kind(member.key)) continue;
    const json::Value* property = properties->find(member.key);
    const json::Value* type = property && property->is_object() ? property->find("type") : nullptr;
    if (!type || !type->is_string() || of_type(member.value, type->as_string())) continue;
    return failf("{} must be {}", member.key, wanted(type->as_string()));
  }
  return {};
}

}  // namespace wendro::client::mcp
