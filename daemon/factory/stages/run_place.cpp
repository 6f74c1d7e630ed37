/*
 * Works out where a run works and what it is measured against, reads its rules and its change, and
 * sends its agent the next turn. run_place turns the recorded set-up into account, clone and
 * target, and the rules, the diff and the restated task are built on its answer, so they need a
 * run whose set-up is recorded. Rules are read through the daemon's mirror, while the diff comes
 * from the clone. Sending a turn takes the owner's notes and may change the context watch before
 * anything goes out, so a failed send puts both back.
 */
#include "daemon/factory/stages/run_place.hpp"

#include "daemon/factory/runs/context_watch.hpp"

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/company/org/rule_layers.hpp"
#include "daemon/factory/company/turns/notices.hpp"
#include "daemon/factory/company/worker_notes.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/goals/card_brief.hpp"
#include "daemon/factory/journal/card_history.hpp"
#include "daemon/factory/stages/evidence.hpp"
#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/projects/item_rules.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "daemon/factory/stages/clone/check_command.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/stages/account_git.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;
// tail_of counts this in bytes, so a cut text beyond ASCII holds fewer than 4,000 characters.
constexpr std::size_t kMaxTailChars = 4000;

// Two texts with a blank line between them.
std::string paragraphs(std::string_view first, std::string_view second) { return fmt::format("{}\n\n{}", first, second); }

// Whether the agent's next turn opens a new conversation: not for an agent whose history is its
// transcript (OpenRouter), nor for one whose conversation has started.
Result<bool> agent_starts_fresh(db::Database& db, const Uuid& agent_id) {
  auto agent = db::load_agent(db, agent_id.to_string());
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!*agent) return failf("agent {} not found", agent_id.to_string());
  if ((*agent)->provider == AgentProvider::OpenRouter) return false;
  auto conversation = db::get_agent_conversation_id(db, agent_id.to_string());
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  return !*conversation;
}

}  // namespace

Result<RunPlace> run_place(const FactoryItem& item, const Internal& internal) {
  // A forge run without a recorded account works as the default factory account.
  if (!internal.run_as && !item.account_id) return fail("the item was never set up");
  // A recorded account wins, and the default is reached only by an item that has an account_id; an
  // item with neither was refused above.
  const std::string account = internal.run_as.value_or(std::string(kFactoryAccount));
  auto clone = join_display(account, item.id.to_string());
  if (!clone) return std::unexpected(std::move(clone.error()));
  if (!internal.default_branch) return fail("the item was never set up");
  std::string base = "origin/" + *internal.default_branch;
  // With a default branch of "main", base is "origin/main"; diff_base is the recorded commit when
  // there is one and "origin/main" otherwise.
  std::string diff_base = internal.base_sha.value_or(base);
  return RunPlace{account, std::move(*clone), std::move(base), std::move(diff_base)};
}

boost::asio::awaitable<Result<std::optional<std::string>>> target_rules_file(const FactoryEngine& engine, const FactoryProject& project,
                                                                             const RunPlace& place) {
  // The rules file as the project's mirror holds the target: the clone's own `origin/...` is
  // the agent's to move.
  constexpr std::string_view kOrigin = "origin/";
  // Only the leading remote name goes: "origin/release/2" gives "release/2", the branch name the
  // mirror is asked for.
  std::string branch = place.base.starts_with(kOrigin) ? place.base.substr(kOrigin.size()) : place.base;
  co_return co_await mirror_rules_text(engine, project, std::move(branch));
}

boost::asio::awaitable<Result<RepoConfig>> run_rules(const FactoryEngine& engine, const FactoryProject& project, const RunPlace& place) {
  auto file = co_await target_rules_file(engine, project, place);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // A project of a company's account (the wizard's dry run of one) works under its
  // organisation's rules too.
  const std::optional<std::string> organization = co_await organization_rules(engine, project);
  co_return project_rules(engine, project, *file, organization);
}

