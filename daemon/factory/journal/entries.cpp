/*
 * Writes entries to a card's journal and holds the flag checks and text cutting that other journal
 * code shares. record_card_entries serves work that must go on regardless, so it only logs a
 * failure, while add_card_comment and set_check_result answer a direct request and return their
 * errors. All of them complete an entry with entry_of and pass it to add_card_entry. The flags are
 * tested in those outer functions and not in add_card_entry, so a new direct caller has to test
 * them itself.
 */
#include "daemon/factory/journal/entries.hpp"

#include "daemon/db/factory/factory_board.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// The byte offset after the first `n` characters of valid UTF-8 text.
std::size_t offset_after_chars(std::string_view text, std::size_t n) {
  // The first byte of each character tells its length. For "héllo" and two characters the offset
  // goes from 0 to 1 and then to 3, as the "é" takes two bytes.
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < n; ++chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  // Keeps the offset inside the text if the last character is incomplete.
  return std::min(i, text.size());
}

FactoryCardEntry entry_of(const FactoryCard& card, CardEntryRequest request, Timestamp at) {
  FactoryCardEntry entry;
  entry.id = Uuid::v4();
  entry.card_id = card.id;
  entry.project_id = card.project_id;
  entry.kind = request.kind;
  entry.author = std::move(request.author);
  // Every entry made here is cut to the limit, whatever length the request had.
  entry.text = cut_chars(request.text, kMaxEntryChars);
  entry.column = request.column;
  entry.run_id = request.run_id;
  entry.check_id = request.check_id;
  entry.passed = request.passed;
  entry.person = std::move(request.person);
  entry.at = at;
  return entry;
}

}  // namespace

Result<void> add_card_entry(const FactoryEngine& engine, const FactoryCardEntry& entry) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  // Stored first, so that an entry is published and announced only once it is in the journal.
  if (auto r = db::append_factory_card_entry(**db, rec::to_value(entry)); !r) return r;
  publish_change(engine, entry);
  engine.announce_entry(entry);
  return {};
}

bool card_journal_enabled(const FactoryEngine& engine) { return engine.flag_on(kCardJournalFlag); }
// Goals build on the journal, so their flag has no effect while the journal is off.
bool goals_enabled(const FactoryEngine& engine) { return card_journal_enabled(engine) && engine.flag_on(kGoalsFlag); }

const log::Log& journal_log() {
  // Created on first use, which C++ guarantees happens once even when several threads arrive
  // together.
  static const log::Log instance("wendro_daemon::factory::journal");
  return instance;
}

std::string cut_chars(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  const std::size_t chars = text::count_code_points(trimmed);
  // The limit applies to the trimmed text, and the note comes on top of it: "abcdef" with a limit
  // of 4 gives "abcd" and a line saying 2 more characters were left out.
  if (chars <= limit) return std::string(trimmed);
  std::string out(trimmed.substr(0, offset_after_chars(trimmed, limit)));
  out += fmt::format("\n[... {} more characters left out]", chars - limit);
  return out;
}

void record_card_entries(const FactoryEngine& engine, const FactoryCard& card, const std::vector<CardEntryRequest>& requests) {
  if (requests.empty() || !card_journal_enabled(engine)) return;
  // Read once, so all entries of one call carry the same time.
  const Timestamp at = Timestamp::now();
  for (const auto& request : requests) {
    const FactoryCardEntry entry = entry_of(card, request, at);
    // A failed entry is logged and the loop goes on, so it does not cost the entries after it.
    auto stored = add_card_entry(engine, entry);
    if (!stored)
      journal_log().warn("could not write a factory card history entry",
                         {kv("card_id", card.id.to_string()), kv("kind", rec::to_json(entry.kind)),
                          kv("error", stored.error().to_string())});
  }
}

