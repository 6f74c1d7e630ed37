#include "client/mcp/factory/team_tools.hpp"

#include <fmt/format.h>

#include "client/factory/card_edit.hpp"
#include "client/factory/references.hpp"
#include "client/mcp/factory/readers.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace args = factory_args;

namespace {

#define WENDRO_TRY(var, expr)                                              \
  auto var = (expr);                                                       \
  if (!var) co_return std::unexpected(std::move(var.error()))

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

Result<FactoryProposedCard> proposed_card(const json::Value& v) {
  constexpr std::string_view kShape = "each card needs a title, and optionally a body and depends_on indexes";
  const json::Value* title = v.is_object() ? v.find("title") : nullptr;
  if (!title || !title->is_string()) return fail(std::string(kShape));
  FactoryProposedCard card;
  card.title = std::string(text::trim_space(title->as_string()));
  if (card.title.empty() || chars(card.title) > factory::kTitleLimit) return fail("a card title must be 1-200 characters");
  if (const json::Value* body = v.find("body"); body && !body->is_null()) {
    if (!body->is_string()) return fail(std::string(kShape));
    if (body->as_string().size() > factory::kBodyLimit) return fail("a card body is longer than 60000 bytes");
    card.body = body->as_string();
  }
  if (const json::Value* deps = v.find("depends_on"); deps && !deps->is_null()) {
    if (!deps->is_array()) return fail(std::string(kShape));
    for (const auto& d : deps->as_array()) {
      if (!d.is_unsigned()) return fail(std::string(kShape));
      card.depends_on.push_back(d.as_unsigned());
    }
  }
  return card;
}

Task<Result<std::string>> propose_project_tool(const json::Value& a, ToolLink& link) {
  WENDRO_TRY(project_ref, args::required_text(a, "project"));
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  WENDRO_TRY(project, factory::resolve_factory_project(board->projects, *project_ref));
  WENDRO_TRY(move_refs, args::text_list(a, "move_cards"));
  FactoryProjectProposal proposal;
  for (const auto& ref : *move_refs) {
    WENDRO_TRY(card, factory::resolve_card_ref(board->cards, ref));
    proposal.move_cards.push_back((*card)->id);
  }
  WENDRO_TRY(repo, args::required_text(a, "repo"));
  if (repo->find('/') != std::string::npos) {
    proposal.repo = *repo;
  } else if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&(*project)->source.v)) {
    proposal.repo = forge->repo.substr(0, forge->repo.find('/')) + "/" + *repo;
  } else {
    co_return fail("name the repository as owner/name");
  }
  if (const json::Value* cards = args::member(a, "cards")) {
    if (!cards->is_array()) co_return fail("cards must be a list");
    for (const auto& c : cards->as_array()) {
      WENDRO_TRY(card, proposed_card(c));
      proposal.cards.push_back(std::move(*card));
    }
  }
  WENDRO_TRY(description, args::text(a, "description"));
  proposal.description = *description;
  FactoryCard card = factory::new_card((*project)->id, (*project)->id, "New project " + proposal.repo,
                                       description->value_or(""), FactoryColumn::Backlog);
  card.author.v = FactoryCardAuthor::Employee{.id = "agent"};
  card.labels = {"proposed"};
  card.proposal = std::move(proposal);
  const std::string id = card.id.to_string(), title = card.title, request_id = "mcp-" + id;
  ClientMessage request = ClientMessage::make(cm::SaveFactoryCard{.card = std::move(card), .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format("Proposed \"{}\" as card {} on {}. Nothing is created until the owner approves it.", title, id,
                        (*project)->name);
}

// Every company the node snapshots carry, the first copy of each scope.
std::vector<const FactoryCompany*> board_companies(const FactoryBoard& board) {
  std::vector<const FactoryCompany*> out;
  for (const auto& node : board.nodes)
    for (const auto& company : node.companies)
      if (std::ranges::none_of(out, [&](const FactoryCompany* c) { return c->scope == company.scope; }))
        out.push_back(&company);
  return out;
}

std::string team_label(const FactoryCompany& company, const FactoryBoard& board) {
  if (const auto* project = std::get_if<CompanyScope::Project>(&company.scope.v)) {
    for (const auto& p : board.projects)
      if (p.id == project->project_id) return p.name + " (project team)";
  }
  return company.company.repo.empty() ? std::string("company") : company.company.repo;
}

Task<Result<std::string>> team_tool(ToolLink& link) {
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  const auto companies = board_companies(*board);
  if (companies.empty()) co_return std::string("No company or project team.");
  json::Array teams;
  for (const auto* company : companies) {
    json::Array employees;
    for (const auto& e : company->company.employees) {
      json::Object o{{"autonomy", json::Value(rec::enum_name(e.autonomy))},
                     {"backlog", e.backlog ? rec::to_value(*e.backlog) : json::Value()},
                     {"id", json::Value(e.id)},
                     {"name", json::Value(e.name)},
                     {"role", json::Value(e.role)},
                     {"state", json::Value(rec::enum_name(e.state))},
                     {"wake", e.wake ? json::Value(*e.wake) : json::Value()}};
      json::Array repos;
      for (const auto& r : e.repos) repos.emplace_back(r);
      o.push_back({"repos", json::Value(std::move(repos))});
      employees.emplace_back(std::move(o));
    }
    teams.emplace_back(json::Object{{"employees", json::Value(std::move(employees))},
                                    {"paused", json::Value(company->company.paused)},
                                    {"roster_missing", json::Value(company->company.roster_missing)},
                                    {"scope", rec::to_value(company->scope)},
                                    {"team", json::Value(team_label(*company, *board))}});
  }
  co_return render_tool_json(json::Value(std::move(teams)), 4000, link.settings().token);
}

}  // namespace

Task<Result<std::string>> run_factory_team_tool(const std::string& name, const json::Value& a, ToolLink& link) {
  if (name == "wendro_factory_propose_project") co_return co_await propose_project_tool(a, link);
  if (name == "wendro_factory_team") co_return co_await team_tool(link);
  if (name == "wendro_factory_team_message" || name == "wendro_factory_team_action" ||
      name == "wendro_factory_set_backlog_duty") {
    WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
    if (board_companies(*board).empty())
      co_return fail("no company or project team on this board; `wendro factory team list` shows them");
    // TODO(next session): employee and team resolution, the message, owner action and backlog duty requests.
    co_return fail("messages, owner actions and backlog duties of company teams are not sent by this client yet");
  }
  co_return failf("unknown factory tool: {}", name);
}

#undef WENDRO_TRY

}  // namespace wendro::client::mcp
