// A folder project's run through the real daemon, real git and sh, and the fake agent: a card
// moved to Ready until its run is merged into the folder's branch. The agent answers each turn
// at once (one commit of a text file, "Risk: T0") and the check is `true`, so the change merges
// by itself and what is timed is the daemon's own work: the dispatch, the clone, the set-up,
// the agent's creation and turn, the check, the risk tier, the hand-over and the merge (each
// git and shell step a process of the run's account).
//
//   BM_FolderRunReadyToMerged: Ready to merged (`run_*`), with the agent's own turn time taken
//   out (`daemon_*`: the agent's turn stamped by the agent at its start and its end), and Ready
//   to the first turn reaching the agent (`first_turn_*`).
//
// Under root the run works as the regular account "wendro-factorytest" (created when missing,
// as the folder road tests do). Needs wendrod, wendro-runas and the fake agent built beside the
// benchmark's folder.

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "bench/agent_bench_client.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/rec/rec.hpp"

namespace {
using namespace wendro;
using namespace wendro::bench::agents;
using bench::fs::path;

constexpr const char* kAccount = "wendro-factorytest";
constexpr const char* kAccountHome = "/var/tmp/wendro-factorytest";

int sh(const std::string& command) { return std::system(command.c_str()); }

std::vector<long long> stamps(const path& file) {
  std::vector<long long> out;
  std::ifstream in(file);
  for (long long v; in >> v;) out.push_back(v);
  return out;
}

struct FolderDaemon {
  bench::Home home{"factory-run-bench"};
  path repo = home.root / "repo";
  path script = home.root / "agent-script";
  path turn_starts = home.root / "turn-starts";
  path turn_ends = home.root / "turn-ends";
  std::string account;
  pid_t pid = 0;

  FolderDaemon() {
    if (::geteuid() == 0) {
      account = kAccount;
      if (sh(fmt::format("id -u {0} >/dev/null 2>&1 || useradd -M -N -s /bin/sh -d {1} {0}", kAccount, kAccountHome)) != 0)
        throw std::runtime_error("useradd could not create the run's account");
      sh(fmt::format("mkdir -p {0} && chown {1} {0} && chmod 755 {2}", kAccountHome, kAccount, home.root.string()));
    }
    bench::fs::create_directories(repo);
    const std::string git = "git -C " + repo.string();
    if (sh(git + " init -q -b main && mkdir -p " + repo.string() + "/.wendro/factory && printf '%s\\n' 'setup = \"true\"' " +
           "'check = \"true\"' 'triage = false' 'auto_merge_t0 = true' > " + repo.string() + "/.wendro/factory/factory.toml && " +
           git + " add . && " + git + " -c user.name=b -c user.email=b@b commit -qm init") != 0)
      throw std::runtime_error("could not make the repository");
    // Each turn: stamped at its start, one new text file committed, stamped at its end.
    std::ofstream(script) << "* stamp " << turn_starts.string() << "\n"
                          << "* sh n=$(date +%s%N) && printf x > doc-$n.md && git add doc-$n.md && git commit -qm \"docs: $n\"\n"
                          << "* stamp " << turn_ends.string() << "\n"
                          << "* result Added a note.\\nRisk: T0 one text file\n";
    std::ofstream(turn_starts) << "";
    std::ofstream(turn_ends) << "";
    if (!account.empty()) sh(fmt::format("chown -R {0} {1} && chown {0} {2} {3}", account, repo.string(), turn_starts.string(), turn_ends.string()));
    std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
        << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script.string() << "\"\nWENDRORUNAS_FAKE_AGENT_SCRIPT = \"" << script.string()
        << "\"\n\n[agents.claude]\nbin = \"" << agent_path() << "\"\n";
    pid = home.start([] { ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1); });
    if (!home.wait_healthy(pid, std::chrono::milliseconds(20))) throw std::runtime_error("the daemon did not start");
  }
  // A daemon with live agents of another account is stopped without waiting on them.
  ~FolderDaemon() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* p = v.is_object() ? v.find(key) : nullptr;
  return p && p->is_string() ? p->as_string() : std::string();
}

bool ok_result(Client& c, const std::string& request) {
  c.send(request);
  const auto reply = c.wait([](const json::Value& v) { return Client::type_of(v) == "factory_action_result"; });
  const auto* ok = reply.message.find("ok");
  return ok && ok->is_bool() && ok->as_bool();
}

