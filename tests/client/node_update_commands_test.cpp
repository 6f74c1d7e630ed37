// The manifest addresses, the per-node verdicts and the node lookup of `wendro update-node`.

#include <gtest/gtest.h>

#include "client/commands/update/node_update_commands.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {

// A base address gets manifest.json added, with one slash between, while an address already ending
// in .json is kept. Asking for a version swaps the file name for manifest-<version>.json, after
// trailing slashes are removed.
TEST(NodeUpdate, ManifestAddresses) {
  EXPECT_EQ(manifest_url_for("https://r.example/", std::nullopt), "https://r.example/manifest.json");
  EXPECT_EQ(manifest_url_for("https://r.example/x/beta.json", std::nullopt), "https://r.example/x/beta.json");
  EXPECT_EQ(manifest_url_for("https://r.example", std::string("1.2.3")), "https://r.example/manifest-1.2.3.json");
  EXPECT_EQ(versioned_manifest_url("https://r.example/a/manifest.json//", "2.0.0"),
            "https://r.example/a/manifest-2.0.0.json");
}

// Where `update` and `update-node` look: the options, else the local daemon's [update] table.
TEST(NodeUpdate, TheUpdateSourceComesFromTheOptionsThenTheLocalSettings) {
  testing::ClientHome home;
  testing::CapturedConsole out;
  // The address has blanks around it and ends in a slash, so it must be trimmed before the file
  // name is added.
  home.write("wendro/config.toml", "[update]\nmanifest_url = \" http://127.0.0.1:9/rel/ \"\ntoken = \"\"\n");
  auto local = resolve_update_source(std::nullopt, false, std::nullopt, std::nullopt, out.console);
  ASSERT_TRUE(local) << local.error().to_string();
  EXPECT_EQ(local->manifest_url, "http://127.0.0.1:9/rel/manifest.json");
  EXPECT_EQ(local->token, "");  // an empty token is used as it is

  // Options replace both settings from the file. The version replaces the whole file name, so
  // beta.json becomes manifest-1.2.3.json, not beta-1.2.3.json.
  auto pinned = resolve_update_source(std::string("http://127.0.0.1:9/a/beta.json"), true, std::string("1.2.3"),
                                      std::string("tok"), out.console);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->manifest_url, "http://127.0.0.1:9/a/manifest-1.2.3.json");
  EXPECT_EQ(pinned->token, "tok");
  // The channel option only earns this notice and changes nothing else. As the whole of standard
  // error is compared, the first call must have printed nothing.
  EXPECT_EQ(out.err(), "release channels are gone; Wendro follows one stable track - ignoring --channel\n");

  // Plain http was accepted above for the loopback address but is refused for another host. The
  // outer message names the option the address came from.
  auto from = resolve_update_source(std::string("http://10.0.0.5/m.json"), false, std::nullopt, std::nullopt, out.console);
  ASSERT_FALSE(from);
  EXPECT_EQ(from.error().chain().front(), "update URL from --from rejected");
  // The same address from the settings is refused too, so the check covers both sources; only the
  // place named in the message differs.
  home.write("wendro/config.toml", "[update]\nmanifest_url = \"http://10.0.0.5/m.json\"\n");
  auto configured = resolve_update_source(std::nullopt, false, std::nullopt, std::nullopt, out.console);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().chain().front(), "update URL from the local node's [update].manifest_url rejected");
}

