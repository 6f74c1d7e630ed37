// The evidence a run's agent names, taken into the node's attachments store: what is stored
// where and for whom, a name taken again replacing its entry (not counted against the limit),
// refusals in the note, and a store that fails ending the capture with what was taken kept.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "daemon/factory/projects/attachments.hpp"
#include "daemon/factory/stages/evidence.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using testing::JournalFixture;

class EvidenceCapture : public JournalFixture {
 protected:
  // The base SetUp comes first because it builds the engine that the attachments are bound to and
  // the project is saved in.
  void SetUp() override {
    JournalFixture::SetUp();
    flags_.insert("factory.evidence");
    // The run belongs to the account the test runs under, so the owner of a stored file can be
    // compared with geteuid() without root. The lookup gives null for a uid without a passwd
    // entry.
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_TRUE(me);
    place_ = RunPlace{me->pw_name, dir_.path() / "clone", "origin/main", "origin/main"};
    fs::create_directories(place_.clone / ".wendro" / "evidence");
    attachments_ = dir_.path() / "attachments";
    bind_factory_attachments(*engine_, FactoryAttachments{attachments_, nullptr, nullptr});
    project_ = saved(folder_project("evidence"));
    run_ = run_of(project_, "Shows a form");
  }
  // Each call gives the run a new agent whose result is the reply, then drives the coroutine to
  // its end on a private io_context. The item is changed in place, so a second capture in a test
  // starts from the evidence and note the first one left. done.get() rethrows what the coroutine
  // threw.
  void capture(const std::string& reply) {
    run_.item.agent_id = agent_with_result(reply);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, capture_evidence(*engine_, run_.item, place_, "abc123"), boost::asio::use_future);
    io.run();
    done.get();
  }
  void capture_file(const std::string& name, const std::string& bytes) {
    std::ofstream(place_.clone / ".wendro" / "evidence" / name) << bytes;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Counts what lies in the scratch folder. A folder that was never made counts as zero, so the
  // check also holds for a capture that staged nothing.
  std::size_t staged() const {
    const fs::path scratch = engine_->factory_dir() / "scratch";
    return fs::exists(scratch) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(scratch), {})) : 0;
  }
  fs::path store() const { return attachments_ / ("factory-" + project_.id.to_string()); }

  RunPlace place_;
  fs::path attachments_;
  FactoryProject project_;
  StoredRun run_;
};

TEST_F(EvidenceCapture, NamedFilesAreStoredForTheProjectsAccountAndRefusalsNoted) {
  capture_file("form.png", "PNGDATA");
  capture_file("clip.mov", "MOV");
  // The reply says shots/form.png while the file lies directly in the evidence folder: the entry
  // is found and named by the last part of the path, and the backquotes are dropped. The text
  // after the dash becomes the caption.
  capture("Done.\nEvidence: `shots/form.png` - the form\nEvidence: clip.mov\nEvidence: gone.gif\nRisk: T1");
  ASSERT_EQ(run_.item.evidence.size(), 1u);
  const FactoryEvidence& taken = run_.item.evidence[0];
  EXPECT_EQ(taken.name, "form.png");
  EXPECT_EQ(taken.caption, "the form");
  EXPECT_EQ(taken.kind, FactoryEvidenceKind::Image);
  EXPECT_EQ(taken.bytes, 7u);
  EXPECT_EQ(taken.head, "abc123");
  const fs::path path(taken.path);
  // The stored name carries the first eight characters of the run's id before the file's own name.
  EXPECT_EQ(path.filename(), "evidence-" + run_.item.id.to_string().substr(0, 8) + "-form.png");
  // Two steps up from the file is the project's store, so each copy lies in a subfolder and not in
  // the store itself.
  EXPECT_EQ(path.parent_path().parent_path(), store()) << taken.path;
  EXPECT_EQ(slurp(path), "PNGDATA");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Refusals follow the order of the reply, joined by a semicolon, and do not stop form.png from
  // being taken.
  EXPECT_EQ(run_.item.evidence_note, "Evidence not taken: clip.mov: not a png, jpg, webp, gif, mp4 or webm file; "
                                     "gone.gif: no such file: No such file or directory");
  EXPECT_EQ(staged(), 0u) << "the staged copies are gone";
}

