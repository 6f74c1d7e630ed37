// A connection admitted by a factory share credential: of every request kind, the gate lets
// through exactly the share's kinds and refuses each other one by name.

#include <gtest/gtest.h>

#include <set>

#include "daemon/auth/gate.hpp"
#include "protocol/message_set/message_set.hpp"

namespace wendro::daemon {
namespace {

// Goes through the whole message set instead of a list of forbidden kinds, so a kind added later
// is expected to be refused until it is entered in the set below.
TEST(ShareGate, EveryKindOutsideTheSharesKindsIsRefused) {
  // Wire tags, not type names. A change to what a share may do has to be made here as well.
  const std::set<std::string> share_kinds{
      "keepalive",           "get_factory_board",       "revoke_factory_share",   "list_factory_repos",
      "save_factory_project", "patch_factory_project",  "inspect_factory_project", "dry_run_factory_project",
      "get_factory_repo_rules", "list_factory_files",   "read_factory_file",      "save_factory_file",
      "publish_factory_rules", "save_factory_card",     "save_factory_project_board", "import_factory_issues",
      "move_factory_card",   "move_factory_card_to_project", "approve_factory_proposal", "hold_factory_card",
      "release_factory_card", "get_factory_card_journal", "add_factory_card_comment", "set_factory_check_result",
      "edit_factory_checklist", "factory_item_action",  "answer_factory_decision", "approve_factory_plan",
      "send_company_message", "company_owner_action"};
  FactoryShareIdentity share;
  share.partner = "Partner";
  share.share_id = Uuid::v4();
  const ConnectionIdentity identity{share};
  const auto& set = client_message_set();
  std::size_t allowed = 0;
  // The index is cast to the kind, which relies on the enum running from zero without gaps, one
  // value for each entry of kinds().
  for (std::size_t i = 0; i < set.kinds().size(); ++i) {
    const ClientMessage request = ClientMessage::of(static_cast<ClientMessageKind>(i));
    const auto refusal = restricted_identity_check(identity, request);
    const std::string tag(request.tag());
    if (share_kinds.contains(tag)) {
      EXPECT_FALSE(refusal) << tag;
      ++allowed;
    } else {
      // The refusal uses the request's name, while the set above is searched by its tag. value_or
      // turns a missing refusal into an empty string, which fails the comparison.
      EXPECT_EQ(refusal.value_or(""), std::string(request.name()) + " is not permitted over a factory share.") << tag;
    }
  }
  // Catches an entry that matches no kind, for example a misspelt or removed tag. The loop would
  // never meet it, and the count would fall short.
  EXPECT_EQ(allowed, share_kinds.size());
}

}  // namespace
}  // namespace wendro::daemon
