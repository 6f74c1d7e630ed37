// What the runs of a deleted card leave on disk goes: the evidence the factory stored itself, in
// the attachments store or where older runs kept it, never a file it did not name or store
// elsewhere, and the run forgets its evidence.

#include <fstream>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/cards/leftovers.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;

class Leftovers : public JournalFixture {};

TEST_F(Leftovers, ADeletedCardsEvidenceGoesAndAForeignFileStays) {
  namespace fs = std::filesystem;
  const FactoryProject project = saved(folder_project("leftovers"));
  auto run = run_of(project, "Shows a screen");
  const std::string store = "factory-" + project.id.to_string();
  // Where runs before the attachments store kept their files, and the store itself (a fresh
  // folder per file).
  const fs::path older = engine_->factory_dir() / "evidence" / store;
  const fs::path fresh = dir_.path() / "attachments" / store / Uuid::v4().to_string();
  fs::create_directories(older);
  fs::create_directories(fresh);
  const fs::path old_ours = older / "evidence-1234abcd-screen.png", ours = fresh / "evidence-1234abcd-form.png";
  const fs::path unnamed = older / "screen.png", elsewhere = dir_.path() / "evidence-1234abcd-elsewhere.png";
  for (const fs::path& file : {old_ours, ours, unnamed, elsewhere}) std::ofstream(file) << "png";
  for (const fs::path& file : {old_ours, ours, unnamed, elsewhere})
    run.item.evidence.push_back(FactoryEvidence{file.string(), file.filename().string(), "", {}, 3, "", Timestamp::now()});
  run.item.evidence_note = "four screens";
  save(run);

  auto runs = load_parsed_runs(*engine_);
  ASSERT_TRUE(runs);
  // While the card stands nothing is touched.
  sweep_factory_leftovers(*engine_, *runs, {project.id});
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_EQ(stored_run(run.item.id).item.evidence.size(), 4u);

  FactoryCard card = stored(run.item.card_id);
  card.removed = true;
  ASSERT_TRUE(update_card(*engine_, card, true, true, std::nullopt));
  // Another node's project is left to that node.
  sweep_factory_leftovers(*engine_, *runs, {});
  EXPECT_TRUE(fs::exists(ours));
  sweep_factory_leftovers(*engine_, *runs, {project.id});
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(fresh)) << "the stored file's own folder goes with it";
  EXPECT_FALSE(fs::exists(old_ours)) << "an older run's evidence in the factory folder goes too";
  EXPECT_TRUE(fs::exists(unnamed)) << "a file the factory did not name is kept";
  EXPECT_TRUE(fs::exists(elsewhere)) << "a file outside the factory's places is kept";
  const StoredRun after = stored_run(run.item.id);
  EXPECT_TRUE(after.item.evidence.empty());
  EXPECT_FALSE(after.item.evidence_note);
}

}  // namespace
}  // namespace wendro::factory
