#include "daemon/small_operations/backlog_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::daemon::small_operations {

namespace {

bool any_label_in(const std::vector<std::string>& card_labels, const std::vector<std::string>& listed) {
  return std::any_of(card_labels.begin(), card_labels.end(), [&](const std::string& label) {
    const std::string_view trimmed = text::trim_space(label);
    return std::any_of(listed.begin(), listed.end(), [&](const std::string& l) { return text::iequals_ascii(trimmed, l); });
  });
}

}  // namespace

bool card_is_workable(const FactoryCard& card, const CompanyBacklogDuty& duty) {
  if (card.removed || card.column != FactoryColumn::Backlog || card.hold || card.claimed_by || card.proposal) return false;
  if (!duty.labels.empty() && !any_label_in(card.labels, duty.labels)) return false;
  return !any_label_in(card.labels, duty.skip_labels);
}

Result<const FactoryCard*> resolve_backlog_card(const std::vector<const FactoryCard*>& cards, std::string_view reference) {
  const std::string r = text::ascii_lower(text::trim_space(reference));
  const FactoryCard* found = nullptr;
  for (const FactoryCard* card : cards) {
    if (!card->id.to_string().starts_with(r)) continue;
    if (found) return failf("card {} is ambiguous: give more of its id", r);
    found = card;
  }
  if (!found)
    return failf("card {} is not a Backlog card you may work (it moved, someone holds it, or your label filters skip it)", r);
  return found;
}

std::string mark_brief_refined(std::string_view brief, std::string_view employee) {
  const std::string marker = fmt::format("(Brief refined by the company employee `{}`.)", employee);
  const std::string_view trimmed = text::trim_space(brief);
  if (trimmed.ends_with(marker)) return std::string(trimmed);
  return std::string(trimmed) + "\n\n" + marker;
}

}  // namespace wendro::daemon::small_operations
