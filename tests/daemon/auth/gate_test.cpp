// The authorization gate: admin passes everything, every other identity only its allow-list
// and its kinds' rules; the in-place adjustments; the outbound redaction.

#include "daemon/auth/gate.hpp"

#include <gtest/gtest.h>

#include <set>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/rec/desc.hpp"

namespace wendro::daemon {
namespace {

namespace cm = client_message;
// The two ids differ in their first hex digit alone, so a check that compared just part of an id
// could mix them up and fail these tests. The parse results are dereferenced unchecked while the
// program starts, so any literal added here must be a well-formed UUID.
const Uuid kOwnSession = *Uuid::parse("6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b");
const Uuid kOtherSession = *Uuid::parse("7f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b");

// The baseline is a credential bound to kOwnSession and run by alice. The scope tests depend on
// both halves: scoped_gate calls alice's objects her own, and tests that need an unbound
// credential reset session_id on a copy of this one.
ConnectionIdentity session_identity() {
  SessionCredentialIdentity c;
  c.os_user = "alice";
  c.session_id = kOwnSession;
  c.credential = "wsc1.x.y";
  return ConnectionIdentity{c};
}
// Two permitted accounts with a default let the run-as test tell the outcomes apart: a request for
// shared is kept, while root, or no account at all, ends as bea.
ConnectionIdentity member_identity() {
  MemberIdentity m;
  m.account_id = "acc";
  m.display_name = "Bea";
  m.os_users = {"bea", "shared"};
  m.default_os_user = "bea";
  return ConnectionIdentity{m};
}
// The acting user is what the gate writes over a person the partner supplies; the last check in
// the Adjustments test looks for exactly this name in the adjusted request.
ConnectionIdentity share_identity() {
  FactoryShareIdentity s;
  s.partner = "Partner Co";
  s.acting.user = "partner-user";
  return ConnectionIdentity{s};
}

// A request that does not parse records a failure showing its JSON and the parser's message, then
// yields a default message, so the test runs on. When several checks fail for one case, read this
// failure first, since the later ones may only follow from it.
ClientMessage parse(std::string_view json) {
  auto m = read_client_message(json);
  EXPECT_TRUE(m) << json << ": " << (m ? "" : m.error().message());
  return m ? *m : ClientMessage{};
}

TEST(RestrictedIdentityCheck, EachIdentityOnlyItsKinds) {
  std::string own = kOwnSession.to_string(), other = kOtherSession.to_string();
  struct Case {
    const char* name;
    ConnectionIdentity identity;
    std::string request;
    std::optional<std::string> refusal;
  };
  // A refusal starts with the message's type name, not its wire tag, and the expected texts are
  // compared whole. The two history rows carry the other session's id as request_id and differ
  // only in session_id, so the pair shows that session_id decides and that an unrelated UUID field
  // does not count.
  const Case cases[] = {
      {"admin anything", ConnectionIdentity{AdminIdentity{}}, R"({"type":"rotate_cluster_token","exclude":[]})",
       std::nullopt},
      {"session: own session's history", session_identity(),
       R"({"type":"get_session_history","request_id":")" + other + R"(","session_id":")" + own + R"("})", std::nullopt},
      {"session: another session", session_identity(),
       R"({"type":"get_session_history","request_id":")" + other + R"(","session_id":")" + other + R"("})",
       "GetSessionHistory" + std::string(kSessionCredentialRefusal)},
      {"session: not on the list", session_identity(), R"({"type":"rotate_cluster_token","exclude":[]})",
       "RotateClusterToken" + std::string(kSessionCredentialRefusal)},
      {"session: keepalive", session_identity(), R"({"type":"keepalive"})", std::nullopt},
      {"member: list sessions", member_identity(), R"({"type":"list_sessions"})", std::nullopt},
      {"member: node change", member_identity(), R"({"type":"rotate_cluster_token","exclude":[]})",
       "RotateClusterToken is not permitted for a team member. Ask the node owner to run it."},
      {"share: board", share_identity(), R"({"type":"get_factory_board"})", std::nullopt},
      {"share: sessions", share_identity(), R"({"type":"list_sessions"})",
       "ListSessions is not permitted over a factory share."},
  };
  for (const Case& c : cases) {
    ClientMessage m = parse(c.request);
    EXPECT_EQ(restricted_identity_check(c.identity, m), c.refusal) << c.name;
    // The full gate refuses at least what the pre-check refuses.
    if (c.refusal) {
      // The gate gets no services here, so these refusals must not depend on a look-up. The
      // reverse is deliberately not asserted: a request the pre-check lets through may still be
      // refused by the full gate, as the scope tests below show.
      EXPECT_EQ(authorize_client_request({}, c.identity, m), c.refusal) << c.name;
    }
  }
}

// The kinds a session credential may send whose declaration can name a session below the top
// level (in a target, an origin), found by walking the declared types.
bool nests_session_id(const rec::Ops& ops, int depth, std::set<const void*>& open);

// `open`: the records on the path walked, so that a recursive type ends the walk.
bool record_nests_session_id(const rec::RecordDesc& desc, int depth, std::set<const void*>& open) {
  // The address of the descriptor identifies the record type. Meeting one that is already open
  // means the type contains itself, and answering false there only says this branch adds nothing;
  // the outer call still looks at its remaining fields.
  if (!open.insert(&desc).second) return false;
  bool found = false;
  for (const auto& f : desc.fields) {
    // A session_id counts only below the top level, hence depth > 0. For set_layout_slot the walk
    // starts at depth 0, where the field target does not match; its type is walked at depth 1,
    // where the session variant's session_id does. A plain top-level session_id, as in
    // get_session_history, is not reported on its own.
    found = (depth > 0 && f.key == "session_id") || nests_session_id(*f.ops, depth + 1, open);
    if (found) break;
  }
  // Removing the record on the way out keeps the set equal to the current path. Two sibling fields
  // of the same type are then both walked, and only true recursion is cut short.
  open.erase(&desc);
  return found;
}

// Depth grows by one when a record steps into a field, and nowhere else. Wrappers and variants
// hand it on unchanged, so an optional list of records in a top-level field is still one level
// down, the same as a bare record there.
bool nests_session_id(const rec::Ops& ops, int depth, std::set<const void*>& open) {
  using rec::Shape;
  switch (ops.shape) {
    case Shape::optional:
    case Shape::patch:
    case Shape::list:
    case Shape::set:
    case Shape::array:
    case Shape::map:
      return nests_session_id(*ops.inner, depth, open);
    case Shape::record:
      return record_nests_session_id(*static_cast<const rec::RecordDesc*>(ops.desc), depth, open);
    // One variant able to name a session is enough, because the sender picks the variant. Variants
    // without a payload have no fields to walk and are passed over.
    case Shape::tagged:
      for (const auto& v : static_cast<const rec::TaggedDesc*>(ops.desc)->variants)
        if (v.payload && record_nests_session_id(*v.payload, depth, open)) return true;
      return false;
    default:
      return false;
  }
}

// The expected coverage is worked out from the declarations rather than kept by hand. The loop
// index serves both as the enum value and as the position in the message set, so the two orders
// have to agree for a kind's rules to be matched with its own payload.
std::set<std::string> session_kinds_with_nested_session_ids() {
  std::set<std::string> out;
  const auto& set = client_message_set();
  for (std::size_t i = 0; i < set.kinds().size(); ++i) {
    auto kind = static_cast<ClientMessageKind>(i);
    // A kind held to its session at the top level only carries whole records (a card) that
    // name other sessions as data.
    const auto access = client_kind_rules(kind).access;
    // Two groups are left out: kinds a session credential may not send at all, and kinds whose
    // session check stops at the top level. What remains is the kinds for which a nested id has to
    // be checked.
    if (!(access & kAccessSession) || (access & kAccessSessionTopOnly)) continue;
    const rec::RecordDesc* payload = set.payload(i);
    // The path set is fresh for each kind and the walk begins at depth 0, so the payload itself
    // counts as the top level. A kind with no payload cannot name anything and is skipped.
    std::set<const void*> open;
    if (payload && record_nests_session_id(*payload, 0, open)) out.insert(std::string(set.kinds()[i].tag));
  }
  return out;
}

// A session credential bound to one session may name no other, wherever the request names
// it: at the top, or nested in a target. Every kind it may send that can nest one is listed.
TEST(RestrictedIdentityCheck, ASessionCredentialNamesOnlyItsSessionAnywhere) {
  const std::string own = kOwnSession.to_string(), other = kOtherSession.to_string();
  struct Case {
    std::string tag;
    std::string request;  // "{S}" stands for the session named
  };
  // In each row the session sits inside a target, holder or by object, and the other ids are fixed
  // filler. Swapping the placeholder is therefore the one difference between the request that must
  // pass and the one that must be refused.
  const Case cases[] = {
      {"set_layout_slot",
       R"({"type":"set_layout_slot","request_id":"00000000-0000-4000-8000-000000000001",)"
       R"("target":{"kind":"session","session_id":"{S}"},"slot":"00000000-0000-4000-8000-000000000002"})"},
      {"hold_factory_card",
       R"({"type":"hold_factory_card","card_id":"00000000-0000-4000-8000-000000000001",)"
       R"("holder":{"kind":"session","session_id":"{S}"},"takeover":true,"request_id":"r"})"},
      {"add_factory_card_comment",
       R"({"type":"add_factory_card_comment","card_id":"00000000-0000-4000-8000-000000000001","text":"ok",)"
       R"("by":{"kind":"session","session_id":"{S}"},"request_id":"r"})"},
      {"edit_factory_checklist",
       R"({"type":"edit_factory_checklist","card_id":"00000000-0000-4000-8000-000000000001",)"
       R"("op":{"op":"add","text":"t"},"by":{"kind":"session","session_id":"{S}"},"request_id":"r"})"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    covered.insert(c.tag);
    auto with = [&](const std::string& session) {
      std::string text = c.request;
      // Replaces every placeholder, searching again from the start after each one. This ends
      // because a UUID's text never contains the placeholder itself.
      for (auto at = text.find("{S}"); at != std::string::npos; at = text.find("{S}")) text.replace(at, 3, session);
      return parse(text);
    };
    EXPECT_EQ(restricted_identity_check(session_identity(), with(own)), std::nullopt) << c.tag;
    const ClientMessage foreign = with(other);
    const auto refusal = std::string(foreign.name()) + std::string(kSessionCredentialRefusal);
    EXPECT_EQ(restricted_identity_check(session_identity(), foreign), refusal) << c.tag;
    // The full gate, again without services, must give the same text as the pre-check. A foreign
    // nested session is thus refused before any owner look-up is needed.
    EXPECT_EQ(authorize_client_request({}, session_identity(), foreign), refusal) << c.tag;
    // A credential bound to no session is not held to one.
    ConnectionIdentity unbound = session_identity();
    // The identity is changed on a copy, so the next case starts bound again. Passing here covers
    // the pre-check alone; what an unbound credential may reach is decided later in the full gate
    // by account, which has its own test below.
    std::get<SessionCredentialIdentity>(unbound.v).session_id.reset();
    EXPECT_EQ(restricted_identity_check(unbound, foreign), std::nullopt) << c.tag;
  }
  // Equality works in both directions. A new kind that can nest a session id fails here until it
  // gets a case, and a case whose kind no longer nests one, or is no longer open to sessions,
  // fails as well.
  EXPECT_EQ(covered, session_kinds_with_nested_session_ids());
}

// Whether the declaration names an agent, team or task at any depth (at the top only for the
// kinds that carry whole records).
bool names_scoped_object(const rec::Ops& ops, bool top_only, std::set<const void*>& open);

// Unlike the session walk, a match at the top level counts here, because these ids are checked
// wherever they stand. With top_only set, the fields of the record itself are tested by key and
// nothing beneath them is opened.
bool record_names_scoped_object(const rec::RecordDesc& desc, bool top_only, std::set<const void*>& open) {
  if (!open.insert(&desc).second) return false;
  bool found = false;
  for (const auto& f : desc.fields) {
    found = f.key == "agent_id" || f.key == "team_id" || f.key == "task_id" ||
            (!top_only && names_scoped_object(*f.ops, top_only, open));
    if (found) break;
  }
  open.erase(&desc);
  return found;
}

// The record walk descends into field types only when top_only is false, so that is the value that
// arrives here. It is still passed along so that both functions keep the same rule if the walk is
// ever started from a field type.
bool names_scoped_object(const rec::Ops& ops, bool top_only, std::set<const void*>& open) {
  using rec::Shape;
  switch (ops.shape) {
    case Shape::optional:
    case Shape::patch:
    case Shape::list:
    case Shape::set:
    case Shape::array:
    case Shape::map:
      return names_scoped_object(*ops.inner, top_only, open);
    case Shape::record:
      return record_names_scoped_object(*static_cast<const rec::RecordDesc*>(ops.desc), top_only, open);
    case Shape::tagged:
      for (const auto& v : static_cast<const rec::TaggedDesc*>(ops.desc)->variants)
        if (v.payload && record_names_scoped_object(*v.payload, top_only, open)) return true;
      return false;
    default:
      return false;
  }
}

// This gives the coverage for the scope test. Kinds checked only at the top level stay in the
// list, unlike in the session walk above, but their walk is limited to the payload's own fields,
// so an agent_id inside a carried card does not require a case.
std::set<std::string> session_kinds_naming_scoped_objects() {
  std::set<std::string> out;
  const auto& set = client_message_set();
  for (std::size_t i = 0; i < set.kinds().size(); ++i) {
    const auto access = client_kind_rules(static_cast<ClientMessageKind>(i)).access;
    if (!(access & kAccessSession)) continue;
    const rec::RecordDesc* payload = set.payload(i);
    std::set<const void*> open;
    if (payload && record_names_scoped_object(*payload, (access & kAccessSessionTopOnly) != 0, open))
      out.insert(std::string(set.kinds()[i].tag));
  }
  return out;
}

// No two of these ids are equal, whatever they stand for. scoped_gate relies on that, since it
// finds the owner by id alone; a value reused for a second kind of object would be answered with
// the first one's owner.
const Uuid kOwnAgent = *Uuid::parse("a1000000-0000-4000-8000-000000000001");
const Uuid kOtherAgent = *Uuid::parse("a2000000-0000-4000-8000-000000000002");
const Uuid kOwnTask = *Uuid::parse("b1000000-0000-4000-8000-000000000001");
const Uuid kOtherTask = *Uuid::parse("b2000000-0000-4000-8000-000000000002");
const Uuid kOwnTeam = *Uuid::parse("c1000000-0000-4000-8000-000000000001");
const Uuid kOtherTeam = *Uuid::parse("c2000000-0000-4000-8000-000000000002");
const Uuid kAgentsTeam = *Uuid::parse("c3000000-0000-4000-8000-000000000003");
const Uuid kBrokenAgent = *Uuid::parse("d1000000-0000-4000-8000-000000000001");

// The credential (alice, bound to kOwnSession) owns one of each; the other agent runs as bob,
// the other task as the daemon's own account, the other team is another session's.
GateServices scoped_gate() {
  GateServices g;
  g.daemon_account = "wendrod";
  // The look-up has three distinct answers: a failure, an owner, or an empty optional for an
  // object this node does not know. The gate treats them differently, refusing on failure and
  // leaving an unknown agent to the handler.
  g.scope_owner = [](NamedIdKind kind, const Uuid& id) -> Result<std::optional<ScopeOwner>> {
    if (id == kBrokenAgent) return fail("database is locked");
    if (id == kOwnAgent) return std::optional<ScopeOwner>{ScopeOwner{.account = "alice"}};
    if (id == kOtherAgent) return std::optional<ScopeOwner>{ScopeOwner{.account = "bob"}};
    // The task's account is written in capitals while the credential's user is alice. The cases
    // for her own task therefore also hold the gate to comparing account names without regard to
    // case.
    if (id == kOwnTask) return std::optional<ScopeOwner>{ScopeOwner{.account = "ALICE"}};
    // An owner with no account named stands for the daemon's own account, here wendrod. The task
    // is foreign to alice, yet within reach of a credential whose user is empty, which the edge
    // test makes use of.
    if (id == kOtherTask) return std::optional<ScopeOwner>{ScopeOwner{}};
    // The credential's session comes second, after a foreign one. A bound credential therefore has
    // to be looked for among all the sessions of the team, not just at the first entry.
    if (id == kOwnTeam) return std::optional<ScopeOwner>{ScopeOwner{.sessions = {kOtherSession, kOwnSession}}};
    if (id == kOtherTeam) return std::optional<ScopeOwner>{ScopeOwner{.sessions = {kOtherSession}}};
    // None of the sessions is the credential's, but the agent is alice's. This separates belonging
    // to a team through the credential's chat from merely sharing an account with one of its
    // agents.
    if (id == kAgentsTeam) return std::optional<ScopeOwner>{ScopeOwner{.sessions = {kOtherSession}, .agents = {kOwnAgent}}};
    // With a bound credential a foreign session is already refused by the pre-check, so a session
    // look-up arriving here would mean that the gate asks for something it has settled. The check
    // reports that without stopping the test.
    EXPECT_NE(kind, NamedIdKind::session) << "sessions are the pre-check's";
    return std::optional<ScopeOwner>{};  // none such here
  };
  return g;
}

// Every kind a session credential may send that names an agent, a team or a task anywhere: the
// credential's own pass, another account's or another session's team are refused.
TEST(AuthorizeClientRequest, ASessionCredentialReachesOnlyTheAgentsTeamsAndTasksInItsScope) {
  const std::string s = kOwnSession.to_string();
  const std::string u1 = "00000000-0000-4000-8000-0000000000e1";
  struct Case {
    std::string tag;
    std::string request;  // {A} an agent, {K} a task, {M} a team
  };
  // Where a request names two agents, as with lead_agent_id and agent_id, the first is fixed to
  // the credential's own and the placeholder is the second. The foreign variant is then refused
  // only if the gate checks every id, not just the first one it finds.
  const Case cases[] = {
      {"rename_agent", R"({"type":"rename_agent","agent_id":"{A}","title":"t"})"},
      {"stop_agent_subagent", R"({"type":"stop_agent_subagent","agent_id":"{A}","task_id":"toolu_1"})"},
      {"propose_assistant_action",
       R"({"type":"propose_assistant_action","agent_id":")" + kOwnAgent.to_string() +
           R"(","action":{"type":"run_task","task_id":"{K}"},"summary":"s"})"},
      {"read_agent_context_file", R"({"type":"read_agent_context_file","agent_id":"{A}","path":"CLAUDE.md"})"},
      {"list_agent_context", R"({"type":"list_agent_context","agent_id":"{A}"})"},
      {"notify_when_agent_idle",
       R"({"type":"notify_when_agent_idle","from_agent_id":")" + kOwnAgent.to_string() + R"(","agent_id":"{A}"})"},
      {"read_agent_tail", R"({"type":"read_agent_tail","agent_id":"{A}","last_n":5})"},
      {"close_teammate_agent",
       R"({"type":"close_teammate_agent","lead_agent_id":")" + kOwnAgent.to_string() + R"(","agent_id":"{A}"})"},
      {"set_layout_slot",
       R"({"type":"set_layout_slot","request_id":")" + u1 + R"(","target":{"kind":"agent","agent_id":"{A}"},"slot":")" +
           u1 + R"("})"},
      {"report_session_subagent",
       R"({"type":"report_session_subagent","session_id":")" + s + R"(","event":{"kind":"started","agent_id":"{A}"}})"},
      {"update_project",
       R"({"type":"update_project","project_id":")" + u1 + R"(","layouts":{"layouts":[{"id":")" + u1 +
           R"(","name":"l","tree":{"type":"leaf","slot":{"id":")" + u1 +
           R"(","name":"a","kind":"agent","agent":{"provider":"claude","agent_id":"{A}"}}}}]}})"},
      {"list_task_runs", R"({"type":"list_task_runs","task_id":"{K}"})"},
      {"post_report", R"({"type":"post_report","title":"t","body":"b","level":"info","task_id":"{K}"})"},
      {"list_reports", R"({"type":"list_reports","filter":{"task_id":"{K}"},"limit":10})"},
      {"update_task", R"({"type":"update_task","task_id":"{K}"})"},
      {"delete_task", R"({"type":"delete_task","task_id":"{K}"})"},
      {"cancel_task", R"({"type":"cancel_task","task_id":"{K}"})"},
      {"trigger_task", R"({"type":"trigger_task","task_id":"{K}"})"},
      {"update_team", R"({"type":"update_team","team_id":"{M}"})"},
      {"relay_team_message",
       R"({"type":"relay_team_message","team_id":"{M}","from_session_id":")" + s + R"(","payload":"p"})"},
      {"get_team", R"({"type":"get_team","team_id":"{M}"})"},
      {"get_team_roster", R"({"type":"get_team_roster","team_id":"{M}"})"},
      {"report_worker_result",
       R"({"type":"report_worker_result","team_id":"{M}","worker_session_id":")" + s + R"("})"},
      {"handoff", R"({"type":"handoff","team_id":"{M}","prompt":"p"})"},
      {"assign", R"({"type":"assign","team_id":"{M}","prompt":"p"})"},
      {"team_merge", R"({"type":"team_merge","team_id":"{M}"})"},
      {"team_wait", R"({"type":"team_wait","team_id":"{M}"})"},
      {"refresh_team_leader", R"({"type":"refresh_team_leader","team_id":"{M}"})"},
      {"get_team_inbox", R"({"type":"get_team_inbox","team_id":"{M}","session_id":")" + s + R"("})"},
      {"hold_factory_card",
       R"({"type":"hold_factory_card","card_id":")" + u1 +
           R"(","holder":{"kind":"agent","agent_id":"{A}"},"takeover":true,"request_id":"r"})"},
      {"add_factory_card_comment",
       R"({"type":"add_factory_card_comment","card_id":")" + u1 +
           R"(","text":"ok","by":{"kind":"agent","agent_id":"{A}"},"request_id":"r"})"},
      {"edit_factory_checklist",
       R"({"type":"edit_factory_checklist","card_id":")" + u1 +
           R"(","op":{"op":"add","text":"t"},"by":{"kind":"agent","agent_id":"{A}"},"request_id":"r"})"},
  };
  const GateServices gate = scoped_gate();
  // The text is taken by value because it is edited in place. All three marks are tried on every
  // request and a mark that does not occur changes nothing, so the callers need not know which
  // kind of id a case holds.
  auto with = [](std::string text, const Uuid& agent, const Uuid& task, const Uuid& team) {
    const std::pair<std::string, std::string> marks[] = {
        {"{A}", agent.to_string()}, {"{K}", task.to_string()}, {"{M}", team.to_string()}};
    for (const auto& [mark, id] : marks)
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), id);
    return parse(text);
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    covered.insert(c.tag);
    const ClientMessage own = with(c.request, kOwnAgent, kOwnTask, kOwnTeam);
    // Coverage is collected from the tag written in the table, so that tag must be the one the
    // request really parses to. Without this check, a mislabelled row could count as covering a
    // kind it never sends.
    EXPECT_EQ(own.tag(), c.tag);
    const auto own_refusal = authorize_client_request(gate, session_identity(), own);
    // Other rules may still refuse the credential's own objects, so only the scope wording is
    // ruled out. The streamed text is evaluated only when the check fails, which requires a
    // refusal to be present, so the dereference never meets an empty optional.
    EXPECT_TRUE(!own_refusal || own_refusal->find("reaches only") == std::string::npos) << c.tag << ": " << *own_refusal;
    const ClientMessage foreign = with(c.request, kOtherAgent, kOtherTask, kOtherTeam);
    const auto refusal = authorize_client_request(gate, session_identity(), foreign);
    // This must be an ASSERT: the next check dereferences the refusal, and a request wrongly let
    // through would leave it empty.
    ASSERT_TRUE(refusal) << c.tag;
    // Teams are judged by membership while agents and tasks are judged by account, so the two
    // carry different wording. The team placeholder in the request tells which one to expect.
    const bool team = c.request.find("{M}") != std::string::npos;
    EXPECT_NE(refusal->find(team ? "is not this session's team" : "runs as another account"), std::string::npos)
        << c.tag << ": " << *refusal;
    EXPECT_EQ(authorize_client_request(gate, ConnectionIdentity{AdminIdentity{}}, foreign), std::nullopt) << c.tag;
  }
  EXPECT_EQ(covered, session_kinds_naming_scoped_objects());
}

