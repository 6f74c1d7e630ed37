#pragma once
// The text search of a notes vault. The query is trimmed, lower-cased and split at white space
// into terms; each note's lines are matched ignoring letter case and Latin accents, and a line
// that holds any term is a hit. Hits are graded (every term, and the query as one phrase, come
// first), at most 500 are kept, and equal grades stay in walk order (folders and notes by name).
// Notes are read through the vault's confined handle; links and hidden names are skipped, and
// so is any file that is not UTF-8 text or is larger than a note may be.

#include <string_view>
#include <vector>

#include "protocol/fs/text_search.hpp"
#include "util/platform/files/scoped_fs.hpp"

namespace wendro::notes {

inline constexpr std::size_t kNoteSearchHitLimit = 500;
inline constexpr std::size_t kNoteSearchContextLines = 3;
// Larger notes are skipped by the search.
inline constexpr std::size_t kNoteSearchMaxBytes = 16'777'216;

// Never fails: a folder or note that cannot be read is skipped (folders with a WARN).
std::vector<TextSearchHit> search_vault_notes(const platform::ScopedDir& root, std::string_view query);

}  // namespace wendro::notes
