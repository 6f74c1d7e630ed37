/*
 * Reconciles a card with its GitHub issue by a three-way comparison. A hidden marker in the issue
 * body keeps digests of the title and text, and the column, as last mirrored; mirror_goal measures
 * both sides against it. It does no I/O: it takes an issue parsed by read_github_issue and returns
 * the card, issue text and label column to write, and whether the sides conflict. The body it
 * returns carries a new marker, which the next pass reads back. The last functions tag comments
 * with entry ids and derive ids for comments.
 */
#include "daemon/factory/issue_sync/goal_mirror.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "util/crypto/hash.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

constexpr std::string_view kMarkerOpening = "<!-- wendro-mirror ";
constexpr std::string_view kEntryOpening = "<!-- wendro-factory-entry ";
constexpr std::string_view kEntryId = "<!-- wendro-factory-entry id=";
// column_named and labels_decide know only the columns listed here.
constexpr std::array kColumns{FactoryColumn::Backlog, FactoryColumn::Ready, FactoryColumn::InProgress,
                              FactoryColumn::Review,  FactoryColumn::Done,  FactoryColumn::Blocked};

// The first n characters; nothing is added where it cuts.
std::string first_chars(std::string_view text, std::size_t n) { return clip_chars(text, n).text; }

// Unlike std::isspace this ignores the locale and accepts negative chars, which UTF-8 bytes can
// be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<FactoryColumn> column_named(std::string_view name) {
  for (FactoryColumn c : kColumns)
    if (mirror_column_name(c) == name) return c;
  return std::nullopt;
}

// The card text as the issue carries it.
std::string card_text(const FactoryCard& card) { return first_chars(normalize_text(card.body), kMirrorCardTextChars); }

// The column the issue's labels decide: a single column label for backlog or ready.
std::optional<FactoryColumn> labels_decide(const std::vector<std::string>& labels) {
  std::optional<FactoryColumn> found;
  // Each match counts, so labels for both ready and review give 2 and decide nothing.
  int count = 0;
  for (const auto& label : labels)
    for (FactoryColumn c : kColumns)
      if (text::iequals_ascii(label, column_label(c))) {
        found = c;
        ++count;
      }
  if (count != 1) return std::nullopt;
  // The other columns cannot be chosen by label; Done comes from closing the issue, in
  // mirror_goal.
  if (*found != FactoryColumn::Backlog && *found != FactoryColumn::Ready) return std::nullopt;
  return found;
}

// comment_safe keeps a title on one line, so it cannot break the list. A part in progress reads "-
// [ ] Fix login _(in progress)_".
std::string part_line(const FactoryCard& part) {
  if (part.column == FactoryColumn::Done) return fmt::format("- [x] {}\n", comment_safe(part.title));
  std::string column(mirror_column_name(part.column));
  for (char& c : column)
    if (c == '_') c = ' ';
  return fmt::format("- [ ] {} _({})_\n", comment_safe(part.title), column);
}

}  // namespace

