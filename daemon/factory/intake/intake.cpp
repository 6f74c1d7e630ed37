/*
 * Turns labelled issues from an account's latest snapshot into factory cards, with each
 * repository's merged rules naming the label that counts. intake_pass picks the organisation's
 * repositories that have labelled issues, asks repo_rules for each one's rules, gets or makes the
 * project, then files a card per matching issue that has none. repo_rules answers from the hub's
 * cache when it can; otherwise it goes through credential, mirror, default branch and rules file,
 * and merges that text with the layers from factory_rule_texts. The cache generation read at the
 * start ties what is kept to what was current then.
 */
#include "daemon/factory/intake/intake.hpp"

#include <algorithm>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/intake/repo_project.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "daemon/factory/rules/layers.hpp"
#include "daemon/factory/rules/recipes.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

using log::kv;

namespace {

bool has_label(const std::vector<std::string>& labels, std::string_view wanted) {
  return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return text::iequals_ascii(l, wanted); });
}

// The view borrows the string's memory, so the optional passed in must stay alive and unchanged
// for as long as the view is used.
std::optional<std::string_view> opt_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

// The two layers fail differently: an error reading the settings ends the call, while a company
// that does not load only leaves `organization` unset, so an account without one still gets its
// rules.
boost::asio::awaitable<Result<FactoryRuleTexts>> factory_rule_texts(const FactoryEngine& engine, Uuid account_id) {
  auto settings = factory_defaults_rules(engine);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  // The company's record is reused while fresh; an account without one has no layer here.
  auto company = co_await load_roster(engine, account_id, false);
  std::optional<std::string> organization;
  if (company) organization = std::move(company->factory_toml);
  co_return FactoryRuleTexts{std::move(*settings), std::move(organization)};
}

// `account` and `repo` are taken by value because the coroutine goes on using them after it
// suspends. `engine` is only referenced and must outlive every wait here.
boost::asio::awaitable<Result<std::optional<RepoConfig>>> repo_rules(const FactoryEngine& engine, FactoryEngine::ForgeAccount account,
                                                                     std::string repo) {
  using Out = Result<std::optional<RepoConfig>>;
  auto hub = forge_sync_hub(engine);
  if (!hub || !hub->services().credentials) co_return Out(fail("the factory's forge sync is not set up on this node"));
  // Lower-cased so that "Acme/App" and "acme/app" share one kept entry. The forge calls below
  // still use the spelling the caller gave.
  const std::string key = text::ascii_lower(repo);
  // Taken before anything is read: rules read across a clear are not kept as current.
  const std::uint64_t generation = engine.intake_cache_generation();
  // A kept answer can itself be empty: that records a repository found to have no rule layer, and
  // it is returned without touching git.
  if (auto kept = hub->intake_rules(key, generation)) co_return Out(std::move(*kept));

  auto credential = co_await hub->services().credentials(account.id);
  if (!credential) co_return Out(std::unexpected(std::move(credential.error())));
  const std::filesystem::path factory_dir = engine.factory_dir();
  auto mirror = co_await ensure_mirror(factory_dir, std::move(*credential), repo);
  if (!mirror) co_return Out(std::unexpected(std::move(mirror.error())));
  auto branch = co_await default_branch(*mirror);
  if (!branch) co_return Out(std::unexpected(std::move(branch.error())));
  const std::string rules_file(kRepositoryRulesFile);
  auto file = co_await read_branch_file(*mirror, *branch, rules_file);
  if (!file) co_return Out(std::unexpected(std::move(file.error())));
  auto project = factory_projects(engine, account.id, repo);
  if (!project) co_return Out(std::unexpected(std::move(project.error())));
  auto texts = co_await factory_rule_texts(engine, account.id);
  if (!texts) co_return Out(std::unexpected(std::move(texts.error())));

  std::optional<RepoConfig> rules;
  // A project counts as a layer only when it has rule text of its own; one that merely exists does
  // not.
  const bool own = *project && (*project)->factory_toml;
  // With all four layers absent `rules` stays empty, which callers must tell apart from an error.
  // One present layer is enough to run the merge.
  if (texts->settings || texts->organization || *file || own) {
    // With a project, project_rules is given the file and the organisation text and does the
    // merge. Without one the layers are put together here, and the last argument, the project's
    // place, is left empty.
    auto merged = *project ? project_rules(engine, **project, *file, texts->organization)
                           : load_repo_rules(project_layers(opt_view(texts->settings), opt_view(texts->organization), opt_view(*file),
                                                            std::nullopt));
    if (!merged) co_return Out(std::unexpected(std::move(merged.error())));
    rules = std::move(*merged);
  }
  // Empty rules are kept too, so a repository without any layer is not looked up again on each
  // pass. The error returns above never get this far.
  hub->keep_intake_rules(key, generation, rules);
  co_return Out(std::move(rules));
}

