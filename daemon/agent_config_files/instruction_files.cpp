#include "daemon/agent_config_files/instruction_files.hpp"

#include <set>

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

}  // namespace

std::vector<AiSetupCheck> instruction_file_checks(const AgentSetupTarget& target, std::string_view block, bool enabled) {
  std::vector<AiSetupCheck> checks;
  std::set<fs::path> handled;
  for (const CodingToolRow& row : coding_tools()) {
    if (!row.user_instructions) continue;
    if (!tool_installed(target, row)) continue;
    auto where = user_instructions_path(target, row, *row.user_instructions);
    if (!where) continue;
    AiSetupCheck check{fmt::format("block:{}", row.key), fmt::format("{} instructions", row.label),
                       AiSetupCheckState::Ok, {}};
    const fs::path canonical = canonical_or_same(where->path);
    if (handled.contains(canonical)) {
      checks.push_back(std::move(check));
      continue;
    }
    auto current = read_optional_text(where->scope, where->path, target.owner);
    if (!current) {
      check.state = AiSetupCheckState::Error;
      check.detail = std::move(current.error());
      checks.push_back(std::move(check));
      continue;
    }
    if (!*current && !enabled) {
      check.state = AiSetupCheckState::Disabled;
      checks.push_back(std::move(check));
      continue;
    }
    const std::string& text = current->has_value() ? **current : std::string();
    std::string wanted = enabled ? upsert_knowledge_block(text, block) : remove_knowledge_block(text);
    if (!*current || wanted != text) {
      if (auto written = write_config_text(target, where->scope, where->path, wanted); !written) {
        check.state = AiSetupCheckState::Error;
        check.detail = std::move(written.error());
        checks.push_back(std::move(check));
        continue;
      }
    }
    // Recorded as it resolves now too, since the file may have been created just above.
    handled.insert(canonical);
    handled.insert(canonical_or_same(where->path));
    check.state = enabled ? AiSetupCheckState::Ok : AiSetupCheckState::Disabled;
    check.detail = where->path.string();
    checks.push_back(std::move(check));
  }
  return checks;
}

}  // namespace wendro::daemon::agent_config_files