FactoryEntryAuthor entry_author(const FactoryHolder& by) {
  if (const auto* s = std::get_if<FactoryHolder::Session>(&by.v)) return {FactoryEntryAuthor::Session{s->session_id}};
  if (const auto* a = std::get_if<FactoryHolder::Agent>(&by.v)) return {FactoryEntryAuthor::Agent{a->agent_id}};
  // Any holder that is neither a session nor an agent is recorded as the owner.
  return {FactoryEntryAuthor::Owner{}};
}

void record_owner_answers(const FactoryEngine& engine, const FactoryItem& run, const std::vector<std::string>& texts,
                          const std::optional<ClientIdentity>& person) {
  // record_card_entries tests the flag too; testing it here first saves reading the card when the
  // journal is off.
  if (!card_journal_enabled(engine)) return;
  auto card = load_card(engine, run.card_id);
  if (!card) {
    journal_log().warn("could not read a factory run's card for its history",
                       {kv("item_id", run.id.to_string()), kv("error", card.error().to_string())});
    return;
  }
  if (!*card) return;
  std::vector<CardEntryRequest> requests;
  // Each answer becomes an entry of its own, tied to the run it was given to.
  for (const auto& text : texts)
    requests.push_back({FactoryEntryKind::Answer, {FactoryEntryAuthor::Owner{}}, text, std::nullopt, run.id, std::nullopt,
                        std::nullopt, person});
  record_card_entries(engine, **card, requests);
}

Result<std::string> add_card_comment(const FactoryEngine& engine, const Uuid& card_id, std::string_view text,
                                     const FactoryEntryAuthor& author, const std::optional<ClientIdentity>& person) {
  if (!card_journal_enabled(engine)) return fail("card history is off (the factory.card_journal flag)");
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return fail("write a comment");
  // A long comment is refused rather than cut, so the cut in entry_of never shortens what a person
  // wrote here.
  if (text::count_code_points(trimmed) > kMaxEntryChars) return failf("a comment is at most {} characters", kMaxEntryChars);
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  // The card's present column is kept with the comment; the history digest uses it to recognise
  // chat comments written while the card was in Review.
  const FactoryCardEntry entry = entry_of(
      *card, {FactoryEntryKind::Comment, author, std::string(trimmed), card->column, std::nullopt, std::nullopt, std::nullopt, person},
      Timestamp::now());
  if (auto r = add_card_entry(engine, entry); !r) return std::unexpected(std::move(r.error()));
  return std::string("Comment added");
}

Result<std::string> set_check_result(const FactoryEngine& engine, const Uuid& card_id, const Uuid& check_id, bool passed,
                                     std::string_view note, const std::optional<ClientIdentity>& person) {
  if (!goals_enabled(engine)) return fail("goals are off (the factory.goals flag)");
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  // Points into the loaded card, which must therefore stay in place until the text below is built.
  const FactoryAcceptanceCheck* check = nullptr;
  for (const auto& c : card->acceptance)
    if (c.id == check_id) check = &c;
  if (!check) return failf("the card has no acceptance check {}", check_id.to_string());
  // The check "Tests run" that passes with the note "seen twice" reads "Tests run: passes (owner).
  // seen twice".
  std::string text = fmt::format("{}: {} (owner)", check->text, passed ? "passes" : "fails");
  const std::string_view trimmed_note = text::trim_unicode_space(note);
  if (!trimmed_note.empty()) text += fmt::format(". {}", trimmed_note);
  // The result is written as a journal entry and the card itself is not changed. The entry carries
  // the check's wording as well as its id, so it stays readable on its own.
  const FactoryCardEntry entry = entry_of(*card,
                                          {FactoryEntryKind::Verified, {FactoryEntryAuthor::Owner{}}, std::move(text), std::nullopt,
                                           std::nullopt, check_id, passed, person},
                                          Timestamp::now());
  if (auto r = add_card_entry(engine, entry); !r) return std::unexpected(std::move(r.error()));
  return std::string("Check result recorded");
}

}  // namespace wendro::factory