// Missing set-up, a foreign or non-GitHub account, no snapshot and an empty work scope each end
// the pass silently, since there is nothing to do. Only unreadable cards are logged before the
// repositories are visited.
boost::asio::awaitable<void> intake_pass(const FactoryEngine& engine, Uuid account_id) {
  auto hub = forge_sync_hub(engine);
  if (!hub || !hub->services().snapshot_issues) co_return;
  auto account = hosted_factory_account(engine, account_id);
  if (!account || account->kind != FactoryEngine::ForgeAccount::Kind::Github) co_return;
  auto issues = hub->services().snapshot_issues(account_id);
  if (!issues) co_return;
  // The first entry of the work scope is taken as the organisation; without it no repository could
  // be told to belong to the account.
  if (account->work_scope.empty() || account->work_scope.front().empty()) co_return;
  const std::string& org = account->work_scope.front();
  // One read of the cards serves the whole pass: the check for issues already filed compares
  // against this list.
  auto cards = load_cards(engine);
  if (!cards) {
    factory_log().warn("factory intake could not read the cards", {kv("error", cards.error().to_string())});
    co_return;
  }

  std::vector<std::string> repos;
  for (const auto& issue : *issues) {
    // An issue without labels cannot carry the intake label, so it gives no reason to load its
    // repository's rules.
    if (issue.labels.empty()) continue;
    // The owner is the part before the first slash: "acme/app" gives "acme", compared with letter
    // case ignored. A name without a slash is passed over.
    const auto slash = issue.repo.find('/');
    if (slash != std::string::npos && text::iequals_ascii(std::string_view(issue.repo).substr(0, slash), org)) repos.push_back(issue.repo);
  }
  std::sort(repos.begin(), repos.end());
  // Issues are matched to a repository with letter case ignored, so one spelling of each is
  // enough: two would file the same issue twice.
  repos.erase(std::unique(repos.begin(), repos.end(), [](const std::string& a, const std::string& b) { return text::iequals_ascii(a, b); }),
              repos.end());

  for (const std::string& repo : repos) {
    auto rules = co_await repo_rules(engine, *account, repo);
    // One repository's failure must not stop the others. Nothing was kept for it, so a later pass
    // tries again.
    if (!rules) {
      factory_log().debug("factory intake: no harness", {kv("repo", repo), kv("error", rules.error().to_string())});
      continue;
    }
    // Two cases are skipped here: no rule layer at all, and rules that name no intake label.
    // Intake happens only where a label is named.
    if (!*rules || !(*rules)->intake_label) continue;
    const std::string& label = *(*rules)->intake_label;
    // Asked for only after a label is known, so a repository without intake gets no project. The
    // `true` gives a newly made project Auto autonomy; one that exists keeps its own.
    auto project = ensure_repo_project(engine, account_id, repo, true);
    if (!project) {
      factory_log().warn("factory intake has no project for the repository", {kv("repo", repo), kv("error", project.error().to_string())});
      continue;
    }
    for (const auto& issue : *issues) {
      if (!text::iequals_ascii(issue.repo, repo) || !has_label(issue.labels, label)) continue;
      // Project and issue number are compared together because numbers repeat between
      // repositories: #12 may exist in each. The card's `removed` flag is not looked at, so a
      // removed card in the list still counts as filed.
      const bool filed = std::any_of(cards->begin(), cards->end(), [&](const FactoryCard& card) {
        const auto* source = card.source ? std::get_if<FactorySource::Issue>(&card.source->v) : nullptr;
        return card.project_id == project->id && source && source->number == issue.number;
      });
      if (filed) continue;
      NewCard card;
      // Issue 12 titled "Fix login" becomes "#12 Fix login".
      card.title = "#" + std::to_string(issue.number) + " " + issue.title;
      card.labels = issue.labels;
      card.recipe = recipe_for_labels(**rules, issue.labels);
      card.author.v = FactoryCardAuthor::Intake{};
      card.source = FactorySource{FactorySource::Issue{issue.number}};
      card.project_id = project->id;
      // A project's Main board has the project's own id (see store_factory_project), so no board
      // lookup is needed.
      card.board_id = project->id;
      // In a Manual project the card waits in Backlog; with any other autonomy it goes straight to
      // Ready.
      card.column = project->autonomy == FactoryAutonomy::Manual ? FactoryColumn::Backlog : FactoryColumn::Ready;
      auto made = create_card(engine, std::move(card));
      if (made)
        factory_log().info("factory intake filed a card", {kv("repo", repo), kv("issue", issue.number), kv("card_id", made->id.to_string())});
      else
        factory_log().warn("factory intake could not file a card",
                           {kv("repo", repo), kv("issue", issue.number), kv("error", made.error().to_string())});
    }
  }
}

}  // namespace wendro::factory
