/*
 * Relays a plugin's call to the Azure DevOps API in steps that each have their own failure status:
 * the token finds the grant (401), the body is read as a call (400), and the organization picks an
 * account (404). The call then goes out as a client message, and the answer decides between 200,
 * 502 and 500. The plugin's identity is taken from the grant, not from the body.
 */
#include "daemon/plugins/api_route.hpp"

#include <fmt/format.h>

#include "daemon/server/http/routes/json_error_reply.hpp"
#include "protocol/azure_devops/azure_devops_actions.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::plugins {

namespace asio = boost::asio;

namespace {

bool same_org(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

bool lists(const std::vector<std::string>& orgs, std::string_view org) {
  for (const auto& o : orgs)
    if (same_org(o, org)) return true;
  return false;
}

// The bearer token: "Bearer " exactly, then the rest, from a value of visible ASCII and tabs.
std::string bearer_token(const server::Request& request) {
  auto value = request.fields.get("Authorization");
  if (!value) return {};
  // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they miss the lower
  // bound, as large ones the upper.
  for (char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return {};
  if (!value->starts_with("Bearer ")) return {};
  return std::string(value->substr(7));
}

}  // namespace

// Three passes, from the surest match to the weakest. Say A is configured with "alpha", B and C
// have no list, and C's poll found "beta": "alpha" goes to A, "beta" to C, and "gamma" to none,
// since B and C are equally possible. Accounts that do not serve plugins are left out of every
// pass, and within a pass the first match wins.
std::optional<Uuid> choose_azure_devops_account(const std::vector<AzureDevopsAccess::Account>& accounts, std::string_view org) {
  for (const auto& a : accounts)
    if (a.serves_plugins && lists(a.organizations, org)) return a.id;
  std::vector<const AzureDevopsAccess::Account*> open;
  for (const auto& a : accounts)
    if (a.serves_plugins && a.organizations.empty()) open.push_back(&a);
  for (const auto* a : open)
    if (lists(a->found, org)) return a->id;
  // A sole account without a configured list takes the organization even though its last poll did
  // not find it.
  if (open.size() == 1) return open.front()->id;
  return std::nullopt;
}

server::Handler azure_devops_plugin_route(std::shared_ptr<PluginRegistry> registry, AzureDevopsAccess access) {
  return [registry, access](const server::Request& request, const server::Params&) -> asio::awaitable<server::Response> {
    auto grant = registry->find_plugin_api_grant(bearer_token(request));
    if (!grant) co_return server::json_error_reply(request, 401, "not a running plugin's token");
    auto call = rec::read_text<AzureDevopsApiCall>(request.body);
    if (!call) co_return server::json_error_reply(request, 400, "invalid call: " + call.error().message());
    // Both callbacks may be unset: no `accounts` counts as an empty list, and no `call` ends in
    // the same 404 as no account.
    auto account = choose_azure_devops_account(access.accounts ? access.accounts() : std::vector<AzureDevopsAccess::Account>{},
                                               call->org);
    if (!account || !access.call)
      co_return server::json_error_reply(
          request, 404, fmt::format("no Azure DevOps account covers organization '{}': add one in Settings > Azure DevOps", call->org));
    client_message::AzureDevopsPluginRequest forwarded{.plugin_id = grant->plugin_id,
                                                       .account_id = *account,
                                                       .org = call->org,
                                                       .method = call->method,
                                                       .path = call->path,
                                                       .body = call->body,
                                                       .json_patch = call->json_patch};
    ClientMessage message = ClientMessage::make(std::move(forwarded));
    ServerMessage answer = co_await access.call(std::move(message));
    // The HTTP status here is 200 whatever the API answered; its own status travels in the body. A
    // remote 404 thus arrives as 200 with "status": 404, and `error` is null when there is none.
    if (const auto* ok = answer.get<server_message::AzureDevopsPluginResponse>()) {
      json::Object members;
      members.push_back({"body", rec::to_value(ok->body)});
      members.push_back({"error", ok->error ? json::Value(*ok->error) : json::Value()});
      members.push_back({"status", json::Value(static_cast<std::uint64_t>(ok->status))});
      co_return server::Response::text(request, 200, "application/json", json::to_canonical(json::Value(std::move(members))));
    }
    // The call itself failed, so there is no API status to pass on.
    if (const auto* failed = answer.get<server_message::AzureDevopsError>())
      co_return server::json_error_reply(request, 502, failed->message);
    co_return server::json_error_reply(request, 500, "unexpected reply to an Azure DevOps plugin call");
  };
}

}  // namespace wendro::daemon::plugins
