/*
 * Reads single arguments out of a tool call's JSON and builds the texts and lookups that tools
 * share for vaults, nodes and time schemas. The readers start from arg_member and then differ in
 * what they do with a wrong type: some report it, others treat it as absent. Failures come back as
 * a Result whose message names the argument or vault. The functions hold no state and work on what
 * the caller passes in.
 */
#include "client/mcp/tool_args.hpp"

#include "util/text/case_map.hpp"

namespace wendro::client::mcp {

namespace {

// Strips ASCII white space alone. The result is a view into `s`, so callers copy it into a string
// before they return it.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // The last position exists here, because the check above has already found a character that is
  // not a space.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

const json::Value* arg_member(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

Result<std::string> required_str_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  if (v && v->is_string())
    if (auto t = trim(v->as_string()); !t.empty()) return std::string(t);
  // Missing, null, another type and blank all end in this one message.
  return failf("{} is required", key);
}

Result<std::optional<std::string>> optional_str_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  const auto t = trim(v->as_string());
  return t.empty() ? std::optional<std::string>() : std::optional<std::string>(std::string(t));
}

Result<std::optional<std::uint64_t>> optional_integer_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  // Negative numbers and fractions are not unsigned values and fall through to the error.
  if (v->is_unsigned()) return std::optional<std::uint64_t>(v->as_unsigned());
  return failf("{} must be a whole number", key);
}

std::optional<std::string> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

Result<std::optional<Uuid>> read_node_id_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "node_id");
  if (!v || !v->is_string()) return std::optional<Uuid>();
  const auto text = trim(v->as_string());
  if (text.empty()) return std::optional<Uuid>();
  auto id = Uuid::parse(text);
  if (!id) return failf("node_id '{}' is not a node id (UUID)", text);
  return std::optional<Uuid>(*id);
}

std::optional<std::string> read_repo_path_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "repo_path");
  // Trimming serves the blank test alone; the path goes back unchanged, since spaces at its ends
  // can be part of a real name.
  if (!v || !v->is_string() || trim(v->as_string()).empty()) return std::nullopt;
  return v->as_string();
}

std::string held_vault_names(const std::vector<VaultSummary>& vaults) {
  std::string out;
  for (const auto& v : vaults) {
    if (!v.held) continue;
    if (!out.empty()) out += ", ";
    out += v.name;
  }
  return out.empty() ? "none" : out;
}

Result<std::string> resolve_vault(const std::vector<VaultSummary>& vaults, std::string_view wanted) {
  const VaultSummary* found = nullptr;
  // The ids of the whole list are compared before any name, so a vault named like another one's id
  // cannot hide it. The id must match exactly, including case.
  for (const auto& v : vaults)
    if (v.id == wanted) {
      found = &v;
      break;
    }
  if (!found) {
    // Folded once, outside the loop. If several names fold alike, the first in the list is taken.
    const std::string folded = text::unicode_lower(wanted);
    for (const auto& v : vaults)
      if (text::unicode_lower(v.name) == folded) {
        found = &v;
        break;
      }
  }
  if (!found) return failf("unknown vault '{}'. Vaults available here: {}", wanted, held_vault_names(vaults));
  // The search includes vaults that are not kept here, so that a known vault gets this message and
  // not "unknown vault". It shows the vault's stored name, also when the caller gave an id.
  if (!found->held)
    return failf("vault '{}' is not kept on this node. Vaults available here: {}", found->name, held_vault_names(vaults));
  return found->id;
}

std::string held_vault_list_text(const std::vector<VaultSummary>& vaults) {
  std::string out;
  for (const auto& v : vaults) {
    if (!v.held) continue;
    if (!out.empty()) out += '\n';
    out += v.id + ": " + v.name;
  }
  return out.empty() ? "This node holds no Notes vault." : out;
}

json::Value time_argument_schema(std::string_view description) {
  std::string text(description);
  // This promise to the caller matches parse_time_text, which reads a time without an offset as
  // local time.
  text += ": RFC 3339 with the user's UTC offset (2026-11-09T09:00:00+01:00). Without an offset (2026-11-09T09:00) it is "
          "read in this machine's time zone.";
  return json::Value(json::Object{{"description", json::Value(std::move(text))}, {"type", json::Value("string")}});
}

std::string node_label(const ClusterInfo& status, const Uuid& node) {
  // A connected node without a display name is not settled here; it is still looked up among the
  // peers before its id is used.
  if (node == status.node_id && status.display_name) return *status.display_name;
  for (const auto& peer : status.peers) {
    if (peer.id != node) continue;
    if (peer.display_name) return *peer.display_name;
    break;
  }
  return node.to_string();
}

}  // namespace wendro::client::mcp
