#include "daemon/factory/company/turns/actions.hpp"

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/company/turns/backlog.hpp"
#include "daemon/factory/company/turns/spend.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/goals/completion.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

std::string error_text(const Error& e) {
  std::string out;
  for (const std::string& part : e.chain()) out += (out.empty() ? "" : ": ") + part;
  return out;
}

std::string who(const ActionContext& ctx) {
  return display_name(ctx.employee.name, ctx.about && ctx.project ? std::optional<std::string_view>(ctx.project->name) : std::nullopt);
}

Runtime& mine(ActionContext& ctx) { return runtime_of(ctx.company.state, ctx.employee.id); }

void file_task(ActionContext& ctx, const Action::FileTask& task) {
  std::string body = task.body;
  bool decided = false;
  if (task.owner_answer) {
    auto ask = find_owner_answer(ctx.company.state.asks, *task.owner_answer, ctx.now);
    if (ask) {
      body += fmt::format("\n\n(Carries out the owner's answer to `{}`: \"{}\" Answer: \"{}\")", (*ask)->id.to_string(),
                          clip_text_200((*ask)->question), clip_text_200((*ask)->answer.value_or("")));
      decided = true;
    } else if (!ctx.owner_asked) {
      mine(ctx).notices.push_back(fmt::format("Task `{}` waits for the owner's approval: {}", task.title, error_text(ask.error())));
    }
  }
  if (!ctx.project) return;
  CompanyProposal proposal{Uuid::v4(), ctx.employee.id, ctx.project->name, task.title, body, CompanyProposalState::Open, ctx.now,
                           std::nullopt};
  if (decided || ctx.owner_asked || ctx.employee.autonomy == CompanyAutonomy::Act) {
    start_company_task(ctx.engine, *ctx.project, ctx.employee, ctx.company.state, proposal, task.goal);
  } else {
    auto card = file_company_task(ctx.engine, *ctx.project, ctx.employee, proposal, task.goal, false);
    if (card) {
      proposal.item_id = *card;
    } else {
      company_log().warn("could not file a company proposal as a card",
                         {kv("company", ctx.company_id.to_string()), kv("proposal", proposal.id.to_string()),
                          kv("error", card.error().to_string())});
      mine(ctx).notices.push_back(fmt::format("Task `{}` was not filed: {}", task.title, error_text(card.error())));
    }
    company_hub(ctx.engine).post_notification("company_ask", fmt::format("{} proposes a task", who(ctx)),
                                              clip_text_200(fmt::format("{}: {}", task.title, task.body)));
  }
  ctx.company.state.proposals.push_back(std::move(proposal));
}

}  // namespace

Result<Uuid> file_company_task(const FactoryEngine& engine, const FactoryProject& project, const RosterEmployee& employee,
                               const CompanyProposal& proposal, const std::optional<std::string>& goal, bool start) {
  std::optional<Uuid> parent;
  if (card_journal_enabled(engine)) {
    auto cards = load_cards(engine);
    if (!cards) return std::unexpected(std::move(cards.error()));
    if (goal) {
      auto found = find_open_goal(*cards, project.id, *goal);
      if (!found) return std::unexpected(std::move(found.error()));
      parent = found->id;
    } else if (auto same = find_open_card_by_title(*cards, project.id, proposal.title)) {
      company_log().info("company task matches an open goal; not filed again",
                         {kv("proposal", proposal.id.to_string()), kv("card_id", same->id.to_string())});
      return same->id;
    }
  }
  NewCard card;
  card.parent_id = parent;
  card.title = proposal.title;
  card.body = fmt::format("{}\n\n(Filed by the company employee `{}`.)", proposal.body, employee.id);
  card.labels = {"proposed"};
  card.author.v = FactoryCardAuthor::Employee{employee.id};
  card.project_id = project.id;
  card.board_id = project.id;
  card.column = start ? FactoryColumn::Ready : FactoryColumn::Backlog;
  auto created = create_card(engine, std::move(card));
  if (!created) return std::unexpected(std::move(created.error()));
  return created->id;
}

