#include "client/commands/factory/shares.hpp"

#include <fmt/format.h>

#include "client/factory/shares.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace {

json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return json::Value(std::move(out));
}

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

Task<Result<void>> run_factory_share_command(const FactoryShareCommand& command, factory::FactoryLink& link,
                                             const Console& console) {
  if (const auto* list = std::get_if<FactoryShareCommand::List>(&command.kind)) {
    auto shares = co_await factory::list_factory_shares(link);
    if (!shares) co_return std::unexpected(std::move(shares.error()));
    if (list->json) {
      json::Array rows;
      for (const auto& s : *shares) rows.push_back(rec::to_value(s));
      console.print(json::to_pretty(json::Value(std::move(rows))) + "\n");
    } else if (shares->empty()) {
      console.print("No factory shares.\n");
    } else {
      std::string out = fmt::format("{:<10} {:<7} {:<22} {:<16} {:>8}  STATE\n", "ID", "ROLE", "NAME", "PARTNER", "COVERS");
      for (const auto& s : *shares) out += factory::share_row_text(s) + "\n";
      console.print(out);
    }
    co_return Result<void>{};
  }
  if (const auto* create = std::get_if<FactoryShareCommand::Create>(&command.kind)) {
    json::Object o{{"accounts", strings(create->accounts)},
                   {"projects", strings(create->projects)},
                   {"expires_hours", create->expires_hours ? json::Value(*create->expires_hours) : json::Value()},
                   {"name", json::Value(create->name)},
                   {"label", json::Value(create->label)},
                   {"partner_users", strings(create->partner_users)},
                   {"node", text_or_null(create->node)}};
    const json::Value args(std::move(o));
    auto created = co_await factory::create_factory_share(link, args);
    if (!created) co_return std::unexpected(std::move(created.error()));
    console.print(fmt::format("Share {} created. Send this link to your partner (single use):\n\n{}\n", created->share.id.to_string(),
                              created->link));
    co_return Result<void>{};
  }
  Result<std::string> done;
  if (const auto* accept = std::get_if<FactoryShareCommand::Accept>(&command.kind)) {
    const json::Value args(json::Object{
        {"link", json::Value(accept->link)}, {"label", json::Value(accept->label)}, {"node", text_or_null(accept->node)}});
    done = co_await factory::accept_factory_share(link, args);
  } else if (const auto* update = std::get_if<FactoryShareCommand::Update>(&command.kind)) {
    json::Object o{{"accounts", strings(update->accounts)}, {"projects", strings(update->projects)},
                   {"share", json::Value(update->share)}};
    if (update->clear_partner_users) o.push_back({"partner_users", json::Value(json::Array{})});
    else if (!update->partner_users.empty()) o.push_back({"partner_users", strings(update->partner_users)});
    const json::Value args(std::move(o));
    done = co_await factory::update_factory_share(link, args);
  } else {
    const auto& revoke = std::get<FactoryShareCommand::Revoke>(command.kind);
    const json::Value args(json::Object{{"share", json::Value(revoke.share)}});
    done = co_await factory::revoke_factory_share(link, args);
  }
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(*done + "\n");
  co_return Result<void>{};
}

}  // namespace wendro::client
