/*
 * Links cards to the cards they wait on, using phrases in card texts and the dependencies read for
 * freshly filed issues. A small scanner finds issue numbers after phrases such as "blocked by".
 * The linker gathers pairs of waiting and awaited issues from both sources, tries them one by one
 * against a working graph of all live cards, and stores only the cards whose list grew. Problems
 * are logged rather than returned, so the cards already filed stand whatever happens here.
 */
#include "daemon/factory/cards/issue_links.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {
namespace {

using log::kv;

constexpr std::size_t kMaxDependencies = 50;
constexpr std::string_view kPhrases[] = {"depends on", "depend on", "dependent on", "blocked by", "blocked on", "waits on",
                                         "waiting on", "waits for", "waiting for", "requires",   "after"};

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves `at` past `word` only on a match, which lets callers try one alternative after another
// from the same place.
bool take(std::string_view text, std::size_t& at, std::string_view word) {
  if (text.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

// Digits at `at`, as a number (none when there are none, or they overflow).
std::optional<std::uint64_t> take_number(std::string_view text, std::size_t& at) {
  std::size_t end = at;
  std::uint64_t n = 0;
  while (end < text.size() && is_digit(text[end])) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[end] - '0');
    // Tests before multiplying, so that n * 10 + digit cannot wrap. With a limit of 255, n = 25
    // would accept the digit 5, as (255 - 5) / 10 is 25, and refuse 6, as 249 / 10 is 24.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
    ++end;
  }
  if (end == at) return std::nullopt;
  at = end;
  return n;
}

// "#N", or the repository's issue address "[http[s]://][www.]github.com/{repo}/issues/N".
std::optional<std::uint64_t> take_reference(std::string_view text, std::size_t& at, std::string_view repo) {
  // Works on a copy, so a half-matched address leaves `at` where it was. Letters are compared
  // exactly, which is why the caller passes text and repository in lower case.
  std::size_t p = at;
  if (take(text, p, "#")) {
    auto n = take_number(text, p);
    if (n) at = p;
    return n;
  }
  if (!take(text, p, "https://")) (void)take(text, p, "http://");
  (void)take(text, p, "www.");
  if (!take(text, p, "github.com/") || !take(text, p, repo) || !take(text, p, "/issues/")) return std::nullopt;
  auto n = take_number(text, p);
  if (n) at = p;
  return n;
}

// Takes one separator per call. The words need their trailing space, so "order" is not read as
// "or".
bool take_separator(std::string_view text, std::size_t& at) {
  if (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ',' || text[at] == '&')) {
    ++at;
    return true;
  }
  return take(text, at, "and ") || take(text, at, "or ");
}

// Whether `to` reaches `from` through the dependency lists.
bool reaches(const std::map<Uuid, std::vector<Uuid>>& depends, const Uuid& from, const Uuid& to) {
  // The seen set lets the search end even if the stored lists already hold a circle. A card
  // reaches itself.
  std::vector<Uuid> stack{from};
  std::set<Uuid> seen;
  while (!stack.empty()) {
    const Uuid at = stack.back();
    stack.pop_back();
    if (at == to) return true;
    if (!seen.insert(at).second) continue;
    if (const auto found = depends.find(at); found != depends.end()) stack.insert(stack.end(), found->second.begin(), found->second.end());
  }
  return false;
}

}  // namespace

