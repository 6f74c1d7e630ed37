/*
 * Builds new cards and edits existing ones from command-line words. card_edit_from_command turns a
 * command into a CardEdit, reading a body file and splitting the check and stage arguments;
 * apply_card_edit then validates that edit against the card and its project's pipeline and returns
 * a changed copy. Since it works on a copy, an error at a late step leaves the caller's card as it
 * was. In the optional fields an unset value means leave alone, while an empty one can mean clear
 * or go back to the default. Failures come back as Result errors worded for the user.
 */
#include "client/factory/card_edit.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/factory/board_view.hpp"
#include "client/factory/references.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::client::factory {

namespace {

// The error texts in update_acceptance_checks spell out 300 themselves, so change them along with
// this value.
constexpr std::size_t kCheckLimit = 300;
constexpr std::string_view kBuiltInStageList = "plan, evidence, check, test, review, ci, holdouts";
// Used only in the message of parse_stage_id; is_valid_custom_stage_name does the actual checking,
// so the two have to agree.
constexpr std::size_t kCustomStageLimit = 40;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. A two-byte
// "é" counts as 1, so limits given in characters treat accented text like plain text.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_space(s)); }


}  // namespace

// The result has three states: unset when neither option is given, an empty string to clear, or
// the file's text. A path wins over clear, and an empty file gives the same result as clear.
Result<std::optional<std::string>> read_text_option(const std::optional<std::string>& path, bool clear) {
  if (path) {
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::unexpected(Error(std::strerror(errno)).context("could not read " + *path));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(Error(std::strerror(errno)).context("could not read " + *path));
    return std::optional<std::string>(text.str());
  }
  if (clear) return std::optional<std::string>("");
  return std::optional<std::string>();
}

// Gives the card a fresh random id and one shared timestamp, so a new card has equal creation and
// update times. Without an author the field keeps the default from FactoryCard.
FactoryCard new_card(Uuid project_id, Uuid board_id, std::string_view title, std::string body, FactoryColumn column,
                     std::optional<FactoryCardAuthor> author) {
  FactoryCard card;
  card.id = Uuid::v4();
  card.project_id = project_id;
  card.board_id = board_id;
  card.title = trimmed(title);
  card.body = std::move(body);
  card.column = column;
  if (author) card.author = std::move(*author);
  card.created_at = card.updated_at = Timestamp::now();
  return card;
}

// An unknown word returns the parser's own error; a known column other than the two allowed ones
// gets the message below.
Result<FactoryColumn> new_card_column(std::string_view word) {
  auto column = parse_card_column(word);
  if (!column) return column;
  if (*column != FactoryColumn::Backlog && *column != FactoryColumn::Ready)
    return fail("a new card goes into backlog or ready");
  return column;
}

// Matches exactly, without trimming or ignoring case; card_edit_from_command has already trimmed
// the word it stores.
Result<FactoryStageMode> parse_stage_mode(std::string_view word) {
  if (word == "auto") return FactoryStageMode::Auto;
  if (word == "on") return FactoryStageMode::On;
  if (word == "off") return FactoryStageMode::Off;
  return failf("'{}' is not a stage mode: use auto, on or off", word);
}

// Unset and blank input both succeed with no user, so a caller that must tell "not given" from
// "cleared" has to look at the original value first, as apply_card_edit does.
Result<std::optional<std::string>> parse_factory_user_arg(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  auto user = trimmed(*value);
  if (user.empty()) return std::optional<std::string>();
  if (!is_factory_user_name(user)) return failf("'{}' is not a factory user: wendro-factory or wendro-factory-<name>", user);
  return std::optional<std::string>(std::move(user));
}

Result<AgentProvider> parse_agent_provider(std::string_view text) {
  const auto word = trimmed(text);
  if (word == "claude") return AgentProvider::Claude;
  if (word == "codex") return AgentProvider::Codex;
  if (word == "opencode") return AgentProvider::OpenCode;
  if (word == "openrouter") return AgentProvider::OpenRouter;
  return failf("'{}' is not a provider: use claude, codex, opencode or openrouter", word);
}

