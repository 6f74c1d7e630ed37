// The local node checks: the situation a machine's units, former files and migration journal
// add up to, the "Local install" report, the repairs proposed for it, and running them through
// the service layer in reporting mode (nothing of the machine's systemd is touched).

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "client/install/local_install.hpp"
#include "client/install/node_doctor.hpp"
#include "client/install/node_repair.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::client::install {
namespace {

namespace fs = std::filesystem;
using S = ServiceState;
using V = LocalVerdict;
using K = RepairAction::Kind;

ServiceInfo service(S state, std::optional<fs::path> program = std::nullopt) {
  ServiceInfo s;
  s.state = state;
  s.program = std::move(program);
  return s;
}
CutoverJournal journal(std::string phase, std::optional<std::chrono::seconds> age = std::nullopt) {
  CutoverJournal j;
  j.phase = std::move(phase);
  j.age = age;
  return j;
}

TEST(LocalInstall, EachSituationGetsItsVerdictAndRepairs) {
  platform::testing::TempDir dir;
  const fs::path program = dir.path() / "zaphd";
  std::ofstream(program) << "old";
  const fs::path gone = dir.path() / "missing" / "zaphd";
  struct Case {
    const char* what;
    LocalInstallState state;
    V verdict;
    std::vector<RepairAction> plan;
  };
  auto st = [](ServiceInfo d, ServiceInfo l, JournalState j = {}, std::vector<fs::path> former = {}) {
    return LocalInstallState{std::move(former), std::move(d), std::move(l), std::move(j)};
  };
  const std::vector<Case> cases = {
      {"clean machine", st(service(S::Missing), service(S::Missing)), V::NoDaemon, {}},
      {"leftovers only", st(service(S::Missing), service(S::Missing), {}, {dir.path()}), V::LegacyDataOnly, {}},
      {"running", st(service(S::Running), service(S::Missing)), V::DaemonRunning, {}},
      {"stopped", st(service(S::Stopped), service(S::Missing)), V::DaemonStopped, {{K::StartService, "wendrod"}}},
      {"both, wendrod stopped", st(service(S::Stopped), service(S::Running, program)), V::LegacyRunningBeside,
       {{K::StopDisableLegacy, ""}, {K::StartService, "wendrod"}}},
      {"both running", st(service(S::Running), service(S::Running, program)), V::LegacyRunningBeside,
       {{K::StopDisableLegacy, ""}}},
      {"cutover fresh", st(service(S::Missing), service(S::Stopped, program), journal("executing", std::chrono::seconds(599))),
       V::CutoverInProgress, {}},
      {"cutover stale", st(service(S::Missing), service(S::Stopped, program), journal("executing", std::chrono::seconds(600))),
       V::CutoverStalled, {{K::RollBackCutover, ""}, {K::ReplaceLegacyProgram, ""}}},
      {"cutover with zaphd up", st(service(S::Missing), service(S::Running, program), journal("staged")), V::CutoverStalled,
       {{K::RollBackCutover, ""}, {K::ReplaceLegacyProgram, ""}}},
      {"stalled, no program", st(service(S::Missing), service(S::Running), journal("failed")), V::CutoverStalled, {}},
      {"rolled back, wendrod left", st(service(S::Stopped), service(S::Stopped, program), journal("rolled_back")),
       V::CutoverRolledBack, {{K::RemoveLeftoverDaemonService, ""}, {K::ReplaceLegacyProgram, ""}}},
      {"rolled back, wendrod runs", st(service(S::Running), service(S::Stopped, program), journal("rolled_back")),
       V::DaemonRunning, {}},
      {"program gone", st(service(S::Missing), service(S::Stopped, gone)), V::LegacyProgramMissing,
       {{K::RemoveLegacyService, ""}}},
      {"zaphd stopped", st(service(S::Missing), service(S::Stopped, program)), V::LegacyStopped,
       {{K::StartService, "zaphd"}, {K::UpdateNode, ""}}},
      {"zaphd stopped, journal done", st(service(S::Missing), service(S::Stopped, program), journal("completed")),
       V::LegacyStopped, {{K::ReplaceLegacyProgram, ""}}},
      {"zaphd running", st(service(S::Missing), service(S::Running, program)), V::LegacyRunning, {{K::UpdateNode, ""}}},
      {"zaphd running, unreadable journal", st(service(S::Missing), service(S::Running, program), JournalUnreadable{"x"}),
       V::LegacyRunning, {{K::UpdateNode, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const V v = classify_local_install(c.state);
    EXPECT_EQ(v, c.verdict);
    EXPECT_EQ(plan_local_repairs(v, c.state), c.plan);
  }
}

TEST(LocalInstall, TheReportRowsAndExplanation) {
  platform::testing::TempDir dir;
  const fs::path gone = dir.path() / "zaphd";
  LocalInstallState clean;
  EXPECT_EQ(render_local_install_report(clean, V::NoDaemon),
            "Local install\n  [MISS] wendrod service - not installed\n\nNo Wendro daemon is installed on this machine. "
            "Run `wendro install` to set one up.\n");

  LocalInstallState legacy{{dir.path() / "data", gone}, service(S::Missing), service(S::Stopped, gone), JournalUnreadable{"denied"}};
  legacy.legacy_service.config = dir.path() / "config.toml";
  EXPECT_EQ(render_local_install_report(legacy, V::LegacyProgramMissing),
            "Local install\n"
            "  [n/a ] wendrod service - not installed\n"
            "  [warn] zaphd service (Zaph) - stopped, " + gone.string() + " (missing), config " +
                (dir.path() / "config.toml").string() + "\n"
            "  [info] Zaph state - " + (dir.path() / "data").string() + "\n"
            "  [info] Zaph program - " + gone.string() + "\n"
            "  [warn] cutover journal - unreadable (denied); run as root to see it\n"
            "\nThe zaphd service is registered, but its program " + gone.string() + " no longer exists.\n");

  CutoverJournal j = journal("executing");
  j.target_version = "1.15.71";
  j.last_error = "disk full";
  LocalInstallState stalled{{}, service(S::Missing), service(S::Running), j};
  const std::string report = render_local_install_report(stalled, V::CutoverStalled);
  EXPECT_NE(report.find("  [info] cutover journal - phase executing, target v1.15.71, last error: disk full\n"),
            std::string::npos);
  EXPECT_TRUE(report.ends_with("(journal phase `executing`: disk full) and will not finish on its own; zaphd keeps the "
                               "node running.\n"))
      << report;
  EXPECT_EQ(capitalize_first(action_description({K::StopDisableLegacy, ""})), "Stop and disable the old zaphd service");
}

TEST(LocalInstall, TheJournalIsItsNewestRecord) {
  platform::testing::TempDir dir;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read_cutover_journal(dir.path())));
  const fs::path records = dir.path() / "records";
  fs::create_directories(records);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read_cutover_journal(dir.path())));
  std::ofstream(records / "record-1.json") << R"({"payload":{"phase":"staged"}})";
  std::ofstream(records / "notes.json") << R"({"payload":{"phase":"zzz"}})";
  std::ofstream(records / "record-2.json")
      << R"({"payload":{"phase":"failed","target_version":"1.15.71","actions":[{"last_error":"a"},{"last_error":"b"},{}]}})";
  auto j = read_cutover_journal(dir.path());
  ASSERT_TRUE(std::holds_alternative<CutoverJournal>(j));
  const auto& read = std::get<CutoverJournal>(j);
  EXPECT_EQ(read.phase, "failed");
  EXPECT_EQ(read.target_version, "1.15.71");
  EXPECT_EQ(read.last_error, "b");  // the last action that carries one
  ASSERT_TRUE(read.age);
  EXPECT_LT(read.age->count(), 3600);
  // A record in the future has no age; one without a phase is unreadable, never "no journal".
  const fs::path future = records / "record-3.json";
  std::ofstream(future) << R"({"payload":{"last_error":"x"}})";
  auto damaged = read_cutover_journal(dir.path());
  ASSERT_TRUE(std::holds_alternative<JournalUnreadable>(damaged));
  EXPECT_EQ(std::get<JournalUnreadable>(damaged).message, future.string() + " has no phase");
  std::ofstream(future) << R"({"payload":{"phase":"executing"}})";
  struct utimbuf later{};
  later.actime = later.modtime = ::time(nullptr) + 3600;
  ASSERT_EQ(::utime(future.c_str(), &later), 0);
  auto ahead = read_cutover_journal(dir.path());
  ASSERT_TRUE(std::holds_alternative<CutoverJournal>(ahead));
  EXPECT_FALSE(std::get<CutoverJournal>(ahead).age);
}

