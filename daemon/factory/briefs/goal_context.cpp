/*
 * Turns the cards of a project and a goal's journal into context for an agent: the goal around one
 * part, a digest of other work on the project, and a one-paragraph outcome of a card. The
 * functions read their arguments and change nothing. Parts are picked from the full card list by
 * parent, journal entries by kind and time, and the text is then assembled from them. Free text is
 * put on one line or quoted, and mostly clipped, so that a long card cannot crowd out the rest of
 * a brief.
 */
#include "daemon/factory/briefs/goal_context.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/factory/briefs/quoting.hpp"
#include "protocol/factory/card_rules.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

constexpr std::size_t kGoalBodyChars = 3000;
// A running part gets more findings than an outcome summary, which has to fit them into a single
// clipped paragraph.
constexpr std::size_t kBriefFindings = 10;
constexpr std::size_t kSummaryFindings = 3;
constexpr std::size_t kDigestGoals = 15;
constexpr std::size_t kDigestFinished = 5;
constexpr std::size_t kSummaryFiles = 6;

std::string_view column_label(FactoryColumn column) {
  switch (column) {
    case FactoryColumn::Backlog: return "backlog";
    case FactoryColumn::Ready: return "ready";
    case FactoryColumn::InProgress: return "in progress";
    case FactoryColumn::Review: return "review";
    case FactoryColumn::Done: return "done";
    case FactoryColumn::Blocked: return "blocked";
  }
  // Reached only for a value outside the enumerators, which then reads as backlog.
  return "backlog";
}

// The journal's entries of one kind, oldest first (the journal order kept for equal times).
std::vector<const FactoryCardEntry*> entries_of(const std::vector<FactoryCardEntry>& journal, FactoryEntryKind kind) {
  // The pointers refer into `journal`, so they hold only while that vector lives and is not
  // changed. The callers here copy what they need before returning.
  std::vector<const FactoryCardEntry*> out;
  for (const FactoryCardEntry& e : journal)
    if (e.kind == kind) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
  return out;
}

// Line breaks are folded before clipping, so the limit applies to the line as it will be shown.
std::string clipped_line(std::string_view text, std::size_t n) { return clip_text(one_line(text), n); }

bool is_blank(const std::optional<std::string>& text) {
  return !text || text::trim_unicode_space(*text).empty();
}

}  // namespace

// Such a card is work for the owner, not for an agent. The brief, the digest and the outcome
// summary leave it out, but `goal_parts` still returns it, so a caller that counts or lists agent
// work has to filter.
bool is_owner_step(const FactoryCard& card) {
  return labels_contain(card.labels, "owner-step");
}

