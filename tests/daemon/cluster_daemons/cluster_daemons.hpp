/*
 * Builds the setting for multi-node tests and gives them short calls for driving and observing it.
 * write_cluster must run first, since it fills nodes_, which the other fixture methods index from
 * zero; start_node then launches a process from a written config. From there a test acts over
 * WebSocket through client_of or client_with_id, and observes through the listing calls, the
 * metrics page or the captured stderr. Node index i goes with process and log number i + 1 and
 * with directory n(i + 1), so index 0 is "node 1" in messages.
 */
#pragma once
// Real daemons joined into one cluster by their configuration alone, on loopback: each node
// pins every other one, admits them as members at its first start and links to all of them.
// The fixture writes the configurations, starts the nodes and talks to them as a client.

#include <algorithm>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_paths.hpp"
#include "util/identity/node_identity.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process/process.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::process_test {

using testing::WsClient;

// Written as cluster_token into every node's config, so it is the same on all of them; kToken is
// the separate one that clients present.
inline const std::string kClusterToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
inline const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"cluster test"})";

// One HTTP GET with the node token; the body, or none.
inline std::optional<std::string> get_with_token(unsigned short port, const std::string& target) {
  // Connection errors, read errors and any status but 200 all end as no value, so a caller can
  // poll a node that is still starting without handling exceptions.
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + kToken);
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    if (res.result_int() != 200) return std::nullopt;
    return res.body();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Two items a and b give ["a", "b"], and no items give []. Items are not escaped, so they must
// hold no quotes or backslashes.
inline std::string toml_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

// The session ids a session list names.
inline std::vector<std::string> listed_ids(const std::string& reply) {
  // A reply that does not parse or has no sessions array gives an empty list, the same as a node
  // without sessions; entries without a string id are skipped.
  std::vector<std::string> ids;
  auto doc = json::parse(reply);
  const json::Value* sessions = doc ? doc->find("sessions") : nullptr;
  if (!sessions || !sessions->is_array()) return ids;
  for (const auto& s : sessions->as_array())
    if (const auto* id = s.find("id"); id && id->is_string()) ids.push_back(id->as_string());
  return ids;
}

class ClusterDaemons : public DaemonProcess {
 protected:
  struct Node {
    Uuid id = Uuid::v4();
    // Empty until write_cluster generates it; that must happen for all nodes before any config is
    // written, because each config holds the public keys of the others.
    std::optional<identity::IdentityKeyPair> key;
    PortReservation client, peer;
    fs::path dir;
    fs::path config() const { return dir / "config" / "config.toml"; }
    std::string peer_address() const { return "127.0.0.1:" + std::to_string(peer.port()); }
  };

  // N nodes, each pinning every other one, with an empty member list and its advertise address
  // set (no address outside the loopback may reach a log, a dial or a roster).
  void write_cluster(int n) {
    // Two passes are needed: a config names the ids, keys and ports of all other nodes, so every
    // Node must exist before the first file is written. Call this once per test, as it appends to
    // nodes_.
    for (int i = 0; i < n; ++i) {
      auto node = std::make_unique<Node>();
      node->key = *identity::generate_identity();
      node->dir = root_ / ("n" + std::to_string(i + 1));
      fs::create_directories(node->dir / "config");
      fs::create_directories(node->dir / "data");
      // The temporary stream closes at the end of the statement, so the key is fully on disk
      // before its permissions are narrowed to owner read and write.
      std::ofstream(node->dir / "data" / "identity.key") << identity::identity_key_file_text(*node->key);
      fs::permissions(node->dir / "data" / "identity.key", fs::perms::owner_read | fs::perms::owner_write);
      nodes_.push_back(std::move(node));
    }
    for (const auto& self : nodes_) {
      std::ostringstream toml;
      std::vector<std::string> peers;
      for (const auto& other : nodes_)
        if (other != self) peers.push_back(other->peer_address());
      // Order matters in TOML: bind, port and token are top-level keys and must stand before the
      // [cluster] header. The trace log test also finds the literal texts "[cluster]" and "members
      // = []" to insert its own keys there, so keep both spellings.
      toml << "bind = \"127.0.0.1\"\nport = " << self->client.port() << "\ntoken = \"" << kToken << "\"\n"
           << "[cluster]\nnode_id = \"" << self->id.to_string() << "\"\ncluster_token = \"" << kClusterToken << "\"\n"
           << "peer_port = " << self->peer.port() << "\npeers = " << toml_list(peers) << "\n"
           << "advertise_addresses = [\"127.0.0.1:" << self->client.port() << "\"]\nmembers = []\n";
      // These tables come after the last plain [cluster] key, since a key written below a
      // [[cluster.peer_nodes]] header would belong to that entry. With three nodes, node 1 gets
      // two entries, named n2 and n3.
      for (const auto& other : nodes_) {
        if (other == self) continue;
        toml << "[[cluster.peer_nodes]]\nnode_id = \"" << other->id.to_string() << "\"\nname = \"" << other->dir.filename().string()
             << "\"\naddresses = [\"" << other->peer_address() << "\"]\nidentity = \"" << identity::public_key_hex(*other->key)
             << "\"\n";
      }
      std::ofstream(self->config()) << toml.str();
    }
  }

  // Meant for a node's first start. To restart one, tests call start() with an unused number, such
  // as 4 in a cluster of three, and read the new log under that number.
  pid_t start_node(int i) { return start(i + 1, nodes_[i]->config()); }

