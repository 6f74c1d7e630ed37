// The records of nodes, cluster state, membership, settings and project workspaces: required
// keys named in declaration order, defaults (also in the array form), aliases, and what the
// writer leaves out.

#include "protocol/cluster/local_team.hpp"
#include "protocol/cluster/membership.hpp"
#include "protocol/cluster/open_router_settings.hpp"
#include "protocol/cluster/shared_settings.hpp"
#include "protocol/cluster/state_summary.hpp"
#include "protocol/cluster/trust_zones.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/project/project.hpp"
#include "protocol/session/pty_resize_status.hpp"
#include "protocol/session/session_process.hpp"
#include "protocol/session/session_snapshot.hpp"
#include "protocol/session/session_stall.hpp"
#include "protocol/update/remote_update_settings.hpp"
#include "tests/protocol/peer_message/support.hpp"

namespace wendro::family1test {
namespace {

template <class T>
void expect_reads(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(record_refusal<T>(ids(c.input)), c.expected) << ids(c.input);
}

template <class T>
void expect_rewrites(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(record_rewrite<T>(ids(c.input)), ids(c.expected)) << ids(c.input);
}

TEST(StateSummary, ClassNamesAliasesAndOrder) {
  expect_rewrites<StateSummary>({
      {R"({"classes":{}})", R"({"classes":{}})"},
      {R"({"classes":{"company_memory":1,"chats":2,"removed_chats":3,"chat_workspaces":4,"sessions":5}})",
       R"({"classes":{"sessions":5,"agents":2,"removed_agents":3,"agent_workspaces":4,"company_memory":1}})"},
      {R"({"classes":{"agents":1,"chats":2}})", R"({"classes":{"agents":2}})"},
      {R"({"classes":{"sessions":18446744073709551615},"extra":1})", R"({"classes":{"sessions":18446744073709551615}})"},
      {R"([{"teams":1}])", R"({"classes":{"teams":1}})"},
  });
  expect_reads<StateSummary>({
      {R"({})", "missing field `classes`"},
      {R"({"classes":{"sessions":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"classes":{"sessions":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"classes":{"sessions":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"([])", "invalid length 0, expected struct StateSummary with 1 element"},
      {R"([{},{}])", "invalid length 2, expected 1 element in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct StateSummary"},
  });
  const std::string unknown = record_refusal<StateSummary>(R"({"classes":{"rooms":1}})");
  EXPECT_EQ(unknown.substr(0, 57), "unknown variant `rooms`, expected one of `sessions`, `pro");
  EXPECT_EQ(std::count(unknown.begin(), unknown.end(), '`'), 2 * 30);  // `rooms` and 29 accepted names
  expect_rewrites<StateDigest>({
      {R"({"classes":{"projects":{"b":-2,"a":1},"sessions":{}}})",
       R"({"classes":{"sessions":{},"projects":{"a":1,"b":-2}}})"},
  });
}

TEST(StateSummary, DifferingClasses) {
  auto summary = [](std::string_view text) {
    auto v = json::parse(text);
    return *rec::read<StateSummary>(*v);
  };
  using enum RecordClass;
  const struct {
    const char* ours;
    const char* theirs;
    std::vector<RecordClass> expected;
  } cases[] = {
      {R"({"classes":{}})", R"({"classes":{"sessions":0,"agents":0}})", {}},
      {R"({"classes":{"sessions":0}})", R"({"classes":{}})", {}},
      {R"({"classes":{"sessions":1}})", R"({"classes":{"sessions":2,"projects":3}})", {Sessions, Projects}},
      {R"({"classes":{"company_memory":1,"teams":1}})", R"({"classes":{"sessions":4,"teams":1}})",
       {Sessions, CompanyMemory}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(differing_classes(summary(c.ours), summary(c.theirs)), c.expected) << c.ours << " " << c.theirs;
    EXPECT_EQ(differing_classes(summary(c.theirs), summary(c.ours)), c.expected) << c.theirs << " " << c.ours;
  }
}

TEST(Membership, RecordsAndDefaults) {
  expect_reads<MemberRecord>({
      {R"({"identity":"i"})", "missing field `node_id`"},
      {R"({"node_id":"$1","identity":"i","admitted":true,"issuer":"$2"})", "missing field `updated_at`"},
      {R"(["$1","i",true,1,"$2","j"])", "invalid length 6, expected struct MemberRecord with 7 elements"},
  });
  expect_rewrites<ClusterMember>({
      {R"({"account_id":"a","display_name":"A"})", R"({"account_id":"a","display_name":"A","role":"member","os_users":{}})"},
      {R"({"account_id":"a","display_name":"A","default_os_user":null,"os_users":{"n":["u"],"*":[]}})",
       R"({"account_id":"a","display_name":"A","role":"member","os_users":{"*":[],"n":["u"]}})"},
      {R"(["a","A"])", R"({"account_id":"a","display_name":"A","role":"member","os_users":{}})"},
  });
  expect_reads<ClusterMember>({
      {R"({"display_name":"A"})", "missing field `account_id`"},
      {R"({"account_id":"a","display_name":"A","os_users":null})", "invalid type: null, expected a map"},
      {R"({"account_id":"a","display_name":"A","role":"admin"})",
       "unknown variant `admin`, expected `member` or `owner`"},
  });
  expect_rewrites<PeerEntry>({
      {R"({})", R"({"node_id":null,"name":null,"addresses":[],"identity":null,"identity_updated_at":null})"},
      {R"([])", R"({"node_id":null,"name":null,"addresses":[],"identity":null,"identity_updated_at":null})"},
  });
  expect_reads<PeerEntry>({{R"({"addresses":null})", "invalid type: null, expected a sequence"}});
  expect_reads<NodeRemoval>({{R"({"node_id":"$1","removed":true})", "missing field `updated_at`"},
                             {R"({"node_id":"$1","removed":true,"updated_at":-1})", ""}});
}

TEST(ClusterSettings, EveryKeyDefaulted) {
  expect_rewrites<TrustZonesConfig>({
      {R"({})", R"({"zones":[],"nodes":{},"updated_at":0})"},
      {R"({"nodes":{"$2":"$1","00000000-0000-0000-0000-000000000001":"$1"}})",
       R"({"zones":[],"nodes":{"00000000-0000-0000-0000-000000000001":"$1","$2":"$1"},"updated_at":0})"},
  });
  expect_reads<TrustZonesConfig>({
      {R"({"zones":[{"id":"$1"}]})", "missing field `name`"},
      {R"({"zones":[["$1"]]})", "invalid length 1, expected struct TrustZone with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct TrustZonesConfig"},
  });
  expect_rewrites<RemoteUpdateSettings>({
      {R"({})", R"({"manifest_url":null,"token":null,"auto_check":true,"interval_secs":21600,"auto_install":true,)"
                R"("fetch_flags":true,"flags_interval_secs":900})"},
  });
  expect_reads<RemoteUpdateSettings>({{R"({"interval_secs":-1})", "invalid value: integer `-1`, expected u64"}});
  expect_rewrites<ClusterFeatureConfig>({
      {R"({"overrides":{"b":true,"a":false}})", R"({"early_access":false,"overrides":{"a":false,"b":true},"updated_at":0})"},
  });
  expect_rewrites<ClusterPreferences>({
      {R"({"values":{"z":{"b":1,"a":2},"a":null}})", R"({"values":{"a":null,"z":{"a":2,"b":1}},"updated_at":0})"},
  });
}

TEST(OpenRouterSettings, KeySourceWithoutTheKey) {
  expect_rewrites<OpenRouterSettings>({
      {R"({"api_key_set":false})", R"({"api_key_set":false,"api_key_source":null})"},
      {R"([true,{"environment":null}])", R"({"api_key_set":true,"api_key_source":"environment"})"},
  });
  expect_reads<OpenRouterSettings>({
      {R"({"api_key_source":"config"})", "missing field `api_key_set`"},
      {R"({"api_key_set":true,"api_key_source":"Config"})",
       "unknown variant `Config`, expected `config` or `environment`"},
      {R"([])", "invalid length 0, expected struct OpenRouterSettings with 2 elements"},
  });
}

TEST(NodeMetrics, PresencesAndArrayForms) {
  const std::string sample =
      R"({"at":"2024-01-02T03:04:05Z","cpu_pct":1,"mem_used":1,"mem_total":2,"swap_used":3,"swap_total":4,)"
      R"("net_rx_bps":5,"net_tx_bps":6,"disk_used":7,"disk_total":8,"logical_cpu_count":9})";
  expect_reads<NodeMetricsSample>({
      {sample, ""},
      {R"({"at":"2024-01-02T03:04:05Z","cpu_pct":null})", "invalid type: null, expected f32"},
      {R"({"at":"2024-01-02T03:04:05Z"})", "missing field `cpu_pct`"},
  });
  expect_reads<NodeActivity>({
      {R"({"busy_turns":1})", ""},
      {R"([null])", "invalid length 1, expected struct NodeActivity with 2 elements"},
      {R"({"last_user_active_at":1})", "missing field `busy_turns`"},
  });
  expect_reads<NodeStorageInfo>({{R"({"data_dir":"/d"})", "missing field `used_bytes`"}});
}

TEST(SessionSnapshot, ArrayFormOfTwoToFourElements) {
  const std::string info =
      R"({"id":"$1","name":null,"mode":"pty","working_dir":"/w","model":null,"created_at":"2024-01-02T03:04:05Z",)"
      R"("last_active":"2024-01-02T03:04:05Z","attached_clients":0})";
  expect_reads<SessionSnapshot>({
      {"[" + info + ",[]]", ""},
      {"[" + info + ",[],null,3]", ""},
      {"[" + info + "]", "invalid length 1, expected struct SessionSnapshot with 4 elements"},
      {"{\"info\":" + info + "}", "missing field `output_history`"},
      {"{\"info\":" + info + R"(,"output_history":[],"generation":null})", "invalid type: null, expected u64"},
  });
}

TEST(SessionSnapshot, OwnerLeftOutWhenNone) {
  const std::string info =
      R"({"id":"$1","name":null,"mode":"pty","working_dir":"/w","model":null,"created_at":"2024-01-02T03:04:05Z",)"
      R"("last_active":"2024-01-02T03:04:05Z","attached_clients":0,"kind":{"type":"claude"},"provider":"claude",)"
      R"("hidden":false,"is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,)"
      R"("awaiting_input":false})";
  expect_rewrites<SessionSnapshot>({
      {"[" + info + ",[]]", R"({"info":)" + info + R"(,"output_history":[],"generation":0})"},
      {"[" + info + R"(,["a"],null,3])", R"({"info":)" + info + R"(,"output_history":["a"],"generation":3})"},
      {"[" + info + R"(,[],"$2",3])", R"({"info":)" + info + R"(,"output_history":[],"node_id":"$2","generation":3})"},
  });
}

TEST(SessionStall, LastOutputMayBeLeftOffTheArray) {
  // The time of the last output is the only optional element before the required ones: an
  // array that stops after the input time is short at the detection time, not at it.
  expect_reads<SessionStall>({
      {R"(["2024-01-02T03:04:05Z",null,"2024-01-02T03:04:06Z",2])", ""},
      {R"(["2024-01-02T03:04:05Z"])", "invalid length 2, expected struct SessionStall with 5 elements"},
      {R"(["2024-01-02T03:04:05Z",null,"2024-01-02T03:04:06Z"])",
       "invalid length 3, expected struct SessionStall with 5 elements"},
      {R"({"input_at":"2024-01-02T03:04:05Z","detected_at":"2024-01-02T03:04:06Z"})",
       "missing field `unanswered_inputs`"},
      {R"({"input_at":"2024-01-02T03:04:05Z","detected_at":"2024-01-02T03:04:06Z","unanswered_inputs":1,)"
       R"("processes":null})",
       "invalid type: null, expected a sequence"},
  });
  expect_rewrites<SessionStall>({
      {R"({"input_at":"2024-01-02T03:04:05Z","last_output_at":null,"detected_at":"2024-01-02T03:04:06Z",)"
       R"("unanswered_inputs":1,"processes":[]})",
       R"({"input_at":"2024-01-02T03:04:05Z","detected_at":"2024-01-02T03:04:06Z","unanswered_inputs":1})"},
      {R"(["2024-01-02T03:04:05Z","2024-01-02T03:04:04Z","2024-01-02T03:04:06Z",1,[[7,null,"sh"]]])",
       R"({"input_at":"2024-01-02T03:04:05Z","last_output_at":"2024-01-02T03:04:04Z",)"
       R"("detected_at":"2024-01-02T03:04:06Z","unanswered_inputs":1,"processes":[{"pid":7,"name":"sh"}]})"},
  });
  expect_reads<StalledProcess>({
      {R"([7])", "invalid length 2, expected struct StalledProcess with 5 elements"},
      {R"([7,1,"sh"])", ""},
  });
}

TEST(SessionProcess, BothFieldsRequired) {
  expect_rewrites<SessionProcess>({
      {R"({"agent_started":true,"command":"npm run dev","pid":4})", R"({"command":"npm run dev","agent_started":true})"},
      {R"(["make",false])", R"({"command":"make","agent_started":false})"},
  });
  expect_reads<SessionProcess>({
      {R"({"command":"make"})", "missing field `agent_started`"},
      {R"({"command":"make","agent_started":null})", "invalid type: null, expected a boolean"},
      {R"(["make"])", "invalid length 1, expected struct SessionProcess with 2 elements"},
  });
}

TEST(PtyResizeStatus, ExactTextsOnly) {
  expect_rewrites<PtyResizeStatus>({
      {R"("not_owner")", R"("not_owner")"},
      {R"({"failed":null})", R"("failed")"},
      {R"("not-found")",
       "refused: unknown variant `not-found`, expected one of `applied`, `unchanged`, `not_owner`, `not_found`, "
       "`failed`"},
      {R"("Applied")",
       "refused: unknown variant `Applied`, expected one of `applied`, `unchanged`, `not_owner`, `not_found`, "
       "`failed`"},
  });
}

TEST(LocalTeam, RequiredTimesAfterADefault) {
  expect_reads<LocalTeam>({
      {R"(["$1","r",{},false,"2024-01-02T03:04:05Z","2024-01-02T03:04:05Z"])", ""},
      {R"(["$1","r",{}])", "invalid length 4, expected struct LocalTeam with 6 elements"},
      {R"(["$1","r",{},true,"2024-01-02T03:04:05Z"])", "invalid length 5, expected struct LocalTeam with 6 elements"},
      {R"({"id":"$1","roster":"r","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})",
       "missing field `roles`"},
  });
}

TEST(Project, DefaultsAndWhatTheWriterLeavesOut) {
  const std::string least = R"("id":"$1","name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z")";
  const std::string written = R"({"id":"$1","name":"n","description":null,"working_dir":"/w",)"
                              R"("created_at":"2024-01-02T03:04:05Z","last_active":null,)"
                              R"("updated_at":"1970-01-01T00:00:00Z","node_id":null)";
  expect_rewrites<Project>({
      {"{" + least + "}", written + "}"},
      {"{" + least + R"(,"description":null,"default_shell":null,"repo_link":null,"run_as_users":{}})", written + "}"},
      {"{" + least + R"(,"workspace":{"sync":true}})", written + R"(,"workspace":{"sync":true}})"},
      {"{" + least + R"(,"workspace":{"start_on_open":false,"layouts":[]}})", written + "}"},
      {"{" + least + R"(,"run_as_users":{"*":"a","*":"b"}})", written + R"(,"run_as_users":{"*":"b"}})"},
      {R"(["$1","n",null,"/w","2024-01-02T03:04:05Z"])", written + "}"},
  });
  expect_reads<Project>({
      {R"({"id":"$1","Name":"n","working_dir":"/w","created_at":"2024-01-02T03:04:05Z"})", "missing field `name`"},
      {"{" + least + R"(,"updated_at":null})", "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {"{" + least + R"(,"workspace":null})", "invalid type: null, expected struct ProjectWorkspace"},
      {"{" + least + R"(,"run_as_users":{"*":1}})", "invalid type: integer `1`, expected a string"},
      {"{" + least + R"(,"repo_link":{"host":"gitlab","repo":"r"}})",
       "unknown variant `gitlab`, expected `github` or `azure_devops`"},
      {R"(["$1","n"])", "invalid length 3, expected struct Project with 12 elements"},
      {R"(["$1","n",null,"/w"])", "invalid length 4, expected struct Project with 12 elements"},
  });
}

TEST(Layout, TreeSlotsReadinessAndRestart) {
  const std::string slot = R"({"id":"$1","name":"s","kind":"shell"})";
  expect_rewrites<LayoutNode>({
      {R"(["split","vertical",0.25,[{"type":"leaf","slot":)" + slot + "}]]",
       R"({"type":"split","direction":"vertical","ratio":0.25,"children":[{"type":"leaf","slot":)" + slot + "}]}"},
      {R"({"type":"split","direction":{"vertical":null},"ratio":0.3,"children":[]})",
       R"({"type":"split","direction":"vertical","ratio":0.3,"children":[]})"},
      {R"({"type":1,"slot":)" + slot + "}", R"({"type":"leaf","slot":)" + slot + "}"},
      {R"({"type":"split","direction":"horizontal","ratio":1e39,"children":[]})",
       R"({"type":"split","direction":"horizontal","ratio":null,"children":[]})"},
  });
  expect_reads<LayoutNode>({
      {R"({"type":"split","direction":"vertical","children":[]})", "missing field `ratio`"},
      {R"({"type":"split","direction":"vertical","ratio":null,"children":[]})", "invalid type: null, expected f32"},
      {R"({"type":"split","direction":"Vertical","ratio":1,"children":[]})",
       "unknown variant `Vertical`, expected `horizontal` or `vertical`"},
      {R"({"type":"split","direction":{"vertical":null,"horizontal":null},"ratio":1,"children":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"leaf"})", "missing field `slot`"},
      {R"(["leaf"])", "invalid length 0, expected struct variant LayoutNode::Leaf with 1 element"},
      {R"({"type":"pane"})", "unknown variant `pane`, expected `split` or `leaf`"},
      {R"({"type":"split","direction":"vertical","ratio":0.5,"children":[{"type":"leaf","slot":{"id":"$1"}}]})",
       "missing field `name`"},
  });
  expect_rewrites<LayoutSlot>({
      {R"({"id":"$1","name":"s","kind":"agent","restart":{"kind":"never","max_restarts":3},"after":[],)"
       R"("agent":{"provider":"claude","chat_id":"$2"}})",
       R"({"id":"$1","name":"s","kind":"agent","agent":{"provider":"claude","agent_id":"$2"}})"},
      {R"({"id":"$1","name":"s","kind":"shell","wait_for":null,"restart":{"kind":"on_failure","window_secs":600,)"
       R"("max_restarts":3}})",
       R"({"id":"$1","name":"s","kind":"shell","restart":{"kind":"on_failure","max_restarts":3,"window_secs":600}})"},
  });
  expect_reads<LayoutSlot>({
      {R"({"id":"$1","name":"s","kind":"shell","restart":null})", "invalid type: null, expected internally tagged enum RestartPolicy"},
      {R"({"id":"$1","name":"s","kind":"shell","wait_for":{"kind":"port","port":65536}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"id":"$1","name":"s","kind":"shell","wait_for":{"kind":"http","url":"ftp://x"}})", ""},
      {R"({"id":"$1","name":"s","kind":"shell","restart":{"kind":"on_failure","max_restarts":3}})",
       "missing field `window_secs`"},
      {R"({"id":"$1","name":"s","kind":"agent","agent":{"chat_id":"$2"}})", "missing field `provider`"},
      {R"({"id":"$1","name":"s","kind":"agent","agent":[]})",
       "invalid length 0, expected struct AgentSlot with 5 elements"},
  });
}

TEST(WorkspaceLayoutsUpdate, EveryKeyDefaulted) {
  const std::string layout = R"({"id":"$2","name":"l","tree":{"type":"leaf","slot":{"id":"$1","name":"s","kind":"shell"}}})";
  expect_rewrites<WorkspaceLayoutsUpdate>({
      {R"({})", R"({"layouts":[],"start_on_open":false})"},
      {R"([])", R"({"layouts":[],"start_on_open":false})"},
      {R"({"default_layout":null,"start_on_open":true})", R"({"layouts":[],"start_on_open":true})"},
      {"[[" + layout + R"(],"$2"])", R"({"layouts":[)" + layout + R"(],"default_layout":"$2","start_on_open":false})"},
  });
  expect_reads<WorkspaceLayoutsUpdate>({
      {R"({"layouts":null})", "invalid type: null, expected a sequence"},
      {R"({"start_on_open":null})", "invalid type: null, expected a boolean"},
      {R"({"layouts":[{"id":"$2","name":"l"}]})", "missing field `tree`"},
      {R"([[],null,false,1])", "invalid length 4, expected 3 elements in sequence"},
  });
}

TEST(LayoutSlotTarget, OlderTagWrittenBackAsTheMainOne) {
  expect_rewrites<LayoutSlotTarget>({
      {R"({"kind":"chat","agent_id":"$1"})", R"({"kind":"agent","agent_id":"$1"})"},
      {R"(["session","$1"])", R"({"kind":"session","session_id":"$1"})"},
      {R"({"kind":"pane"})", "refused: unknown variant `pane`, expected one of `session`, `agent`, `chat`"},
  });
}

}  // namespace
}  // namespace wendro::family1test
