/*
 * Turns review results into text for agents and for the pull request, and picks the final answer
 * out of an agent run's output lines. Findings are split by severity: P1 ones go into the blocking
 * message, the others into the summary's notes, and finding_lines prints both kinds. The functions
 * keep no state, and text sent back to an agent is fenced by quote_trimmed so that its own
 * backticks cannot end the quote.
 */
#include "daemon/factory/answers/review_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/briefs/quoting.hpp"
#include "protocol/agent/transcript/helpers.hpp"
#include "util/json/parser.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The enum's value is the index, so the names must stay in the enumerators' order, counted from 0,
// and a new tier needs an entry here.
std::string_view tier_text(FactoryTier t) {
  static constexpr std::string_view kNames[] = {"T0", "T1", "T2", "T3"};
  return kNames[static_cast<std::size_t>(t)];
}

// Indexed like tier_text: the order of the names must match the enum.
std::string_view severity_text(FactorySeverity s) {
  static constexpr std::string_view kNames[] = {"P1", "P2", "P3"};
  return kNames[static_cast<std::size_t>(s)];
}

}  // namespace

std::string blocking_findings_list(const std::vector<FactoryFinding>& findings) {
  std::string out;
  for (const FactoryFinding& f : findings) {
    if (f.severity != FactorySeverity::P1) continue;
    if (!out.empty()) out += "\n";
    out += f.file ? fmt::format("- {}: {}", *f.file, f.text) : fmt::format("- {}", f.text);
  }
  return out;
}

// The list is clipped before it is quoted. The other way round, the cut could fall on a fence and
// leave the quote open.
std::string blocking_findings_message(const std::vector<FactoryFinding>& findings) {
  return fmt::format(
      "A reviewer read your change and found problems that block it. Fix each one and commit.\n\nFindings:\n{}",
      quote_trimmed(clip_middle(blocking_findings_list(findings))));
}

std::string review_summary(const std::optional<FactoryRisk>& risk, const std::optional<FactoryReview>& review) {
  std::string out;
  if (risk) {
    out += fmt::format("**Risk tier {}**", tier_text(risk->tier));
    if (!risk->reasons.empty()) out += fmt::format(": {}", fmt::join(risk->reasons, "; "));
    out += "\n\n";
  }
  if (review) {
    out += fmt::format("**What changed**\n\n{}\n\n", review->walkthrough);
    if (!review->questions.empty()) {
      out += "**Before merging, can you answer:**\n\n";
      for (const std::string& q : review->questions) out += fmt::format("- {}\n", q);
      out += "\n";
    }
    // Looked up beforehand so that a review with only P1 findings gets no empty notes heading.
    const bool notes = std::any_of(review->findings.begin(), review->findings.end(),
                                   [](const FactoryFinding& f) { return f.severity != FactorySeverity::P1; });
    if (notes) {
      out += "**Reviewer notes**\n\n";
      for (const FactoryFinding& f : review->findings) {
        if (f.severity == FactorySeverity::P1) continue;
        out += f.file ? fmt::format("- {} `{}`: {}\n", severity_text(f.severity), *f.file, f.text)
                      : fmt::format("- {}: {}\n", severity_text(f.severity), f.text);
      }
      out += "\n";
    }
  }
  return out;
}

std::string diff_for_review(std::string_view diff, std::string_view base, std::string_view clone_folder) {
  // The limit counts code points, not bytes, and a diff of exactly 60,000 still passes whole.
  const std::size_t chars = text::count_code_points(diff);
  if (chars <= kMaxReviewDiffChars) return std::string(diff);
  const Clipped head = clip_chars(diff, kMaxReviewDiffChars);
  return fmt::format("{}\n[... {} more characters: read the rest with `git diff {}...HEAD` in `{}`]", head.text,
                     head.left_out, base, clone_folder);
}

std::string finding_lines(const std::vector<FactoryFinding>& findings) {
  std::string out;
  for (const FactoryFinding& f : findings) {
    if (!out.empty()) out += "\n";
    out += f.file ? fmt::format("- {}: {}: {}", severity_text(f.severity), *f.file, f.text)
                  : fmt::format("- {}: {}", severity_text(f.severity), f.text);
  }
  return out;
}

std::string evidence_lines(const std::vector<FactoryEvidence>& evidence, std::string_view folder) {
  std::string out;
  for (const FactoryEvidence& e : evidence) {
    if (!out.empty()) out += "\n";
    out += fmt::format("- `{}/{}` ({}): {}", folder, e.name, e.kind == FactoryEvidenceKind::Video ? "video" : "image",
                       e.caption);
  }
  return out;
}

// The fence is one backtick longer than the longest run inside the text, and at least three. Text
// holding a run of three gets a fence of four; text with none gets max(3, 0 + 1) = 3.
std::string quote_trimmed(std::string_view text) {
  const std::string_view t = text::trim_unicode_space(text);
  std::size_t longest = 0, run = 0;
  for (char c : t) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  return fmt::format("{}text\n{}\n{}", fence, t, fence);
}

std::optional<std::string> agent_result_text(AgentProvider provider, const std::vector<std::string>& lines) {
  if (provider != AgentProvider::Claude) return split_at_last_user_turn(provider, lines);
  // Read from the end, so the newest usable result line wins.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // A cheap text test that spares most other lines a JSON parse; the parsed fields decide below.
    if (it->find("\"result\"") == std::string::npos) continue;
    auto doc = json::parse(*it);
    if (!doc || !doc->is_object()) continue;
    const json::Value* type = doc->find("type");
    const json::Value* result = doc->find("result");
    // A line whose result is absent or not a string is passed over, and the search goes on to
    // earlier lines.
    if (type && type->is_string() && type->as_string() == "result" && result && result->is_string())
      return std::string(result->as_string());
  }
  return std::nullopt;
}

}  // namespace wendro::factory
