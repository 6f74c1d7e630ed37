/*
 * Turns an invite link into a stored guest share. The request is checked locally, the home is
 * dialled with the addresses from the link, and the invite code is exchanged for a share and its
 * credential. That connection serves the join alone and is closed afterwards; the gateways are
 * woken once the share is stored.
 */
#include "daemon/factory_share/join.hpp"

#include "daemon/factory_share/ask.hpp"
#include "daemon/factory_share/reach.hpp"
#include "daemon/factory_share/records.hpp"
#include "daemon/factory_share/registry.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/factory/share_link.hpp"
#include "util/client_auth/connect_node.hpp"

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;

// The feature flag, link, label and stored shares are checked before dialling, so a request that
// fails there never presents its invite code to the home.
asio::awaitable<Result<std::string>> accept_factory_share(std::shared_ptr<const ShareServices> s,
                                                         client_message::AcceptFactoryShare request) {
  if (auto flag = require_share_flag(*s); !flag) co_return std::unexpected(std::move(flag.error()));
  auto link = parse_share_link(request.link);
  if (!link) co_return std::unexpected(std::move(link.error()));
  auto label = check_share_label(request.label);
  if (!label) co_return std::unexpected(std::move(label.error()));
  if (link->node_identity == s->node.identity) co_return fail("this link is for a share of this node itself");
  auto db = factory_share_store(*s);
  if (!db) co_return std::unexpected(std::move(db.error()));
  auto existing = load_stored_share(**db, link->share_id);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (*existing) co_return fail("this node already has that share");
  FactoryShareSide guest = own_share_side(*s, std::move(*label));

  // The link gives only identity and ways to reach the home; its label arrives later with the
  // answered share.
  FactoryShareSide home;
  home.identity = link->node_identity;
  home.addresses = link->addresses;
  home.tunnel_endpoint_id = link->tunnel_endpoint;
  home.relay_url = link->relay;
  auto reached = co_await reach_share_home(std::move(home));
  if (!reached) co_return std::unexpected(std::move(reached.error()));
  std::shared_ptr<client_auth::ConnectedNode> connection = std::move(*reached);

  client_message::JoinFactoryShare join{link->share_id, link->invite_code, guest};
  const ClientMessage message = ClientMessage::make(std::move(join));
  std::string frame = to_json(message);
  auto sent = co_await connection->link().send_text(std::move(frame));
  if (!sent) co_return failf("lost the connection to the sharing node: {}", sent.error().to_string());
  auto answer = co_await await_join_answer(*s->registry, connection, kJoinAnswerLimit);
  // Closed before the answer is examined, so success, refusal and timeout all leave no connection
  // open.
  connection->socket().stream().close();
  if (!answer) {
    // The match is on the exact text that await_join_answer gives for its limit; changing that
    // text there would let the bare words through to the user.
    if (answer.error().message() == "timed out") co_return fail("the sharing node did not answer in time");
    co_return std::unexpected(std::move(answer.error()));
  }
  if (!answer->ok) co_return fail(answer->message.value_or("the sharing node refused the invite"));
  if (!answer->share) co_return fail("the sharing node sent no share");
  if (!answer->credential) co_return fail("the sharing node sent no credential");
  // Both the share id and the home's identity must match the invite, or the credential would be
  // stored under a share the user did not ask to join.
  if (answer->share->id != link->share_id || answer->share->home.identity != link->node_identity)
    co_return fail("the sharing node answered for another share");

  StoredShare stored;
  stored.share = std::move(*answer->share);
  // The role and live state in the answer are replaced by this node's own: a guest, not yet
  // connected, without an error.
  stored.share.role = FactoryShareRole::Guest;
  stored.share.last_error.reset();
  stored.share.connected = false;
  stored.credential = std::move(*answer->credential);
  // Saving comes before the wake, so gateways that look at the store then find the share and its
  // credential.
  if (auto saved = save_stored_share(**db, stored); !saved) co_return std::unexpected(std::move(saved.error()));
  wake_share_gateways(*s->registry);
  audit::write_audit_entry(s->audit, "factory_share_joined", std::nullopt, stored.share.id.to_string());
  share_log().info("factory share joined", {log::kv("share_id", stored.share.id.to_string())});
  co_return fmt::format("Joined {} from {}", stored.share.name, stored.share.home.label);
}

}  // namespace wendro::factory_share
