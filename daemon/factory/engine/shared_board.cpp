/*
 * Keeps a share's projects, boards and cards in step with the board view its home sends. A merge
 * loads the stored records, queues those that differ from the view or are gone from it, and writes
 * only once the whole queue is built. The shared_from mark on a stored project decides whether a
 * share may touch it, and boards and cards follow their project. Ending a share either clears that
 * mark, making the projects local, or merges an empty view, marking them removed.
 */
#include "daemon/factory/engine/shared_board.hpp"

#include <set>
#include <vector>

#include "daemon/factory/engine/peer_snapshots.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {

namespace {

constexpr std::uint32_t kMillisecond = 1'000'000;

// The pointer points into the given vector, so it holds only while that vector is unchanged. Null
// means the record isn't stored, which changed_copy takes as new.
template <class T>
const T* find_by_id(const std::vector<T>& records, const Uuid& id) {
  for (const auto& r : records)
    if (r.id == id) return &r;
  return nullptr;
}

// The incoming copy as it is to be written, or none when it equals the stored record. A copy
// that is not newer than the stored one takes the stored stamp, and a later one when it differs,
// so the conditional row write accepts it.
template <class T>
std::optional<T> changed_copy(T copy, const T* stored, Timestamp now) {
  if (!stored) return copy;
  // With a stored stamp of 500 and an incoming one of 480, the copy is compared as if stamped 500,
  // so a difference in time alone writes nothing. If another field differs, it gets a stamp after
  // 500.
  if (stored->updated_at >= copy.updated_at) {
    copy.updated_at = stored->updated_at;
    if (copy == *stored) return std::nullopt;
    copy.updated_at = stamp_after(now, stored->updated_at, kMillisecond);
  }
  if (copy == *stored) return std::nullopt;
  return copy;
}

// The row stays in the store, flagged, with a stamp later than its old one. A project's
// shared_from is kept too, so a later view that lists the project again can bring it back.
template <class T>
T removed_copy(T record, Timestamp now) {
  record.removed = true;
  record.updated_at = stamp_after(now, record.updated_at, kMillisecond);
  return record;
}

// The change is published only after the save succeeded, so listeners never hear of a card that
// was not stored.
Result<void> write_card(const FactoryEngine& engine, const FactoryCard& card) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto r = db::save_factory_card(**db, rec::to_value(card)); !r) return r;
  publish_change(engine, card);
  return {};
}

struct Queued {
  std::vector<FactoryProject> projects;
  std::vector<FactoryProjectBoard> boards;
  std::vector<FactoryCard> cards;
  std::size_t size() const { return projects.size() + boards.size() + cards.size(); }
};

// Projects go before the boards and cards that name them. The first error ends the pass, with the
// records before it already written.
Result<std::size_t> write_queued(const FactoryEngine& engine, const Queued& q) {
  for (const auto& p : q.projects)
    if (auto r = store_project(engine, p); !r) return std::unexpected(std::move(r.error()));
  for (const auto& b : q.boards)
    if (auto r = store_board(engine, b); !r) return std::unexpected(std::move(r.error()));
  for (const auto& c : q.cards)
    if (auto r = write_card(engine, c); !r) return std::unexpected(std::move(r.error()));
  return q.size();
}

bool of_share(const FactoryProject& p, const Uuid& share_id) { return p.shared_from && p.shared_from->share_id == share_id; }

}  // namespace

