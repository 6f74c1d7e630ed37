/*
 * Lays out the stages of a project's pipeline, describes when each runs, and decides whether a
 * stage runs for a given card. `project_pipeline` fixes the order, and the name and definition
 * lists are built from it. For a decision, `stage_condition` or `plan_rule` gives a verdict or no
 * answer, and `stage_decision` weighs rules, triage and the modes set on the card or in the rules.
 * The reasons are kept as readable text along the way.
 */
#include "daemon/factory/rules/pipeline.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/factory/risk/path_patterns.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// Indexes by the enum's number, so T0 to T3 must stay 0 to 3; a new tier needs a name here, or the
// read runs past the array.
std::string_view tier_name(FactoryTier t) {
  static constexpr std::array<std::string_view, 4> kNames{"T0", "T1", "T2", "T3"};
  return kNames[static_cast<std::size_t>(t)];
}

FactoryStageKind kind_of(StageKind kind) {
  return kind == StageKind::Command ? FactoryStageKind::Command : FactoryStageKind::Agent;
}

// The custom stages placed after `after`, in id order (the table is ordered by id).
void append_custom(const RepoConfig& rules, StageAfter after, std::vector<PipelineStage>& out) {
  // The table also holds entries that only adjust a built-in stage; having no kind, they are
  // skipped here. A custom stage that names no place goes after the check.
  for (const auto& [id, entry] : rules.stages) {
    if (!entry.kind || entry.after.value_or(StageAfter::Check) != after) continue;
    out.push_back({id, entry.name, kind_of(*entry.kind)});
  }
}

// Text for display only, nothing is decided by it. Keep it in step with the rules it describes,
// such as the red CI fix in `plan_rule`.
std::string_view default_auto_rule(std::string_view id) {
  if (id == "ci") return "waits for CI on every pull request";
  if (id == "plan") return "large or unclear cards, never a red CI fix";
  if (id == "check" || id == "test") return "every change except documentation only";
  if (id == "review") return "T1 and up, and T0 changes over 40 lines";
  if (id == "evidence") return "the author captures it when the change is visible";
  if (id == "holdouts") return "T1 and up, when the project has holdout scenarios";
  return "every change";
}

std::string_view source_words(FactoryStageSource source) {
  return source == FactoryStageSource::Triage ? "triage" : "the rules";
}

// An explicit on or off, labelled "on for this card" or "on in the rules".
StageDecision forced(bool on, std::string_view where, const StageVerdict& verdict, FactoryStageSource source,
                     FactoryStageSource decided_by) {
  StageDecision d;
  d.run = on;
  d.decided_by = decided_by;
  const std::string label = fmt::format("{} {}", on ? "on" : "off", where);
  // When the switch agrees with the verdict, the label is reason enough. When it does not, the
  // overruled advice is kept: a stage switched off on the card while triage wants it reads "off
  // for this card; triage would run it: ..." and `recommended` is true.
  if (verdict.run == on) {
    d.reason = label;
  } else {
    d.reason = fmt::format("{}; {} would {} it: {}", label, source_words(source), verdict.run ? "run" : "skip",
                           verdict.reason);
    d.recommended = verdict.run;
  }
  return d;
}

}  // namespace

// The order of the pushes is the order of the pipeline. With a test command and CI but no custom
// stages it is plan, evidence, check, test, review, ci, holdouts. Custom stages placed after CI
// are added even when `with_ci` is false, and then follow the review group directly.
std::vector<PipelineStage> project_pipeline(const RepoConfig& rules, bool with_ci) {
  std::vector<PipelineStage> out{{"plan", {}, {}}, {"evidence", {}, {}}, {"check", {}, {}}};
  if (rules.test) out.push_back({"test", {}, {}});
  append_custom(rules, StageAfter::Check, out);
  out.push_back({"review", {}, {}});
  append_custom(rules, StageAfter::Review, out);
  if (with_ci) out.push_back({"ci", {}, {}});
  append_custom(rules, StageAfter::Ci, out);
  out.push_back({"holdouts", {}, {}});
  return out;
}

std::vector<std::string> pipeline_stage_names(const RepoConfig& rules, bool with_ci) {
  std::vector<std::string> names;
  for (PipelineStage& s : project_pipeline(rules, with_ci)) names.push_back(std::move(s.id));
  return names;
}

// A tier of T1 with the paths "src" and "api" reads "T1 and up; src, api". An entry with neither,
// or no entry, falls back to the built-in words for the id.
std::string stage_auto_rule(const StageConfig* entry, std::string_view id) {
  if (entry) {
    std::vector<std::string> parts;
    if (entry->min_tier) parts.push_back(fmt::format("{} and up", tier_name(*entry->min_tier)));
    if (!entry->paths.empty()) parts.push_back(fmt::format("{}", fmt::join(entry->paths, ", ")));
    if (!parts.empty()) return fmt::format("{}", fmt::join(parts, "; "));
  }
  return std::string(default_auto_rule(id));
}

std::vector<FactoryStageDef> pipeline_stage_defs(const RepoConfig& rules, bool with_ci) {
  std::vector<FactoryStageDef> defs;
  for (PipelineStage& s : project_pipeline(rules, with_ci)) {
    // The id is used for the lookup and the rule text before it is moved into the definition
    // below; moving it earlier would leave both with an unspecified string.
    auto it = rules.stages.find(s.id);
    const StageConfig* entry = it == rules.stages.end() ? nullptr : &it->second;
    FactoryStageDef def;
    def.auto_rule = stage_auto_rule(entry, s.id);
    def.mode = entry && entry->mode ? *entry->mode : FactoryStageMode::Auto;
    def.id = std::move(s.id);
    def.name = std::move(s.name);
    def.kind = s.kind;
    defs.push_back(std::move(def));
  }
  return defs;
}