TEST(LocalInstall, AUnitNamesItsProgramAndConfig) {
  ServiceInfo info;
  read_unit_exec("[Service]\nExecStart=-\"/opt/zaph/bin/zaphd\" --config /etc/zaph/config.toml\nRestart=always\n", info);
  EXPECT_EQ(info.program, fs::path("/opt/zaph/bin/zaphd"));
  EXPECT_EQ(info.config, fs::path("/etc/zaph/config.toml"));
  ServiceInfo eq;
  read_unit_exec("ExecStart=/x/zaphd --config=/c.toml\n", eq);
  EXPECT_EQ(eq.config, fs::path("/c.toml"));
}

class NodeRepair : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("WENDRO_SERVICE_MANAGER", "report", 1); }
  void TearDown() override { ::unsetenv("WENDRO_SERVICE_MANAGER"); }
  Result<void> run(std::vector<RepairAction> plan, LocalInstallState state, bool root) {
    const ServiceLayer services = ServiceLayer::from_environment(out_.console);
    RepairContext c{.services = &services, .console = &out_.console, .root = root, .poll = std::chrono::seconds(1)};
    return testing::run(run_repair_plan(std::move(plan), std::move(state), c));
  }
  testing::ClientHome home_;
  testing::CapturedConsole out_;
};

