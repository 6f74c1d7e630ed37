/*
 * Turns the kind table into a constant array of rules, one row per request kind, and derives a
 * request's ordering key from it. The same kinds.def is expanded twice with different macros: once
 * into the rows, once into the cases that read an agent id. A request's kind picks its row, the
 * row's key rule then decides between no key, the kind's name and the agent's id.
 */
#include "protocol/client_message/routing.hpp"

#include "protocol/client_message/agents/agents.hpp"

namespace wendro {
namespace {

using K = ClientMessageKind;

// The route column folds the runner's ordering key into the route's name.
constexpr RequestRoute kRoute_in_loop = RequestRoute::in_loop, kRoute_settled = RequestRoute::settled,
                       kRoute_io_task = RequestRoute::io_task, kRoute_stream_task = RequestRoute::stream_task,
                       kRoute_own_task = RequestRoute::own_task, kRoute_runner = RequestRoute::runner,
                       kRoute_runner_kind = RequestRoute::runner, kRoute_runner_agent = RequestRoute::runner,
                       kRoute_unknown = RequestRoute::unknown;
// The same route names give the second half: `runner_agent` yields route `runner` with key
// `agent`, while plain `runner` has no key and so runs alone.
constexpr SerialKeyRule kKey_runner_kind = SerialKeyRule::kind, kKey_runner_agent = SerialKeyRule::agent,
                        kKey_in_loop = SerialKeyRule::none, kKey_settled = SerialKeyRule::none,
                        kKey_io_task = SerialKeyRule::none, kKey_stream_task = SerialKeyRule::none,
                        kKey_own_task = SerialKeyRule::none, kKey_runner = SerialKeyRule::none,
                        kKey_unknown = SerialKeyRule::none;
// Each suffix is a set of bits: `sf` is 1 | 4 = 5, and `tf` is 1 | 8 | 4 = 13.
constexpr std::uint8_t kAccess_admin = kAccessAdmin, kAccess_s = kAccessSession, kAccess_m = kAccessMember,
                       kAccess_f = kAccessShare, kAccess_sm = kAccessSession | kAccessMember,
                       kAccess_sf = kAccessSession | kAccessShare, kAccess_mf = kAccessMember | kAccessShare,
                       kAccess_smf = kAccessSession | kAccessMember | kAccessShare,
                       kAccess_tf = kAccessSession | kAccessSessionTopOnly | kAccessShare;

constexpr ClientKindRules kRules[] = {
#define WENDRO_KIND(Name, tag, shape, route, access, serve) \
  {kRoute_##route, kKey_##route, kAccess_##access, ServeRule::serve},
#include "protocol/client_message/kinds.def"
#undef WENDRO_KIND
};

// The agent-keyed kinds are generated from the table: each names its agent by `agent_id`. A
// request built without its payload still keys on its agent (the nil id), so that it stays
// ordered against the other requests of the same kind family.
#define WENDRO_AGENT_KEY_runner_agent(Name)              \
  case K::Name: {                                        \
    const auto* p = request.get<client_message::Name>(); \
    return RequestSerialKey{p ? p->agent_id : Uuid{}};   \
  }
// The other routes expand to nothing, but each still needs its macro, or the pasted name would not
// compile.
#define WENDRO_AGENT_KEY_in_loop(Name)
#define WENDRO_AGENT_KEY_settled(Name)
#define WENDRO_AGENT_KEY_io_task(Name)
#define WENDRO_AGENT_KEY_stream_task(Name)
#define WENDRO_AGENT_KEY_own_task(Name)
#define WENDRO_AGENT_KEY_runner(Name)
#define WENDRO_AGENT_KEY_runner_kind(Name)
#define WENDRO_AGENT_KEY_unknown(Name)

// The key holds the id alone, so different agent-keyed kinds naming one agent get equal keys.
std::optional<RequestSerialKey> agent_key(const ClientMessage& request) {
  switch (request.kind) {
#define WENDRO_KIND(Name, tag, shape, route, access, serve) WENDRO_AGENT_KEY_##route(Name)
#include "protocol/client_message/kinds.def"
#undef WENDRO_KIND
    default: return std::nullopt;
  }
}

}  // namespace

const ClientKindRules& client_kind_rules(ClientMessageKind kind) {
  // This checks the row count only; rows must also follow the enum's order, since the kind's value
  // is the index.
  static_assert(std::size(kRules) == static_cast<std::size_t>(K::Unknown) + 1);
  return kRules[static_cast<std::size_t>(kind)];
}

std::optional<RequestSerialKey> request_serial_key(const ClientMessage& request) {
  switch (client_kind_rules(request.kind).key) {
    case SerialKeyRule::none: return std::nullopt;
    case SerialKeyRule::kind: return RequestSerialKey{request.name()};
    case SerialKeyRule::agent: return agent_key(request);
  }
  // Reached only by a value outside the enum, as the switch covers each rule.
  return std::nullopt;
}

}  // namespace wendro
