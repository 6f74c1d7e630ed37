/*
 * Renders agent document templates line by line and does the reverse step of putting variable
 * references in place of known paths. render_agent_template asks directive_of about each line:
 * directive lines steer a single open block and are dropped, while other lines pass through
 * substitute if the block lets them. Conditions are split into terms by condition_holds and
 * decided by piece_matches against the environment. The first error stops rendering and the text
 * built so far is not returned.
 */
#include "daemon/agent_config_files/agent_templates.hpp"

#include <algorithm>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent_config_files {

namespace {

// Both markers are used for reading references and, in templatise_paths, for writing them.
// Changing one means that templates holding the former spelling are no longer recognised.
constexpr std::string_view kOpen = "{{wendro:";
constexpr std::string_view kClose = "}}";

// None marks an ordinary line. The condition is filled only for If and may be empty there, which
// render_agent_template reports with its line number.
enum class DirectiveKind { None, If, Else, End };
struct Directive {
  DirectiveKind kind = DirectiveKind::None;
  std::string condition;
};

std::string_view trim(std::string_view s) { return text::trim_unicode_space(s); }

// The line without its "\n" or "\r\n".
std::string_view bare(std::string_view line) {
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  else if (line.ends_with('\n')) line.remove_suffix(1);
  return line;
}

// Decodes a whole code point instead of testing one byte, so a multi-byte Unicode space counts as
// well. Gives false for an empty string.
bool starts_with_space(std::string_view s) {
  std::size_t pos = 0;
  auto cp = text::next_code_point(s, pos);
  return cp && text::is_unicode_space(*cp);
}

Directive directive_of(std::string_view line) {
  const auto t = trim(bare(line));
  std::string_view inner;
  // The size test keeps the opening and closing marks from sharing characters: "<!-->" starts with
  // one and ends with the other but has only 5 characters, fewer than the 4 + 3 needed.
  if (t.starts_with("<!--") && t.ends_with("-->") && t.size() >= 7) inner = t.substr(4, t.size() - 7);
  else if (t.starts_with("#")) inner = t.substr(1);
  else return {};
  inner = trim(inner);
  if (!inner.starts_with("wendro:")) return {};
  const auto after = inner.substr(7);
  // The word must end after "if", so "wendro:iffy" is no directive and stays ordinary text. A bare
  // "wendro:if" is accepted here with an empty condition.
  if (after.starts_with("if") && (after.size() == 2 || starts_with_space(after.substr(2))))
    return {DirectiveKind::If, std::string(trim(after.substr(2)))};
  if (trim(after) == "else") return {DirectiveKind::Else, {}};
  if (trim(after) == "end") return {DirectiveKind::End, {}};
  return {};
}

Result<TemplateOs> os_named(std::string_view value) {
  // Only the part before the first dash is compared, so "linux-x64" counts as linux. Without a
  // dash, npos makes substr take the whole value.
  const auto dash = value.find('-');
  const auto name = text::ascii_lower(value.substr(0, dash));
  if (name == "linux") return TemplateOs::Linux;
  if (name == "windows" || name == "win") return TemplateOs::Windows;
  if (name == "macos" || name == "mac" || name == "darwin") return TemplateOs::MacOs;
  return failf("unknown os '{}' (linux, windows, macos)", value);
}

Result<bool> piece_matches(std::string_view key, std::string_view value, const AgentRenderEnv& env) {
  if (key == "os") {
    auto os = os_named(value);
    if (!os) return std::unexpected(std::move(os.error()));
    return *os == env.os;
  }
  if (key == "arch") return text::iequals_ascii(value, env.arch);
  if (key == "node") return text::iequals_ascii(value, env.node_name) || (env.node_id && value == env.node_id->to_string());
  if (key == "user") return text::iequals_ascii(value, env.user);
  // Reached for provider alone, because condition_holds turns away unknown keys before calling.
  // Unlike the other names, the provider must match in case too.
  return value == env.provider;
}

// Every term must hold, while the values inside one term are alternatives. For "os=linux,macos
// user!=ann" on Linux as user bob, the first term matches and the second does not match but is
// negated, so the result is true. A term that does not hold ends the check, and the terms after it
// are not examined.
Result<bool> condition_holds(std::string_view condition, const AgentRenderEnv& env) {
  // Terms are the runs between white space (Unicode white space included).
  std::vector<std::string_view> terms;
  std::optional<std::size_t> term_start;
  for (std::size_t pos = 0; pos < condition.size();) {
    const std::size_t at = pos;
    auto cp = text::next_code_point(condition, pos);
    const bool space = cp && text::is_unicode_space(*cp);
    if (space && term_start) {
      terms.push_back(condition.substr(*term_start, at - *term_start));
      term_start.reset();
    } else if (!space && !term_start) {
      term_start = at;
    }
  }
  if (term_start) terms.push_back(condition.substr(*term_start));
  for (const auto term : terms) {
    bool negated = false;
    std::string_view key, values;
    // Looked for before the plain "=", since "!=" contains one: "os!=linux" would otherwise split
    // into the key "os!" and the value "linux".
    if (auto ne = term.find("!="); ne != std::string_view::npos) {
      negated = true;
      key = term.substr(0, ne);
      values = term.substr(ne + 2);
    } else if (auto eq = term.find('='); eq != std::string_view::npos) {
      key = term.substr(0, eq);
      values = term.substr(eq + 1);
    } else {
      return failf("condition term '{}' needs key=value", term);
    }
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= values.size();) {
      const auto comma = values.find(',', start);
      const auto piece = values.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      // Empty pieces are dropped, so "os=linux," has the one value "linux". Only a term with no
      // value left, such as "os=" or "os=,", is an error.
      if (!piece.empty()) pieces.push_back(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (pieces.empty()) return failf("condition term '{}' has no value", term);
    if (key != "os" && key != "arch" && key != "node" && key != "user" && key != "provider")
      return failf("unknown condition key '{}' (os, arch, node, user, provider)", key);
    bool matched = false;
    for (const auto piece : pieces) {
      auto m = piece_matches(key, piece, env);
      if (!m) return std::unexpected(std::move(m.error()));
      // The loop goes on after a match, so a wrong os name later in the list is still reported.
      matched = matched || *m;
    }
    // Equal values mean the term fails: either no match on a plain term or a match on a negated
    // one.
    if (matched == negated) return false;
  }
  return true;
}

// Appends to out and moves on past each reference, so a value that itself contains a reference is
// written as it stands and not expanded again. The closing marks are sought in this one line, so a
// reference cannot run over a line end.
Result<void> substitute(std::string_view line, const AgentRenderEnv& env, std::string& out) {
  for (;;) {
    const auto open = line.find(kOpen);
    if (open == std::string_view::npos) {
      out.append(line);
      return {};
    }
    out.append(line.substr(0, open));
    const auto close = line.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) return fail("unclosed {{wendro: variable");
    const auto name = trim(line.substr(open + kOpen.size(), close - open - kOpen.size()));
    auto value = env.vars.find(std::string(name));
    if (value == env.vars.end()) return failf("unknown variable '{}'", name);
    out.append(value->second);
    line = line.substr(close + kClose.size());
  }
}

// The lines of the text, each with its own line ending.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A last line without a line feed is kept as it is, and empty text gives no lines. Joining the
  // pieces gives back the same text, which is how rendering keeps the line endings.
  for (std::size_t start = 0; start < text.size();) {
    const auto feed = text.find('\n', start);
    const auto end = feed == std::string_view::npos ? text.size() : feed + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace

Result<std::string> render_agent_template(const AgentRenderInput& input) {
  struct Block {
    bool holds = false;
    bool in_else = false;
  };
  // One optional is enough to hold the state because blocks do not nest. It is set between an if
  // and its end.
  std::optional<Block> block;
  std::string out;
  std::size_t number = 0;
  for (const auto line : lines_of(input.text)) {
    ++number;
    auto failed = [&](const Error& e) { return failf("line {}: {}", number, e.to_string()); };
    // Directives are read even where the text is being left out; otherwise the else or end that
    // closes an inactive part would be missed.
    const auto d = directive_of(line);
    switch (d.kind) {
      case DirectiveKind::If: {
        if (block) return failf("line {}: wendro:if blocks do not nest", number);
        if (d.condition.empty()) return failf("line {}: empty wendro:if condition", number);
        auto holds = condition_holds(d.condition, input.env);
        if (!holds) return failed(holds.error());
        block = Block{*holds, false};
        continue;
      }
      case DirectiveKind::Else:
        if (!block) return failf("line {}: wendro:else without wendro:if", number);
        if (block->in_else) return failf("line {}: second wendro:else in one block", number);
        block->in_else = true;
        continue;
      case DirectiveKind::End:
        if (!block) return failf("line {}: wendro:end without wendro:if", number);
        block.reset();
        continue;
      case DirectiveKind::None: break;
    }
    // Lines outside a block are kept. Inside, the first part needs a true condition and the else
    // part a false one.
    const bool active = !block || (block->in_else ? !block->holds : block->holds);
    // Skipped lines are not substituted, so a variable that is unknown on this node causes no
    // error inside a block meant for another one.
    if (!active) continue;
    if (auto r = substitute(line, input.env, out); !r) return failed(r.error());
  }
  if (block) return fail("wendro:if block is missing its wendro:end");
  return out;
}

// Scans the raw text without looking at blocks, so names from both the if and the else part are
// listed. An unclosed reference ends the scan without an error.
std::vector<std::string> template_variables(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    const auto open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    std::string name(trim(text.substr(open + kOpen.size(), close - open - kOpen.size())));
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    pos = close + kClose.size();
  }
  return out;
}

bool has_template_directives(std::string_view text) {
  for (const auto line : lines_of(text))
    if (directive_of(line).kind != DirectiveKind::None) return true;
  return false;
}

std::string templatise_paths(std::string_view text_in, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::pair<std::string, std::string>> entries;  // (name, value)
  for (const auto& [name, value] : vars) {
    // Short values or ones without a separator, such as a plain user name, would match ordinary
    // words all over the text.
    if (value.find_first_of("/\\") == std::string::npos || text::count_code_points(value) < 4) continue;
    entries.emplace_back(name, value);
    if (value.find('\\') != std::string::npos) {
      std::string forward = value;
      std::replace(forward.begin(), forward.end(), '\\', '/');
      entries.emplace_back(name, std::move(forward));
    }
  }
  // Longer values go first so that "/home/ann/.tool" becomes its own variable before "/home/ann"
  // can take its beginning. With equal values the stable sort keeps the caller's order, so the
  // name given first wins.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second.size() != b.second.size()) return a.second.size() > b.second.size();
    return a.second < b.second;
  });
  std::string out(text_in);
  for (const auto& [name, value] : entries) {
    const std::string ref = std::string(kOpen) + name + std::string(kClose);
    // The result is built in a second string and the search resumes after each match, so a
    // reference just written is not searched again for the same value.
    std::string next;
    for (std::size_t pos = 0;;) {
      const auto at = out.find(value, pos);
      if (at == std::string::npos) {
        next.append(out, pos);
        break;
      }
      next.append(out, pos, at - pos);
      next += ref;
      pos = at + value.size();
    }
    out = std::move(next);
  }
  return out;
}

}  // namespace wendro::daemon::agent_config_files
