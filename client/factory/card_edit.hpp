#pragma once
// A new card and a change to one, as `wendro factory card add|edit|check` and the card tools
// make them: the factory user and agent choice checks, the edit's rules in their fixed order,
// and the lookup of a goal's acceptance check.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/commands/factory.hpp"
#include "protocol/factory/board.hpp"
#include "util/error.hpp"

namespace wendro::client::factory {

inline constexpr std::size_t kTitleLimit = 200;
inline constexpr std::size_t kBodyLimit = 60000;  // bytes

// A card for the Backlog or Ready of `board_id`: a fresh id, the title trimmed, stamped now;
// the agent tools name their author, the commands none.
FactoryCard new_card(Uuid project_id, Uuid board_id, std::string_view title, std::string body, FactoryColumn column,
                     std::optional<FactoryCardAuthor> author = std::nullopt);
// The column a new card goes into: backlog or ready.
Result<FactoryColumn> new_card_column(std::string_view word);

// The text of a `--...-file` option (the whole file), "" for its `--clear-...` flag, none when
// neither is given.
Result<std::optional<std::string>> read_text_option(const std::optional<std::string>& path, bool clear);

// None when absent or blank; a factory user name, trimmed; else "'{}' is not a factory user:
// wendro-factory or wendro-factory-<name>".
Result<std::optional<std::string>> parse_factory_user_arg(const std::optional<std::string>& value);
// "auto", "on" or "off".
Result<FactoryStageMode> parse_stage_mode(std::string_view word);
// "claude", "codex", "opencode" or "openrouter".
Result<AgentProvider> parse_agent_provider(std::string_view text);
// The agent a card runs with after a `provider`/`model` change (a given blank text counts as
// given): a new choice, none (the harness decides), or the refusal.
Result<std::optional<FactoryAgentChoice>> resolve_agent_choice(const std::optional<FactoryAgentChoice>& current,
                                                               const std::optional<std::string>& provider,
                                                               const std::optional<std::string>& model);

struct CheckSpec {
  std::string text;
  std::optional<std::string> verify;
};
// "text => command": split at the first " => ", both sides trimmed; no command when empty.
CheckSpec parse_check_arg(std::string_view argument);

struct CardEdit {
  std::optional<std::string> title, body;
  std::vector<std::string> add_labels, remove_labels;
  std::vector<CheckSpec> add_checks;
  std::vector<std::string> remove_checks;  // a number from 1, an id prefix or the exact text
  std::optional<std::string> run_as_user, provider, model;
  std::vector<std::pair<std::string, std::string>> stages;  // stage id, mode word, in order given
};

// The command's options as an edit: the body file read, checks and stages parsed.
Result<CardEdit> card_edit_from_command(const FactoryCardCommand::Edit& command);

// A built-in stage id or a custom one (1 to 40 of a-z, 0-9 and "-", starting with a letter).
Result<std::string> parse_stage_id(std::string_view text);
// Every stage the edit sets is a stage of the card's project pipeline (the built-in ones when
// the board carries none).
Result<void> check_stages_in_pipeline(const FactoryBoard& board, const FactoryCard& card, const CardEdit& edit);
// The edited copy of `card`, or the first rule it breaks; the stage ids are checked against
// the project's pipeline on `board`.
Result<FactoryCard> apply_card_edit(const FactoryCard& card, const CardEdit& edit, const FactoryBoard& board);

// The card's checks with `remove` (numbers from 1, id prefixes or exact texts) taken out,
// then `add` appended with fresh ids.
Result<std::vector<FactoryAcceptanceCheck>> update_acceptance_checks(const FactoryCard& card,
                                                                      const std::vector<CheckSpec>& add,
                                                                      const std::vector<std::string>& remove);
// A goal's acceptance check by its number from 1, the start of its id or its exact text.
Result<const FactoryAcceptanceCheck*> resolve_acceptance_check(const FactoryCard& goal, std::string_view reference);

}  // namespace wendro::client::factory