// A credential bound to no session (an agent account's tools) types into, renames and reads the
// sessions of its own account only; a session this node does not know is refused where the
// request would be carried to the node that has it, and left to the handler where it is served
// here.
TEST(AuthorizeClientRequest, AnUnboundCredentialReachesOnlyItsAccountsSessions) {
  const Uuid alices = kOwnSession, roots = kOtherSession, elsewhere = Uuid::v4();
  GateServices gate;
  gate.daemon_account = "root";
  // Three owners cover the outcomes: alice's own session, one of the daemon's account shown by an
  // owner with no account, and an empty answer for an id this node does not know. The daemon runs
  // as root, so the second is foreign to alice.
  gate.scope_owner = [&](NamedIdKind kind, const Uuid& id) -> Result<std::optional<ScopeOwner>> {
    if (kind == NamedIdKind::session && id == alices) return std::optional<ScopeOwner>{ScopeOwner{.account = "alice"}};
    if (kind == NamedIdKind::session && id == roots) return std::optional<ScopeOwner>{ScopeOwner{}};
    return std::optional<ScopeOwner>{};
  };
  SessionCredentialIdentity unbound;
  unbound.os_user = "alice";
  unbound.credential = "wsc1.x.y";
  const ConnectionIdentity identity{unbound};
  struct Case {
    std::string frame;  // {S}: the session
    // True where the request is carried out at the session itself, so an unknown session would
    // send it to another node and has to be refused. The report merely cites a session and is
    // stored here, so an unknown one is let through.
    bool served_at_session;
  };
  const Case cases[] = {
      {R"({"type":"send_input","session_id":"{S}","input":"id"})", true},
      {R"({"type":"rename_session","session_id":"{S}","name":"x"})", true},
      {R"({"type":"get_session_history","session_id":"{S}","request_id":"00000000-0000-4000-8000-0000000000aa"})", true},
      {R"({"type":"post_report","title":"t","body":"b","level":"info","session_id":"{S}"})", false},
  };
  for (const Case& c : cases) {
    auto with = [&](const Uuid& session) {
      std::string text = c.frame;
      // Each frame holds exactly one placeholder. A frame added without one makes replace throw
      // out_of_range, so the test fails rather than quietly sending the same request three times.
      text.replace(text.find("{S}"), 3, session.to_string());
      return parse(text);
    };
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(authorize_client_request(gate, identity, with(alices)), std::nullopt);
    auto other = authorize_client_request(gate, identity, with(roots));
    ASSERT_TRUE(other);
    EXPECT_NE(other->find("session " + roots.to_string() + " runs as another account"), std::string::npos) << *other;
    auto unknown = authorize_client_request(gate, identity, with(elsewhere));
    // Only the unknown session separates the rows. The session of the daemon's account above is
    // refused in all four, including for the report, because there the owner is known and is
    // someone else.
    EXPECT_EQ(unknown.has_value(), c.served_at_session);
    if (unknown) {
      EXPECT_NE(unknown->find("is not on this node"), std::string::npos) << *unknown;
    }
    EXPECT_EQ(authorize_client_request(gate, ConnectionIdentity{AdminIdentity{}}, with(roots)), std::nullopt);
  }
  // Its teams: those whose sessions and agents this node knows run as its account.
  const Uuid alices_agent = Uuid::v4(), alices_team = Uuid::v4(), mixed_team = Uuid::v4(), roots_team = Uuid::v4(),
             gone_team = Uuid::v4();
  // The look-up is replaced because teams are now judged through their members: the gate has to
  // ask for the owner of each session and agent the team lists. Bound credentials take another
  // path, where finding their own session in the team is enough.
  gate.scope_owner = [&](NamedIdKind kind, const Uuid& id) -> Result<std::optional<ScopeOwner>> {
    if (kind == NamedIdKind::session && id == alices) return std::optional<ScopeOwner>{ScopeOwner{.account = "alice"}};
    if (kind == NamedIdKind::session && id == roots) return std::optional<ScopeOwner>{ScopeOwner{}};
    if (kind == NamedIdKind::agent && id == alices_agent)
      return std::optional<ScopeOwner>{ScopeOwner{.account = "alice"}};
    // One member session is unknown here, yet the team passes: the known session and the agent
    // both run as alice, and members this node does not know are not held against it.
    if (id == alices_team) return std::optional<ScopeOwner>{ScopeOwner{.sessions = {alices, elsewhere}, .agents = {alices_agent}}};
    if (id == mixed_team) return std::optional<ScopeOwner>{ScopeOwner{.sessions = {alices, roots}}};
    if (id == roots_team) return std::optional<ScopeOwner>{ScopeOwner{.sessions = {roots}}};
    // The only member is unknown, so nothing shows that the team is alice's and it is refused.
    // Unknown members can be ignored beside a known one of her account, but cannot carry a team by
    // themselves. The mixed team fails the other way, through one known member of another account.
    if (id == gone_team) return std::optional<ScopeOwner>{ScopeOwner{.sessions = {elsewhere}}};
    return std::optional<ScopeOwner>{};
  };
  auto get_team = [](const Uuid& team) { return parse(R"({"type":"get_team","team_id":")" + team.to_string() + R"("})"); };
  EXPECT_EQ(authorize_client_request(gate, identity, get_team(alices_team)), std::nullopt);
  for (const Uuid& team : {mixed_team, roots_team, gone_team}) {
    auto refusal = authorize_client_request(gate, identity, get_team(team));
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("works as another account"), std::string::npos) << *refusal;
  }
}