// Merges the options with the card's current choice. With claude and model "m1" set, provider
// "claude" alone keeps "m1", provider "codex" alone drops it, and an empty model alone keeps
// claude without a model.
Result<std::optional<FactoryAgentChoice>> resolve_agent_choice(const std::optional<FactoryAgentChoice>& current,
                                                               const std::optional<std::string>& provider,
                                                               const std::optional<std::string>& model) {
  using Choice = std::optional<FactoryAgentChoice>;
  const auto p = provider ? trimmed(*provider) : std::string();
  const auto m = model ? trimmed(*model) : std::string();
  const auto model_or_none = m.empty() ? std::optional<std::string>() : std::optional<std::string>(m);
  // A provider given but blank clears the whole choice, so a model beside it would have nothing to
  // belong to.
  if (provider && p.empty()) {
    if (!m.empty()) return fail("a model needs a provider: give one, or leave both empty for the harness's");
    return Choice();
  }
  if (provider) {
    auto word = parse_agent_provider(p);
    if (!word) return std::unexpected(std::move(word.error()));
    FactoryAgentChoice choice{.provider = *word};
    if (model) choice.model = model_or_none;
    else if (current && current->provider == *word) choice.model = current->model;
    return Choice(std::move(choice));
  }
  // Without a provider there must be a current choice to change; even an empty model is refused
  // here.
  if (!current) {
    if (model) return fail("give a provider with the model (claude, codex, opencode or openrouter)");
    return Choice();
  }
  FactoryAgentChoice choice = *current;
  if (model) choice.model = model_or_none;
  return Choice(std::move(choice));
}

// Splits at the first " => ", so later arrows stay in the command. In "builds => make test" the
// arrow is at 6 and the command starts at 10. A blank command is treated as none; an empty text
// passes here and is refused by update_acceptance_checks.
CheckSpec parse_check_arg(std::string_view argument) {
  const auto arrow = argument.find(" => ");
  if (arrow == std::string_view::npos) return {trimmed(argument), std::nullopt};
  CheckSpec spec{trimmed(argument.substr(0, arrow)), trimmed(argument.substr(arrow + 4))};
  if (spec.verify->empty()) spec.verify.reset();
  return spec;
}

Result<CardEdit> card_edit_from_command(const FactoryCardCommand::Edit& c) {
  CardEdit edit;
  edit.title = c.title;
  edit.body = c.body;
  // The file replaces a body given directly. The double dereference below is valid because
  // read_text_option returns a set value whenever a path is given.
  if (c.body_file) {
    auto text = read_text_option(c.body_file, false);
    if (!text) return std::unexpected(std::move(text.error()));
    edit.body = std::move(**text);
  }
  edit.add_labels = c.add_labels;
  edit.remove_labels = c.remove_labels;
  for (const auto& check : c.add_checks) edit.add_checks.push_back(parse_check_arg(check));
  edit.remove_checks = c.remove_checks;
  edit.run_as_user = c.run_as;
  edit.provider = c.provider;
  edit.model = c.model;
  // Splits at the first "=" and checks the stage id here, but leaves the mode as text:
  // apply_card_edit parses it, after the check against the pipeline.
  for (const auto& stage : c.stages) {
    const auto eq = stage.find('=');
    if (eq == std::string::npos || eq == 0) return failf("'{}' is not <stage>=<auto|on|off>", stage);
    auto id = parse_stage_id(stage.substr(0, eq));
    if (!id) return std::unexpected(std::move(id.error()));
    edit.stages.emplace_back(std::move(*id), trimmed(stage.substr(eq + 1)));
  }
  return edit;
}

