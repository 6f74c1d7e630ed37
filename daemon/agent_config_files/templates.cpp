#include "daemon/agent_config_files/templates.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent_config_files {

namespace {

constexpr std::string_view kOpen = "{{wendro:";
constexpr std::string_view kClose = "}}";

enum class DirectiveKind { None, If, Else, End };
struct Directive {
  DirectiveKind kind = DirectiveKind::None;
  std::string condition;
};

std::string_view trim(std::string_view s) { return text::trim_unicode_space(s); }

// The line without its ending.
std::string_view content_of(std::string_view line) {
  if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  if (line.ends_with('\n')) return line.substr(0, line.size() - 1);
  return line;
}

Directive classify(std::string_view line) {
  const auto t = trim(content_of(line));
  std::string_view inner;
  if (t.starts_with("<!--") && t.ends_with("-->") && text::count_code_points(t) >= 7)
    inner = t.substr(4, t.size() - 7);
  else if (t.starts_with('#'))
    inner = t.substr(1);
  else
    return {};
  inner = trim(inner);
  if (!inner.starts_with("wendro:")) return {};
  const auto rest = inner.substr(7);
  if (rest.starts_with("if")) {
    const auto after = rest.substr(2);
    std::size_t pos = 0;
    auto first = after.empty() ? std::optional<char32_t>() : text::next_code_point(after, pos);
    if (after.empty() || (first && text::is_unicode_space(*first))) return {DirectiveKind::If, std::string(trim(after))};
  }
  const auto word = trim(rest);
  if (word == "else") return {DirectiveKind::Else, {}};
  if (word == "end") return {DirectiveKind::End, {}};
  return {};
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    const auto stop = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(pos, stop - pos));
    pos = stop;
  }
  return lines;
}

std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    const auto at = pos;
    auto cp = text::next_code_point(s, pos);
    const bool space = cp && text::is_unicode_space(*cp);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::optional<AgentOs> parse_os(std::string_view value) {
  const auto name = text::ascii_lower(value.substr(0, value.find('-')));
  if (name == "linux") return AgentOs::Linux;
  if (name == "windows" || name == "win") return AgentOs::Windows;
  if (name == "macos" || name == "mac" || name == "darwin") return AgentOs::Macos;
  return std::nullopt;
}

std::expected<bool, std::string> evaluate(std::string_view condition, const AgentRenderEnv& env) {
  for (auto term : split_space(condition)) {
    bool negated = false;
    std::string_view key, values;
    if (auto ne = term.find("!="); ne != std::string_view::npos) {
      negated = true;
      key = term.substr(0, ne);
      values = term.substr(ne + 2);
    } else if (auto eq = term.find('='); eq != std::string_view::npos) {
      key = term.substr(0, eq);
      values = term.substr(eq + 1);
    } else {
      return std::unexpected(fmt::format("condition term '{}' needs key=value", term));
    }
    std::vector<std::string_view> pieces;
    for (std::size_t pos = 0; pos <= values.size();) {
      auto comma = values.find(',', pos);
      if (comma == std::string_view::npos) comma = values.size();
      if (comma > pos) pieces.push_back(values.substr(pos, comma - pos));
      pos = comma + 1;
    }
    if (pieces.empty()) return std::unexpected(fmt::format("condition term '{}' has no value", term));
    if (key != "os" && key != "arch" && key != "node" && key != "user" && key != "provider")
      return std::unexpected(fmt::format("unknown condition key '{}' (os, arch, node, user, provider)", key));
    bool matched = false;
    for (auto piece : pieces) {
      bool hit = false;
      if (key == "os") {
        auto os = parse_os(piece);
        if (!os) return std::unexpected(fmt::format("unknown os '{}' (linux, windows, macos)", piece));
        hit = *os == env.os;
      } else if (key == "arch") {
        hit = text::iequals_ascii(piece, env.arch);
      } else if (key == "node") {
        hit = text::iequals_ascii(piece, env.node_name) || (env.node_id && piece == env.node_id->to_string());
      } else if (key == "user") {
        hit = text::iequals_ascii(piece, env.user);
      } else {
        hit = piece == env.provider;
      }
      matched = matched || hit;
    }
    if (matched == negated) return false;
  }
  return true;
}

