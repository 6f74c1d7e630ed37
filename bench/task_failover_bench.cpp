// Task fail-over between two real daemons joined into one cluster on loopback: the owner runs a
// one-shot task that names the other node as its standby; once the standby's stored copy shows
// the run completed, the owner is killed (SIGKILL), and the time until the standby answers
// `get_task` with itself as the owner at epoch 1 is measured. The task's command appends a
// line to a file, so a second run would show.
//
//   bench_task_failover_bench [rounds, default 1]   (each round takes a little over two minutes)
//
// Prints each round's take-over time and the runs counted, then p50, p99 and max in seconds.
// Needs wendrod built beside the benchmark's folder.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "bench/agent_bench_client.hpp"
#include "util/identity/node_identity.hpp"
#include "util/uuid.hpp"

namespace {
using namespace wendro;
using namespace wendro::bench::agents;

// Both nodes' configs carry this same value, 64 times the letter c.
const std::string kClusterToken(64, 'c');

// One daemon of the pair. Its id, key and peer port must be settled before either config is
// written, because each config names the other node's values.
struct Node {
  std::unique_ptr<bench::Home> home;
  Uuid id = Uuid::v4();
  std::optional<identity::IdentityKeyPair> key;
  unsigned short peer_port = bench::free_port();
  // 0 means there is no process to stop: `round` sets it back to 0 once the owner is killed and
  // reaped.
  pid_t pid = 0;
  bench::fs::path log() const { return home->root / "daemon.log"; }
  bench::fs::path store() const { return home->data() / "data.sqlite3"; }
};

// A missing file gives an empty string, so the failure message that quotes a log still works
// without one.
std::string slurp(const bench::fs::path& file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The metrics page over a plain connection with the node token.
std::string metrics(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Each blocking read or write gives up after 5 s, so a daemon that accepts the connection but
  // stays silent cannot hang the polling in `wait_until`.
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a = bench::loopback(port);
  std::string out;
  // A refused connection leaves the result empty, which the caller's search takes as "not linked
  // yet" and tries again.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken + "\r\nConnection: close\r\n\r\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      // `Connection: close` lets the end of the stream mark the end of the page; a timeout also
      // ends the loop and returns what came so far, headers included.
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// The limit is checked only between calls, so a slow `done` can overrun it.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last check catches a condition that became true during the final sleep.
  return done();
}

// The standby's stored copies of other nodes' tasks, as record texts.
std::vector<std::string> stored_copies(const bench::fs::path& file) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  // Opened read-only, since the running standby owns this database. A failed open or query gives
  // an empty list, which the polling caller treats as "not stored yet".
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT task FROM task_replicas WHERE deleted = 0", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        if (const auto* t = sqlite3_column_text(st, 0)) out.emplace_back(reinterpret_cast<const char*>(t));
    // Finalizing comes before closing, as SQLite refuses to close a connection with a live
    // statement; on the null statement of a failed prepare it does nothing.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// A missing file counts as 0 lines, so a task that never ran shows as 0 runs.
std::size_t lines_of(const bench::fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

// `other.key` must already hold a key, as its public half is written here as the peer's identity.
void write_config(Node& self, const Node& other) {
  std::ofstream(self.home->root / "config" / "wendro" / "config.toml")
      << "bind = \"127.0.0.1\"\nport = " << self.home->port << "\ntoken = \"" << kToken << "\"\n"
      << "[cluster]\nnode_id = \"" << self.id.to_string() << "\"\ncluster_token = \"" << kClusterToken << "\"\n"
      << "peer_port = " << self.peer_port << "\npeers = [\"127.0.0.1:" << other.peer_port << "\"]\n"
      << "advertise_addresses = [\"127.0.0.1:" << self.home->port << "\"]\nmembers = []\n"
      << "[[cluster.peer_nodes]]\nnode_id = \"" << other.id.to_string() << "\"\nname = \"peer\"\naddresses = [\"127.0.0.1:"
      << other.peer_port << "\"]\nidentity = \"" << identity::public_key_hex(*other.key) << "\"\n"
      << "[cluster_features.overrides]\n\"tasks.failover\" = true\n";
}

// One round: the take-over time in seconds, and the runs the task's file counts.
std::pair<double, std::size_t> round(int n) {
  // Node 0 owns the task and is killed; node 1 is the standby.
  Node nodes[2];
  for (int i = 0; i < 2; ++i) {
    nodes[i].home = std::make_unique<bench::Home>("task-failover-bench-" + std::to_string(n) + "-" + std::to_string(i));
    nodes[i].key = identity::generate_identity().value();
    bench::fs::create_directories(nodes[i].home->data());
    std::ofstream(nodes[i].home->data() / "identity.key") << identity::identity_key_file_text(*nodes[i].key);
    bench::fs::permissions(nodes[i].home->data() / "identity.key", bench::fs::perms::owner_read | bench::fs::perms::owner_write);
  }
  // Written only after the loop above has given both nodes their keys.
  write_config(nodes[0], nodes[1]);
  write_config(nodes[1], nodes[0]);
  for (auto& node : nodes) {
    ::setenv("WENDRO_BENCH_DAEMON_LOG", node.log().c_str(), 1);
    node.pid = node.home->start();
  }
  ::unsetenv("WENDRO_BENCH_DAEMON_LOG");
  auto stop_all = [&] {
    for (auto& node : nodes)
      if (node.pid > 0) bench::Home::stop(node.pid);
  };
  // Both sides must report the link, each with its own limit of 120 s.
  for (auto& node : nodes)
    if (!wait_until([&] { return metrics(node.home->port).find("wendro_cluster_peers_connected 1") != std::string::npos; }, 120s)) {
      stop_all();
      throw std::runtime_error("the nodes did not link: " + slurp(node.log()).substr(0, 4000));
    }

  const auto ran = nodes[0].home->root / "ran.txt";
  std::string task;
  {
    Client owner(nodes[0].home->port);
    owner.send(R"({"type":"create_task","name":"nightly","working_dir":")" + nodes[0].home->root.string() +
               R"(","executor":{"kind":"shell","command_line":"echo ran >> )" + ran.string() +
               R"("},"schedule":{"type":"one_shot"},"failover_nodes":[")" + nodes[1].id.to_string() + R"("]})");
    // Waiting for an error as well makes a refusal end the round at once.
    auto created = owner.wait([](const json::Value& v) { return Client::type_of(v) == "task_created" || Client::type_of(v) == "error"; });
    if (Client::type_of(created.message) != "task_created") throw std::runtime_error("create_task refused");
    task = created.message.find("task")->find("id")->as_string();
  }
  // Killing the owner before the standby holds the completed copy would leave it unaware of the
  // run, and the count of runs could no longer show a needless repeat.
  if (!wait_until(
          [&] {
            auto copies = stored_copies(nodes[1].store());
            return copies.size() == 1 && copies[0].find("\"status\":\"completed\"") != std::string::npos;
          },
          60s)) {
    stop_all();
    throw std::runtime_error("the standby never stored the completed copy");
  }

  // Connected before the kill, so connection set-up stays out of the measured time.
  Client standby(nodes[1].home->port);
  ::kill(nodes[0].pid, SIGKILL);
  ::waitpid(nodes[0].pid, nullptr, 0);
  // The process is reaped, so its number may be reused; 0 keeps `stop_all` from signalling it.
  nodes[0].pid = 0;
  const auto killed = std::chrono::steady_clock::now();
  bool owned = false;
  // Polling every 250 ms means the figure can be late by about that much plus one reply.
  while (!owned && std::chrono::steady_clock::now() - killed < 300s) {
    standby.send(R"({"type":"get_task","task_id":")" + task + R"("})");
    auto listed = standby.wait([](const json::Value& v) { return Client::type_of(v) == "task_list"; });
    const auto* tasks = listed.message.find("tasks");
    if (tasks && tasks->is_array() && tasks->as_array().size() == 1) {
      const auto& t = tasks->as_array()[0];
      const auto* epoch = t.find("owner_epoch");
      const auto* node = t.find("node_id");
      // Both fields must match: an answer still naming the old owner or another epoch keeps the
      // loop going.
      owned = epoch && epoch->as_unsigned() == 1 && node && node->is_string() && node->as_string() == nodes[1].id.to_string();
    }
    if (!owned) std::this_thread::sleep_for(250ms);
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  std::this_thread::sleep_for(3s);  // a scheduler pass or two on the new owner
  // 1 means only the owner's run happened; 2 means the task ran again after the take-over.
  const auto runs = lines_of(ran);
  stop_all();
  if (!owned) throw std::runtime_error("the standby did not take the task over within 300 s");
  return {took, runs};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and, like a negative count, becomes 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  std::vector<double> took;
  try {
    for (int i = 0; i < rounds; ++i) {
      auto [seconds, runs] = round(i);
      took.push_back(seconds);
      std::printf("round %d: standby owns the task %.1f s after the owner was killed; runs %zu\n", i + 1, seconds, runs);
      // Flushed so each line shows at once during long rounds, even through a pipe.
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failover bench: %s\n", e.what());
    return 1;
  }
  std::sort(took.begin(), took.end());
  // Picks from the sorted times by truncated index: with 4 rounds, p50 is index 2 (the third
  // smallest) and p99 is 3.96, so index 3, the largest. The list is not empty here, since at least
  // one round runs and a failed one returns earlier.
  auto at = [&](double q) { return took[std::min(took.size() - 1, static_cast<std::size_t>(q * took.size()))]; };
  std::printf("take-over p50 %.1f s  p99 %.1f s  max %.1f s  (%zu rounds)\n", at(0.5), at(0.99), took.back(), took.size());
}
