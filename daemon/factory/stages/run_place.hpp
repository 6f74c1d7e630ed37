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
};
Result<RunPlace> run_place(const FactoryItem& item, const Internal& internal);

// The rules in force for the run: the settings, the target branch's file as the clone's origin
// has it (never the agent's copy), and the project's own text.
boost::asio::awaitable<Result<RepoConfig>> run_rules(const FactoryEngine& engine, const FactoryProject& project, const RunPlace& place);

// The change a stage decision looks at: the diff of the clone against the target, its files,
// and the commit the clone is at.
struct ChangeFacts {
  std::string diff;
  std::vector<DiffFile> files;
  std::string head;
};
boost::asio::awaitable<Result<ChangeFacts>> change_facts(const RunPlace& place);

// The final answer of the agent's newest turn, "" when it gave none.
Result<std::string> agent_reply(const FactoryEngine& engine, const Uuid& agent_id);

// Starts the next turn of the run's own agent and notes it pending.
boost::asio::awaitable<Result<void>> send_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal, std::string text);

// The last 4,000 characters of a command's output, trimmed, cut on a character boundary.
std::string tail_of(std::string_view text);
// Standard output and error, one after the other.
std::string output_of(const platform::CapturedOutput& out);

}  // namespace wendro::factory