Result<std::size_t> merge_shared_board(const FactoryEngine& engine, const FactorySharedFrom& origin, const FactoryBoard& view) {
  auto projects = load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  auto boards = load_boards(engine);
  if (!boards) return std::unexpected(std::move(boards.error()));
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  const Timestamp now = Timestamp::now();

  // Taken from the stored marks, not from the view, and includes removed projects: their boards
  // and cards still belong to the share.
  std::set<Uuid> share_projects;
  for (const auto& p : *projects)
    if (of_share(p, origin.share_id)) share_projects.insert(p.id);

  Queued q;
  std::set<Uuid> accepted;
  for (const auto& incoming : view.projects) {
    const FactoryProject* stored = find_by_id(*projects, incoming.id);
    // A live project of this node's own is never overwritten by a share.
    if (stored && !share_projects.contains(stored->id) && !stored->removed) continue;
    // Only boards and cards of accepted projects are queued below, so a skipped project also keeps
    // the share's boards and cards out.
    accepted.insert(incoming.id);
    FactoryProject copy = incoming;
    // Set before the comparison, so the copy is compared in the form it is stored in; the mark is
    // also how the next merge recognises the project.
    copy.shared_from = origin;
    if (auto write = changed_copy(std::move(copy), stored, now)) q.projects.push_back(std::move(*write));
  }
  std::set<Uuid> view_boards, view_cards, view_projects;
  for (const auto& p : view.projects) view_projects.insert(p.id);
  for (const auto& incoming : view.boards) {
    // Noted before the project check: the set holds all that the view lists, and the removal pass
    // below must not take a skipped board for one that is gone.
    view_boards.insert(incoming.id);
    if (!accepted.contains(incoming.project_id)) continue;
    if (auto write = changed_copy(incoming, find_by_id(*boards, incoming.id), now)) q.boards.push_back(std::move(*write));
  }
  for (const auto& incoming : view.cards) {
    view_cards.insert(incoming.id);
    if (!accepted.contains(incoming.project_id)) continue;
    if (auto write = changed_copy(incoming, find_by_id(*cards, incoming.id), now)) q.cards.push_back(std::move(*write));
  }
  // Limited to projects already marked with this share, so this node's own records are never
  // removed here. Those already removed are passed over, or each merge would stamp and write them
  // again.
  for (const auto& p : *projects)
    if (share_projects.contains(p.id) && !p.removed && !view_projects.contains(p.id)) q.projects.push_back(removed_copy(p, now));
  for (const auto& b : *boards)
    if (share_projects.contains(b.project_id) && !b.removed && !view_boards.contains(b.id)) q.boards.push_back(removed_copy(b, now));
  for (const auto& c : *cards)
    if (share_projects.contains(c.project_id) && !c.removed && !view_cards.contains(c.id)) q.cards.push_back(removed_copy(c, now));

  (void)set_shared_snapshots(engine, origin.share_id, view.nodes);
  if (q.size() == 0) {
    engine.board_changed().notify();
    return std::size_t{0};
  }
  auto written = write_queued(engine, q);
  if (!written) return written;
  // The peers of this cluster accept the share's snapshots only once they hold its projects,
  // which reach them after the list was announced above: they get it again behind them.
  if (!q.projects.empty()) announce_shared_snapshots(engine, origin.share_id);
  engine.board_changed().notify();
  return written;
}

Result<std::size_t> take_over_share_projects(const FactoryEngine& engine, const Uuid& share_id) {
  const Timestamp now = Timestamp::now();
  auto projects = load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  std::size_t count = 0;
  for (const auto& stored : *projects) {
    if (stored.removed || !of_share(stored, share_id)) continue;
    // Clearing shared_from cuts the tie: a later merge of the same share finds a live project
    // without its mark and skips it. The accounts to run under are cleared along with the move to
    // this node's id.
    FactoryProject own = stored;
    own.runner.node_id = engine.claim_id();
    own.runner.run_as_user.reset();
    own.runner.ops_user.reset();
    own.shared_from.reset();
    own.autonomy = FactoryAutonomy::Manual;
    own.paused = true;
    own.lite = true;
    own.updated_at = stamp_after(now, stored.updated_at, kMillisecond);
    if (auto r = store_project(engine, own); !r) return std::unexpected(std::move(r.error()));
    auto cards = load_cards(engine);
    if (!cards) return std::unexpected(std::move(cards.error()));
    for (auto card : *cards) {
      // Only live cards of this project with a hold or a claim are rewritten; the others keep
      // their stamps.
      if (card.project_id != own.id || card.removed || (!card.hold && !card.claimed_by)) continue;
      card.hold.reset();
      card.claimed_by.reset();
      card.updated_at = stamp_after(now, card.updated_at, kMillisecond);
      if (auto r = write_card(engine, card); !r) return std::unexpected(std::move(r.error()));
    }
    ++count;
  }
  (void)set_shared_snapshots(engine, share_id, {});
  engine.board_changed().notify();
  engine.wake().notify();
  return count;
}

// The origin needs only the share id, as an empty view has no project to mark with it. Projects
// already removed are not counted again, so a second call writes nothing and returns 0.
Result<std::size_t> drop_shared_projects(const FactoryEngine& engine, const Uuid& share_id) {
  FactorySharedFrom origin;
  origin.share_id = share_id;
  // An empty view marks every record of the share removed and drops its node snapshots.
  return merge_shared_board(engine, origin, FactoryBoard{});
}

// Only announces the entry; nothing is stored here.
void publish_card_entry(const FactoryEngine& engine, const FactoryCardEntry& entry) { engine.announce_entry(entry); }

}  // namespace wendro::factory
