/*
 * Checks, approves and runs the script stored on an owner-step card as the project's ops user,
 * then writes the outcome back to the card. approve_step_script loads the card and project, lets
 * check_step_run decide and takes the step's mark in the engine; run_owner_step runs the script,
 * has step_result_summary put the outcome into words and settles the card. The mark spans both
 * halves: a successful approval hands it on still held, and run_owner_step releases it at its end.
 */
#include "daemon/factory/runs/owner_steps.hpp"

#include <algorithm>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/cards/moves.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/factory/card_rules.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// step_result_summary spells this limit out as "30 min", so the two must change together.
constexpr std::chrono::seconds kStepTimeout{1800};
constexpr std::size_t kStepOutputBytes = 24576;
constexpr std::string_view kLeftOut = "[... earlier output left out]\n";

const log::Log& step_log() {
  static const log::Log instance("wendro_daemon::factory::step_run");
  return instance;
}

std::string short_hash(std::string_view sha) { return std::string(sha.substr(0, 12)); }

// The last `n` characters of valid UTF-8 text.
std::string last_chars(std::string_view text, std::size_t n) {
  const std::size_t total = text::count_code_points(text);
  if (total <= n) return std::string(text);
  // Skips characters from the front, each a lead byte and the continuation bytes (10xxxxxx) after
  // it. With ten characters and n = 4, six are skipped.
  std::size_t skip = total - n, i = 0;
  while (skip > 0 && i < text.size()) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return std::string(text.substr(i));
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t c = 0; c < n && i < text.size(); ++c) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

// Output too long for 4000 characters, status and line break included, loses its start. "Exit 1"
// takes 6 and leaves a budget of 3993: the 30-character marker and the last 3963 characters. A
// budget too small for the marker drops such output whole. The status itself is not cut.
std::string step_entry_text(std::string_view status, std::string_view output) {
  const std::size_t status_chars = text::count_code_points(status);
  const std::size_t budget = status_chars >= 3999 ? 0 : 3999 - status_chars;
  std::string kept(output);
  if (text::count_code_points(output) > budget)
    kept = budget < kLeftOut.size() ? std::string() : std::string(kLeftOut) + last_chars(output, budget - kLeftOut.size());
  return kept.empty() ? std::string(status) : std::string(status) + "\n" + kept;
}

void record_step_entry(const FactoryEngine& engine, const FactoryCard& card, FactoryEntryKind kind, FactoryEntryAuthor author,
                       std::string text, const std::optional<ClientIdentity>& person) {
  record_card_entries(engine, card,
                      {{kind, std::move(author), std::move(text), std::nullopt, std::nullopt, std::nullopt, std::nullopt, person}});
}

// Goes by uid 0 and not by the name, so another name for the superuser is caught too. An unknown
// account gives false here and is left to account_exists.
bool is_superuser(std::string_view name) {
  auto account = platform::lookup_account(name);
  return account && account->uid == 0;
}

bool account_exists(std::string_view name) { return platform::lookup_account(name).has_value(); }

Result<std::string> settle_card(std::shared_ptr<FactoryEngine> engine, const ApprovedStep& step, const StepResultSummary& result,
                                const std::optional<ClientIdentity>& person) {
  if (auto db = engine->store(); !db) return std::unexpected(std::move(db.error()));
  // Read afresh, because the card may have been changed or finished while the script ran.
  auto card = factory_card(*engine, step.card.id);
  if (!card) return std::unexpected(std::move(card.error()));
  record_step_entry(*engine, *card, FactoryEntryKind::StepResult, {FactoryEntryAuthor::Factory{}}, result.entry_text, person);
  if (result.succeeded) {
    if (engine->stopping()) return fail("the factory is not running on this node");
    client_message::MoveFactoryCard move;
    move.card_id = card->id;
    move.column = FactoryColumn::Done;
    move.person = person;
    // A step card has no run: its move to Done sends no turn.
    return without_turn(move_card_request(*engine, move));
  }
  // The step was marked done in the meantime, so a failed script neither reopens the card nor
  // overwrites its note.
  if (card->column == FactoryColumn::Done) return std::string("Already done");
  card->note = "your approved script failed: " + result.entry_text;
  if (auto r = update_card(*engine, std::move(*card), true, true, person); !r) return std::unexpected(std::move(r.error()));
  return std::string("Failed");
}

}  // namespace