TEST_F(NodeRepair, ServiceActionsGoThroughTheServiceLayer) {
  LocalInstallState s{{}, service(S::Stopped), service(S::Running), {}};
  auto done = run({{K::StopDisableLegacy, ""}, {K::StartService, "wendrod"}}, s, true);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(out_.out(), "==> Stop and disable the old zaphd service\n==> Start the wendrod service\n");
  EXPECT_EQ(out_.err(),
            "would run: systemctl stop zaphd\nwould run: systemctl disable zaphd\nwould run: systemctl start wendrod\n");
}

TEST_F(NodeRepair, UnitsNeedRootButAnUpdateAloneDoesNot) {
  LocalInstallState s{{}, service(S::Stopped), service(S::Running), {}};
  auto refused = run({{K::StartService, "wendrod"}}, s, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "repairing the daemon services needs root: run this with sudo (or as root)");
  EXPECT_EQ(out_.out(), "");
  // Past the rights check: the former daemon's config is what it stops at here.
  auto update = run({{K::UpdateNode, ""}}, s, false);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().to_string(), "cannot tell which config the zaphd service uses");
}

TEST_F(NodeRepair, TheFirstFailingActionEndsThePlan) {
  LocalInstallState s{{}, service(S::Missing), service(S::Stopped), {}};  // no program named
  auto done = run({{K::StartService, "wendrod"}, {K::ReplaceLegacyProgram, ""}, {K::StartService, "zaphd"}}, s, true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(), "the zaphd service names no program");
  EXPECT_EQ(out_.err(), "would run: systemctl start wendrod\n");  // the third never ran
}

