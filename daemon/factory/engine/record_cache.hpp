#pragma once
// Parsed copies of the stored cards, projects and runs, kept between reads. Every read still
// scans the store (so it sees every writer: this node's, a peer's, a migration's), but parses
// only the rows whose text changed since the last read, and keeps each record's wire text beside
// it: the board of thousands of cards and the tick cost a scan, not a parse and a rewrite of
// every record. A row that left the store leaves the cache.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/factory/engine/card_summary.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

// One record as parsed, with its compact wire text (rec::to_json of the record; of the run as the
// snapshot shows it, for a run). Of a card only its summary is kept.
template <class T>
struct Parsed {
  T record;
  std::string wire;
};
template <class T>
using ParsedList = std::vector<std::shared_ptr<const Parsed<T>>>;

class RecordCaches {
 public:
  // In the store's order (runs newest first); a row that does not read fails the whole read,
  // as the plain loads do.
  Result<ParsedList<CardSummary>> cards(db::Database& db);
  Result<ParsedList<FactoryProject>> projects(db::Database& db);
  Result<ParsedList<StoredRun>> runs(db::Database& db);

  // A row is known by its id and by the length and a 64-bit hash of its stored text(s): a row
  // whose text is unchanged keeps its parse. (Two texts of one row that differ yet agree on both
  // would keep the older parse; each text carries its write's time, and the chance is 2^-64.)
  // Rows come in the same order read after read, so each is first looked for where it stood the
  // last time.
  template <class T>
  struct Slot {
    struct Entry {
      std::string id;
      std::size_t size = 0;
      std::size_t hash = 0;
      std::shared_ptr<const Parsed<T>> parsed;
    };
    std::mutex mutex;
    std::vector<Entry> entries;  // in the last read's order
  };

 private:
  Slot<CardSummary> cards_;
  Slot<FactoryProject> projects_;
  Slot<StoredRun> runs_;
};

}  // namespace wendro::factory
