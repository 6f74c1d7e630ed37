/*
 * Turns listed issues into stored cards and reads the factory's own labels on them. The import
 * first collects the issue numbers the board's live cards already cover, then files the others
 * through `create_card`, with the mirror part cut from the body, the factory's labels left out and
 * the column taken from the status label. The text helpers compare labels without regard to ASCII
 * case.
 */
#include "daemon/factory/cards/issue_cards.hpp"

#include <set>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace {

// The space is part of the prefix, so "wendro:done" is not a status label.
constexpr std::string_view kStatusPrefix = "wendro: ";
constexpr std::size_t kMaxIssueLabels = 20;
constexpr std::size_t kMaxLabelChars = 50;

bool starts_with_ascii_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// Counts UTF-8 code points and never cuts inside one: bytes of the form 10xxxxxx belong to the
// character before them. "né!" cut to 2 characters keeps 3 bytes, one for n and two for é.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0, chars = 0;
  while (end < text.size() && chars < max_chars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

// Without the marker `find` gives npos, and the whole body is kept.
std::string issue_body_text(std::string_view body) { return std::string(body.substr(0, body.find("<!-- wendro-mirror"))); }

bool factory_label(std::string_view label) {
  return text::iequals_ascii(label, "wendro-factory") || starts_with_ascii_icase(label, kStatusPrefix);
}

// A status it does not know is passed over, and a later label may still decide. "wendro: In
// Progress" gives Ready, so an issue is not filed as being worked on.
std::optional<FactoryColumn> label_column(const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (!starts_with_ascii_icase(label, kStatusPrefix)) continue;
    const std::string status = text::ascii_lower(text::trim_unicode_space(std::string_view(label).substr(kStatusPrefix.size())));
    if (status == "done") return FactoryColumn::Done;
    if (status == "ready" || status == "review" || status == "in progress") return FactoryColumn::Ready;
    if (status == "backlog") return FactoryColumn::Backlog;
    if (status == "blocked") return FactoryColumn::Blocked;
  }
  return std::nullopt;
}

Result<IssueImport> import_issue_cards(const FactoryEngine& engine, const FactoryProject& project, const FactoryProjectBoard& board,
                                       const std::vector<ListedIssue>& issues) {
  auto cards = load_parsed_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  // Removed cards are not counted, so an issue whose card was removed is filed again.
  std::set<std::uint64_t> tracked;
  for (const auto& parsed : *cards)
    if (const CardSummary& card = parsed->record; card.board_id == board.id && !card.removed && card.issue_number)
      tracked.insert(*card.issue_number);
  IssueImport out;
  for (auto it = issues.rbegin(); it != issues.rend(); ++it) {
    ++out.processed;
    // The insert both tests and marks the number, so an issue listed twice gets one card. Skipped
    // issues still count as processed.
    if (!tracked.insert(it->number).second) continue;
    NewCard n;
    n.title = "#" + std::to_string(it->number) + " " + it->title;
    n.body = issue_body_text(it->body);
    for (const auto& label : it->labels) {
      if (factory_label(label)) continue;
      // The limit counts only the labels kept: of 25 labels, 3 of them the factory's, the first 20
      // of the other 22 stay.
      if (n.labels.size() == kMaxIssueLabels) break;
      n.labels.push_back(first_chars(text::trim_unicode_space(label), kMaxLabelChars));
    }
    n.author.v = FactoryCardAuthor::Owner{};
    n.source = FactorySource{FactorySource::Issue{it->number}};
    n.project_id = project.id;
    n.board_id = board.id;
    n.column = label_column(it->labels).value_or(FactoryColumn::Backlog);
    auto card = create_card(engine, std::move(n));
    // The error replaces the whole result, including the list of cards filed so far.
    if (!card) return std::unexpected(std::move(card.error()));
    factory_log().info("factory board imported an issue", {log::kv("board_id", board.id.to_string()), log::kv("issue", it->number),
                                                           log::kv("card_id", card->id.to_string())});
    out.cards.push_back({card->id, it->number});
    ++out.imported;
  }
  return out;
}

}  // namespace wendro::factory
