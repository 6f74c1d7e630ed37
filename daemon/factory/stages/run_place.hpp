#pragma once
// What every step of a folder project's run shares: where the run works (its account, its
// clone and the target it is measured against), the rules read from the target branch, the
// reply of one of its agents, and a turn sent to its agent.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/risk/diff.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/rule_files.hpp"
#include "util/platform/process/captured_run.hpp"

namespace wendro::factory {

inline constexpr std::string_view kRulesPath = ".wendro/factory/factory.toml";

// The run's clone and account, as set-up left them.
struct RunPlace {
  std::string account;
  std::filesystem::path clone;
  std::string base;  // the target as the clone's origin has it: "origin/{target}"
  // What the run's diffs and commit counts start from: the target commit recorded at set-up
  // (the clone's refs are the agent's to move), else `base` for a run set up before it was kept.
  std::string diff_base;
};
Result<RunPlace> run_place(const FactoryItem& item, const Internal& internal);

// The rules in force for the run: the settings, the target branch's file as the daemon's mirror
// holds it (never the agent's copy, nor its clone's refs), and the project's own text.
// The target branch's rules file alone; none when the branch has none. A failure to read it is
// an error of the step (tried again), not of the rules.
boost::asio::awaitable<Result<std::optional<std::string>>> target_rules_file(const FactoryEngine& engine, const FactoryProject& project,
                                                                             const RunPlace& place);
boost::asio::awaitable<Result<RepoConfig>> run_rules(const FactoryEngine& engine, const FactoryProject& project, const RunPlace& place);

// The change a stage decision looks at: the diff of the clone against the target, its files,
// and the commit the clone is at.
struct ChangeFacts {
  std::string diff;
  std::vector<DiffFile> files;
  std::string head;
};
boost::asio::awaitable<Result<ChangeFacts>> change_facts(const RunPlace& place);

// The run's project, stored and not removed: "the project of factory run {id} is gone" otherwise.
Result<FactoryProject> load_item_project(const FactoryEngine& engine, const FactoryItem& item);
// The run's repository mirror in the daemon's factory folder: what the target branch holds as
// the daemon read it, never the clone's copy (the agent controls its clone's refs).
Result<std::filesystem::path> item_mirror(const FactoryEngine& engine, const FactoryItem& item);

// A file of a branch of a repository the daemon owns; none only when git says the branch has no
// such file (any failure of git is an error, never a missing file: rules must not fall away).
boost::asio::awaitable<Result<std::optional<std::string>>> read_branch_file(std::filesystem::path repo, std::string branch,
                                                                            std::string path);

// The final answer of the agent's newest turn, "" when it gave none.
Result<std::string> agent_reply(const FactoryEngine& engine, const Uuid& agent_id);

// The text with the task restated in front of it (the card's brief and the engineer's rules for
// the run's clone and branch) when the agent `agent_id` has not started a conversation yet, as
// after a hand-off to a fresh one; the text unchanged otherwise.
boost::asio::awaitable<Result<std::string>> compose_item_turn(std::string text, const FactoryEngine& engine, const FactoryItem& item,
                                                              const Internal& internal, Uuid agent_id);

// Starts the next turn of the run's own agent and notes it pending. A turn that carries the whole
// task itself (the first one to a new agent) skips restating it.
enum class TurnPrep : std::uint8_t { Restate, Skip };
boost::asio::awaitable<Result<void>> send_item_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal, std::string text,
                                                    TurnPrep prep = TurnPrep::Restate);

// The last 4,000 characters of a command's output, trimmed, cut on a character boundary.
std::string tail_of(std::string_view text);
// Standard output and error, one after the other.
std::string output_of(const platform::CapturedOutput& out);

}  // namespace wendro::factory