boost::asio::awaitable<Result<ChangeFacts>> change_facts(const RunPlace& place) {
  // Three dots diff from the merge base of diff_base and HEAD, so commits the target gained since
  // do not show up as changes of the run. Uncommitted work in the clone is not part of it. Colour
  // and external diff programs are switched off because parse_unified_diff needs plain diff text.
  const std::vector<std::string> diff_args = {"diff", "--no-color", "--no-ext-diff", place.diff_base + "...HEAD"};
  auto diff = co_await git_as(place.account, place.clone, diff_args, 120s);
  if (!diff) co_return std::unexpected(std::move(diff.error()));
  const std::vector<std::string> head_args = {"rev-parse", "--verify", "HEAD"};
  auto head = co_await git_as(place.account, place.clone, head_args, 120s);
  if (!head) co_return std::unexpected(std::move(head.error()));
  auto files = parse_unified_diff(*diff);
  co_return ChangeFacts{std::move(*diff), std::move(files), std::string(text::trim_unicode_space(*head))};
}

Result<std::string> agent_reply(const FactoryEngine& engine, const Uuid& agent_id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto agent = db::load_agent_with_transcript(**db, agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // A store failure stays an error, while an agent without a result text gives "", so callers can
  // tell the two apart.
  return agent_result_text(agent->provider, agent->lines).value_or("");
}

boost::asio::awaitable<Result<std::string>> compose_item_turn(std::string text, const FactoryEngine& engine, const FactoryItem& item,
                                                              const Internal& internal, Uuid agent_id) {
  auto db = engine.store();
  if (!db) co_return std::unexpected(std::move(db.error()));
  auto fresh = agent_starts_fresh(**db, agent_id);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  // With a conversation under way the text goes out as it is, and none of the loads below can fail
  // the turn.
  if (!*fresh) co_return text;
  // A card that is gone leaves the run's own title.
  auto stored_card = load_card(engine, item.card_id);
  if (!stored_card) co_return std::unexpected(std::move(stored_card.error()));
  const std::string title = *stored_card ? (*stored_card)->title : item.title;
  std::optional<std::string_view> body;
  // body only points into stored_card, which lives until the coroutine ends; it stays unset when
  // the card is gone.
  if (*stored_card) body = (*stored_card)->body;
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  if (!item.branch) co_return fail("the item has no branch yet");
  std::string task = engineer_rules(place->clone.string(), *item.branch, project_check_command(*project, rules->check));
  // A goal's verifier changes nothing: it is never asked for evidence.
  if (!internal.verify)
    if (auto evidence = evidence_instructions(evidence_mode(engine, item, *rules), place->clone.string(), internal.capture_tools,
                                              internal.browser_tools.has_value()))
      task = paragraphs(task, *evidence);
  // The prompt is built from the inside out: the turn's text follows the restated task, then the
  // card's brief goes in front, and the history digest is put before both.
  std::string out = continuation_prompt(title, body, task) + text;
  if (auto brief = card_brief(engine, item.card_id, true)) out = paragraphs(*brief, out);
  co_return prepend_history_digest(card_history_for_brief(engine, item.card_id), std::move(out));
}

boost::asio::awaitable<Result<void>> send_item_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal, std::string text,
                                                    TurnPrep prep) {
  if (!item.agent_id) co_return fail("the item has no agent");
  const auto turns = engine.agent_turns();
  if (!turns.send) co_return fail("the factory's agent turns are not running on this node yet");
  const Uuid agent = *item.agent_id;
  // A conversation past its soft size hands off first; a large one gets a note on its context.
  const ContextWatch before = internal.context;
  // This call works on internal.context itself, so the copy in `before` has to be taken ahead of
  // it to leave something to restore.
  PromptDecision decided = prepare_run_prompt(item.context.tokens, internal.context, std::move(text));
  // The owner's notes left through the team ride in front of an ordinary turn.
  std::vector<std::string> notes;
  // Any other kind of prompt leaves the notes where they are, so they wait for a later ordinary
  // turn.
  if (decided.kind == PromptDecision::Kind::Regular) notes = take_owner_notes(engine, item);
  std::string final_text = with_owner_messages(notes, std::move(decided.text));
  Result<void> sent;
  if (prep == TurnPrep::Restate) {
    // A failed restatement becomes the result of the send: turns.send is skipped and the same undo
    // below runs.
    auto prepared = co_await compose_item_turn(std::move(final_text), engine, item, internal, agent);
    if (prepared) final_text = std::move(*prepared);
    else sent = std::unexpected(std::move(prepared.error()));
  }
  if (sent) sent = co_await turns.send(agent, std::move(final_text));
  if (!sent) {
    internal.context = before;  // the agent never got it: no hand-off is under way
    // Without this the notes taken above would be dropped along with the failed turn.
    give_back_owner_notes(engine, item, std::move(notes));
    co_return sent;
  }
  // The journal entry and the pending mark come only after the send succeeded, so a failed turn is
  // neither recorded as delivered nor waited for.
  journal_owner_notes(engine, item, notes);
  factory_log().info("factory sent the agent a turn", {log::kv("item_id", item.id.to_string()), log::kv("agent_id", agent.to_string()),
                                                       log::kv("state", state_name(item.state)), log::kv("owner_notes", notes.size())});
  note_turn_sent(internal);
  co_return Result<void>{};
}

