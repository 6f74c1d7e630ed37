/*
 * Writes the rules that ask an agent for ledger lines, reads those lines back from its final
 * message, and turns saved texts into journal entries. ledger_lines_rules and read_ledger_lines
 * form a pair: they use the same three prefixes and the same limits, so a changed prefix or format
 * must change in both. Findings, parts and messages each keep the first ones up to their limit and
 * drop the rest. finding_entries and answer_entries differ only in the kind and author they give
 * entries_of.
 */
#include "daemon/factory/answers/ledger.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/answers/text_forms.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

bool is_colleague_name(std::string_view name) {
  // The size in bytes is also the number of characters in an accepted name, since the loop below
  // admits ASCII only.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string ledger_lines_rules(const std::vector<std::string>& colleagues) {
  std::string out =
      "Ledger lines: besides the lines the rules name, the factory reads these in your final message, each on its "
      "own line outside code blocks:\n";
  out += fmt::format(
      "- `Finding: <one sentence>` for a decision, gotcha or fact the next runs of this goal must know (at most {}). "
      "Record what you learned, not what you did.\n",
      kMaxFindings);
  // No newline at the end: the Message line brings its own in front, so the text does not end in
  // one either way.
  out += fmt::format(
      "- `Part: <title>` for work this goal still needs that does not belong in your own change (at most {}). "
      "Another run does it; do not start it yourself.",
      kMaxParts);
  if (!colleagues.empty())
    out += fmt::format("\n- `Message: <colleague>: <text>` to tell a colleague something they need (at most {}). "
                       "Colleagues: {}.",
                       kMaxLedgerMessages, fmt::join(colleagues, ", "));
  return out;
}

LedgerLines read_ledger_lines(std::string_view message) {
  LedgerLines out;
  bool in_code = false;
  for (std::string_view raw : answer_lines(message)) {
    std::string_view line = text::trim_unicode_space(raw);
    // Tested before bullets are removed, so "- ```" opens no block. A line starting with three
    // backticks flips the state whatever follows them, and a last fence without a partner hides
    // the rest of the message.
    if (line.starts_with("```")) {
      in_code = !in_code;
      continue;
    }
    if (in_code) continue;
    while (!line.empty() && (line[0] == '-' || line[0] == '*')) line.remove_prefix(1);
    line = text::trim_unicode_space(line);
    if (line.starts_with("Finding:")) {
      std::string finding = clip_text(one_line(line.substr(8)), 1000);
      if (finding.empty() || out.findings.size() >= kMaxFindings) continue;
      // Compared after one_line and the clip, in the form that is stored; a repeat takes up no
      // slot.
      if (std::find(out.findings.begin(), out.findings.end(), finding) == out.findings.end())
        out.findings.push_back(std::move(finding));
    } else if (line.starts_with("Part:")) {
      std::string part = clip_text(one_line(line.substr(5)), 200);
      if (part.empty() || out.parts.size() >= kMaxParts) continue;
      bool seen = false;
      for (const std::string& held : out.parts) seen = seen || same_title(held, part);
      if (!seen) out.parts.push_back(std::move(part));
    } else if (line.starts_with("Message:")) {
      const std::string_view rest = line.substr(8);
      // The first colon ends the name, so the text may hold colons itself: "Message: `ops`: port:
      // 80" goes to "ops".
      const std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos || out.messages.size() >= kMaxLedgerMessages) continue;
      std::string_view name = text::trim_unicode_space(rest.substr(0, colon));
      while (name.starts_with('`')) name.remove_prefix(1);
      while (name.ends_with('`')) name.remove_suffix(1);
      std::string body = clip_text(one_line(rest.substr(colon + 1)), 1000);
      // Checks only the form of the name; the list of colleagues is not known here.
      if (!is_colleague_name(name) || body.empty()) continue;
      out.messages.push_back({std::string(name), std::move(body)});
    }
  }
  return out;
}

namespace {

std::vector<FactoryCardEntry> entries_of(const std::vector<std::string>& texts, FactoryEntryKind kind,
                                         const FactoryEntryAuthor& author, const FactoryCardEntry& common) {
  std::vector<FactoryCardEntry> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    // The copy carries over whatever else `common` holds; kind, author and text are then
    // overwritten for each entry.
    FactoryCardEntry entry = common;
    entry.kind = kind;
    entry.author = author;
    entry.text = text;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<FactoryCardEntry> finding_entries(const std::vector<std::string>& findings, const Uuid& item_id,
                                              const FactoryCardEntry& common) {
  return entries_of(findings, FactoryEntryKind::Finding, {FactoryEntryAuthor::Run{item_id}}, common);
}

std::vector<FactoryCardEntry> answer_entries(const std::vector<std::string>& answers, const FactoryCardEntry& common) {
  return entries_of(answers, FactoryEntryKind::Answer, {FactoryEntryAuthor::Owner{}}, common);
}

}  // namespace wendro::factory
