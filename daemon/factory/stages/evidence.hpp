#pragma once
// The evidence a run's agent names in its reply (screenshots and short videos it saved in
// `.wendro/evidence` of its clone), copied into the factory's own folder and listed on the run.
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
// reached without following a link, of 1 byte to 25 MiB. Blocking file work.
struct CopiedEvidence {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};
Result<CopiedEvidence> stage_evidence_file(const std::filesystem::path& clone, std::string_view name,
                                     const std::filesystem::path& destination, uid_t owner);

void capture_evidence(const FactoryEngine& engine, FactoryItem& item, const RunPlace& place, const std::string& head);

}  // namespace wendro::factory
