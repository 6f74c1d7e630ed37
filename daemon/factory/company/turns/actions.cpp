/*
 * Carries out the actions an employee's turn produced, one call of apply_company_action for each.
 * Messages, questions, notes, proposals and notices change the loaded company in the context,
 * which the caller has to store afterwards, while cards and owner notifications go out at once. A
 * task becomes a CompanyProposal that either starts as a Ready card or waits as a Backlog card,
 * and start_company_task can later move that waiting card. Most failures do not stop the turn:
 * they become notices in the runtime of the employee concerned.
 */
#include "daemon/factory/company/turns/actions.hpp"

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/cards/proposal_cards.hpp"
#include "daemon/factory/company/turns/backlog.hpp"
#include "daemon/factory/company/turns/spend.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/goals/completion.hpp"
#include "daemon/factory/intake/repo_project.hpp"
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

// Joins the error's chain into one line for a notice, so parts "a" and "b" read "a: b".
std::string error_text(const Error& e) {
  std::string out;
  for (const std::string& part : e.chain()) out += (out.empty() ? "" : ": ") + part;
  return out;
}

// The employee's name, with the project the turn is about: a project team's own project, or
// for an organisation the account's project the turn's messages named.
std::string who(const ActionContext& ctx) {
  // A turn about no project, or about one that does not load, falls back to the plain name, so the
  // notification still goes out.
  if (!ctx.about) return display_name(ctx.employee.name, std::nullopt);
  if (ctx.project) return display_name(ctx.employee.name, std::optional<std::string_view>(ctx.project->name));
  auto about = load_project(ctx.engine, *ctx.about);
  if (!about || !*about) return display_name(ctx.employee.name, std::nullopt);
  return display_name(ctx.employee.name, std::optional<std::string_view>((*about)->name));
}

// Creates the runtime when the employee has none yet, so a notice can be added even for an
// employee without earlier state.
Runtime& mine(ActionContext& ctx) { return runtime_of(ctx.company.state, ctx.employee.id); }

// The project a task of the company goes to: a project team's own folder project, or for an
// organisation the account's project of the repository, made now when it has none.
Result<FactoryProject> task_project(const ActionContext& ctx, std::string_view repo) {
  if (const auto* org = std::get_if<CompanyScope::Organization>(&ctx.scope.v))
    return ensure_repo_project(ctx.engine, org->account_id, repo, false);
  if (!ctx.project) return fail("only folder projects have a project team; a forge project's team is its organization's company");
  return *ctx.project;
}

