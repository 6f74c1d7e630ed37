// The manifest addresses and the per-node plan of `wendro update-node`.

#include <gtest/gtest.h>

#include "client/node_update_commands.hpp"

namespace wendro::client {
namespace {

TEST(NodeUpdate, ManifestAddresses) {
  EXPECT_EQ(manifest_url_for("https://r.example/", std::nullopt), "https://r.example/manifest.json");
  EXPECT_EQ(manifest_url_for("https://r.example/x/beta.json", std::nullopt), "https://r.example/x/beta.json");
  EXPECT_EQ(manifest_url_for("https://r.example", std::string("1.2.3")), "https://r.example/manifest-1.2.3.json");
  EXPECT_EQ(per_version_manifest_url("https://r.example/a/manifest.json//", "2.0.0"),
            "https://r.example/a/manifest-2.0.0.json");
}

TEST(NodeUpdate, PlanLines) {
  struct Case {
    NodeEntry node;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"1", "quenpa", std::string("1.2.3"), {}, true}, "quenpa (v1.2.3): already on v1.2.3"},
      {{"1", "quenpa", std::string("1.3.0"), {}, true},
       "quenpa (v1.3.0): ahead of v1.2.3, left alone (nodes are never downgraded)"},
      {{"1", "quenpa", std::string("1.2.0"), {}, false}, "quenpa (v1.2.0): offline, skipped"},
      {{"1", "quenpa", std::string("1.2.0"), {}, true}, "quenpa (v1.2.0): update to v1.2.3"},
      {{"1", "quenpa", std::nullopt, {}, true}, "quenpa (vunknown): version unknown, skipped"},
      {{"1", "quenpa", std::string("dev"), {}, true}, "quenpa (vdev): version unknown, skipped"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_plan_line(c.node, "1.2.3"), c.line);
}

}  // namespace
}  // namespace wendro::client
