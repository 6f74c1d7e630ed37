// What the runs of a deleted card leave on disk goes: the evidence the factory named itself,
// never a file it did not name, and the run forgets its evidence.

#include <fstream>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/cards/leftovers.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;

class Leftovers : public JournalFixture {};

TEST_F(Leftovers, ADeletedCardsEvidenceGoesAndAForeignFileStays) {
  const FactoryProject project = saved(folder_project("leftovers"));
  auto run = run_of(project, "Shows a screen");
  const auto folder = std::filesystem::path(dir_.path()) / "evidence";
  std::filesystem::create_directories(folder);
  const auto ours = folder / "evidence-1234abcd-screen.png", foreign = folder / "screen.png";
  std::ofstream(ours) << "png";
  std::ofstream(foreign) << "png";
  run.item.evidence = {FactoryEvidence{ours.string(), "screen.png", "", {}, 3, "", Timestamp::now()},
                       FactoryEvidence{foreign.string(), "screen.png", "", {}, 3, "", Timestamp::now()}};
  run.item.evidence_note = "two screens";
  save(run);

  auto runs = load_parsed_runs(*engine_);
  ASSERT_TRUE(runs);
  // While the card stands nothing is touched.
  sweep_factory_leftovers(*engine_, *runs, {project.id});
  EXPECT_TRUE(std::filesystem::exists(ours));
  EXPECT_EQ(stored_run(run.item.id).item.evidence.size(), 2u);

  FactoryCard card = stored(run.item.card_id);
  card.removed = true;
  ASSERT_TRUE(update_card(*engine_, card, true, true, std::nullopt));
  // Another node's project is left to that node.
  sweep_factory_leftovers(*engine_, *runs, {});
  EXPECT_TRUE(std::filesystem::exists(ours));
  sweep_factory_leftovers(*engine_, *runs, {project.id});
  EXPECT_FALSE(std::filesystem::exists(ours));
  EXPECT_TRUE(std::filesystem::exists(foreign)) << "a file the factory did not name is kept";
  const StoredRun after = stored_run(run.item.id);
  EXPECT_TRUE(after.item.evidence.empty());
  EXPECT_FALSE(after.item.evidence_note);
}

}  // namespace
}  // namespace wendro::factory