void file_task(ActionContext& ctx, const Action::FileTask& task) {
  std::string body = task.body;
  bool decided = false;
  // An answer the owner gave earlier can stand in for approval: once found, it is quoted in the
  // card's body with its question, and `decided` lets the task start whatever the employee's
  // autonomy is.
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
  std::string repo;
  // An organisation's employee can work in several repositories, so the task's own one is resolved
  // against the employee; if that gives nothing, no proposal is recorded. A project team has just
  // its own project.
  if (std::holds_alternative<CompanyScope::Organization>(ctx.scope.v)) {
    auto resolved = employee_repo(ctx.employee, task.repo);
    if (!resolved) return;
    repo = std::move(*resolved);
  } else {
    if (!ctx.project) return;
    repo = ctx.project->name;
  }
  CompanyProposal proposal{Uuid::v4(), ctx.employee.id, repo, task.title, body, CompanyProposalState::Open, ctx.now, std::nullopt};
  // A failure is kept rather than returned here, so that the proposal is still recorded below and
  // the employee gets a notice with the reason.
  auto project = task_project(ctx, repo);
  // Any one of three things starts the task at once: the owner's answer, a turn the owner asked
  // for, or the autonomy to act. Otherwise it is filed in Backlog and the owner is notified.
  if (decided || ctx.owner_asked || ctx.employee.autonomy == CompanyAutonomy::Act) {
    if (project)
      start_company_task(ctx.engine, *project, ctx.employee, ctx.company.state, proposal, task.goal);
    else
      mine(ctx).notices.push_back(fmt::format("Task `{}` could not start: {}", task.title, error_text(project.error())));
  } else {
    auto card = project ? file_company_task(ctx.engine, *project, ctx.employee, proposal, task.goal, false)
                        : Result<Uuid>(std::unexpected(project.error()));
    if (card) {
      // Links the proposal to its waiting card, so that start_company_task moves this card to
      // Ready instead of filing a second one.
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
  // Added last because start_company_task changes the local proposal: a started one is recorded as
  // Started with its card id, and one that failed to start is recorded as Open.
  ctx.company.state.proposals.push_back(std::move(proposal));
}

// The proposal card of a new repository, filed on the project of the repository it is set up
// like; the owner's approval creates the repository and its project.
Result<void> file_project_proposal(const ActionContext& ctx, const std::string& like, const std::string& full,
                                   const Action::ProposeProject& p) {
  // `like` decides the board the card lands on; `full` is the repository to be created.
  auto project = task_project(ctx, like);
  if (!project) return std::unexpected(std::move(project.error()));
  auto cards = load_cards(ctx.engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  // Checked before anything is built, so asking again for the same repository on this project
  // gives an error instead of a second card.
  if (find_open_proposal(*cards, project->id, full)) return failf("a proposal for {} is open already", full);
  FactoryProjectProposal proposal;
  proposal.repo = full;
  proposal.description = p.description;
  proposal.cards = p.tasks;
  std::string body = fmt::format(
      "{}\n\n(Proposed by the company employee `{}`. Approving creates the repository when it is missing and a project set up like "
      "{}, with the listed cards.)",
      p.description.value_or("A new repository."), ctx.employee.id, like);
  FactoryCardAuthor author;
  author.v = FactoryCardAuthor::Employee{ctx.employee.id};
  FactoryCard card = new_proposal_card(*project, std::move(proposal), std::move(author), std::move(body), ctx.now);
  // The rank is worked out for Backlog on the card's own board and has to be set before the card
  // is stored.
  auto rank = next_column_rank(ctx.engine, card.board_id, FactoryColumn::Backlog);
  if (!rank) return std::unexpected(std::move(rank.error()));
  card.rank = std::move(*rank);
  auto stored = store_card(ctx.engine, std::move(card));
  if (!stored) return std::unexpected(std::move(stored.error()));
  company_log().info("company employee proposed a repository",
                     {kv("company", ctx.company_id.to_string()), kv("repo", full), kv("card_id", stored->id.to_string())});
  return {};
}

void propose_project(ActionContext& ctx, const Action::ProposeProject& p) {
  // A project team has one board and no account to create repositories under, so the request ends
  // in a notice.
  if (!std::holds_alternative<CompanyScope::Organization>(ctx.scope.v)) {
    mine(ctx).notices.push_back("propose_project: a project team files tasks on its own board only");
    return;
  }
  auto like = employee_repo(ctx.employee, p.like);
  if (!like) return;
  std::string full(text::trim_unicode_space(p.repo));
  // A bare name takes the owner part of `like`: with "team/web" as the model, " api " becomes
  // "team/api". A name that already has a slash, such as "other/api", is kept.
  if (full.find('/') == std::string::npos) full = fmt::format("{}/{}", like->substr(0, like->find('/')), full);
  // The owner is notified only once the card is stored, since that card is what gets approved.
  if (auto filed = file_project_proposal(ctx, *like, full, p); !filed) {
    mine(ctx).notices.push_back(fmt::format("The project {} could not be proposed: {}", full, error_text(filed.error())));
    return;
  }
  company_hub(ctx.engine).post_notification("company_ask", fmt::format("{} proposes a new repository", who(ctx)), full);
}

}  // namespace

Result<Uuid> file_company_task(const FactoryEngine& engine, const FactoryProject& project, const RosterEmployee& employee,
                               const CompanyProposal& proposal, const std::optional<std::string>& goal, bool start) {
  std::optional<Uuid> parent;
  // Goals and duplicate titles are looked up only while the card journal is enabled; without it
  // `goal` has no effect and the card gets no parent.
  if (card_journal_enabled(engine)) {
    auto cards = load_cards(engine);
    if (!cards) return std::unexpected(std::move(cards.error()));
    // A named goal has to be open in this project, or the filing fails. The title check applies
    // only to tasks without a goal, so a task under a goal may share its title with an open card.
    if (goal) {
      auto found = find_open_goal(*cards, project.id, *goal);
      if (!found) return std::unexpected(std::move(found.error()));
      parent = found->id;
    } else if (auto same = find_open_card_by_title(*cards, project.id, proposal.title)) {
      company_log().info("company task matches an open goal; not filed again",
                         {kv("proposal", proposal.id.to_string()), kv("card_id", same->id.to_string())});
      // The caller gets the existing card's id as if it had been filed, and that card's column is
      // left as it is, even when `start` is set.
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
  // The project's id doubles as the id of its board.
  card.board_id = project.id;
  // Ready means the task may start; Backlog leaves it waiting for approval.
  card.column = start ? FactoryColumn::Ready : FactoryColumn::Backlog;
  auto created = create_card(engine, std::move(card));
  if (!created) return std::unexpected(std::move(created.error()));
  return created->id;
}

bool start_company_task(const FactoryEngine& engine, const FactoryProject& project, const RosterEmployee& employee,
                        CompanyState& state, CompanyProposal& proposal, const std::optional<std::string>& goal) {
  // A placeholder, as Result needs a value or an error; both branches below replace it.
  Result<Uuid> started = fail("no card");
  std::optional<FactoryCard> existing;
  // The earlier card is reused only if it still exists and still sits in Backlog. If it was
  // removed, moved on or does not load, the task goes through file_company_task again.
  if (proposal.item_id)
    if (auto card = load_card(engine, *proposal.item_id); card && *card && !(*card)->removed && (*card)->column == FactoryColumn::Backlog)
      existing = std::move(**card);
  if (existing) {
    // A rank belongs to a column, so the card needs a new one for Ready and cannot keep its
    // Backlog rank.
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
  // A failure leaves the proposal's state and card id untouched, so it can be tried again. The
  // notice goes to the employee who made the proposal.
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
  // The branch is picked at compile time from the action's type. The last `else` takes what
  // remains, so a new kind of action needs a branch of its own before it.
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::Message>) {
          // A message to the owner sends a notification and is also posted on the board like any
          // other.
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
          // Replaces an earlier time, so the last such action of a turn wins.
          mine(ctx).sleep_until = a.at;
        } else if constexpr (std::is_same_v<T, Action::RefineCard>) {
          // The projects the employee has duties in limit which cards it may touch. An error in
          // finding them is passed on as the result, so one check below reports both kinds of
          // failure.
          auto projects = duty_projects(ctx.engine, ctx.scope, ctx.employee);
          auto refined = projects ? refine_backlog_card(ctx.engine, ctx.company_id, *projects, ctx.employee, a.card, a.title, a.body, a.add_labels)
                                  : Result<std::string>(std::unexpected(projects.error()));
          if (!refined) mine(ctx).notices.push_back(fmt::format("refine_card {}: {}", a.card, error_text(refined.error())));
        } else if constexpr (std::is_same_v<T, Action::PromoteCard>) {
          auto projects = duty_projects(ctx.engine, ctx.scope, ctx.employee);
          auto promoted = projects ? promote_backlog_card(ctx.engine, ctx.company_id, *projects, ctx.employee, a.card)
                                   : Result<std::string>(std::unexpected(projects.error()));
          // A promotion puts a card in Ready, so the owner hears of it, with the returned text as
          // the body; a successful refinement above sends nothing.
          if (!promoted) mine(ctx).notices.push_back(fmt::format("promote_card {}: {}", a.card, error_text(promoted.error())));
          else hub.post_notification("company_message", fmt::format("{} moved a card to Ready", who(ctx)), *promoted);
        } else {
          propose_project(ctx, a);
        }
      },
      action.v);
}

}  // namespace wendro::factory