std::expected<void, std::string> substitute(std::string_view line, const AgentRenderEnv& env, std::string& out) {
  std::size_t pos = 0;
  for (;;) {
    const auto open = line.find(kOpen, pos);
    if (open == std::string_view::npos) {
      out.append(line.substr(pos));
      return {};
    }
    out.append(line.substr(pos, open - pos));
    const auto close = line.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) return std::unexpected(std::string("unclosed {{wendro: variable"));
    const auto name = trim(line.substr(open + kOpen.size(), close - open - kOpen.size()));
    auto it = env.vars.find(std::string(name));
    if (it == env.vars.end()) return std::unexpected(fmt::format("unknown variable '{}'", name));
    out.append(it->second);
    pos = close + kClose.size();
  }
}

}  // namespace

std::expected<std::string, std::string> render_agent_template(const AgentRenderInput& input) {
  struct Block {
    bool holds = false;
    bool in_else = false;
  };
  std::optional<Block> block;
  std::string out;
  std::size_t number = 0;
  auto at_line = [&](std::string message) { return std::unexpected(fmt::format("line {}: {}", number, message)); };
  for (auto line : split_lines(input.text)) {
    ++number;
    const auto directive = classify(line);
    switch (directive.kind) {
      case DirectiveKind::If: {
        if (block) return at_line("wendro:if blocks do not nest");
        if (directive.condition.empty()) return at_line("empty wendro:if condition");
        auto holds = evaluate(directive.condition, input.env);
        if (!holds) return at_line(std::move(holds.error()));
        block = Block{*holds, false};
        continue;
      }
      case DirectiveKind::Else:
        if (!block) return at_line("wendro:else without wendro:if");
        if (block->in_else) return at_line("second wendro:else in one block");
        block->in_else = true;
        continue;
      case DirectiveKind::End:
        if (!block) return at_line("wendro:end without wendro:if");
        block.reset();
        continue;
      case DirectiveKind::None: break;
    }
    const bool active = !block || (block->holds != block->in_else);
    if (!active) continue;
    if (auto r = substitute(line, input.env, out); !r) return at_line(std::move(r.error()));
  }
  if (block) return std::unexpected(std::string("wendro:if block is missing its wendro:end"));
  return out;
}

std::vector<std::string> template_variables(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    std::string name(trim(text.substr(open + kOpen.size(), close - open - kOpen.size())));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    pos = close + kClose.size();
  }
  return names;
}

bool has_template_directives(std::string_view text) {
  for (auto line : split_lines(text))
    if (classify(line).kind != DirectiveKind::None) return true;
  return false;
}

std::string templatise_paths(std::string_view text, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::pair<std::string, std::string>> entries;  // name, value
  for (const auto& [name, value] : vars) {
    if (value.find_first_of("/\\") == std::string::npos || text::count_code_points(value) < 4) continue;
    entries.emplace_back(name, value);
    if (value.find('\\') != std::string::npos) {
      std::string forward = value;
      std::replace(forward.begin(), forward.end(), '\\', '/');
      entries.emplace_back(name, std::move(forward));
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second.size() != b.second.size() ? a.second.size() > b.second.size() : a.second < b.second;
  });
  std::string out(text);
  for (const auto& [name, value] : entries) {
    const std::string reference = fmt::format("{{{{wendro:{}}}}}", name);
    std::string next;
    std::size_t pos = 0;
    for (auto at = out.find(value); at != std::string::npos; at = out.find(value, pos)) {
      next.append(out, pos, at - pos);
      next += reference;
      pos = at + value.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace wendro::daemon::agent_config_files
