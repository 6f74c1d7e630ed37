/*
 * Joins the card body, the extra section and the owner's note in that order, with a blank line
 * between parts.
 */
#include "daemon/config/factory_run_brief.hpp"

#include "util/text/unicode.hpp"

namespace wendro::config {

FactoryRunBrief factory_run_brief(const FactoryCard& card, std::string title,
                                  const std::optional<std::string>& extra_section) {
  std::string text = card.body;
  if (extra_section) text += "\n\n" + *extra_section;
  // The trim only tests for blankness; the note itself goes in untrimmed.
  if (card.note && !text::trim_unicode_space(*card.note).empty())
    text += "\n\nThe owner's note on the last attempt: " + *card.note;
  return FactoryRunBrief{std::move(title), std::move(text)};
}

}  // namespace wendro::config