std::string tail_of(std::string_view text) {
  text = text::trim_unicode_space(text);
  if (text.size() <= kMaxTailChars) return std::string(text);
  // For 5,000 bytes the cut starts at 1,000. If a three-byte character began at 999, bytes 1,000
  // and 1,001 are UTF-8 continuation bytes (10xxxxxx), so the loop moves to 1,002 and 3,998 bytes
  // come back; without it the text could begin with a broken character.
  std::size_t at = text.size() - kMaxTailChars;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return std::string(text.substr(at));
}

std::string output_of(const platform::CapturedOutput& out) {
  if (out.err.empty()) return out.out;
  if (out.out.empty()) return out.err;
  return out.out + "\n" + out.err;
}

Result<FactoryProject> load_item_project(const FactoryEngine& engine, const FactoryItem& item) {
  auto project = load_project(engine, item.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (!*project || (*project)->removed) return failf("the project of factory run {} is gone", item.id.to_string());
  return std::move(**project);
}

Result<std::filesystem::path> item_mirror(const FactoryEngine& engine, const FactoryItem& item) {
  // A forge project's mirror is named by its repository; a folder project's by the project.
  if (item.account_id) return item_mirror_path(engine, item);
  return folder_mirror_path(engine.factory_dir(), item.project_id);
}

boost::asio::awaitable<Result<std::optional<std::string>>> read_branch_file(std::filesystem::path repo, std::string branch,
                                                                            std::string path) {
  // ls-tree succeeds with empty output when the branch lacks the path and fails when git itself
  // fails, which is how a missing file is told from an error. The full refs/heads/ name keeps a
  // tag of the same name from being read instead.
  std::vector<std::string> list = {"ls-tree", "--name-only", "refs/heads/" + branch, "--", path};
  // Built now because branch and path are moved away before its last use.
  const std::string context = fmt::format("could not read {} on {}", path, branch);
  auto listed = co_await run_git_checked(repo, std::move(list), 120s);
  if (!listed) co_return std::unexpected(std::move(listed.error()).context(context));
  if (text::trim_unicode_space(*listed).empty()) co_return std::optional<std::string>();
  auto blob = co_await read_branch_blob(std::move(repo), std::move(branch), std::move(path));
  if (!blob) co_return std::unexpected(std::move(blob.error()));
  // The listing has shown the file, so no blob here is an error and not a missing file.
  if (!*blob) co_return std::unexpected(Error("git lists it but could not resolve it").context(context));
  co_return std::optional<std::string>(std::move((*blob)->text));
}

}  // namespace wendro::factory