TEST_F(EvidenceCapture, ANameTakenAgainReplacesItsEntryEvenAtTheLimit) {
  capture_file("form.png", "first");
  capture("Evidence: form.png - before");
  ASSERT_EQ(run_.item.evidence.size(), 1u);
  const fs::path first(run_.item.evidence[0].path);
  // Eleven made-up entries, 1.png to 11.png, join the real one and bring the run to twelve,
  // exactly the limit.
  for (int i = 1; i < 12; ++i)
    run_.item.evidence.push_back(FactoryEvidence{"/nowhere/evidence-x-" + std::to_string(i) + ".png", std::to_string(i) + ".png", "",
                                                 FactoryEvidenceKind::Image, 1, "", Timestamp::now()});
  capture_file("form.png", "second");
  capture_file("more.png", "more");
  // form.png replaces its own entry, so the count stays at twelve and it gets through. more.png
  // would be the thirteenth and is refused.
  capture("Evidence: form.png - after\nEvidence: more.png");
  ASSERT_EQ(run_.item.evidence.size(), 12u);
  // The replacement is found at the end of the list, not at the place of the old entry.
  const FactoryEvidence& replaced = run_.item.evidence.back();
  EXPECT_EQ(replaced.name, "form.png");
  EXPECT_EQ(replaced.caption, "after");
  EXPECT_EQ(slurp(replaced.path), "second");
  EXPECT_FALSE(fs::exists(first)) << "the replaced copy is deleted";
  // The subfolder that held the old copy goes with it, so replacing leaves no empty folders in the
  // store.
  EXPECT_FALSE(fs::exists(first.parent_path()));
  EXPECT_EQ(run_.item.evidence_note, "Evidence not taken: more.png: over the 12 file limit");
}

TEST_F(EvidenceCapture, AStoreThatFailsEndsTheCaptureAndKeepsWhatWasTaken) {
  capture_file("a.png", "a");
  capture("Evidence: a.png");
  ASSERT_EQ(run_.item.evidence.size(), 1u);
  // The store's folder turns into a file: nothing more can be stored.
  fs::remove_all(store());
  std::ofstream(store()) << "";
  capture_file("a.png", "again");
  capture_file("b.png", "b");
  // b.png comes first and meets the broken store, which ends the capture. The line for a.png must
  // neither remove its earlier entry nor add a second one.
  capture("Evidence: b.png\nEvidence: a.png");
  ASSERT_EQ(run_.item.evidence.size(), 1u);
  EXPECT_EQ(run_.item.evidence[0].name, "a.png") << "the entry taken before stays";
  ASSERT_TRUE(run_.item.evidence_note);
  // Only the start of the note is compared, which leaves the wording after it open.
  EXPECT_TRUE(run_.item.evidence_note->starts_with("Evidence not taken: could not store the evidence: failed to resolve attachments dir"))
      << *run_.item.evidence_note;
  EXPECT_EQ(staged(), 0u);
}

TEST_F(EvidenceCapture, AReplyWithoutEvidenceLinesOnlyTakesItsReason) {
  // A reply that says nothing about evidence must leave an earlier note as it is. Only a stated
  // reason overwrites it.
  run_.item.evidence_note = "earlier note";
  capture("Done.\nRisk: T1");
  EXPECT_EQ(run_.item.evidence_note, "earlier note");
  // The list dash before the line and the stray asterisks after it are not part of the reason that
  // is kept.
  capture("Done.\n- No evidence: nothing to see **");
  EXPECT_EQ(run_.item.evidence_note, "No evidence: nothing to see");
  EXPECT_TRUE(run_.item.evidence.empty());
}

}  // namespace
}  // namespace wendro::factory
