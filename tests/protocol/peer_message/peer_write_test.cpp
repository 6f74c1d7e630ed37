// Writing peer messages: key order, absent values written as null or left out per key, the
// alias written back under the main tag, and the debug form with its secrets redacted.

#include <fmt/format.h>

#include "protocol/rec/format.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Feeds JSON texts to the peer message reader and compares what the writer and the debug printer
// make of the result. Most expectations are whole strings, so a changed key order, default or null
// makes a test fail. The write tests go from text to text through peer_rewrite. The others keep
// the message from read_peer_message, so that they can look at its kind or print it with debug.
// Placeholders such as $1 go through ids before the texts are compared.
TEST(PeerWrite, AbsentValuesNullOrLeftOut) {
  // Each pair is an input and the exact text expected back. Whether an absent value is written
  // depends on the key: without values, peer_session_claimed writes claimed_by as null but leaves
  // claim_id and claim_holder out. Times come back in UTC, so 05:04:05.5+02:00 becomes
  // 03:04:05.500Z, with the fraction padded to three digits, while a fraction of .000 is dropped.
  const Case cases[] = {
      {R"({"type":"session_removed","session_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       R"({"type":"session_removed","session_id":"$1"})"},
      {R"({"type":"peer_session_claimed","session_id":"$1"})",
       R"({"type":"peer_session_claimed","session_id":"$1","claimed_by":null})"},
      {R"({"type":"peer_session_claimed","session_id":"$1","claim_id":"c","claimed_by":"b",)"
       R"("claim_holder":{"device":"d"}})",
       R"({"type":"peer_session_claimed","session_id":"$1","claimed_by":"b","claim_id":"c",)"
       R"("claim_holder":{"device":"d","team_shared":false}})"},
      {R"({"type":"subscribe_output","subscriber_id":"$1","session_id":"$2","from_seq":null})",
       R"({"type":"subscribe_output","subscriber_id":"$1","session_id":"$2","from_seq":null})"},
      {R"({"type":"peer_agent_idle","session_id":"$1","working_dir":"/w","detail":"d"})",
       R"({"type":"peer_agent_idle","session_id":"$1","session_name":null,"working_dir":"/w","detail":"d"})"},
      {R"({"type":"agent_line_appended","agent_id":"$1",)"
       R"("entry":{"id":"$2","recorded_at":"2024-01-02T03:04:05.000Z","line":"x"}})",
       R"({"type":"agent_line_appended","agent_id":"$1",)"
       R"("entry":{"id":"$2","recorded_at":"2024-01-02T03:04:05Z","line":"x"},"conversation_id":null})"},
      {R"({"type":"agent_read","agent_id":"$1","read_at":"2024-01-02T05:04:05.5+02:00"})",
       R"({"type":"agent_read","agent_id":"$1","read_at":"2024-01-02T03:04:05.500Z"})"},
      {R"({"type":"enable_tls"})", R"({"type":"enable_tls","tailscale_name":null})"},
      {R"({"type":"self_update_from_url","manifest_url":"u"})",
       R"({"type":"self_update_from_url","manifest_url":"u","token":null,"refresh_artifacts":false,)"
       R"("defer_restart":false})"},
      {R"(["restart_node"])", R"({"type":"restart_node"})"},
      {R"({"type":"forwarded_request","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","payload":"{}"})",
       R"({"type":"forwarded_request","request_id":"$1","payload":"{}","hops":0})"},
      {R"({"type":"peer_send_pty_input","session_id":"$1","data":[104,105]})",
       R"({"type":"peer_send_pty_input","session_id":"$1","data":[104,105],"connection_id":""})"},
      {R"({"type":"peer_report_changed","change":{"report_ids":["$2"],"type":"read"}})",
       R"({"type":"peer_report_changed","change":{"type":"read","node_id":null,"report_ids":["$2"]}})"},
      {R"({"type":"sync_cluster_config","peers":[],"node_removals":[],"removed_addresses":[]})",
       R"({"type":"sync_cluster_config","peers":[],"advertise_addresses":[],"peer_nodes":[],"ssh_secret_key":"",)"
       R"("ssh_secret_key_owner":null,"tunnel_enabled":null,"tunnel_enabled_updated_at":null,"node_removals":[],)"
       R"("removed_addresses":[]})"},
      {R"({"type":"sync_forge_secret","secret":{"b":1,"a":[null]},"kind":{"gitlab":null},"account_id":"$1",)"
       R"("updated_at":-5})",
       R"({"type":"sync_forge_secret","kind":"gitlab","account_id":"$1","updated_at":-5,"secret":{"a":[null],"b":1}})"},
  };
  // Expanding both sides lets the first case show that an id read in upper case is written in
  // lower case. Other spellings also settle into one form: ["restart_node"] becomes an object,
  // {"gitlab":null} becomes a plain string, and the keys inside a forge secret come back sorted, a
  // before b.
  for (const Case& c : cases) EXPECT_EQ(peer_rewrite(ids(c.input)), ids(c.expected)) << ids(c.input);
}