TEST(AuthorizeClientRequest, TheScopeOfASessionCredentialAtItsEdges) {
  const GateServices gate = scoped_gate();
  auto rename = [](const Uuid& agent) {
    return parse(R"({"type":"rename_agent","agent_id":")" + agent.to_string() + R"(","title":"t"})");
  };
  auto get_team = [](const Uuid& team) { return parse(R"({"type":"get_team","team_id":")" + team.to_string() + R"("})"); };
  // An object this node does not have is its handler's to answer.
  EXPECT_EQ(authorize_client_request(gate, session_identity(), rename(kOwnSession)), std::nullopt);
  // A look-up that fails refuses, naming why.
  EXPECT_EQ(authorize_client_request(gate, session_identity(), rename(kBrokenAgent)),
            "RenameAgent is refused: the agent " + kBrokenAgent.to_string() + " could not be checked (database is locked)");
  // A credential with no user of its own is the daemon's account: it reaches the task that runs
  // as the daemon's own, not alice's agent.
  ConnectionIdentity daemons = session_identity();
  // An empty user is read as the daemon's account. It matches the task whose owner names no
  // account, and for the same reason it does not match alice's agent, so emptiness never works as
  // a wildcard.
  std::get<SessionCredentialIdentity>(daemons.v).os_user = "";
  EXPECT_EQ(authorize_client_request(gate, daemons, parse(R"({"type":"delete_task","task_id":")" +
                                                           kOtherTask.to_string() + R"("})")),
            std::nullopt);
  EXPECT_NE(authorize_client_request(gate, daemons, rename(kOwnAgent)), std::nullopt);
  // The team an agent made is its own, whichever sessions lead and work in it.
  ConnectionIdentity maker = session_identity();
  // The chat ties the credential to the agent listed in the team. The next check sends the same
  // request without it and is refused, although the agent runs as alice: for a credential bound to
  // a session, sharing the account is not enough.
  std::get<SessionCredentialIdentity>(maker.v).chat = kOwnAgent;
  EXPECT_EQ(authorize_client_request(gate, maker, get_team(kAgentsTeam)), std::nullopt);
  EXPECT_NE(authorize_client_request(gate, session_identity(), get_team(kAgentsTeam)), std::nullopt);
  // A credential bound to no session is held to its account's teams instead
  // (AnUnboundCredentialReachesOnlyItsAccountsSessions).
}

