// The text a user's message becomes for the agent program: slash commands as they are, other
// text wrapped with the title rules the agent's project or the node gives.

#include "daemon/agent/requests.hpp"

#include <cctype>

#include "daemon/agent/programs/launch.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

// For Claude a command is a slash, a letter or digit, and then only letters, digits, "-", ".", ":"
// or "_" up to the first space. So "/review src" is one, while "/home/user" fails at its second
// slash. Codex knows only "/compact", and other providers have none.
bool is_slash_command(AgentProvider provider, std::string_view text) {
  const auto t = text::trim_space(text);
  if (provider == AgentProvider::Codex) return t == "/compact";
  if (provider != AgentProvider::Claude || t.size() < 2 || t[0] != '/') return false;
  // The cast is needed because std::isalnum is undefined for negative values, which bytes of UTF-8
  // text can be.
  const auto first = static_cast<unsigned char>(t[1]);
  if (!std::isalnum(first)) return false;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (std::isspace(c)) break;
    if (!std::isalnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string agent_turn_text(AgentProvider provider, bool needs_title, std::string_view text,
                            const std::optional<std::string>& title_rules) {
  // The text is returned untrimmed; trimming serves only the test.
  if (is_slash_command(provider, text)) return std::string(text);
  return wrap_turn_prompt(needs_title, title_rules, text);
}

std::optional<std::string> agent_title_instructions(db::Database* db, const std::optional<std::string>& project_id) {
  // A null database or a failed read gives no rules, and the turn goes on without them.
  if (!db) return std::nullopt;
  auto vars = db::load_agent_vars(*db);
  if (!vars) {
    static const Log log("wendro_daemon::server::agent_handlers");
    log.warn("could not read agent title instructions", {kv("error", vars.error().to_string())});
    return std::nullopt;
  }
  // Stays empty when the project id is absent or does not parse.
  std::optional<Uuid> project;
  if (project_id)
    if (auto id = Uuid::parse(*project_id)) project = *id;
  return title_instructions_for(*vars, project);
}

}  // namespace wendro::daemon::agent
