#pragma once
// The evidence a run's agent names in its reply (screenshots and short videos it saved in
// `.wendro/evidence` of its clone), copied into the node's attachments store and listed on the
// run. Runs made before the store kept their files in the factory folder's "evidence"; their
// entries keep the path they were stored at and are read and removed there.
// Best effort: a refused or failed file is told in the run's evidence note, never fails it.
// Nothing is taken while the node's "factory.evidence" feature is off or the run's evidence
// stage was decided skipped.
//
// The clone is the agent's: only a regular file of the run's account, reached without following
// a link inside the clone, is read, so a link or hard link to another account's file is refused.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/briefs/evidence_texts.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

// Off while the node's feature is off or the run's evidence stage was decided skipped; on when
// the rules' or the card's evidence stage is on (evidence of every change is asked for); else auto.
EvidenceMode evidence_mode(const FactoryEngine& engine, const FactoryItem& item, const RepoConfig& rules);

// One named capture of the clone's `.wendro/evidence` copied to a fresh "<uuid>.evidence" in
// `destination`: a plain name of a picture or video, a regular file of `owner` with one link,
// reached without following a link, of 1 byte to 25 MiB. Blocking file work; a failed copy
// leaves nothing behind.
struct CopiedEvidence {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};
Result<CopiedEvidence> copy_evidence(const std::filesystem::path& clone, std::string_view name, const std::filesystem::path& destination,
                                     uid_t owner);

// The files the agent's last reply names, staged in the factory's scratch folder and stored in
// the node's attachments store for the project's factory account (store "factory-{project}",
// "evidence-{first 8 of the run id}-{name}"), listed on the run; a name taken again replaces
// its entry. Refusals and failures go into the run's evidence note.
boost::asio::awaitable<void> capture_evidence(const FactoryEngine& engine, FactoryItem& item, const RunPlace& place, std::string head);

// Removes one stored evidence file of a run of `project_id`: a file the factory named
// ("evidence-...") in the project's attachments store, or in the factory folder's "evidence"
// where runs before the attachments store kept theirs. Any other path is refused.
Result<void> remove_stored_evidence(const FactoryEngine& engine, const Uuid& project_id, const std::filesystem::path& path);

}  // namespace wendro::factory