// Tries a 1-based position, then the exact text, then a prefix of the id, and stops at the first
// kind that matches. The pointer aims into goal.acceptance and goes stale once that vector
// changes.
Result<const FactoryAcceptanceCheck*> resolve_acceptance_check(const FactoryCard& goal, std::string_view reference) {
  const auto ref = trimmed(reference);
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), number);
  // Only a reference that is a number from start to end counts as a position: "2" does, "2fa" goes
  // on to text and id. A number too large for size_t also goes on, since from_chars reports an
  // error.
  if (ec == std::errc() && end == ref.data() + ref.size() && !ref.empty()) {
    if (number == 0 || number > goal.acceptance.size())
      return failf("the goal has {} acceptance checks; there is no check {}", goal.acceptance.size(), number);
    return &goal.acceptance[number - 1];
  }
  std::vector<const FactoryAcceptanceCheck*> found;
  for (const auto& check : goal.acceptance)
    if (check.text == ref) found.push_back(&check);
  // Ids are tried only when no text matched, so a check's exact text cannot be made ambiguous by
  // another check's id.
  if (found.empty()) {
    const auto prefix = text::ascii_lower(ref);
    for (const auto& check : goal.acceptance)
      if (!prefix.empty() && check.id.to_string().starts_with(prefix)) found.push_back(&check);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return failf("the goal has no acceptance check '{}'", ref);
  return failf("'{}' names more than one acceptance check; use its number", ref);
}

Result<std::string> parse_stage_id(std::string_view text) {
  auto id = trimmed(text);
  if (is_builtin_stage_name(id) || is_valid_custom_stage_name(id)) return id;
  return failf(
      "'{}' is not a stage: use a built-in stage ({}) or a custom stage id of 1-{} lowercase letters, digits and -, starting "
      "with a letter",
      id, kBuiltInStageList, kCustomStageLimit);
}

Result<std::vector<FactoryAcceptanceCheck>> update_acceptance_checks(const FactoryCard& card,
                                                                      const std::vector<CheckSpec>& add,
                                                                      const std::vector<std::string>& remove) {
  FactoryCard updated = card;
  for (const auto& reference : remove) {
    auto check = resolve_acceptance_check(updated, reference);
    if (!check) return std::unexpected(std::move(check.error()));
    // Copied before erasing, because check points into the vector that erase_if is about to
    // rearrange.
    const Uuid id = (*check)->id;
    std::erase_if(updated.acceptance, [&](const FactoryAcceptanceCheck& c) { return c.id == id; });
  }
  // Additions come after the removals, so a removal reference cannot hit a check added by the same
  // edit.
  for (const auto& spec : add) {
    if (spec.text.empty() || chars(spec.text) > kCheckLimit) return fail("an acceptance check must be 1-300 characters");
    if (spec.verify && chars(*spec.verify) > kCheckLimit) return fail("a check's command must be at most 300 characters");
    updated.acceptance.push_back({.id = Uuid::v4(), .text = spec.text, .verify = spec.verify});
  }
  // The explicit move is needed: a member of a local object is not moved implicitly on return and
  // would be copied.
  return std::move(updated.acceptance);
}

Result<void> check_stages_in_pipeline(const FactoryBoard& board, const FactoryCard& card, const CardEdit& edit) {
  const auto* pipeline = project_pipeline(board, card.project_id);
  if (!pipeline) return {};
  for (const auto& [id, mode] : edit.stages) {
    // Going back to "auto" only deletes a setting, so it is allowed for a stage the pipeline no
    // longer has; otherwise that leftover could not be cleared.
    if (mode == "auto" || is_builtin_stage_name(id)) continue;
    if (std::ranges::none_of(pipeline->stages, [&](const FactoryStageDef& s) { return s.id == id; })) {
      std::vector<std::string> ids;
      for (const auto& s : pipeline->stages) ids.push_back(s.id);
      return failf("the project's pipeline has no stage '{}' (it has {})", id, fmt::join(ids, ", "));
    }
  }
  return {};
}

