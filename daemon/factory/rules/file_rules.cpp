/*
 * Decides which repository paths the Files tab may write, what kind of file a path is, and whether
 * a text may be saved. The path functions look only at the string and never at the disk. The kind
 * from `factory_file_kind` can be handed to `check_file_content`, which picks the parser by it.
 * Revisions are compared as optional strings, so a file that does not exist is a state of its own.
 */
#include "daemon/factory/rules/file_rules.hpp"

#include <fmt/format.h>

#include "daemon/factory/risk/risk_rules.hpp"
#include "daemon/factory/rules/repo_config.hpp"
#include "util/text/trim_end.hpp"

namespace wendro::factory {
namespace {

bool plain_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  for (char ch : c)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
          ch == '_'))
      return false;
  return true;
}

// Calls `f` with each part between slashes and its index, and stops at the first false. Empty
// parts are passed on too: "a//b" gives "a", "" and "b", and "a/" gives "a" and "", which is how
// such paths get refused.
template <class F>
bool each_component(std::string_view path, F&& f) {
  std::size_t start = 0, index = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (!f(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start), index++))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool is_plain_relative_path(std::string_view path) {
  return !path.empty() && each_component(path, [](std::string_view c, std::size_t) { return plain_component(c); });
}

bool files_tab_can_write(std::string_view path) {
  if (!is_plain_relative_path(path)) return false;
  std::size_t components = 0;
  // Only the first component may start with a dot, so ".wendro/x" passes and ".wendro/.git/x" does
  // not. The count is complete only when the walk was not cut short, hence the return below before
  // it is used.
  const bool no_hidden = each_component(path, [&](std::string_view c, std::size_t i) {
    ++components;
    return i == 0 || !c.starts_with('.');
  });
  if (!no_hidden) return false;
  // Both instruction file names are nine characters long, so they can only match here; a
  // nine-character path under ".wendro/" has a one-character name.
  if (path.size() == 9) return path == "AGENTS.md" || path == "CLAUDE.md" || path.starts_with(".wendro/");
  // Must come before the general ".wendro/" test, which would let these paths through.
  if (path.starts_with(".wendro/chat-files/")) return false;
  if (path.size() < 8) return false;
  if (path.starts_with(".wendro/")) return true;
  // Exactly three components: ".claude/agents/a.md" is writable, ".claude/agents/x/a.md" is not.
  return path.starts_with(".claude/agents/") && path.ends_with(".md") && components == 3;
}

// The first match wins, so exact names stand before the ".wendro/" prefix, and the agents folder
// before the ".md" ending; otherwise risk.toml would be Other and an agent file a Role.
FactoryFileKind factory_file_kind(std::string_view path) {
  if (path == "AGENTS.md" || path == "CLAUDE.md") return FactoryFileKind::Instructions;
  if (path == ".wendro/factory/risk.toml") return FactoryFileKind::Risk;
  if (path == ".wendro/factory/factory.toml") return FactoryFileKind::Rules;
  if (path == ".wendro/company/company.toml") return FactoryFileKind::Roster;
  if (path == ".wendro/company/factory.toml") return FactoryFileKind::OrgRules;
  if (path.starts_with(".claude/agents/")) return FactoryFileKind::Agent;
  if (path.starts_with(".wendro/")) return FactoryFileKind::Other;
  if (path.ends_with(".md")) return FactoryFileKind::Role;
  return FactoryFileKind::Other;
}

std::string normalize_file_text(std::string_view text) {
  std::string unix;
  unix.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return only when a line feed follows; a lone one inside the text is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix.push_back(text[i]);
  }
  // Trimming first means exactly one line feed at the end, however many there were; an empty text
  // becomes a single line feed.
  std::string out(text::trim_end_unicode_space(unix));
  out.push_back('\n');
  return out;
}

// The limit is inclusive and counts bytes. Kinds without a parser here, such as Instructions or
// Roster, are checked for size alone.
Result<void> check_file_content(std::string_view path, FactoryFileKind kind, std::string_view text) {
  if (text.size() > kMaxFactoryFileBytes) return failf("{} is longer than {} bytes", path, kMaxFactoryFileBytes);
  switch (kind) {
    case FactoryFileKind::Settings:
    case FactoryFileKind::Rules:
    case FactoryFileKind::OrgRules: {
      return with_context(check_rules_layer(text), "invalid {}", path);
    }
    case FactoryFileKind::Risk:
      if (auto r = parse_risk_rules(text); !r) return std::unexpected(std::move(r.error()));
      return {};
    default:
      return {};
  }
}

Result<void> check_revision_unchanged(std::string_view path, const std::optional<std::string>& current,
                                      const std::optional<std::string>& opened) {
  // Two missing revisions are equal, so a new file can be saved; a file that has appeared or
  // vanished since it was opened is refused.
  if (current == opened) return {};
  return failf("{} changed since you opened it; reload it and edit again", path);
}

}  // namespace wendro::factory