std::optional<SyncedIssue> read_github_issue(const json::Value& issue, const std::optional<std::string>& factory_login) {
  // GitHub's issue listing also returns pull requests, told apart by this key.
  if (!issue.is_object() || issue.find("pull_request")) return std::nullopt;
  const json::Value* number = issue.find("number");
  if (!number || !number->is_unsigned()) return std::nullopt;
  auto text = [&](std::string_view key) {
    const json::Value* v = issue.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  SyncedIssue out;
  out.number = number->as_unsigned();
  out.title = text("title");
  out.body = text("body");
  if (const json::Value* labels = issue.find("labels"); labels && labels->is_array())
    for (const json::Value& label : labels->as_array()) {
      const json::Value* name = label.is_object() ? label.find("name") : nullptr;
      if (name && name->is_string()) out.labels.push_back(name->as_string());
    }
  // A missing state counts as open, so only an explicit "closed" can move a card to Done.
  out.open = text("state") != "closed";
  std::string author;
  if (const json::Value* user = issue.find("user"); user && user->is_object())
    if (const json::Value* login = user->find("login"); login && login->is_string()) author = login->as_string();
  const std::string association = text("author_association");
  // Decides whether mirror_goal takes over an edited title or text. With no factory login or no
  // author name, only the association counts.
  out.trusted = (factory_login && !author.empty() && text::iequals_ascii(author, *factory_login)) || association == "COLLABORATOR" ||
                association == "MEMBER" || association == "OWNER";
  return out;
}

// Gives the first 8 bytes of the SHA-256 as 16 hex characters, which fit the marker as one token.
// Normalizing first keeps differences that normalize_text removes from looking like edits.
std::string text_digest(std::string_view text) {
  const std::string normal = normalize_text(text);
  const crypto::Key32 digest = crypto::sha256(crypto::as_bytes(normal));
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Joins the words with single spaces, dropping line breaks and outer space. The clip comes last,
// so inserted characters count towards the limit.
std::string comment_safe(std::string_view text) {
  std::string words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (end > pos) {
      if (!words.empty()) words += ' ';
      words.append(text.substr(pos, end - pos));
    }
    pos = end;
  }
  std::string safe;
  for (std::size_t i = 0; i < words.size(); ++i) {
    safe += words[i];
    // A zero-width space after the "<" keeps a title or check from opening an HTML comment, and so
    // from imitating a marker.
    if (words[i] == '<' && std::string_view(words).substr(i + 1, 3) == "!--") safe += "\u200b";
  }
  return first_chars(safe, kCommentSafeChars);
}

// These spellings are stored in markers and read back by column_named; changing one makes
// read_mirror_marker reject markers already written with it.
std::string_view mirror_column_name(FactoryColumn column) {
  switch (column) {
    case FactoryColumn::Backlog: return "backlog";
    case FactoryColumn::Ready: return "ready";
    case FactoryColumn::InProgress: return "in_progress";
    case FactoryColumn::Review: return "review";
    case FactoryColumn::Done: return "done";
    case FactoryColumn::Blocked: return "blocked";
  }
  return "backlog";
}

// Reads the first marker as whitespace-separated key=value tokens in any order; unknown keys are
// ignored and a repeated key keeps its last value. If one of the four keys is absent, or the
// column or time does not parse, there is no marker and mirror_goal treats the issue as never
// mirrored.
std::optional<MirrorMarker> read_mirror_marker(std::string_view body) {
  const std::size_t start = body.find(kMarkerOpening);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = body.find("-->", start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view marker = body.substr(start, end - start);
  // The views point into `body`; the returned marker copies what it keeps.
  std::map<std::string_view, std::string_view> keys;
  std::size_t pos = 0;
  while (pos < marker.size()) {
    while (pos < marker.size() && is_space(marker[pos])) ++pos;
    std::size_t stop = pos;
    while (stop < marker.size() && !is_space(marker[stop])) ++stop;
    const std::string_view token = marker.substr(pos, stop - pos);
    pos = stop;
    if (auto eq = token.find('='); eq != std::string_view::npos) keys[token.substr(0, eq)] = token.substr(eq + 1);
  }
  for (std::string_view key : {"title", "body", "column", "since"})
    if (!keys.count(key)) return std::nullopt;
  auto column = column_named(keys["column"]);
  auto since = Timestamp::parse_rfc3339(keys["since"]);
  if (!column || !since) return std::nullopt;
  return MirrorMarker{std::string(keys["title"]), std::string(keys["body"]), *column, *since};
}

// Values are written bare, so none may contain whitespace. The time is cut to whole seconds.
std::string mirror_marker_text(const MirrorMarker& marker) {
  return fmt::format("<!-- wendro-mirror title={} body={} column={} since={} -->", marker.title, marker.body,
                     mirror_column_name(marker.column), Timestamp(marker.since.seconds(), 0).to_rfc3339());
}

// The card text comes before the marker and the lists after it, so mirrored_text never takes the
// lists for card text. The final clip cuts from the end, losing the lists before the marker.
std::string render_mirror_body(const FactoryCard& card, const std::vector<FactoryCard>& parts, const CheckResults& results,
                               const MirrorMarker& marker) {
  std::string out = card_text(card);
  out += "\n\n" + mirror_marker_text(marker) + "\n\n---\n";
  if (!card.acceptance.empty()) {
    out += "\n**Acceptance**\n\n";
    for (const auto& check : card.acceptance) {
      auto result = results.find(check.id);
      if (result == results.end()) out += fmt::format("- [ ] {}\n", comment_safe(check.text));
      else if (result->second) out += fmt::format("- [x] {}\n", comment_safe(check.text));
      else out += fmt::format("- [ ] {} _(failing)_\n", comment_safe(check.text));
    }
  }
  if (!parts.empty()) {
    out += "\n**Parts**\n\n";
    for (const auto& part : parts) out += part_line(part);
  }
  out += "\n<sub>Mirrored from the Wendro factory board. Edit the text above the line; the lists below are rewritten on every sync.</sub>\n";
  out += "<!-- /wendro-mirror -->";
  return first_chars(out, kMirrorIssueTextChars);
}

std::string mirrored_text(std::string_view body) {
  // Without a marker find gives npos and the whole body is taken. The loop drops the blank line
  // rendered before the marker.
  std::string_view text = body.substr(0, body.find(kMarkerOpening));
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// For number 42, "#42 Fix login" becomes "Fix login", while "#421 Fix login" stays whole because
// the space belongs to the prefix.
std::string issue_title_of_card(std::string_view card_title, std::uint64_t number) {
  const std::string prefix = fmt::format("#{} ", number);
  if (card_title.starts_with(prefix)) card_title.remove_prefix(prefix.size());
  return std::string(card_title);
}

// Keeps the card's number prefix if it had one: "#42 Old" with issue title "New" gives "#42 New".
// The clip applies before the prefix is added.
std::string card_title_from_issue(std::string_view issue_title, std::string_view card_title, std::uint64_t number) {
  std::string title = first_chars(text::trim_unicode_space(issue_title), kMirrorTitleChars);
  const std::string prefix = fmt::format("#{} ", number);
  if (card_title.starts_with(prefix)) return prefix + title;
  return title;
}

// Changes go into `next`, a copy of the card, and the outcome holds only what differs. Without a
// marker nothing is taken from the issue. On a conflict `next` keeps the card's value, so the
// issue text returned carries the card's version.
MirrorOutcome mirror_goal(const FactoryCard& card, const std::vector<FactoryCard>& parts, const CheckResults& results,
                          const SyncedIssue& issue, bool busy, Timestamp now) {
  MirrorOutcome outcome;
  const auto marker = read_mirror_marker(issue.body);
  const std::string issue_title(text::trim_unicode_space(issue.title));
  const std::string issue_text = mirrored_text(issue.body);
  FactoryCard next = card;
  Timestamp since = Timestamp(now.seconds(), 0);
  if (marker) {
    // Carrying the old time over keeps the marker text stable; a new time each pass would make
    // every body differ.
    since = marker->since;
    const bool issue_title_changed = text_digest(issue_title) != marker->title;
    const bool card_title_changed = text_digest(issue_title_of_card(card.title, issue.number)) != marker->title;
    if (issue_title_changed) {
      // With "A" at the last sync, issue "B" and card "A" takes B, issue "B" and card "C" is a
      // conflict, and "B" on both sides is none.
      if (card_title_changed && normalize_text(issue_title) != normalize_text(issue_title_of_card(card.title, issue.number)))
        outcome.conflict = true;
      else if (issue.trusted)
        next.title = card_title_from_issue(issue_title, card.title, issue.number);
    }
    const bool issue_text_changed = text_digest(issue_text) != marker->body;
    // Compared in the clipped form the digest was made from, so a card longer than the limit does
    // not look edited on every pass.
    const bool card_text_changed = text_digest(card_text(card)) != marker->body;
    if (issue_text_changed) {
      if (card_text_changed && normalize_text(issue_text) != normalize_text(card_text(card)))
        outcome.conflict = true;
      else if (issue.trusted)
        next.body = issue_text;
    }
    std::optional<FactoryColumn> decided;
    if (!issue.open) decided = FactoryColumn::Done;
    else if (marker->column == FactoryColumn::Done) decided = FactoryColumn::Backlog;
    else decided = labels_decide(issue.labels);
    // Compared with the marker, not the card: if marker and label say ready and the card has moved
    // to in progress, the label is merely stale. If the issue was closed and the card moved from
    // ready to review, that is a conflict.
    if (decided && *decided != marker->column) {
      if (card.column != marker->column) {
        if (card.column != *decided) outcome.conflict = true;
      } else if (!busy) {
        // A busy card keeps its column, and the outcome then asks for the issue and labels to
        // follow the card.
        next.column = *decided;
      }
    }
  }
  // Digests describe `next`, not `card`, so an edit just taken over counts as unchanged on the
  // next pass.
  const MirrorMarker written{text_digest(issue_title_of_card(next.title, issue.number)), text_digest(card_text(next)), next.column, since};
  MirrorIssue wanted{issue_title_of_card(next.title, issue.number), render_mirror_body(next, parts, results, written)};
  const bool open_wanted = next.column != FactoryColumn::Done;
  // A difference in open state alone is enough to return the issue, even with the same title and
  // body.
  if (wanted.title != issue_title || normalize_text(wanted.body) != normalize_text(issue.body) || issue.open != open_wanted)
    outcome.issue = std::move(wanted);
  if (next.title != card.title || next.body != card.body || next.column != card.column) outcome.card = std::move(next);
  // `next` may have been moved from by now, so the column comes from outcome.card or the untouched
  // card.
  if (!labels_match_column(issue.labels, outcome.card ? outcome.card->column : card.column))
    outcome.label_column = outcome.card ? outcome.card->column : card.column;
  return outcome;
}

// The hidden id at the end lets entry_id_of_comment find the entry again and is_factory_comment
// recognise the comment.
std::string entry_comment(const Uuid& entry_id, std::string_view text, const std::optional<std::string>& author) {
  const std::string by = author ? fmt::format("**{}** on the Wendro board:\n\n", *author) : std::string();
  return fmt::format("{}{}\n\n<!-- wendro-factory-entry id={} -->", by, text::trim_unicode_space(text), entry_id.to_string());
}

std::optional<Uuid> entry_id_of_comment(std::string_view comment) {
  const std::size_t at = comment.find(kEntryId);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = comment.substr(at + kEntryId.size());
  // A UUID in hyphenated text form is 36 characters long.
  if (rest.size() < 36) return std::nullopt;
  auto id = Uuid::parse(rest.substr(0, 36));
  if (!id) return std::nullopt;
  return *id;
}

bool is_factory_comment(std::string_view comment) {
  // The entry opening is matched without its id, so a comment whose id is damaged still counts as
  // the factory's.
  return comment.find(kEntryOpening) != std::string_view::npos || comment.find(kClaimMarkerOpening) != std::string_view::npos;
}

// The same comment gives the same id on every read, whatever the letter case of the repository
// name. Changing the seed format would change the id of every comment.
Uuid comment_entry_id(std::string_view repo, std::uint64_t comment_id) {
  const std::string seed = fmt::format("github-comment:{}:{}", text::ascii_lower(repo), comment_id);
  const crypto::Key32 digest = crypto::sha256(crypto::as_bytes(seed));
  std::string bytes(reinterpret_cast<const char*>(digest.data()), 16);
  // Sets the UUID version to 8 (custom data) and, two bytes on, the standard variant: 0x5c becomes
  // 0x8c here, and 0xff becomes 0xbf there.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x80);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
  return Uuid::from_bytes(bytes).value();
}

}  // namespace wendro::factory
