/*
 * Serves share requests in two stages: choose the node that must act, then do the work there. A
 * create or accept goes to the node it names, an update or stop tries the linked peers in turn
 * when no record of the share is here, and a listing joins the answers of this node and its peers.
 * Create and update finish their checks first and save before a change signal, audit entry or
 * reply goes out. Helpers hand failures back as values, which handle_factory_share turns into
 * error replies. A request marked local_only is not routed on to a peer, so nodes cannot pass it
 * round in circles.
 */
#include "daemon/factory_share/requests.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/factory_share/accounts.hpp"
#include "daemon/factory_share/ask.hpp"
#include "daemon/factory_share/join.hpp"
#include "daemon/factory_share/reach.hpp"
#include "daemon/factory_share/records.hpp"
#include "daemon/factory_share/registry.hpp"
#include "daemon/factory_share/scope.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/factory/share_link.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/text/unicode.hpp"

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using K = ClientMessageKind;

namespace {

// One day, used when the request gives no lifetime. The ceiling below is 30 times 86'400 seconds,
// and the error text in created_reply spells it out as 30 days, so the two must change together.
constexpr std::uint64_t kDefaultInviteSecs = 86'400;
constexpr std::uint64_t kMaxInviteSecs = 2'592'000;
// Sent when the request may not go to peers at all, and also when none of the peers asked reported
// success.
constexpr std::string_view kNobodyHolds = "no node of this cluster that is online holds that share";
constexpr std::string_view kStandalone = "the project's runner node is remote but this daemon is standalone";

ServerMessage failed(const ClientMessage& request, const Error& error) { return factory_error_reply(request, error.to_string()); }

}  // namespace

// Must agree with the branches of handle_factory_share: its last step answers whatever is left
// with a listing, so a kind added here without a branch there would be answered as a list request.
bool is_share_request(ClientMessageKind kind) {
  return kind == K::CreateFactoryShare || kind == K::AcceptFactoryShare || kind == K::UpdateFactoryShare ||
         kind == K::RevokeFactoryShare || kind == K::ListFactoryShares;
}

// A record of a stopped share still counts as held, which lets update_share and revoke_share
// answer for it here. A failed read sends an update or stop to the peers instead.
bool has_factory_share(const ShareServices& s, const Uuid& share_id) {
  auto db = factory_share_store(s);
  if (!db) return false;
  auto row = load_stored_share(**db, share_id);
  return row && row->has_value();
}