// The install's check and the doctor on a node whose daemon unit is installed and stopped.
TEST_F(NodeRepair, AnInstalledDaemonIsKeptUnlessReinstalled) {
  home_.write("systemd/user/wendrod.service", "[Service]\nExecStart=/opt/wendro/bin/wendrod --config /c.toml\n");
  const ServiceLayer services = ServiceLayer::from_environment(out_.console);
  auto check = [&](ExistingNodeFlags flags, std::string answers) {
    std::istringstream in(answers);
    return testing::run(check_existing_node(flags, out_.console, {.services = &services, .in = &in, .root = false}));
  };
  auto json = check({.json = true}, "");
  ASSERT_FALSE(json);
  EXPECT_TRUE(json.error().to_string().starts_with("wendrod is already installed here. Pass --reinstall"));
  EXPECT_EQ(*check({.reinstall = true}, ""), ExistingNode::GoOn);
  EXPECT_EQ(*check({.user = true}, ""), ExistingNode::GoOn);
  EXPECT_EQ(*check({}, "n\n"), ExistingNode::Done);
  EXPECT_NE(out_.out().find("Kept the existing install."), std::string::npos);
  EXPECT_EQ(*check({}, "y\n"), ExistingNode::GoOn);

  testing::CapturedConsole doctor;
  std::istringstream none;
  auto reported = testing::run(doctor_node(false, doctor.console, {.services = &services, .in = &none, .root = false}));
  ASSERT_TRUE(reported);
  EXPECT_TRUE(doctor.out().ends_with(
      "The wendrod service is installed but not running.\n\nRun `wendro doctor --fix` as root to start the wendrod "
      "service.\n"))
      << doctor.out();
}

// What a daemon program's dry run says: its blocker, nothing, or its own failure.
TEST(CutoverDryRun, ReadsTheBlockerOrTheFailure) {
  struct Case {
    int code;
    const char* out;
    const char* err;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {0, R"({"automatic_cutover_blocker": "zaphd is still running"})", "", "zaphd is still running"},
      {0, R"({"automatic_cutover_blocker": null, "ready_for_cutover": true})", "", std::nullopt},
      {0, "not json", "", std::nullopt},
      {2, "", "first line\r\nsecond line\n", "the cutover dry run failed: first line"},
      {1, "", " \n\t", "the cutover dry run failed: no output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + std::string(c.err));
    EXPECT_EQ(read_cutover_dry_run(c.code, c.out, c.err), c.result);
  }
}

TEST(CutoverDryRun, RunsTheServicesProgramWithItsConfig) {
  platform::testing::TempDir dir;
  const fs::path program = dir.path() / "wendrod";
  std::ofstream(program) << "#!/bin/sh\necho \"$*\" > '" << (dir.path() / "args").string()
                         << "'\necho '{\"automatic_cutover_blocker\": \"busy\"}'\n";
  ::chmod(program.c_str(), 0755);
  ServiceInfo service{.program = program, .config = fs::path("/etc/zaph/config.toml")};
  EXPECT_EQ(cutover_dry_run_blocker(service), "busy");
  std::ifstream args(dir.path() / "args");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(args), {}),
            "migrate-layout --dry-run --json --config /etc/zaph/config.toml\n");
  EXPECT_EQ(cutover_dry_run_blocker(ServiceInfo{}), std::nullopt);
  EXPECT_EQ(cutover_dry_run_blocker(ServiceInfo{.program = dir.path() / "missing"}), std::nullopt);
}

TEST(StageDaemonPayload, ReplacesTheTargetThroughItsStagingFile) {
  platform::testing::TempDir dir;
  const fs::path payload = dir.path() / "payload", target = dir.path() / "zaphd";
  std::ofstream(payload) << "new daemon";
  std::ofstream(target) << "old daemon";
  ASSERT_TRUE(stage_daemon_payload(target, payload));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new daemon");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(dir.path() / "zaphd.wendro-new"));
  // A target the staging file cannot be renamed over (a folder with entries) stays as it was,
  // and no staging file is left behind.
  const fs::path busy = dir.path() / "busy.bin";
  fs::create_directories(busy / "inside");
  auto refused = stage_daemon_payload(busy, payload);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("replacing " + busy.string() + ": ")) << refused.error().to_string();
  EXPECT_TRUE(fs::is_directory(busy / "inside"));
  EXPECT_FALSE(fs::exists(dir.path() / "busy.wendro-new"));
}

}  // namespace
}  // namespace wendro::client::install
