// The built `wendro` against two real linked nodes: `node rotate-token` replaces the cluster
// token on both, and the report feed read through one node lists the other's reports.

#include <regex>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::process_test {
namespace {

using namespace std::chrono_literals;

// The program is found relative to the test binaries' folder, so the test runs the `wendro` of the
// same build tree.
const fs::path kWendro = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";

class ClusterCommands : public ClusterDaemons {
 protected:
  // The status starts at -1, which also marks a run that could not start or that timed out.
  struct Ran {
    int status = -1;
    std::string out, err;
  };
  // Runs `wendro` against the node with this zero-based index, chosen through its client port.
  Ran wendro(int node, const std::vector<std::string>& args) {
    platform::ProcessOptions options;
    options.program = kWendro;
    options.args = args;
    // Starting from an empty environment keeps the variables and saved profiles of whoever runs
    // the test out of the result; HOME and the configuration folder lie below the test's own root.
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
    // A failed start is returned as status -1 with the reason as error text, so the caller's
    // status check prints it.
    if (!run) return {-1, "", run.error().to_string()};
    return {run->timed_out ? -1 : run->status.code, run->out, run->err};
  }
};

TEST_F(ClusterCommands, RotateTokenAndTheClustersReportFeed) {
  write_cluster(2);
  // Both nodes are started before either is waited for, since each needs the other running to
  // count a linked peer.
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));

  // Posted on the second node and listed through the first, so the report is found only if the
  // feed crosses the link. The tag "Night" comes back in lower case.
  auto posted = wendro(1, {"report", "post", "-t", "from node two", "--tag", "Night"});
  ASSERT_EQ(posted.status, 0) << posted.err;
  auto listed = wendro(0, {"report", "ls"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("from node two  [night]"), std::string::npos) << listed.out;

  auto rotated = wendro(0, {"node", "rotate-token", "--yes"});
  ASSERT_EQ(rotated.status, 0) << rotated.err << slurp(stderr_of(1));
  // The count and the list name the other node only, not the one that was asked, so a cluster of
  // two gives 1.
  const std::string updated = "Cluster token rotated on 1 node(s):\n  " + nodes_[1]->id.to_string() + "  n2\n";
  EXPECT_EQ(rotated.out, updated);  // every node reached: no further headings
  EXPECT_EQ(rotated.err.find("Rotate the cluster token?"), std::string::npos) << "--yes asks nothing";
}

}  // namespace
}  // namespace wendro::daemon::process_test