// Decides from its input alone and changes nothing; the first check that fails picks the refusal.
// The order matters: the card must be known to be present before its labels, column and script are
// read, and the project before its ops user.
Result<ApprovedStep> check_step_run(const StepRunInput& in) {
  if (!in.approving_on) return fail("approving owner-step scripts is off (the factory.step_run flag)");
  if (!in.card || in.card->removed) return failf("no factory card {}", in.card_id.to_string());
  if (!labels_contain(in.card->labels, kOwnerStepLabel))
    return failf("only an owner step (a card labelled {}) runs an approved script", kOwnerStepLabel);
  if (in.card->column == FactoryColumn::Done) return fail("this step is already done");
  if (!in.card->step_script) return fail("the agent wrote no script for this step; do it by hand and mark it done");
  const auto& stored = *in.card->step_script;
  // The digest read must match the one stored now, so a script replaced after the owner read it is
  // refused. Letter case and surrounding white space do not count.
  if (!text::iequals_ascii(text::trim_unicode_space(in.sha256_read), stored.sha256))
    return failf("the step's script changed since you read it (now sha256 {}); read it again before approving",
                 short_hash(stored.sha256));
  if (!in.project || in.project->removed) return failf("no factory project {}", in.card->project_id.to_string());
  const std::string ops_user(text::trim_unicode_space(in.project->runner.ops_user.value_or("")));
  if (ops_user.empty())
    return fail("the project has no ops user to run owner-step scripts as; set one in its settings (wendro factory project edit "
                "--ops-user <user>)");
  if (in.is_superuser && in.is_superuser(ops_user))
    return failf("owner-step scripts never run as root ('{}'); pick a regular account", ops_user);
  if (!in.account_exists || !in.account_exists(ops_user))
    return failf("the ops user '{}' does not exist on the project's runner node", ops_user);
  if (in.running) return fail("this step's approved script is already running");
  return ApprovedStep{*in.card, ops_user, stored.script, stored.sha256};
}

StepResultSummary step_result_summary(const Result<platform::CapturedOutput>& run) {
  StepResultSummary out;
  std::string status, output;
  if (!run) {
    const std::string chain = run.error().to_string();
    // A timeout is told from other errors only by the words "timed out" in the error's text;
    // rewording that message would turn the outcome into "failed".
    const bool timed_out = chain.find("timed out") != std::string::npos;
    status = timed_out ? "Timed out after 30 min" : "Did not run: " + chain;
    out.outcome = timed_out ? "timeout" : "failed";
  } else {
    output = run->out + run->err;
    status = run->exit_code ? fmt::format("Exit {}", *run->exit_code) : std::string("Ended by a signal");
    // An empty exit code, left by a signal, does not equal 0, so it counts as a failure.
    out.succeeded = run->exit_code == 0;
    out.outcome = out.succeeded ? "ok" : "failed";
  }
  out.entry_text = step_entry_text(status, output);
  std::string note = status;
  std::string_view rest = output;
  // Takes the last line that is not blank, walking from the end; without one the note stays the
  // status. For "a\nb\n" the first pass sees the empty piece after the final line break, the
  // second finds "b".
  while (!rest.empty()) {
    const auto end = rest.rfind('\n', rest.size() - 1);
    std::string_view line = end == std::string_view::npos ? rest : rest.substr(end + 1);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(0, end);
    line = text::trim_unicode_space(line);
    if (!line.empty()) {
      note = std::string(line);
      break;
    }
  }
  if (text::count_code_points(note) > 100) note = first_chars(note, 100) + "...";
  out.note = std::move(note);
  return out;
}