// A request another node would serve names that node; the node serves what it is carried as its
// own, so a session credential (bound or not) is refused it, and keeps it on its own node.
TEST(AuthorizeClientRequest, ASessionCredentialActsOnlyOnItsOwnNode) {
  // No scope_owner is set, though two of the frames name a task, so the node rule has to give its
  // answer without an owner look-up.
  GateServices gate;
  gate.daemon_account = "root";
  gate.node_id = "11111111-2222-4333-8444-555555555555";
  // This is a copy, not a reference, which matters because node_id is reset at the end of the test
  // while the frames are built from this text.
  const std::string here = *gate.node_id, there = "99999999-2222-4333-8444-555555555555";
  SessionCredentialIdentity unbound;
  // The unbound credential runs as the daemon's own account. A refusal for it therefore cannot
  // come from the account rules, which leaves the node named in the request as the cause.
  unbound.os_user = "root";
  unbound.credential = "wsc1.x.y";
  const ConnectionIdentity identities[] = {session_identity(), ConnectionIdentity{unbound}};
  struct Case {
    std::string frame;  // {N}: the node
    bool refused_elsewhere;
  };
  const Case cases[] = {
      {R"({"type":"list_notes","node_id":"{N}"})", true},
      {R"({"type":"write_note","node_id":"{N}","path":"AGENTS.md","content":"x"})", true},
      {R"({"type":"get_daemon_log","node_id":"{N}"})", true},
      {R"({"type":"list_change_history","node_id":"{N}","limit":10})", true},
      {R"({"type":"cancel_task","task_id":"00000000-0000-4000-8000-0000000000aa","node_id":"{N}"})", true},
      {R"({"type":"list_connected_clients","node_id":"{N}"})", true},
      // Answered with the account the runs belong to, which the connection holds to its own.
      {R"({"type":"list_task_runs","task_id":"00000000-0000-4000-8000-0000000000aa","node_id":"{N}"})", false},
      // What the node itself offers, no account's work.
      {R"({"type":"list_agent_models","node_id":"{N}"})", false},
  };
  for (const ConnectionIdentity& identity : identities) {
    for (const Case& c : cases) {
      auto at = [&](const std::string& node) {
        std::string text = c.frame;
        text.replace(text.find("{N}"), 3, node);
        return parse(text);
      };
      SCOPED_TRACE(c.frame);
      // Here it meets the kind's own rules only (the log is the daemon account's).
      auto local = authorize_client_request(gate, identity, at(here));
      // Alice may still be refused on the local node for another reason, so only the node wording
      // is excluded. Demanding a plain pass would fail for her on the daemon's log.
      EXPECT_TRUE(!local || local->find("its own node") == std::string::npos) << *local;
      auto elsewhere = authorize_client_request(gate, identity, at(there));
      EXPECT_EQ(elsewhere.has_value(), c.refused_elsewhere);
      if (elsewhere) {
        EXPECT_NE(elsewhere->find("names node " + there + ", and a session credential acts only on its own node"),
                  std::string::npos)
            << *elsewhere;
      }
      EXPECT_EQ(authorize_client_request(gate, ConnectionIdentity{AdminIdentity{}}, at(there)), std::nullopt);
    }
  }
  // A standalone node has nowhere to carry it: its handler answers.
  gate.node_id.reset();
  // The same request was refused while the gate knew its own node id. With none set there is
  // nothing to compare the named node with, so the rule steps aside and the request passes.
  EXPECT_EQ(authorize_client_request(gate, session_identity(), parse(R"({"type":"list_notes","node_id":")" + there + R"("})")),
            std::nullopt);
}

