/*
 * Runs the factory share commands through the same operations as the share tools. A parsed command
 * is first mapped to a tool name and a JSON argument object, and the runner then picks the
 * operation by that name. Listing is the exception: it is handled before the mapping, because it
 * prints a table or JSON instead of a single result line.
 */
#include "client/commands/factory/shares.hpp"

#include <fmt/format.h>

#include "client/factory/shares.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace {

// Writes null for an absent option, while an empty string given by the user stays a string.
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

// An empty list adds no key, so it reads as "not given". A caller that means "make this empty"
// must add the empty array itself, as the update branch does.
void insert_string_list(json::Object& object, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  json::Array out;
  for (const auto& s : list) out.emplace_back(s);
  object.push_back({std::string(key), json::Value(std::move(out))});
}

ShareToolCall share_command_tool_call(const FactoryShareCommand& command) {
  if (std::holds_alternative<FactoryShareCommand::List>(command.kind)) return {"wendro_factory_shares", json::Value(json::Object{})};
  if (const auto* create = std::get_if<FactoryShareCommand::Create>(&command.kind)) {
    // An expiry left out is sent as null, not 0, which leaves the handling of a missing value to
    // the tool.
    json::Object o{{"expires_hours", create->expires_hours ? json::Value(*create->expires_hours) : json::Value()},
                   {"name", json::Value(create->name)},
                   {"label", json::Value(create->label)},
                   {"node", text_or_null(create->node)}};
    insert_string_list(o, "accounts", create->accounts);
    insert_string_list(o, "projects", create->projects);
    insert_string_list(o, "partner_users", create->partner_users);
    return {"wendro_factory_share_create", json::Value(std::move(o))};
  }
  if (const auto* accept = std::get_if<FactoryShareCommand::Accept>(&command.kind))
    return {"wendro_factory_share_accept", json::Value(json::Object{{"link", json::Value(accept->link)},
                                                                   {"label", json::Value(accept->label)},
                                                                   {"node", text_or_null(accept->node)}})};
  if (const auto* update = std::get_if<FactoryShareCommand::Update>(&command.kind)) {
    json::Object o{{"share", json::Value(update->share)}};
    insert_string_list(o, "accounts", update->accounts);
    insert_string_list(o, "projects", update->projects);
    // Clearing needs an explicit empty array and wins over any partner users given. Updating share
    // "s1" with the clear flag gives {"share": "s1", "partner_users": []}, while without flag or
    // names the key is missing.
    if (update->clear_partner_users) o.push_back({"partner_users", json::Value(json::Array{})});
    else insert_string_list(o, "partner_users", update->partner_users);
    return {"wendro_factory_share_update", json::Value(std::move(o))};
  }
  // Revoke is what remains after the tests above. std::get throws std::bad_variant_access for any
  // other alternative, so a new one needs its own branch before this line.
  const auto& revoke = std::get<FactoryShareCommand::Revoke>(command.kind);
  return {"wendro_factory_share_revoke", json::Value(json::Object{{"share", json::Value(revoke.share)}})};
}

Task<Result<void>> run_factory_share_command(const FactoryShareCommand& command, factory::FactoryLink& link,
                                             const Console& console) {
  if (const auto* list = std::get_if<FactoryShareCommand::List>(&command.kind)) {
    auto shares = co_await factory::list_factory_shares_tool(link);
    if (!shares) co_return std::unexpected(std::move(shares.error()));
    // JSON is tested before emptiness, so a script that asked for JSON gets it even when there are
    // no shares.
    if (list->json) {
      console.print(rec::to_pretty(*shares) + "\n");
    } else if (shares->empty()) {
      console.print("No factory shares.\n");
    } else {
      std::string out = fmt::format("{:<10} {:<7} {:<22} {:<16} {:>8}  STATE\n", "ID", "ROLE", "NAME", "PARTNER", "COVERS");
      for (const auto& s : *shares) out += factory::format_share_row(s) + "\n";
      console.print(out);
    }
    co_return Result<void>{};
  }
  const ShareToolCall call = share_command_tool_call(command);
  // Creation stands apart because its result holds both a share and the link, and this output is
  // where the user gets the link to pass on.
  if (call.tool == "wendro_factory_share_create") {
    auto created = co_await factory::create_factory_share_tool(link, call.arguments);
    if (!created) co_return std::unexpected(std::move(created.error()));
    console.print(fmt::format("Share {} created. Send this link to your partner (single use):\n\n{}\n", created->share.id.to_string(),
                              created->link));
    co_return Result<void>{};
  }
  // Starts as a successful empty string and is assigned in every branch below. The last branch
  // takes any name not matched before it, so a new tool must be added above it or it would run as
  // a revoke.
  Result<std::string> done;
  if (call.tool == "wendro_factory_share_accept") done = co_await factory::accept_factory_share_tool(link, call.arguments);
  else if (call.tool == "wendro_factory_share_update") done = co_await factory::update_factory_share_tool(link, call.arguments);
  else done = co_await factory::revoke_factory_share_tool(link, call.arguments);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(*done + "\n");
  co_return Result<void>{};
}

}  // namespace wendro::client