TEST(NodeUpdate, PlanLines) {
  struct Case {
    ClusterUpdateNode node;
    std::string line;
  };
  // The version is judged before the connection: an offline node already on the target is reported
  // as up to date, and only one that is behind is skipped as offline. Text that is not a version,
  // such as "dev" or "", is never compared and leads to a skip, since it cannot be told whether an
  // update would be a downgrade.
  const std::vector<Case> cases = {
      {{"1", "quenpa", std::string("1.2.3"), {}, true}, "quenpa (v1.2.3): already on v1.2.3"},
      {{"1", "quenpa", std::string("1.3.0"), {}, true},
       "quenpa (v1.3.0): ahead of v1.2.3, left alone (nodes are never downgraded)"},
      {{"1", "quenpa", std::string("1.2.0"), {}, false}, "quenpa (v1.2.0): offline, skipped"},
      {{"1", "quenpa", std::string("1.2.0"), {}, true}, "quenpa (v1.2.0): update to v1.2.3"},
      {{"1", "quenpa", std::nullopt, {}, true}, "quenpa (vunknown): version unknown, skipped"},
      {{"1", "quenpa", std::string("dev"), {}, true}, "quenpa (vdev): version unknown, skipped"},
      {{"1", "quenpa", std::string(""), {}, true}, "quenpa (v): version unknown, skipped"},
      {{"1", "quenpa", std::string("1.2.3"), {}, false}, "quenpa (v1.2.3): already on v1.2.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_update_line(c.node, "1.2.3"), c.line);
}

TEST(NodeUpdate, ATargetIsTheFirstDaemonBuildOfTheNodesPlatform) {
  auto artifact = [](update::ArtifactKind kind, std::string platform, std::string version) {
    update::VerifiedArtifact a;
    a.artifact.kind = kind;
    a.artifact.platform = std::move(platform);
    a.artifact.version = std::move(version);
    return a;
  };
  update::VerifiedManifest m;
  m.version = "2.0.0";
  // The cli build comes first and has the right platform, so a lookup that ignored the kind would
  // give 1.0.0. Of the two daemon builds the earlier one, 1.9.0, is the target.
  m.artifacts = {artifact(update::ArtifactKind::cli, "linux-arm64", "1.0.0"),
                 artifact(update::ArtifactKind::daemon, "linux-arm64", "1.9.0"),
                 artifact(update::ArtifactKind::daemon, "linux-arm64", "1.8.0")};
  EXPECT_EQ(node_target_version(m, {"a", "a", {}, std::string("linux-arm64"), true}), "1.9.0");
  // Platform names are compared exactly, case included. Without a match, or without a platform at
  // all, the manifest's own version 2.0.0 is used.
  EXPECT_EQ(node_target_version(m, {"a", "a", {}, std::string("Linux-arm64"), true}), "2.0.0");
  EXPECT_EQ(node_target_version(m, {"a", "a", {}, std::string("linux-x64"), true}), "2.0.0");
  EXPECT_EQ(node_target_version(m, {"a", "a", {}, std::nullopt, true}), "2.0.0");  // the answering node
}

TEST(NodeUpdate, ANodeIsFoundByIdThenByNameIgnoringCase) {
  // The third node's name is the first one's id, and the first two names differ only in case, so
  // both kinds of clash can be tried.
  const std::vector<ClusterUpdateNode> nodes = {{"id-1", "build", {}, {}, true},
                                                {"id-2", "Build", {}, {}, true},
                                                {"id-3", "id-1", {}, {}, true},
                                                {"id-4", "solo", {}, {}, true}};
  struct Case {
    std::string wanted, found_or_error;
  };
  // A name has to match in full, so "sol" does not find solo. Two matches are an error that lists
  // their ids, which are what the user can pass instead.
  const std::vector<Case> cases = {
      {"id-1", "id-1"},  // an id wins over a display name
      {"SOLO", "id-4"},
      {"BUILD", "2 nodes are named BUILD; pass a node id instead (id-1, id-2)"},
      {"nobody", "no node named nobody in the cluster (nodes: build, Build, id-1, solo)"},
      {"sol", "no node named sol in the cluster (nodes: build, Build, id-1, solo)"},
  };
  for (const auto& c : cases) {
    auto r = resolve_cluster_node(nodes, c.wanted);
    // Folds the result into one string, the id found or the error, so one column of the table
    // serves both.
    EXPECT_EQ(r ? r->id : r.error().to_string(), c.found_or_error) << c.wanted;
  }
}

}  // namespace
}  // namespace wendro::client