// Leaving node empty builds a request that names no node, which the gate treats like one naming
// its own. Both forms must pass for a session credential, while a foreign node is refused.
cm::CreateTask task(std::optional<std::string> node, std::map<std::string, std::string> env = {}) {
  cm::CreateTask t;
  t.working_dir = "/tmp";
  t.node_id = std::move(node);
  t.env = std::move(env);
  return t;
}

TEST(AuthorizeClientRequest, SessionCredentialTaskRules) {
  GateServices services;
  services.node_id = "11111111-2222-4333-8444-555555555555";
  auto id = session_identity();
  auto refuse = [&](cm::CreateTask t) { return authorize_client_request(services, id, ClientMessage::make(std::move(t))); };
  EXPECT_EQ(refuse(task(std::nullopt)), std::nullopt);
  EXPECT_EQ(refuse(task(services.node_id)), std::nullopt);
  EXPECT_EQ(refuse(task("99999999-2222-4333-8444-555555555555")),
            "CreateTask is refused: a session credential only controls work on its own node. Run it from the Wendro "
            "app or with the admin token.");
  // Four keys mark the edges: ld_preload is caught despite its lower case, TMPDIR by name, while
  // PATH and the bare LD pass. The env is an ordered map, so the refusal lists TMPDIR before
  // ld_preload, capitals sorting first, and keeps the spelling the caller used.
  auto env = refuse(task(std::nullopt, {{"ld_preload", "x"}, {"PATH", "/bin"}, {"TMPDIR", "/t"}, {"LD", "ok"}}));
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->starts_with("CreateTask is refused: a session credential cannot set TMPDIR, ld_preload in a task env."))
      << *env;
  EXPECT_EQ(authorize_client_request(services, ConnectionIdentity{AdminIdentity{}},
                                     ClientMessage::make(task(std::nullopt, {{"LD_PRELOAD", "x"}}))),
            std::nullopt);
}

