#pragma once
// How a note's place in its vault maps to its object key and back. A key is the note's path
// with "/" between its segments, each segment the name itself, unencoded ("Práce/plan.md").
// Keys written percent-encoded by earlier versions are read back once decoded and repaired by
// the pull; names whose percent signs were encoded again beside the note they stand for are
// over-encoded duplicates, removed on both sides.

#include <optional>
#include <string>
#include <string_view>

#include "util/platform/files/scoped_fs.hpp"

namespace wendro::notes_sync {

// Keys that take no part in sync: empty ones, folder markers (ending with "/") and the
// knowledge back-up area (".wendro-backup", which may share the bucket).
bool is_note_key(std::string_view key);

// One segment decoded: "%" and two hex digits become that byte, every other byte stays. None
// when the result is not UTF-8.
std::optional<std::string> percent_decode_segment(std::string_view segment);

// The note path ("/"-separated, relative to the vault) a key reads back as, each segment
// decoded once. None when a segment is undecodable or decodes to "", ".", "..", a name holding
// "/", "\", NUL or another control character: such a key names nothing we may write.
std::optional<std::string> key_to_note_path(std::string_view key);

// Whether the note path, or its nearest existing parent, is reached inside the vault without
// following a link in its last component. A link that leads out makes it false.
bool note_path_stays_inside(const platform::ScopedDir& vault, std::string_view note_path);

// The fully decoded twin of an over-encoded duplicate ("Caf%25C3%25A9.md" beside an existing
// "Café.md"); none for an ordinary name.
std::optional<std::string> over_encoded_canonical(const platform::ScopedDir& vault, std::string_view note_path);

}  // namespace wendro::notes_sync