// No value means the entry sets no condition, which differs from a verdict not to run. With both a
// tier and paths given, both must hold: the tier is tested first, and a change that reaches it
// still has to touch a path.
std::optional<StageVerdict> stage_condition(const StageConfig* entry, FactoryTier run_tier,
                                            const std::vector<std::string>& changed_paths) {
  if (!entry) return std::nullopt;
  if (entry->min_tier) {
    if (run_tier < *entry->min_tier)
      return StageVerdict{fmt::format("a {} change, below {}", tier_name(run_tier), tier_name(*entry->min_tier)), false};
    if (entry->paths.empty()) return StageVerdict{fmt::format("a {} change", tier_name(run_tier)), true};
  }
  if (entry->paths.empty()) return std::nullopt;
  // The patterns are built once, before the loop, and not again for each changed path.
  std::vector<PathPattern> patterns;
  patterns.reserve(entry->paths.size());
  for (const std::string& p : entry->paths) patterns.emplace_back(p);
  // The first changed path that fits any pattern settles it and is named in the reason. With no
  // changed paths the stage is skipped.
  for (const std::string& path : changed_paths) {
    const PathSegments segments(path);
    for (const PathPattern& pattern : patterns)
      if (pattern.matches(segments)) return StageVerdict{fmt::format("touches {}", path), true};
  }
  return StageVerdict{"touches none of its paths", false};
}

StageDecision stage_decision(std::optional<FactoryStageMode> card_mode, FactoryStageMode rules_mode,
                             const StageRuleDecision& rules, const std::optional<StageVerdict>& triage) {
  StageVerdict verdict;
  FactoryStageSource source = FactoryStageSource::Rules;
  // Binding rules beat triage, but only when they have a reason; without one, triage is asked
  // next. If neither can tell, the stage runs, so doubt costs a run and not a missed check.
  if (rules.binding && rules.reason) {
    verdict = {*rules.reason, rules.run};
  } else if (triage) {
    verdict = *triage;
    source = FactoryStageSource::Triage;
  } else if (!rules.reason) {
    verdict = {"the rules cannot tell, so it runs", true};
  } else {
    verdict = {*rules.reason, rules.run};
  }
  // The card's switch wins over the mode in the rules, even against a binding rule. Auto on the
  // card, or no mode at all, passes the question on to the rules' mode.
  if (card_mode == FactoryStageMode::On || card_mode == FactoryStageMode::Off)
    return forced(*card_mode == FactoryStageMode::On, "for this card", verdict, source, FactoryStageSource::Card);
  if (rules_mode != FactoryStageMode::Auto)
    return forced(rules_mode == FactoryStageMode::On, "in the rules", verdict, source, FactoryStageSource::Harness);
  return {verdict.reason, verdict.run, std::nullopt, source};
}

// Counts the starts of words, that is each change from white space to something else. The state is
// reset between the texts, so the title's last word and the body's first stay two words. Bytes
// that do not decode count as part of a word.
std::uint64_t card_word_count(std::string_view title, std::string_view body) {
  std::uint64_t words = 0;
  for (std::string_view text : {title, body}) {
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto cp = text::next_code_point(text, pos);
      const bool space = cp && text::is_unicode_space(*cp);
      if (!space && !in_word) ++words;
      in_word = !space;
    }
  }
  return words;
}

// The first signal that applies decides: red CI fix, tier, labels, then length. T0 and T1 settle
// nothing and fall through to the labels, which are compared exactly, so "Epic" does not match.
std::optional<StageVerdict> plan_rule(const PlanSignals& s) {
  static constexpr std::array<std::string_view, 7> kPlanLabels{"epic",     "size:l",   "feature",    "size:xl",
                                                               "refactor", "breaking", "enhancement"};
  static constexpr std::array<std::string_view, 10> kNoPlanLabels{
      "docs", "typo", "chore", "small", "quick", "size:s", "trivial", "size:xs", "documentation", "good first issue"};
  if (s.red_ci_fix) return StageVerdict{"a red CI fix", false};
  if (s.tier == FactoryTier::T2 || s.tier == FactoryTier::T3)
    return StageVerdict{fmt::format("the card rates {}", tier_name(*s.tier)), true};
  // All labels are tried against this list before the other one, so a card labeled "docs" and
  // "epic" gets a plan whatever their order.
  for (const std::string& label : s.labels)
    for (std::string_view plan : kPlanLabels)
      if (label == plan) return StageVerdict{fmt::format("labeled {}", label), true};
  for (const std::string& label : s.labels)
    for (std::string_view no_plan : kNoPlanLabels)
      if (label == no_plan) return StageVerdict{fmt::format("labeled {}", label), false};
  // Both limits are inclusive: 40 words skip the plan, 250 ask for one, and 41 to 249 leave the
  // rule without an answer.
  if (s.words <= 40) return StageVerdict{"a short task", false};
  if (s.words >= 250) return StageVerdict{"a long task", true};
  return std::nullopt;
}

// No card and a card without an entry for the stage look the same to the caller, and
// `stage_decision` then uses the mode from the rules.
std::optional<FactoryStageMode> card_stage_mode(const FactoryCard* card, std::string_view id) {
  if (!card) return std::nullopt;
  auto it = card->stages.find(std::string(id));
  if (it == card->stages.end()) return std::nullopt;
  return it->second;
}

}  // namespace wendro::factory