// On success the step's mark stays held: the caller must go on to run_owner_step or call
// release_step_guard, or the step keeps counting as running.
Result<ApprovedStep> approve_step_script(const FactoryEngine& engine, const Uuid& card_id, std::string_view sha256_read,
                                         const std::optional<ClientIdentity>& person) {
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto card = load_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  std::optional<FactoryProject> project;
  if (*card) {
    auto loaded = load_project(engine, (*card)->project_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    project = std::move(*loaded);
  }
  const bool approving = engine.flag_on(kStepRunFlag);
  if (approving && !card_journal_enabled(engine))
    return fail("approving owner-step scripts needs the card history on too (the factory.card_journal flag)");
  // An unknown card or project goes in as null, and check_step_run has the refusal for it.
  StepRunInput input{approving, card_id, *card ? &**card : nullptr, project ? &*project : nullptr, sha256_read,
                     engine.step_running(card_id), is_superuser, account_exists};
  auto approved = check_step_run(input);
  if (!approved) return approved;
  // The running state passed in above may be out of date by now; taking the mark is what decides
  // between two approvals.
  if (!engine.try_mark_step(card_id)) return fail("this step's approved script is already running");
  // Made only after the mark is taken, so a refused second approval does not clear the first one's
  // mark. Until keep is set, each return below releases it.
  struct Guard {
    const FactoryEngine& engine;
    Uuid id;
    bool keep = false;
    ~Guard() {
      if (!keep) release_step_guard(engine, id);
    }
  } guard{engine, card_id};
  auto runner = project_runner_node(engine, *project);
  if (!runner) return std::unexpected(std::move(runner.error()));
  if (!engine.is_this_node(*runner)) return fail("an owner step's script runs on the project's runner node");
  const std::string detail =
      fmt::format("card={} project={} ops_user={} sha256={}", card_id.to_string(), project->id.to_string(), approved->ops_user,
                  approved->sha256);
  engine.audit("factory_step_run_approved", detail);
  step_log().info("factory owner-step script approved", {kv("card_id", card_id.to_string()), kv("project_id", project->id.to_string()),
                                                          kv("ops_user", approved->ops_user), kv("sha256", approved->sha256),
                                                          kv("outcome", "approved")});
  step_log().debug("factory owner-step script", {kv("card_id", card_id.to_string()), kv("script", approved->script)});
  record_step_entry(engine, approved->card, FactoryEntryKind::StepApproved, {FactoryEntryAuthor::Owner{}},
                    fmt::format("Approved the script (sha256 {}) to run as {}.", short_hash(approved->sha256), approved->ops_user),
                    person);
  FactoryCard noted = approved->card;
  noted.note = "running your approved script as " + approved->ops_user;
  auto stored = update_card(engine, std::move(noted), true, true, person);
  if (!stored) return std::unexpected(std::move(stored.error()));
  approved->card = std::move(*stored);
  guard.keep = true;
  return approved;
}

void release_step_guard(const FactoryEngine& engine, const Uuid& card_id) { engine.clear_step(card_id); }

// Expects the mark that approve_step_script left held. The arguments are taken by value, since
// they must live across the wait for the script. Release acts after the card is settled; until
// then owner_step does not replace the script and a second approval is refused.
boost::asio::awaitable<void> run_owner_step(std::shared_ptr<FactoryEngine> engine, ApprovedStep step,
                                            std::optional<ClientIdentity> person) {
  struct Release {
    std::shared_ptr<FactoryEngine> engine;
    Uuid id;
    ~Release() { release_step_guard(*engine, id); }
  } release{engine, step.card.id};
  const std::filesystem::path home;  // the ops user's home, or "/"
  Result<platform::CapturedOutput> ran = co_await run_script_as(step.ops_user, home, step.script, kStepTimeout);
  if (ran) {
    std::string all = ran->out + ran->err;
    // Cuts by bytes and may split a character, so lossy_utf8 has to come after it: last_chars
    // needs valid UTF-8. The end is kept because the note comes from the last line.
    if (all.size() > kStepOutputBytes) all = all.substr(all.size() - kStepOutputBytes);
    ran->out = text::lossy_utf8(all);
    // Both streams are in out now; step_result_summary joins the two again, so err left in place
    // would show twice.
    ran->err.clear();
  }
  const StepResultSummary result = step_result_summary(ran);
  step_log().info("factory owner-step script ended", {kv("card_id", step.card.id.to_string()),
                                                       kv("project_id", step.card.project_id.to_string()), kv("ops_user", step.ops_user),
                                                       kv("sha256", step.sha256), kv("outcome", result.outcome)});
  engine->audit("factory_step_run_" + result.outcome,
                fmt::format("card={} project={} ops_user={} sha256={}", step.card.id.to_string(), step.card.project_id.to_string(),
                            step.ops_user, step.sha256));
  if (auto settled = settle_card(engine, step, result, person); !settled)
    step_log().warn("could not settle a factory owner step after its script ran",
                    {kv("card_id", step.card.id.to_string()), kv("error", settled.error().to_string())});
}

}  // namespace wendro::factory
