#include "daemon/agent_config_files/instruction_files.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "daemon/agent_config_files/config_text.hpp"
#include "daemon/small_operations/knowledge_block.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;
using small_operations::remove_knowledge_block;
using small_operations::upsert_knowledge_block;

namespace {

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  return ec ? path : canon;
}

// One tool's check, none for a tool without a user instruction file or not installed.
// `handled` holds the canonical paths of the files this pass already took care of.
std::optional<AiSetupCheck> instruction_file_check(const AgentSetupTarget& target, const CodingToolRow& row,
                                                   std::string_view block, bool enabled, std::set<fs::path>& handled) {
  if (!row.user_instructions || !tool_installed(target, row)) return std::nullopt;
  auto where = user_instructions_path(target, row, *row.user_instructions);
  if (!where) return std::nullopt;
  AiSetupCheck check{fmt::format("block:{}", row.key), fmt::format("{} instructions", row.label),
                     AiSetupCheckState::Ok, {}};
  const fs::path canonical = canonical_or_same(where->path);
  if (handled.contains(canonical)) return check;
  auto fail = [&](std::string detail) {
    check.state = AiSetupCheckState::Error;
    check.detail = std::move(detail);
    return check;
  };
  bool absent_and_off = false;
  auto merged = merge_into_config_file(
      {.scope = where->scope, .path = where->path, .owner = target.owner, .mode = std::nullopt},
      [&](const std::optional<std::string>& current) -> MergeResult {
        absent_and_off = !current && !enabled;
        if (absent_and_off) return std::nullopt;
        const std::string text = current.value_or("");
        // A start marker left open would take the user's text after it into the block: the file
        // is left for the user to mend.
        const auto spans = small_operations::find_knowledge_blocks(text);
        if (std::ranges::any_of(spans, [](const auto& s) { return s.kind == small_operations::KnowledgeBlockSpan::Kind::Unterminated; }))
          return std::unexpected(fmt::format("{} has a Wendro knowledge start marker without its end marker; add the end "
                                             "marker or remove the start marker",
                                             where->path.string()));
        std::string wanted = enabled ? upsert_knowledge_block(text, block) : remove_knowledge_block(text);
        if (current && wanted == text) return std::nullopt;
        return wanted;
      });
  if (!merged) return fail(std::move(merged.error()));
  if (absent_and_off) {
    check.state = AiSetupCheckState::Disabled;
    return check;
  }
  // Recorded as it resolves now too, since the file may have been created just above.
  handled.insert(canonical);
  handled.insert(canonical_or_same(where->path));
  check.state = enabled ? AiSetupCheckState::Ok : AiSetupCheckState::Disabled;
  check.detail = where->path.string();
  return check;
}

}  // namespace

std::vector<AiSetupCheck> instruction_file_checks(const AgentSetupTarget& target, std::string_view block, bool enabled) {
  std::vector<AiSetupCheck> checks;
  std::set<fs::path> handled;
  for (const CodingToolRow& row : coding_tools())
    if (auto check = instruction_file_check(target, row, block, enabled, handled)) checks.push_back(std::move(*check));
  return checks;
}

}  // namespace wendro::daemon::agent_config_files