TEST(AuthorizeClientRequest, ASessionCredentialKeepsAGithubAccountsHostList) {
  GithubAccountConfig stored;
  stored.id = Uuid::v4();
  stored.name = "work";
  stored.host_node_id = Uuid::v4();
  GateServices services;
  services.daemon_account = "alice";  // the credential's own: it may change a stored account
  // An empty answer means that no account with this id is stored. The gate compares the request
  // with what is returned here, so an account that is not stored has no host list to protect.
  services.stored_github_account = [&](const Uuid& id) -> std::optional<GithubAccountConfig> {
    if (id == stored.id) return stored;
    return std::nullopt;
  };
  auto save = [&](GithubAccountConfig a) {
    return authorize_client_request(services, session_identity(), ClientMessage::make(cm::SaveGithubAccount{std::move(a)}));
  };
  auto renamed = stored;
  renamed.name = "renamed";
  EXPECT_EQ(save(renamed), std::nullopt);
  auto fresh = stored;
  // The new id is what makes this pass. The host differs from the stored one just as it does in
  // the refused case below, but under an unknown id it is a first choice of host and not a change.
  fresh.id = Uuid::v4();
  fresh.host_node_id = Uuid::v4();
  EXPECT_EQ(save(fresh), std::nullopt) << "an account not stored yet";
  const std::string refusal =
      "SaveGithubAccount is refused: a session credential cannot change the nodes that hold an account's token; do that "
      "in the app";
  auto moved = stored;
  moved.host_node_id = Uuid::v4();
  EXPECT_EQ(save(moved), refusal);
  // Only a standby node is added and the host stays the same, so the comparison must cover the
  // whole list of nodes that hold the token. Checking host_node_id alone would let this through.
  auto standby = stored;
  standby.standby_node_ids = {Uuid::v4()};
  EXPECT_EQ(save(standby), refusal);
  EXPECT_EQ(authorize_client_request(services, ConnectionIdentity{AdminIdentity{}}, ClientMessage::make(cm::SaveGithubAccount{moved})),
            std::nullopt);
}