namespace {

// Runs each check before the record is built, so a refused request saves no share.
Result<ServerMessage> created_reply(const ShareServices& s, const cm::CreateFactoryShare& r) {
  if (auto flag = require_share_flag(s); !flag) return std::unexpected(std::move(flag.error()));
  // A name of nothing but white space becomes empty and is refused; otherwise the trimmed form is
  // what gets stored and shown in the link.
  const std::string name(text::trim_unicode_space(r.name));
  if (name.empty()) return fail("give the share a name");
  auto label = check_share_label(r.label);
  if (!label) return std::unexpected(std::move(label.error()));
  auto accounts = resolve_share_accounts(*s.engine, r.account_ids);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto db = factory_share_store(s);
  if (!db) return std::unexpected(std::move(db.error()));
  auto projects = check_share_projects(*s.engine, r.project_ids);
  if (!projects) return std::unexpected(std::move(projects.error()));
  // Either list may be empty, but not both: such a share would cover nothing.
  if (accounts->empty() && projects->empty()) return fail("pick a factory account or a project to share");
  auto partners = check_partner_users(r.partner_users);
  if (!partners) return std::unexpected(std::move(partners.error()));
  // An explicit 0 is not replaced by the default; it fails the lower bound. The upper bound also
  // ensures that the value fits the signed cast used for the expiry below.
  const std::uint64_t lifetime = r.expires_secs.value_or(kDefaultInviteSecs);
  if (lifetime < 1 || lifetime > kMaxInviteSecs) return fail("an invite lasts from 1 second to 30 days");
  auto code = pairing::generate_pairing_code();
  if (!code) return std::unexpected(std::move(code.error()));
  // The hash is taken over the normalized code while the link shows the grouped form of the same
  // code. Whoever checks a code later has to normalize it before hashing, or the hashes will not
  // match.
  auto normalized = pairing::normalize_pairing_code(*code);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  const Timestamp now = Timestamp::now();
  StoredShare stored;
  FactoryShare& share = stored.share;
  share.id = Uuid::v4();
  share.role = FactoryShareRole::Home;
  share.name = name;
  share.home = own_share_side(s, std::move(*label));
  share.account_ids = std::move(*accounts);
  share.project_ids = std::move(*projects);
  share.partner_users = std::move(*partners);
  share.created_at = now;
  share.updated_at = now;
  // With the default lifetime, a share created at second 1'000 has an invite that expires at
  // second 87'400; the nanoseconds carry over unchanged.
  share.invite_expires_at = Timestamp(now.seconds() + static_cast<std::int64_t>(lifetime), now.nanos());
  stored.code_hash = share_code_hash(*normalized);
  // The save comes before the link is made, so no link is handed out for a share that was not
  // stored.
  if (auto saved = save_stored_share(**db, stored); !saved) return std::unexpected(std::move(saved.error()));
  // The record keeps only the hash of the code, so the link in this reply is the one place the
  // code appears; it cannot be rebuilt from the stored share.
  ShareLinkInfo link;
  link.share_id = share.id;
  link.node_identity = share.home.identity;
  link.label = share.name;
  link.invite_code = pairing::group_pairing_code(*normalized);
  link.addresses = share.home.addresses;
  link.tunnel_endpoint = share.home.tunnel_endpoint_id;
  link.relay = share.home.relay_url;
  audit::write_audit_entry(s.audit, "factory_share_created", std::nullopt, share.id.to_string());
  share_log().info("factory share created", {log::kv("share_id", share.id.to_string())});
  return ServerMessage::make(sm::FactoryShareCreated{r.request_id, share, share_link_text(link)});
}

// Changes the accounts, projects and partner users of a home share. Its name, label, invite expiry
// and code hash stay as they were loaded.
Result<std::string> update_share(const ShareServices& s, const cm::UpdateFactoryShare& r) {
  if (auto flag = require_share_flag(s); !flag) return std::unexpected(std::move(flag.error()));
  auto db = factory_share_store(s);
  if (!db) return std::unexpected(std::move(db.error()));
  auto loaded = load_stored_share(**db, r.share_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return failf("no factory share {} on this node", r.share_id.to_string());
  StoredShare stored = std::move(**loaded);
  // A node that joined the share as a guest cannot widen it, and a stopped share is not brought
  // back by an update.
  if (stored.share.role != FactoryShareRole::Home) return fail("only the owner of a share changes its projects");
  if (stored.share.revoked_at) return fail("this share was stopped");
  auto accounts = resolve_share_accounts(*s.engine, r.account_ids);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto projects = check_share_projects(*s.engine, r.project_ids);
  if (!projects) return std::unexpected(std::move(projects.error()));
  if (accounts->empty() && projects->empty()) return fail("a share covers at least one factory account or project; stop it instead");
  auto partners = check_partner_users(r.partner_users);
  if (!partners) return std::unexpected(std::move(partners.error()));
  // The checked lists replace the stored ones whole and are not merged: whatever the request
  // leaves out drops out of the share.
  stored.share.account_ids = std::move(*accounts);
  stored.share.project_ids = std::move(*projects);
  stored.share.partner_users = std::move(*partners);
  stored.share.updated_at = Timestamp::now();
  if (auto saved = save_stored_share(**db, stored); !saved) return std::unexpected(std::move(saved.error()));
  // Sent after the save, so a listener that reads the store on this signal finds the new lists.
  // Sent earlier, it could act on the old ones.
  s.registry->changes.send(r.share_id);
  audit::write_audit_entry(s.audit, "factory_share_updated", std::nullopt, r.share_id.to_string());
  return std::string("Share updated");
}

// Unlike create and update, this does not ask for the feature flag, so a share can still be
// stopped while the flag is off.
asio::awaitable<Result<std::string>> revoke_share(std::shared_ptr<const ShareServices> s, cm::RevokeFactoryShare r) {
  auto db = factory_share_store(*s);
  if (!db) co_return std::unexpected(std::move(db.error()));
  auto loaded = load_stored_share(**db, r.share_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) co_return failf("no factory share {} on this node", r.share_id.to_string());
  StoredShare stored = std::move(**loaded);
  // Stopping twice succeeds both times; the second call neither tells the home nor repeats the
  // local stop.
  if (stored.share.revoked_at) co_return std::string("Share stopped");
  if (stored.share.role == FactoryShareRole::Guest) {
    // The home hears of it first; its answer changes nothing here.
    cm::RevokeFactoryShare tell{r.share_id, Uuid::v4().to_string()};
    ClientMessage message = ClientMessage::make(std::move(tell));
    // This travels over the share's running link, so it has to come before the local stop, which
    // makes the share inactive and its link due for closing. A home that cannot be reached is
    // logged and does not hold up the stop.
    auto told = co_await ask_share_home(*s->registry, r.share_id, std::move(message));
    if (!told)
      share_log().info("could not tell the share's home that it stopped",
                       {log::kv("share_id", r.share_id.to_string()), log::kv("error", told.error().to_string())});
  }
  if (auto stopped = stop_factory_share(*s, std::move(stored)); !stopped) co_return std::unexpected(std::move(stopped.error()));
  co_return std::string("Share stopped");
}

// A failure to read this node's own shares fails the whole listing, while a peer that fails only
// leaves its shares out. Peers are asked one after another, so their waiting times add up.
asio::awaitable<ServerMessage> list_shares(std::shared_ptr<const ShareServices> s, ClientMessage request, bool local_only) {
  auto own = list_factory_shares(*s);
  if (!own) co_return failed(request, own.error());
  std::vector<FactoryShare> all = std::move(*own);
  if (!local_only && s->cluster) {
    for (const auto& peer : s->cluster->linked_peers()) {
      const auto timeout = daemon::server::forward_timeout_for(request, std::chrono::seconds(30));
      ServerMessage reply = co_await daemon::server::forward_request_to_node_with_timeout(
          s->cluster.get(), peer, request, timeout, kStandalone, [&](std::string text) { return factory_error_reply(request, std::move(text)); });
      if (const auto* shares = reply.get<sm::FactoryShares>()) {
        // Entries are appended without comparing ids, so a share held by two nodes of the cluster,
        // as home on one and guest on the other, is listed twice.
        all.insert(all.end(), shares->shares.begin(), shares->shares.end());
      } else {
        share_log().debug("a peer did not list its factory shares", {log::kv("peer", peer.to_string())});
      }
    }
  }
  co_return ServerMessage::make(sm::FactoryShares{std::move(all)});
}

// An update or stop of a share another node of the cluster holds: the first peer that answers
// it with success.
asio::awaitable<ServerMessage> forward_to_share_holder(std::shared_ptr<const ShareServices> s, ClientMessage request,
                                                            bool local_only) {
  if (local_only || !s->cluster) co_return factory_error_reply(request, std::string(kNobodyHolds));
  for (const auto& peer : s->cluster->linked_peers()) {
    const auto timeout = daemon::server::forward_timeout_for(request, std::chrono::seconds(30));
    ServerMessage reply = co_await daemon::server::forward_request_to_node_with_timeout(
        s->cluster.get(), peer, request, timeout, kStandalone, [&](std::string text) { return factory_error_reply(request, std::move(text)); });
    // A peer without the share answers with a failure, which just moves the search on. The first
    // success ends it, so later peers are not asked.
    if (const auto* result = reply.get<sm::FactoryActionResult>(); result && result->ok) co_return reply;
  }
  co_return factory_error_reply(request, std::string(kNobodyHolds));
}

// Only create and accept carry a node id; for other kinds the empty result skips the routing by
// node.
std::optional<Uuid> named_node(const ClientMessage& request) {
  if (const auto* p = request.get<cm::CreateFactoryShare>()) return p->node_id;
  if (const auto* p = request.get<cm::AcceptFactoryShare>()) return p->node_id;
  return std::nullopt;
}

// Only update and stop act on an existing record, so only they are routed by who holds the share.
std::optional<Uuid> named_share(const ClientMessage& request) {
  if (const auto* p = request.get<cm::UpdateFactoryShare>()) return p->share_id;
  if (const auto* p = request.get<cm::RevokeFactoryShare>()) return p->share_id;
  return std::nullopt;
}

}  // namespace

// The order matters: routing by node, then by share holder, then the work itself. A local_only
// request skips the first step even when it names a node, and is served here.
asio::awaitable<ServerMessage> handle_factory_share(std::shared_ptr<const ShareServices> s, ClientMessage request, bool local_only) {
  if (auto node = named_node(request); node && !local_only) {
    const auto here = s->cluster ? s->cluster->local_node() : std::nullopt;
    // Without a cluster, naming any node is refused, since there is no local id to compare it
    // with.
    if (!s->cluster) co_return factory_error_reply(request, "cannot reach another node while this daemon is not clustered");
    // An unknown local id differs from every named node, so the request is then forwarded.
    if (here != *node) {
      const auto timeout = daemon::server::forward_timeout_for(request, std::chrono::seconds(55));
      co_return co_await daemon::server::forward_request_to_node_with_timeout(
          s->cluster.get(), *node, request, timeout, "cannot reach another node while this daemon is not clustered",
          [&](std::string text) { return factory_error_reply(request, std::move(text)); });
    }
  }
  // Create, accept and list requests name no share and fall through to the branches below.
  if (auto share = named_share(request); share && !has_factory_share(*s, *share))
    co_return co_await forward_to_share_holder(s, std::move(request), local_only);
  if (const auto* p = request.get<cm::CreateFactoryShare>()) {
    auto reply = created_reply(*s, *p);
    if (!reply) co_return failed(request, reply.error());
    co_return std::move(*reply);
  }
  if (const auto* p = request.get<cm::AcceptFactoryShare>()) {
    const cm::AcceptFactoryShare accept = *p;
    auto joined = co_await accept_factory_share(s, accept);
    if (!joined) co_return failed(request, joined.error());
    co_return factory_reply(request, true, std::move(*joined));
  }
  if (const auto* p = request.get<cm::UpdateFactoryShare>()) {
    auto updated = update_share(*s, *p);
    if (!updated) co_return failed(request, updated.error());
    co_return factory_reply(request, true, std::move(*updated));
  }
  if (const auto* p = request.get<cm::RevokeFactoryShare>()) {
    const cm::RevokeFactoryShare revoke = *p;
    auto stopped = co_await revoke_share(s, revoke);
    if (!stopped) co_return failed(request, stopped.error());
    co_return factory_reply(request, true, std::move(*stopped));
  }
  co_return co_await list_shares(s, std::move(request), local_only);
}

}  // namespace wendro::factory_share