bool start_company_task(const FactoryEngine& engine, const FactoryProject& project, const RosterEmployee& employee,
                        CompanyState& state, CompanyProposal& proposal, const std::optional<std::string>& goal) {
  Result<Uuid> started = fail("no card");
  std::optional<FactoryCard> existing;
  if (proposal.item_id)
    if (auto card = load_card(engine, *proposal.item_id); card && *card && !(*card)->removed && (*card)->column == FactoryColumn::Backlog)
      existing = std::move(**card);
  if (existing) {
    auto rank = next_column_rank(engine, existing->board_id, FactoryColumn::Ready);
    if (!rank) {
      started = std::unexpected(std::move(rank.error()));
    } else {
      existing->column = FactoryColumn::Ready;
      existing->rank = *rank;
      auto stored = store_card(engine, std::move(*existing));
      started = stored ? Result<Uuid>(stored->id) : Result<Uuid>(std::unexpected(std::move(stored.error())));
    }
  } else {
    started = file_company_task(engine, project, employee, proposal, goal, true);
  }
  if (!started) {
    runtime_of(state, proposal.employee_id)
        .notices.push_back(fmt::format("Task `{}` could not start: {}", proposal.title, error_text(started.error())));
    return false;
  }
  proposal.state = CompanyProposalState::Started;
  proposal.item_id = *started;
  company_log().info("company task started", {kv("proposal", proposal.id.to_string()), kv("card_id", started->to_string())});
  return true;
}

void apply_company_action(ActionContext& ctx, const Action& action) {
  CompanyHub& hub = company_hub(ctx.engine);
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::Message>) {
          if (a.to == "owner")
            hub.post_notification("company_message", fmt::format("{} wrote to you", who(ctx)), clip_text_200(a.text));
          post_company_message(ctx.company, ctx.company_id, ctx.employee.id, a.to, a.text, ctx.about, ctx.hops, ctx.roster, ctx.now);
        } else if constexpr (std::is_same_v<T, Action::Broadcast>) {
          post_company_message(ctx.company, ctx.company_id, ctx.employee.id, "*", a.text, ctx.about, ctx.hops, ctx.roster, ctx.now);
        } else if constexpr (std::is_same_v<T, Action::AskOwner>) {
          hub.post_notification("company_ask", fmt::format("{} asks you", who(ctx)), clip_text_200(a.question));
          ctx.company.state.asks.push_back(CompanyAsk{Uuid::v4(), ctx.employee.id, a.question, a.options, a.recommendation, ctx.about,
                                                      ctx.now, std::nullopt, std::nullopt});
        } else if constexpr (std::is_same_v<T, Action::FileTask>) {
          file_task(ctx, a);
        } else if constexpr (std::is_same_v<T, Action::Remember>) {
          add_company_memory_note(ctx.company, ctx.company_id, ctx.employee.id, a.text, ctx.now);
        } else if constexpr (std::is_same_v<T, Action::SleepUntil>) {
          mine(ctx).sleep_until = a.at;
        } else if constexpr (std::is_same_v<T, Action::RefineCard>) {
          auto refined = refine_backlog_card(ctx.engine, ctx.company_id, ctx.employee, a.card, a.title, a.body, a.add_labels);
          if (!refined) mine(ctx).notices.push_back(fmt::format("refine_card {}: {}", a.card, error_text(refined.error())));
        } else if constexpr (std::is_same_v<T, Action::PromoteCard>) {
          auto promoted = promote_backlog_card(ctx.engine, ctx.company_id, ctx.employee, a.card);
          if (!promoted) mine(ctx).notices.push_back(fmt::format("promote_card {}: {}", a.card, error_text(promoted.error())));
          else hub.post_notification("company_message", fmt::format("{} moved a card to Ready", who(ctx)), *promoted);
        } else {
          mine(ctx).notices.push_back("propose_project: a project team files tasks on its own board only");
        }
      },
      action.v);
}

}  // namespace wendro::factory
