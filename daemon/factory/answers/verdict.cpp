/*
 * Reads the JSON replies of the reviewer, a stage's agent and the verifier into the records a run
 * keeps. The first two share answer_json and stored_findings and return an error when the reply
 * cannot be read. The verifier's path has no error result: it starts from the list of checks and
 * marks as failed what the reply does not cover.
 */
#include "daemon/factory/answers/verdict.hpp"

#include "daemon/factory/answers/text_forms.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// Falling back to the whole reply lets an agent answer with bare JSON and no fence. The result is
// a view into the reply.
std::string_view answer_json(std::string_view answer) {
  if (auto block = json_block(answer)) return *block;
  return text::trim_unicode_space(answer);
}

std::vector<FactoryFinding> stored_findings(const std::vector<RawFinding>& raw) {
  std::vector<FactoryFinding> out;
  for (const RawFinding& f : raw) {
    const std::string_view body = text::trim_unicode_space(f.text);
    // A finding without text is dropped, whatever its severity.
    if (body.empty()) continue;
    std::optional<std::string> file = f.file;
    // A blank path or the literal word "null" is stored as no file, so the texts built later do
    // not print it as a path.
    if (file && (text::trim_unicode_space(*file).empty() || *file == "null")) file.reset();
    out.push_back(FactoryFinding{f.severity, std::move(file), std::string(body)});
  }
  return out;
}

// The candidate blocks of a verifier's reply: every closed "```json" block, the last that
// names "verified" winning.
std::optional<std::string_view> verifier_block(std::string_view answer) {
  std::optional<std::string_view> found;
  std::size_t at = 0;
  while ((at = answer.find("```json", at)) != std::string_view::npos) {
    const std::size_t body = at + 7;
    const std::size_t close = answer.find("```", body);
    if (close == std::string_view::npos) break;
    const std::string_view content = answer.substr(body, close - body);
    // Blocks without the key are ignored, so an example or a log in JSON after the report does not
    // replace it.
    if (content.find("\"verified\"") != std::string_view::npos) found = text::trim_unicode_space(content);
    at = close + 3;
  }
  return found;
}

}  // namespace

Result<ReviewAnswer> read_verdict(std::string_view answer, std::optional<std::string> model) {
  auto verdict = rec::read_text<Verdict>(answer_json(answer));
  if (!verdict) return std::unexpected(std::move(verdict.error()).context("the reviewer's answer is not the requested JSON"));
  const std::string_view walkthrough = text::trim_unicode_space(verdict->walkthrough);
  // Valid JSON is not enough: a blank walkthrough fails the whole verdict.
  if (walkthrough.empty()) return fail("the reviewer left the walkthrough empty");
  ReviewAnswer out;
  out.review.model = std::move(model);
  out.review.findings = stored_findings(verdict->findings);
  out.review.walkthrough = std::string(walkthrough);
  for (const std::string& q : verdict->questions) {
    const std::string_view question = text::trim_unicode_space(q);
    // Blank questions do not use up one of the three places: "", "a", "b", "c", "d" keeps a, b and
    // c.
    if (question.empty()) continue;
    out.review.questions.emplace_back(question);
    if (out.review.questions.size() == 3) break;
  }
  out.tier = verdict->tier;
  return out;
}

Result<std::vector<FactoryFinding>> read_stage_findings(std::string_view answer) {
  auto findings = rec::read_text<Findings>(answer_json(answer));
  if (!findings)
    return std::unexpected(std::move(findings.error()).context("the stage agent's answer is not the requested JSON"));
  return stored_findings(findings->findings);
}

std::vector<AcceptanceCheckResult> read_verifier_answer(std::string_view answer, const std::vector<FactoryAcceptanceCheck>& checks) {
  VerdictBlock report;
  // With no block or a failed read, the report keeps its default value and the loop below still
  // runs for each check.
  if (auto block = verifier_block(answer))
    if (auto read = rec::read_text<VerdictBlock>(*block)) report = std::move(*read);
  std::vector<AcceptanceCheckResult> out;
  for (const FactoryAcceptanceCheck& check : checks) {
    const std::string id = check.id.to_string();
    const VerdictLine* line = nullptr;
    // There is no break, so the last line for an id wins. Lines with an unknown id match no check
    // and have no effect.
    for (const VerdictLine& l : report.verified)
      if (text::trim_unicode_space(l.id) == id) line = &l;
    if (line)
      out.push_back({check.id, check.text, line->passed, clip_text(one_line(line->evidence), 1000)});
    else
      out.push_back({check.id, check.text, false, "the verifier did not report this check"});
  }
  return out;
}

}  // namespace wendro::factory