std::vector<FactoryCard> goal_parts(const FactoryCard& goal, const std::vector<FactoryCard>& cards) {
  std::vector<FactoryCard> parts;
  for (const FactoryCard& c : cards)
    if (!c.removed && c.parent_id == goal.id) parts.push_back(c);
  std::ranges::sort(parts, [](const FactoryCard& a, const FactoryCard& b) {
    // The id decides between parts created at the same moment, so the order does not depend on how
    // `cards` was sorted.
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  return parts;
}

// The highest tier among the goal and its parts wins: a goal at 1 with parts at 2 and 3 gives 3,
// and a lower part never pulls the goal down. It is empty only when none of them has a tier.
std::optional<FactoryTier> goal_tier(const FactoryCard& goal, const std::vector<FactoryCard>& parts) {
  std::optional<FactoryTier> tier = goal.tier;
  for (const FactoryCard& p : parts)
    if (!p.removed && p.tier && (!tier || *p.tier > *tier)) tier = p.tier;
  return tier;
}

std::vector<FactoryCardEntry> latest_goal_findings(const std::vector<FactoryCardEntry>& journal, std::size_t n) {
  const auto findings = entries_of(journal, FactoryEntryKind::Finding);
  std::vector<FactoryCardEntry> out;
  // Starts at the last `n` entries: 13 findings with `n` 10 start at index 3. The comparison comes
  // first because the unsigned subtraction would wrap around with fewer than `n` findings.
  for (std::size_t i = findings.size() > n ? findings.size() - n : 0; i < findings.size(); ++i) out.push_back(*findings[i]);
  return out;
}

std::vector<std::string> goal_files(const std::vector<FactoryCardEntry>& journal) {
  std::vector<std::string> files;
  for (const FactoryCardEntry* e : entries_of(journal, FactoryEntryKind::Files)) {
    for (std::string_view line : answer_lines(e->text)) {
      std::string file(text::trim_unicode_space(line));
      // A file named in several entries keeps the place of its first mention, so the list runs
      // from the oldest entry to the newest.
      if (!file.empty() && std::ranges::find(files, file) == files.end()) files.push_back(std::move(file));
    }
  }
  return files;
}

// `card` may be the goal itself. The heading and body are then left out, while checks, findings
// and other parts still follow.
std::optional<std::string> goal_brief_section(const FactoryCard& card, const FactoryCard& goal,
                                              const std::vector<FactoryCard>& parts,
                                              const std::vector<FactoryCardEntry>& journal) {
  std::string out;
  if (card.id != goal.id)
    out += fmt::format("## The goal this part belongs to: {}\n\n{}\n", one_line(goal.title),
                       quote_clipped(goal.body, kGoalBodyChars));
  if (!goal.acceptance.empty()) {
    out +=
        "\nAcceptance checks of the goal (the factory's verifier checks them once the work lands; you never tick them, "
        "but make your change satisfy them):\n";
    for (const FactoryAcceptanceCheck& check : goal.acceptance) {
      if (check.verify)
        out += fmt::format("- {} (verified by `{}`)\n", one_line(check.text), *check.verify);
      else
        out += fmt::format("- {}\n", one_line(check.text));
    }
  }
  if (const auto findings = latest_goal_findings(journal, kBriefFindings); !findings.empty()) {
    out += "\nFindings recorded on this goal so far (keep them, do not rediscover them):\n";
    for (const FactoryCardEntry& f : findings) out += fmt::format("- {}\n", clipped_line(f.text, 400));
  }
  std::string others;
  for (const FactoryCard& p : parts) {
    if (p.id == card.id || is_owner_step(p)) continue;
    // A part's summary is preferred to its title because it says more about what was done; a blank
    // one falls back to the title.
    const std::string described = is_blank(p.summary) ? one_line(p.title) : clipped_line(*p.summary, 200);
    others += fmt::format("- [{}] {}\n", column_label(p.column), described);
  }
  if (!others.empty()) out += "\nOther parts of the goal (other runs do them; stay inside your own part):\n" + others;
  // For the goal's own card the first block begins with a line break, which is trimmed here. The
  // view points into `out`, so the result is copied before returning.
  const std::string_view trimmed = text::trim_unicode_space(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> project_digest(const Uuid& project_id, const std::vector<FactoryCard>& cards,
                                          const Uuid& leave_out, const std::vector<std::string>& files) {
  std::vector<const FactoryCard*> open, finished;
  for (const FactoryCard& c : cards) {
    // Parts are skipped as entries of their own; they show up only in the progress count of their
    // goal.
    if (c.project_id != project_id || c.removed || c.parent_id || c.id == leave_out || is_owner_step(c)) continue;
    if (c.column == FactoryColumn::Done) {
      // A finished card needs a summary to be listed. The sort and the output below dereference
      // `summary` without another test and rely on this one.
      if (c.summary) finished.push_back(&c);
    } else if (c.column != FactoryColumn::Backlog) {
      open.push_back(&c);
    }
  }
  if (open.empty() && finished.empty()) return std::nullopt;
  std::ranges::stable_sort(open, [](const FactoryCard* a, const FactoryCard* b) { return a->rank < b->rank; });
  auto names_a_file = [&](const FactoryCard* c) {
    // A plain substring search, so the paths have to be spelled as they are in the summaries. With
    // no `files` nothing matches and the order is by date alone.
    return std::ranges::any_of(files, [&](const std::string& f) { return c->summary->find(f) != std::string::npos; });
  };
  std::ranges::stable_sort(finished, [&](const FactoryCard* a, const FactoryCard* b) {
    const bool fa = names_a_file(a), fb = names_a_file(b);
    // Cards that mention one of the files come first, then the most recently updated. As only five
    // are printed, an older card that touches the same file can displace a newer one that does
    // not.
    return fa != fb ? fa : a->updated_at > b->updated_at;
  });

  std::string out =
      "## Project digest\n\nOther work on this project, for context only: other runs own it, so do not do it here.\n";
  if (!open.empty()) {
    out += "\nOpen goals:\n";
    for (std::size_t i = 0; i < open.size() && i < kDigestGoals; ++i) {
      const FactoryCard& goal = *open[i];
      const auto parts = goal_parts(goal, cards);
      std::string tier, progress;
      if (auto t = goal_tier(goal, parts)) tier = fmt::format(", T{}", static_cast<int>(*t));
      std::size_t agent_parts = 0, done = 0;
      for (const FactoryCard& p : parts) {
        // Owner steps count neither as parts nor as done: four parts, one of them an owner step
        // and one other done, read "1/3 parts done".
        if (is_owner_step(p)) continue;
        ++agent_parts;
        if (p.column == FactoryColumn::Done) ++done;
      }
      if (agent_parts > 0) progress = fmt::format(", {}/{} parts done", done, agent_parts);
      out += fmt::format("- {} ({}{}{})\n", clipped_line(goal.title, 120), column_label(goal.column), tier, progress);
    }
    // With 18 open goals, 15 are listed and this line says "... and 3 more". The finished list is
    // cut without such a line.
    if (open.size() > kDigestGoals) out += fmt::format("- ... and {} more\n", open.size() - kDigestGoals);
  }
  if (!finished.empty()) {
    out += "\nRecently finished:\n";
    for (std::size_t i = 0; i < finished.size() && i < kDigestFinished; ++i)
      out += fmt::format("- {}\n", clipped_line(*finished[i]->summary, 600));
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The shape is "Title (2 parts: A; B). Findings: X; Y. Files: a, b", where each piece is dropped
// when it has nothing to show.
std::string card_outcome_summary(const FactoryCard& card, const std::vector<FactoryCard>& parts,
                                 const std::vector<FactoryCardEntry>& journal) {
  std::string out = one_line(card.title);
  std::vector<std::string> titles;
  for (const FactoryCard& p : parts)
    if (!is_owner_step(p)) titles.push_back(one_line(p.title));
  if (!titles.empty()) out += fmt::format(" ({} parts: {})", titles.size(), fmt::join(titles, "; "));
  std::vector<std::string> findings;
  for (const FactoryCardEntry& f : latest_goal_findings(journal, kSummaryFindings)) findings.push_back(clipped_line(f.text, 160));
  if (!findings.empty()) out += fmt::format(". Findings: {}", fmt::join(findings, "; "));
  const auto files = goal_files(journal);
  if (!files.empty()) {
    // Eight files show the first six and then "(+2)". Taking the smaller number also keeps the end
    // iterator within the vector.
    const std::size_t shown = std::min(files.size(), kSummaryFiles);
    out += fmt::format(". Files: {}", fmt::join(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(shown), ", "));
    if (files.size() > shown) out += fmt::format(" (+{})", files.size() - shown);
  }
  // The limit equals the one `project_digest` puts on a finished card's summary. The title stands
  // first and the files last, so a long text loses its files before its title.
  return clip_text(out, 600);
}

}  // namespace wendro::factory