  // The built `wendro` run against node i's client port as a user runs it: its exit status and
  // what it printed.
  struct Ran {
    // Stays -1 when the program could not be run, with the error's text in err, and when it ran
    // past the time limit.
    int status = -1;
    std::string out, err;
  };
  Ran wendro(int node, const std::vector<std::string>& args) {
    platform::ProcessOptions options;
    options.program = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
    options.args = args;
    // Starting from an empty environment and a home under root_ keeps the settings of whoever runs
    // the tests out of the client's behaviour.
    options.env = platform::Environment::empty();
    const fs::path home = root_ / "client-home";
    options.env.add("HOME", home.string());
    options.env.add("XDG_CONFIG_HOME", (home / ".config").string());
    options.env.add("WENDRO_HOST", "127.0.0.1");
    options.env.add("WENDRO_PORT", std::to_string(nodes_[node]->client.port()));
    options.env.add("WENDRO_TOKEN", kToken);
    options.env.add("WENDRO_LOG", "warn");
    options.env.add("NO_COLOR", "1");
    options.env.add("PATH", "/usr/bin:/bin");
    auto run = platform::run(options, "", std::chrono::seconds(60));
    if (!run) return {-1, "", run.error().to_string()};
    return {run->timed_out ? -1 : run->status.code, run->out, run->err};
  }

  std::unique_ptr<WsClient> client_of(int i) {
    auto c = std::make_unique<WsClient>(nodes_[i]->client.port());
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // The caller still gets a client when the connection fails and has to check connected().
    EXPECT_TRUE(c->connected()) << "node " << i + 1;
    if (!c->connected()) return c;
    c->send_text(kAuth);
    EXPECT_TRUE(c->next_of_type("auth_result"));
    // This list arrives unasked after authentication. Taking it here keeps lists() from mistaking
    // it for the answer to its own list_sessions request.
    EXPECT_TRUE(c->next_of_type("session_list"));
    return c;
  }

  // Whether node i lists the session.
  bool lists(int i, const std::string& session) {
    // Each call opens a fresh connection. A refused one is recorded as a test failure by client_of
    // even if a later try succeeds, so poll this only once the node accepts clients.
    auto c = client_of(i);
    if (!c->connected()) return false;
    c->send_text(R"({"type":"list_sessions"})");
    auto reply = c->next_of_type("session_list");
    if (!reply) return false;
    auto ids = listed_ids(*reply);
    return std::find(ids.begin(), ids.end(), session) != ids.end();
  }

  // Whether node i lists the project.
  bool lists_project(int i, const std::string& project) {
    auto c = client_of(i);
    if (!c->connected()) return false;
    c->send_text(R"({"type":"list_projects"})");
    auto reply = c->next_of_type("project_list");
    if (!reply) return false;
    auto doc = json::parse(*reply);
    const json::Value* projects = doc ? doc->find("projects") : nullptr;
    if (!projects || !projects->is_array()) return false;
    for (const auto& p : projects->as_array())
      if (const auto* id = p.find("id"); id && id->is_string() && id->as_string() == project) return true;
    return false;
  }

  // A terminal session on node i running the script; its id.
  std::string open_session(int i, const std::string& name, const std::string& script) {
    auto c = client_of(i);
    // Name and script are spliced into the JSON unescaped, so neither may contain a double quote
    // or a backslash.
    c->send_text(R"({"type":"new_session","working_dir":")" + root_.string() + R"(","name":")" + name +
                 R"(","mode":"pty","command":"/bin/sh","arguments":["-c",")" + script + R"("]})");
    // Announcements of sessions with another name are passed over, up to ten in all, so the name
    // should be unique within the test. A missing message ends the wait at once, and the caller
    // then gets an empty id along with a recorded failure.
    for (int tries = 0; tries < 10; ++tries) {
      auto created = c->next_of_type("session_created");
      if (!created) break;
      auto doc = json::parse(*created);
      const json::Value* session = doc ? doc->find("session") : nullptr;
      if (session && session->find("name") && session->find("name")->as_string() == name)
        return session->find("id")->as_string();
    }
    ADD_FAILURE() << "node " << i + 1 << " created no session " << name;
    return {};
  }

  std::optional<std::string> metric(int i, std::string_view name) {
    auto body = get_with_token(nodes_[i]->client.port(), "/metrics");
    if (!body) return std::nullopt;
    std::istringstream lines(*body);
    // The space after the name keeps out longer names and samples with labels. For
    // "wendro_cluster_peers_connected 2" the result is the text "2", which callers compare as a
    // string.
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(std::string(name) + " ")) return line.substr(name.size() + 1);
    return std::nullopt;
  }

  std::size_t count_in_log(int i, std::string_view text) {
    const auto log = slurp(stderr_of(i + 1));
    std::size_t n = 0;
    // Matches are counted without overlap, as the search resumes behind each hit: "aa" occurs
    // twice in "aaaa". The text must not be empty, or the position would never advance.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }

  // An authenticated client of node i and the connection id the node gave it.
  std::pair<std::unique_ptr<WsClient>, std::string> client_with_id(int i) {
    auto c = std::make_unique<WsClient>(nodes_[i]->client.port());
    std::string id;
    // Unlike client_of, a failed connection records no failure here; the id stays empty, as it
    // does when the auth reply carries none, so callers check the id before going on.
    if (!c->connected()) return {std::move(c), id};
    c->send_text(kAuth);
    if (auto result = c->next_of_type("auth_result"))
      if (auto doc = json::parse(*result); doc && doc->find("connection_id")) id = doc->find("connection_id")->as_string();
    EXPECT_TRUE(c->next_of_type("session_list"));
    return {std::move(c), id};
  }

  // Position gives the node its number, so the order must not change after write_cluster. Held by
  // pointer, which is also how write_cluster tells a node from its peers.
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace wendro::daemon::process_test