// The numbers come out in the order of the phrase table, not of the text, each once and without 0.
std::vector<std::uint64_t> card_text_dependencies(std::string_view text, std::string_view repo) {
  const std::string lower = text::ascii_lower(text);
  const std::string lower_repo = text::ascii_lower(repo);
  std::vector<std::uint64_t> out;
  auto add = [&out](std::uint64_t n) {
    if (n > 0 && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  for (const std::string_view phrase : kPhrases) {
    for (std::size_t found = lower.find(phrase); found != std::string::npos; found = lower.find(phrase, found + 1)) {
      // The phrase must begin a word: "hereafter #5" does not count as "after #5".
      if (found > 0 && is_alnum(lower[found - 1])) continue;
      std::size_t at = found + phrase.size();
      while (at < lower.size() && (lower[at] == ' ' || lower[at] == '\t' || lower[at] == ':')) ++at;
      // Reads a run of references and separators, and each pass moves forward or stops. "Blocked
      // by #12, #15 and #9 for now" adds 12, 15 and 9, then stops at "for".
      while (at < lower.size()) {
        if (auto n = take_reference(lower, at, lower_repo)) {
          add(*n);
          continue;
        }
        if (!take_separator(lower, at)) break;
      }
    }
  }
  return out;
}

void link_imported_cards(const FactoryEngine& engine, const FactoryProjectBoard& board, const std::vector<ImportedCard>& filed,
                            const std::vector<ListedIssue>& listed, const IssueDependencyReader& read_dependencies) {
  if (filed.empty() || !board.link) return;
  const std::string board_id = board.id.to_string();
  std::set<std::uint64_t> fresh;
  for (const auto& f : filed) fresh.insert(f.number);
  auto cards = load_cards(engine);
  if (!cards) {
    factory_log().warn("factory board could not read its cards to link them", {kv("board_id", board_id), kv("error", cards.error().to_string())});
    return;
  }
  std::map<std::uint64_t, const FactoryCard*> by_issue;
  // The graph covers every board, since a circle may run through cards elsewhere, while `by_issue`
  // holds only this board's cards that come from an issue.
  std::map<Uuid, std::vector<Uuid>> depends;  // the working graph, over every live card
  for (const auto& card : *cards) {
    if (card.removed) continue;
    depends[card.id] = card.depends_on;
    if (card.board_id != board.id || !card.source) continue;
    if (const auto* issue = std::get_if<FactorySource::Issue>(&card.source->v)) by_issue[issue->number] = &card;
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;  // waiting issue, awaited issue
  // Either end may be fresh: an older card that mentions issue 40 gets its link once 40 is filed,
  // while pairs of two older issues are not tried again.
  for (const auto& [number, card] : by_issue)
    for (const std::uint64_t awaited : card_text_dependencies(card->body, board.link->repo))
      if (fresh.contains(number) || fresh.contains(awaited)) edges.emplace_back(number, awaited);
  for (const auto& issue : listed) {
    if (!fresh.contains(issue.number) || !read_dependencies) continue;
    for (const std::string_view kind : {std::string_view("blocked_by"), std::string_view("blocking")}) {
      // The counts from the listing spare a read that would bring nothing.
      if ((kind == "blocked_by" ? issue.blocked_by : issue.blocking) == 0) continue;
      auto numbers = read_dependencies(board.link->account_id, board.link->repo, issue.number, kind);
      if (!numbers) {
        factory_log().warn("factory board could not read an issue's dependencies",
                           {kv("board_id", board_id), kv("issue", issue.number), kv("error", numbers.error().to_string())});
        // Only this kind is given up; the other kind and the remaining issues are still read.
        continue;
      }
      // The pair is always waiting first. For issue 7, "blocked_by" with 3 gives (7, 3), and
      // "blocking" with 9 gives (9, 7).
      for (const std::uint64_t n : *numbers)
        edges.push_back(kind == "blocked_by" ? std::pair(issue.number, n) : std::pair(n, issue.number));
    }
  }

  std::vector<const FactoryCard*> changed;
  for (const auto& [waiting_issue, awaited_issue] : edges) {
    const auto waiting = by_issue.find(waiting_issue), awaited = by_issue.find(awaited_issue);
    // Issues without a live card on this board drop out here, as does an issue that names itself.
    if (waiting == by_issue.end() || awaited == by_issue.end() || waiting->second == awaited->second) continue;
    auto& list = depends[waiting->second->id];
    const Uuid& target = awaited->second->id;
    // The limit includes the links the card had before.
    if (std::find(list.begin(), list.end(), target) != list.end() || list.size() >= kMaxDependencies) continue;
    if (reaches(depends, target, waiting->second->id)) continue;  // the link would close a cycle
    // Added to the graph at once, so that later pairs are tested against it. If 5 and 6 name each
    // other, the first pair is linked and the second refused; pairs from card texts come first.
    list.push_back(target);
    if (std::find(changed.begin(), changed.end(), waiting->second) == changed.end()) changed.push_back(waiting->second);
  }
  for (const FactoryCard* card : changed) {
    FactoryCard linked = *card;
    linked.depends_on = depends[card->id];
    // Cannot go below zero, because the working list starts as a copy of the card's own and only
    // grows.
    const std::size_t added = linked.depends_on.size() - card->depends_on.size();
    // A failed store costs only this card its new links; the others are still tried.
    if (auto r = store_card(engine, std::move(linked)); !r) {
      factory_log().warn("factory board could not link a card",
                         {kv("board_id", board_id), kv("card_id", card->id.to_string()), kv("error", r.error().to_string())});
      continue;
    }
    factory_log().info("factory board linked a card to the issues it waits on",
                       {kv("board_id", board_id), kv("card_id", card->id.to_string()), kv("added", added)});
  }
}

}  // namespace wendro::factory