// The state of the card's run as the board shows it ("" before it has one).
std::string run_state(Client& c, const std::string& card_id) {
  c.send(R"({"type":"get_factory_board"})");
  const auto view = c.wait([](const json::Value& v) { return Client::type_of(v) == "factory_board"; });
  const json::Value* board = view.message.find("board");
  const json::Value* nodes = board ? board->find("nodes") : nullptr;
  if (nodes && nodes->is_array())
    for (const auto& node : nodes->as_array())
      if (const auto* items = node.find("items"); items && items->is_array())
        for (const auto& item : items->as_array())
          if (text_of(item, "card_id") == card_id) return text_of(item, "state");
  return "";
}

Uuid node_id(Client& c) {
  c.send(R"({"type":"get_factory_board"})");
  const auto view = c.wait([](const json::Value& v) { return Client::type_of(v) == "factory_board"; });
  const json::Value* nodes = view.message.find("board") ? view.message.find("board")->find("nodes") : nullptr;
  if (!nodes || !nodes->is_array() || nodes->as_array().empty()) throw std::runtime_error("the board names no node");
  return Uuid::parse(text_of(nodes->as_array()[0], "node_id")).value();
}

void BM_FolderRunReadyToMerged(benchmark::State& state) {
  FolderDaemon daemon;
  Client c(daemon.home.port);
  FactoryProject project;
  project.id = Uuid::v4();
  project.name = "Bench";
  project.source.v = FactoryProjectSource::Folder{node_id(c), daemon.repo.string(), std::nullopt};
  project.delivery.v = FactoryDelivery::LocalBranch{"main"};
  project.autonomy = FactoryAutonomy::Auto;
  project.own_user_ack = true;
  project.wip_limit = 1;
  project.weight = 1;
  if (!daemon.account.empty()) project.runner.run_as_user = daemon.account;
  project.factory_toml = "check = \"true\"\n";
  if (!ok_result(c, R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p"})"))
    throw std::runtime_error("could not save the project");

  std::vector<double> run_ms, daemon_ms, first_turn_ms;
  int n = 0;
  for (auto _ : state) {
    FactoryCard card;
    card.id = Uuid::v4();
    card.project_id = project.id;
    card.board_id = project.id;
    card.title = "Add note " + std::to_string(n++);
    card.body = "Add a note.";
    card.author.v = FactoryCardAuthor::Owner{};
    if (!ok_result(c, R"({"type":"save_factory_card","card":)" + rec::to_json(card) + R"(,"request_id":"c"})"))
      throw std::runtime_error("could not save a card");
    const std::size_t turns_before = stamps(daemon.turn_starts).size();
    const long long start = now_ns();
    if (!ok_result(c, fmt::format(R"({{"type":"move_factory_card","card_id":"{}","column":"ready","rank":"","request_id":"m"}})",
                                  card.id.to_string())))
      throw std::runtime_error("could not move a card");
    std::string seen;
    while ((seen = run_state(c, card.id.to_string())) != "merged") {
      if (seen == "failed" || seen == "waiting_owner" || now_ns() - start > 120'000'000'000LL)
        throw std::runtime_error("the run stopped in " + seen);
      std::this_thread::sleep_for(2ms);
    }
    const long long end = now_ns();
    const auto starts = stamps(daemon.turn_starts), ends = stamps(daemon.turn_ends);
    if (starts.size() <= turns_before || ends.size() < starts.size()) throw std::runtime_error("no turn stamps");
    long long agent = 0;
    for (std::size_t i = turns_before; i < starts.size(); ++i) agent += ends[i] - starts[i];
    run_ms.push_back(static_cast<double>(end - start) / 1e6);
    daemon_ms.push_back(static_cast<double>(end - start - agent) / 1e6);
    first_turn_ms.push_back(static_cast<double>(starts[turns_before] - start) / 1e6);
    state.SetIterationTime(static_cast<double>(end - start) / 1e9);
  }
  report(state, run_ms, "run_");
  report(state, daemon_ms, "daemon_");
  report(state, first_turn_ms, "first_turn_");
}
BENCHMARK(BM_FolderRunReadyToMerged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