// The steps run in a fixed order and the first failure ends the edit, so the user sees one error
// at a time.
Result<FactoryCard> apply_card_edit(const FactoryCard& card, const CardEdit& edit, const FactoryBoard& board) {
  if (auto stages = check_stages_in_pipeline(board, card, edit); !stages) return std::unexpected(std::move(stages.error()));

  // Looks at whether a field is set, not at its content, so an empty body counts as an edit that
  // clears it.
  const bool any = edit.title || edit.body || !edit.add_labels.empty() || !edit.remove_labels.empty() ||
                   !edit.add_checks.empty() || !edit.remove_checks.empty() || edit.run_as_user || edit.provider ||
                   edit.model || !edit.stages.empty();
  if (!any) return fail("give a new title, body, factory user, agent, stage mode, a label or an acceptance check to add or remove");

  FactoryCard out = card;
  std::vector<std::string> seen;
  for (const auto& [id, word] : edit.stages) {
    // Ids arrive trimmed from parse_stage_id, so "plan=on" and " plan=off" collide here instead of
    // the later one silently winning.
    if (std::ranges::find(seen, id) != seen.end()) return failf("stage '{}' is given twice", id);
    seen.push_back(id);
    auto mode = parse_stage_mode(word);
    if (!mode) return std::unexpected(std::move(mode.error()));
    // Auto is stored as the absence of an entry, which keeps a card set back to auto equal to one
    // never changed.
    if (*mode == FactoryStageMode::Auto) out.stages.erase(id);
    else out.stages[id] = *mode;
  }
  if (edit.run_as_user) {
    const auto user = trimmed(*edit.run_as_user);
    if (!user.empty()) {
      auto checked = parse_factory_user_arg(user);
      if (!checked) return std::unexpected(std::move(checked.error()));
      // The inner optional is set, because user is not blank at this point.
      out.run_as_user = **checked;
    } else if (edit.run_as_user->empty()) {
      out.run_as_user.reset();  // `''` goes back to the project's
    }
  }
  if (edit.provider || edit.model) {
    auto agent = resolve_agent_choice(card.agent, edit.provider, edit.model);
    if (!agent) return std::unexpected(std::move(agent.error()));
    out.agent = std::move(*agent);
  }
  if (edit.title) {
    out.title = trimmed(*edit.title);
    if (out.title.empty() || chars(out.title) > kTitleLimit)
      return failf("a card title must be 1-{} characters", kTitleLimit);
  }
  if (edit.body) {
    // This limit is in bytes, unlike the title's, which is in characters. The body is stored
    // untrimmed.
    if (edit.body->size() > kBodyLimit) return failf("a card body is longer than {} bytes", kBodyLimit);
    out.body = *edit.body;
  }
  // Removing before adding lets one edit change a label's case: with "Bug" on the card, removing
  // and adding "bug" leaves "bug". Since names match regardless of ASCII case, adding alone would
  // change nothing.
  for (const auto& label : edit.remove_labels) {
    const auto wanted = trimmed(label);
    const auto removed = std::erase_if(out.labels, [&](const std::string& l) { return text::iequals_ascii(l, wanted); });
    if (removed == 0) return failf("the card has no label '{}'", wanted);
  }
  for (const auto& label : edit.add_labels) {
    const auto added = trimmed(label);
    if (added.empty()) return fail("a label cannot be empty");
    if (std::ranges::none_of(out.labels, [&](const std::string& l) { return text::iequals_ascii(l, added); }))
      out.labels.push_back(added);
  }
  if ((!edit.add_checks.empty() || !edit.remove_checks.empty()) && card.parent_id)
    return fail("acceptance checks belong to the goal, not to one of its parts");
  if (!edit.add_checks.empty() || !edit.remove_checks.empty()) {
    auto checks = update_acceptance_checks(out, edit.add_checks, edit.remove_checks);
    if (!checks) return std::unexpected(std::move(checks.error()));
    out.acceptance = std::move(*checks);
  }
  // Must come before the new timestamp, which would make an otherwise unchanged card differ from
  // the original.
  if (out == card) return fail("the card already reads like that; nothing to save");
  out.updated_at = Timestamp::now();
  return out;
}

}  // namespace wendro::client::factory