TEST(ProtectedTaskEnv, Names) {
  // Upper and lower case both match. The names refused here and those accepted below sit close
  // together on purpose: LD_PRELOAD against LD, TZDIR against TZ, and XLD_PRELOAD to show that the
  // match must begin at the start of the name.
  for (auto n : {"LD_PRELOAD", "ld_library_path", "DYLD_X", "MALLOC_ARENA", "gconv_path", "TZDIR"})
    EXPECT_TRUE(is_protected_task_env_key(n)) << n;
  for (auto n : {"LD", "PATH", "HOME", "XLD_PRELOAD", "TZ"}) EXPECT_FALSE(is_protected_task_env_key(n)) << n;
}

// The smallest card a session credential may file as new: in Backlog and written by an employee.
// The tests alter one of these at a time to show that both are required.
FactoryCard employee_card() {
  FactoryCard c;
  c.column = FactoryColumn::Backlog;
  c.author.v = FactoryCardAuthor::Employee{"e1"};
  return c;
}

TEST(CardSaveRefusal, NewCardsOnlyAsProposalsAndOwnerFieldsStay) {
  using Stored = std::expected<std::optional<FactoryCard>, std::string>;
  // The outer layer tells whether the look-up worked, the inner one whether the card exists.
  // Keeping them apart matters, because a failed look-up must not be taken for a new card and
  // judged by the rules for proposals.
  auto none = Stored{std::nullopt};
  EXPECT_EQ(card_save_refusal("SaveFactoryCard", none, employee_card(), std::nullopt), std::nullopt);
  auto ready = employee_card();
  ready.column = FactoryColumn::Ready;
  EXPECT_EQ(card_save_refusal("SaveFactoryCard", none, ready, std::nullopt),
            "SaveFactoryCard is refused: a session credential files a new card only as a Backlog proposal");
  auto owner = employee_card();
  owner.author.v = FactoryCardAuthor::Owner{};
  EXPECT_TRUE(card_save_refusal("SaveFactoryCard", none, owner, std::nullopt));

  auto stored = employee_card();
  auto edited = stored;
  edited.title = "new title";
  // Backlog binds new cards only. On a stored card the move to Review passes along with the new
  // title, so the column is not among the fields kept for the owner.
  edited.column = FactoryColumn::Review;
  EXPECT_EQ(card_save_refusal("SaveFactoryCard", Stored{stored}, edited, std::nullopt), std::nullopt);
  edited.run_as_user = "root";
  // The session id serves here as just some card id. The test sets the run-as user first and the
  // dependencies second, yet the refusal names them the other way round: their order comes from
  // the gate, not from the edit.
  edited.depends_on = {kOtherSession};
  EXPECT_EQ(card_save_refusal("SaveFactoryCard", Stored{stored}, edited, std::nullopt),
            "SaveFactoryCard is refused: an agent edits a card's title, brief, labels and acceptance checks; its "
            "dependencies, run-as user stay with the owner");
  EXPECT_EQ(card_save_refusal("SaveFactoryCard", Stored{std::unexpected("db: locked")}, edited, std::nullopt),
            "SaveFactoryCard is refused: the card could not be checked (db: locked)");
  // The last argument is a refusal already reached by another rule. It is returned word for word
  // even though the card is unchanged and would pass by itself.
  EXPECT_EQ(card_save_refusal("SaveFactoryCard", Stored{stored}, stored, "rule text"), "rule text");
}

