#include "daemon/factory/engine/record_cache.hpp"

#include "daemon/db/factory/record_scan.hpp"
#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/internal_state.hpp"
#include "protocol/rec/rec.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace wendro::factory {
namespace {

// 64 bits of a text, read 32 bytes a step in four lanes (so the steps do not wait on each other).
// Every step is a bijection of its lane and the lanes are folded by bijections too, so texts of
// one length that differ in a single 8-byte word always hash apart.
std::uint64_t lane_step(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * 0xff51afd7ed558ccdULL;
  return h ^ (h >> 32);
}

std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint64_t fast_hash(std::string_view text, std::uint64_t seed) {
  std::uint64_t lanes[4] = {seed ^ text.size(), seed + 1, seed + 2, seed + 3};
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 32; p += 32, n -= 32)
    for (int i = 0; i < 4; ++i) lanes[i] = lane_step(lanes[i], word_at(p + 8 * i));
  for (int i = 0; n >= 8; p += 8, n -= 8, ++i) lanes[i] = lane_step(lanes[i], word_at(p));
  std::uint64_t tail = 0;
  if (n != 0) std::memcpy(&tail, p, n);
  std::uint64_t h = lane_step(lanes[0], tail);
  for (int i = 1; i < 4; ++i) h = lane_step(h, lanes[i]);
  return h;
}

std::size_t text_hash(std::string_view text, std::string_view extra) {
  return fast_hash(extra, fast_hash(text, 0x9e3779b97f4a7c15ULL));
}

// One read of a slot: the entries of the last read are taken over as the rows come.
template <class T>
class ReadPass {
 public:
  using Entry = typename RecordCaches::Slot<T>::Entry;
  explicit ReadPass(std::vector<Entry>& last) : last_(last) { next_.reserve(last.size()); }

  // The parse of a row's text(s): the last one when the texts are those it was parsed from.
  template <class Parse>
  Result<std::shared_ptr<const Parsed<T>>> row(std::string_view id, std::string_view text, std::string_view extra,
                                               Parse parse) {
    const std::size_t size = text.size() + extra.size();
    const std::size_t hash = text_hash(text, extra);
    Entry* was = find(id);
    if (was && was->size == size && was->hash == hash) {
      next_.push_back(std::move(*was));
      return next_.back().parsed;
    }
    auto parsed = parse(text, extra);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto shared = std::make_shared<const Parsed<T>>(std::move(*parsed));
    next_.push_back(Entry{std::string(id), size, hash, shared});
    return shared;
  }

  // Rows gone from the store are left behind.
  std::vector<Entry> take() { return std::move(next_); }

 private:
  // The last read's entry of this id, unless taken over already.
  Entry* find(std::string_view id) {
    if (cursor_ < last_.size() && !taken_[cursor_] && last_[cursor_].id == id) return take_at(cursor_);
    if (!indexed_) {
      indexed_ = true;
      for (std::size_t i = 0; i < last_.size(); ++i)
        if (!taken_[i]) index_.emplace(last_[i].id, i);
    }
    const auto at = index_.find(id);
    if (at == index_.end() || taken_[at->second]) return nullptr;
    return take_at(at->second);
  }
  Entry* take_at(std::size_t i) {
    taken_[i] = true;
    cursor_ = i + 1;
    return &last_[i];
  }

  std::vector<Entry>& last_;
  std::vector<bool> taken_ = std::vector<bool>(last_.size(), false);
  std::vector<Entry> next_;
  std::size_t cursor_ = 0;
  std::map<std::string, std::size_t, std::less<>> index_;  // built on the first row out of order
  bool indexed_ = false;
};

template <class T, class Scan>
Result<ParsedList<T>> read_pass(RecordCaches::Slot<T>& slot, Scan scan) {
  std::lock_guard lock(slot.mutex);
  ReadPass<T> pass(slot.entries);
  ParsedList<T> out;
  out.reserve(slot.entries.size());
  auto scanned = scan(pass, out);
  // After a failed read the entries taken over are gone: the next read parses again.
  slot.entries = scanned ? pass.take() : std::vector<typename ReadPass<T>::Entry>{};
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return out;
}

template <class T>
Result<Parsed<T>> parse_record(std::string_view text, const char* bad) {
  auto record = rec::read_text<T>(text);
  if (!record) return std::unexpected(std::move(record.error()).context(bad));
  std::string wire = rec::to_json(*record);
  return Parsed<T>{std::move(*record), std::move(wire)};
}

}  // namespace

Result<ParsedList<CardSummary>> RecordCaches::cards(db::Database& db) {
  return read_pass(cards_, [&](ReadPass<CardSummary>& pass, ParsedList<CardSummary>& out) {
    return db::visit_factory_card_texts(db, [&](std::string_view id, std::string_view text) -> Result<void> {
      auto card = pass.row(id, text, {}, [](std::string_view t, std::string_view) -> Result<Parsed<CardSummary>> {
        auto parsed = parse_record<FactoryCard>(t, "invalid factory card JSON");
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        return Parsed<CardSummary>{summarize_card(parsed->record), std::move(parsed->wire)};
      });
      if (!card) return std::unexpected(std::move(card.error()));
      out.push_back(std::move(*card));
      return {};
    });
  });
}

Result<ParsedList<FactoryProject>> RecordCaches::projects(db::Database& db) {
  return read_pass(projects_, [&](ReadPass<FactoryProject>& pass, ParsedList<FactoryProject>& out) {
    return db::visit_factory_project_texts(db, [&](std::string_view id, std::string_view text) -> Result<void> {
      auto project = pass.row(id, text, {}, [](std::string_view t, std::string_view) {
        return parse_record<FactoryProject>(t, "invalid factory project JSON");
      });
      if (!project) return std::unexpected(std::move(project.error()));
      out.push_back(std::move(*project));
      return {};
    });
  });
}

Result<ParsedList<StoredRun>> RecordCaches::runs(db::Database& db) {
  auto runs = read_pass(runs_, [&](ReadPass<StoredRun>& pass, ParsedList<StoredRun>& out) {
    return db::visit_factory_item_texts(db, [&](std::string_view id, std::string_view text, std::string_view internal) -> Result<void> {
      auto run = pass.row(id, text, internal, [](std::string_view t, std::string_view i) -> Result<Parsed<StoredRun>> {
        auto item = parse_record<FactoryItem>(t, "invalid factory item JSON");
        if (!item) return std::unexpected(std::move(item.error()));
        auto bookkeeping = parse_internal(i);
        if (!bookkeeping) return std::unexpected(std::move(bookkeeping.error()));
        StoredRun stored{std::move(item->record), std::move(*bookkeeping)};
        std::string wire = rec::to_json(shown_run(stored));
        return Parsed<StoredRun>{std::move(stored), std::move(wire)};
      });
      if (!run) return std::unexpected(std::move(run.error()));
      out.push_back(std::move(*run));
      return {};
    });
  });
  // Newest first, as the plain loads answer.
  if (runs)
    std::stable_sort(runs->begin(), runs->end(), [](const auto& a, const auto& b) {
      return a->record.item.created_at > b->record.item.created_at;
    });
  return runs;
}

}  // namespace wendro::factory