// Metadata keys sit directly in the hello object, with no object of their own around them, so
// their place after the message's own keys is part of the written form.
TEST(PeerWrite, HelloWritesEveryMetadataKeyAfterItsOwn) {
  // These keys carry no outer braces, so the same text can follow the own keys of either hello
  // message. Absent lists are written as [], the count as 0, the flag as false and the rest as
  // null.
  const std::string metadata_defaults =
      R"("display_name":null,"version":null,"platform":null,"advertise_address":null,"addresses":[],)"
      R"("default_pty_shell":null,"default_session_user":null,"default_agent_dir":null,"agent_workspaces_dir":null,)"
      R"("daemon_hash":null,"peer_port":null,"commands":[],"build_date":null,"client_artifact_count":0,)"
      R"("daemon_platforms":[],"cli_version":null,"web_tls":false,"tunnel_endpoint_id":null,"tunnel_relay_url":null,)"
      R"("instance_id":null,"host":null)";
  EXPECT_EQ(peer_rewrite(ids(R"({"type":"peer_hello","node_id":"$1"})")),
            ids(R"({"type":"peer_hello","node_id":"$1",)" + metadata_defaults + "}"));
  // Here a metadata key comes first and the type only third, so this also shows that reading does
  // not depend on key order. The display_name of null equals its default, which is why the shared
  // defaults text still fits.
  EXPECT_EQ(peer_rewrite(ids(R"({"display_name":null,"success":true,"type":"peer_hello_ack","node_id":"$1"})")),
            ids(R"({"type":"peer_hello_ack","node_id":"$1","success":true,"message":null,)" + metadata_defaults +
                "}"));
  // 65535 and 4294967295 are the largest values that 16 and 32 unsigned bits hold, and both must
  // come back unchanged. Partly filled nested records are completed too: the command gains args
  // and enabled, and host gains nulls around its scope.
  EXPECT_EQ(peer_rewrite(ids(R"({"type":"peer_hello","node_id":"$1","peer_port":65535,)"
                             R"("client_artifact_count":4294967295,"commands":[{"name":"n","program":"p"}],)"
                             R"("host":{"scope":"user"}})")),
            ids(R"({"type":"peer_hello","node_id":"$1","display_name":null,"version":null,"platform":null,)"
                R"("advertise_address":null,"addresses":[],"default_pty_shell":null,"default_session_user":null,)"
                R"("default_agent_dir":null,"agent_workspaces_dir":null,"daemon_hash":null,"peer_port":65535,)"
                R"("commands":[{"name":"n","program":"p","args":[],"enabled":true}],"build_date":null,)"
                R"("client_artifact_count":4294967295,"daemon_platforms":[],"cli_version":null,"web_tls":false,)"
                R"("tunnel_endpoint_id":null,"tunnel_relay_url":null,"instance_id":null,)"
                R"("host":{"machine_id":null,"hostname":null,"scope":"user","os_user":null}})"));
}

TEST(PeerWrite, AliasTagWrittenBackUnderItsMainTag) {
  // The $1 in here is still unexpanded; ids replaces it once this text has been joined into the
  // whole message.
  const std::string session =
      R"({"info":{"id":"$1","name":null,"mode":"pty","working_dir":"/w","model":null,)"
      R"("created_at":"2024-01-02T03:04:05Z","last_active":"2024-01-02T03:04:05Z","attached_clients":0},)"
      R"("output_history":[]})";
  auto m = read_peer_message(ids(R"({"type":"session_upserted","session":)" + session + "}"));
  // Stops the test on a refused message, since the lines below dereference m.
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->kind, PeerMessageKind::SessionUpserted);
  // The expected prefix is exactly 42 characters long, so the count must change along with the
  // text. The prefix ends inside the session, which is enough to show the tag that was written.
  EXPECT_EQ(to_json(*m).substr(0, 42), R"({"type":"session_update","session":{"info")");
}

TEST(PeerWrite, DebugFormRedactsSecrets) {
  // Redaction hides the value but not whether there is one: a given optional token prints as
  // Some(<redacted>) and a missing one as None. Fields left out of the input print with their
  // defaults, such as interval_secs: 21600.
  const Case cases[] = {
      {R"({"type":"rotate_cluster_token","token":"s3cr3t-token","rotated_at":5})",
       "RotateClusterToken { token: <redacted>, rotated_at: 5 }"},
      {R"({"type":"self_update_from_url","manifest_url":"u","token":"s3cr3t"})",
       R"(SelfUpdateFromUrl { manifest_url: "u", token: Some(<redacted>), refresh_artifacts: false, )"
       "defer_restart: false }"},
      {R"({"type":"self_update_from_url","manifest_url":"u"})",
       R"(SelfUpdateFromUrl { manifest_url: "u", token: None, refresh_artifacts: false, defer_restart: false })"},
      {R"({"type":"sync_open_router_config","config":{"api_key":"s3cr3t"}})",
       "SyncOpenRouterConfig { config: SharedOpenRouterConfig { api_key: Some(<redacted>), updated_at: 0 } }"},
      {R"({"type":"sync_remote_update_config","settings":{"token":"s3cr3t"}})",
       "SyncRemoteUpdateConfig { settings: RemoteUpdateSettings { manifest_url: None, token: Some(<redacted>), "
       "auto_check: true, interval_secs: 21600, auto_install: true, fetch_flags: true, flags_interval_secs: 900 } }"},
      // Forwarded texts and shared vault settings may carry any credential inside them.
      {R"({"type":"forwarded_request","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","payload":"{\"type\":\"set_github_token\",\"token\":\"s3cr3t\"}","hops":1})",
       "ForwardedRequest { request_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, payload: <redacted>, hops: 1 }"},
      {R"({"type":"forwarded_response","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","payload":"[{\"type\":\"pair_result\",\"token\":\"s3cr3t\"}]"})",
       "ForwardedResponse { request_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, payload: <redacted> }"},
      {R"({"type":"sync_vaults","vaults":{"vaults":[{"id":"v","name":"V","s3":{"access_key":"s3cr3t","secret_key":"s3cr3t"}}]}})",
       "SyncVaults { vaults: SharedVaults { vaults: [SharedVaultConfig { id: \"v\", name: \"V\", nodes: [], s3: "
       "Some(VaultS3Config { enabled: false, bucket: None, prefix: None, endpoint: None, region: None, access_key: "
       "Some(<redacted>), secret_key: Some(<redacted>), sync_interval_secs: 0 }) }], updated_at: 0 } }"},
  };
  for (const Case& c : cases) {
    // The ids in these cases are spelled out in full, so the input is read without ids.
    auto m = read_peer_message(c.input);
    ASSERT_TRUE(m) << c.input;
    EXPECT_EQ(debug(*m), c.expected);
    // The secrets in the table all contain this marker, so a leak is caught even if an expected
    // text above were changed to include it.
    EXPECT_EQ(debug(*m).find("s3cr3t"), std::string::npos);
  }
  // These two are printed in the expanded form and checked just for the missing marker, not for
  // their full text. One secret is a plain string field, the other sits inside a free-form JSON
  // object.
  for (const char* text :
       {R"({"type":"sync_cluster_config","peers":[],"ssh_secret_key":"s3cr3t","node_removals":[],"removed_addresses":[]})",
        R"({"type":"sync_forge_secret","kind":"github","account_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
        R"("updated_at":1,"secret":{"token":"s3cr3t"}})"}) {
    auto m = read_peer_message(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(debug(*m, true).find("s3cr3t"), std::string::npos) << debug(*m, true);
  }
}

// In JSON the metadata keys stand beside node_id and success, but the debug form gathers them into
// a NodeMetadata under the field name metadata.
TEST(PeerWrite, DebugFormNamesTheFlattenedPartByItsField) {
  auto m = read_peer_message(ids(R"({"type":"peer_hello_ack","node_id":"$1","success":true,"display_name":"a"})"));
  ASSERT_TRUE(m);
  const std::string text = debug(*m);
  // The head stops after the first metadata field, so the fields after it can change without
  // touching this test.
  const std::string head = ids(
      "PeerHelloAck { node_id: $1, success: true, message: None, metadata: NodeMetadata { display_name: Some(\"a\")");
  // substr cuts at the end of a shorter text instead of throwing, so output that is too short
  // shows up as a plain mismatch.
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string expanded = debug(*m, true);
  // The expanded form indents by four spaces a level: metadata at four, its fields at eight, and
  // the content of Some starts on a new line.
  EXPECT_NE(expanded.find("\n    metadata: NodeMetadata {\n        display_name: Some(\n"), std::string::npos)
      << expanded;
}

}  // namespace
}  // namespace wendro::protocoltest