TEST(Adjustments, RunAsUsersAndActingPerson) {
  // The adjustment rewrites the message in place and returns no verdict, so the helper reads the
  // field back from the message afterwards. An account that is not allowed is replaced, not
  // refused.
  auto run_as_after = [](const ConnectionIdentity& id, std::optional<std::string> asked) {
    cm::NewSession s;
    s.working_dir = "/tmp";
    s.run_as_user = std::move(asked);
    ClientMessage m = ClientMessage::make(std::move(s));
    adjust_request_for_identity(id, m);
    return m.get<cm::NewSession>()->run_as_user;
  };
  EXPECT_EQ(run_as_after(member_identity(), "shared"), "shared");
  EXPECT_EQ(run_as_after(member_identity(), "root"), "bea");
  EXPECT_EQ(run_as_after(member_identity(), std::nullopt), "bea");
  EXPECT_EQ(run_as_after(session_identity(), "root"), "alice") << "a session credential acts as its grant's user";
  EXPECT_EQ(run_as_after(ConnectionIdentity{AdminIdentity{}}, "root"), "root");
  // A session of a root daemon's own account starts work as the daemon's own account: no
  // run-as, so nothing is switched to root and the node's defaults apply.
  auto root_session = session_identity();
  std::get<SessionCredentialIdentity>(root_session.v).os_user = "root";
  // Both the root user and this flag are set before the adjustment is expected to drop the account
  // altogether. Even a request for alice ends empty, so such a session cannot pick another account
  // this way either.
  std::get<SessionCredentialIdentity>(root_session.v).superuser = true;
  EXPECT_EQ(run_as_after(root_session, "root"), std::nullopt);
  EXPECT_EQ(run_as_after(root_session, "alice"), std::nullopt);
  {
    cm::CreateAgent agent{};
    agent.run_as_user = "root";
    ClientMessage m = ClientMessage::make(std::move(agent));
    adjust_request_for_identity(root_session, m);
    EXPECT_EQ(m.get<cm::CreateAgent>()->run_as_user, std::nullopt);
    cm::UpdateTask folder{};
    folder.working_dir = "/tmp";
    // A patch has three states: not given, cleared, or set to a value. The account asked for must
    // become an explicit clear, because a field not given would leave the task on the account it
    // already has.
    folder.run_as_user = rec::Patch<std::string>::of("alice");
    ClientMessage moved = ClientMessage::make(std::move(folder));
    adjust_request_for_identity(root_session, moved);
    EXPECT_EQ(moved.get<cm::UpdateTask>()->run_as_user, rec::Patch<std::string>::clear());
  }

  // A task update from inside a session cannot move the task to another account, nor change
  // what a task of another account runs; a pause alone leaves its account alone.
  using RunAs = rec::Patch<std::string>;
  {
    cm::UpdateTask pause{};
    pause.task_id = kOtherSession;
    pause.pause = TaskPauseChange{};
    ClientMessage update = ClientMessage::make(pause);
    adjust_request_for_identity(session_identity(), update);
    EXPECT_FALSE(update.get<cm::UpdateTask>()->run_as_user.given());
    // Changing the folder changes what the task runs, so the credential's user is filled in
    // although the request never mentions an account. The pause above changes nothing of that
    // kind, and its field stays not given.
    cm::UpdateTask folder{};
    folder.working_dir = "/tmp";
    ClientMessage moved = ClientMessage::make(folder);
    adjust_request_for_identity(session_identity(), moved);
    EXPECT_EQ(moved.get<cm::UpdateTask>()->run_as_user, RunAs::of("alice"));
  }
  // Clearing is tried as well as naming root, since clearing would otherwise hand the task to the
  // daemon's account. All three requests end as alice for the session, while the admin's copy
  // keeps what was asked.
  for (const RunAs& asked : {RunAs::clear(), RunAs::of("root"), RunAs::of("alice")}) {
    cm::UpdateTask u{};
    u.task_id = kOtherSession;
    u.run_as_user = asked;
    // The update is copied here and moved only for the admin's message further down. Moving it
    // already at this point would leave the second message built from an emptied value.
    ClientMessage update = ClientMessage::make(u);
    adjust_request_for_identity(session_identity(), update);
    EXPECT_EQ(update.get<cm::UpdateTask>()->run_as_user, RunAs::of("alice"));
    ClientMessage by_admin = ClientMessage::make(std::move(u));
    adjust_request_for_identity(ConnectionIdentity{AdminIdentity{}}, by_admin);
    EXPECT_EQ(by_admin.get<cm::UpdateTask>()->run_as_user, asked);
  }

  cm::HoldFactoryCard hold{};
  // The name sent by the partner is replaced, not refused, so a hold made over a share is recorded
  // under the share's own acting user whatever the request claims.
  hold.person = ClientIdentity{.device = {}, .account = {}, .user = "someone else", .team_shared = false};
  ClientMessage m = ClientMessage::make(std::move(hold));
  adjust_request_for_identity(share_identity(), m);
  EXPECT_EQ(m.get<cm::HoldFactoryCard>()->person->user, "partner-user");
}

TEST(RedactForSessionCredential, DropsSecretFieldsAndWithholdsWhatDoesNotParse) {
  // The fields go at any depth, here one at the top and one in an object inside a list, and their
  // neighbours keep their order. For text that does not parse, the result is empty rather than the
  // input, because nothing can be removed from what cannot be read.
  EXPECT_EQ(redact_for_session_credential(
                R"({"type":"pair_result","success":true,"token":"t","nested":[{"api_key":"k","name":"n"}]})"),
            R"({"type":"pair_result","success":true,"nested":[{"name":"n"}]})");
  EXPECT_EQ(redact_for_session_credential("{not json"), std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon
