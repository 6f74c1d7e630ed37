/*
 * Checks how raw readings of the machine become the host facts to record, with blank or missing
 * readings left out.
 */
#include <gtest/gtest.h>

#include "util/host/node_host.hpp"

namespace wendro::host {
namespace {

TEST(NodeHost, MachineIdIgnoresCaseAndBlanks) {
  EXPECT_EQ(machine_id_from("ABCDEF0123\n"), machine_id_from("abcdef0123"));
  EXPECT_EQ(machine_id_from("abcdef0123")->size(), 64u);
  EXPECT_EQ(machine_id_from(" \n"), std::nullopt);
  EXPECT_EQ(kMachineIdPrefix.size(), 21u);
}

TEST(NodeHost, FactsToRecord) {
  NodeHost root = node_host_from({"id\n", "box", true, "root"});
  EXPECT_EQ(root.scope, "system");
  EXPECT_EQ(root.os_user, "root");
  EXPECT_EQ(root.hostname, "box");
  // The empty host name is recorded as absent, not as an empty text, and the false flag gives the
  // user scope.
  NodeHost user = node_host_from({std::nullopt, "", false, std::nullopt});
  EXPECT_EQ(user, (NodeHost{std::nullopt, std::nullopt, "user", std::nullopt}));
  // The real readings differ between machines, so the scope alone is checked.
  NodeHost live = read_node_host();
  EXPECT_TRUE(live.scope == "system" || live.scope == "user");
}

}  // namespace
}  // namespace wendro::host
