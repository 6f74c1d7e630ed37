// Cluster administration, updates, output subscriptions and terminals: defaults, node ids read
// as text or as UUIDs, array forms and secrets.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// Pairs hold a request and its expected outcome. A second string that opens with "refused: " is
// the error text; JSON there is the request as written back, with defaults filled in. The same
// request can come as an object with a "type" key or as an array whose first element is the type.
TEST(ClusterAdminRequests, MembershipAndTrust) {
  // Lengths in array errors leave out the type name, so ["rotate_cluster_token",[],1] counts as 2
  // against the 1 element allowed. A missing exclude becomes [], but an explicit null is refused:
  // the default stands in for absence only. "abc" fails as a UUID on length because its letters
  // are valid hex digits. Keys are matched by case, so Node_Id is an unknown key and is skipped,
  // while a second node_id is a duplicate and refused.
  expect_cases({
      {R"({"type":"rotate_cluster_token"})", R"({"type":"rotate_cluster_token","exclude":[]})"},
      {R"(["rotate_cluster_token"])", R"({"type":"rotate_cluster_token","exclude":[]})"},
      {R"({"type":"rotate_cluster_token","exclude":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"rotate_cluster_token","exclude":["abc"]})",
       "refused: UUID parsing failed: invalid length: found 3"},
      {R"(["rotate_cluster_token",[],1])", "refused: invalid length 2, expected 1 element in sequence"},
      // node_id is text for remove_node and trust_peer_identity, a UUID for admit_member.
      {R"({"type":"remove_node","node_id":"abc"})", ""},
      {R"({"type":"trust_peer_identity","node_id":"abc","identity":"i"})", ""},
      {R"({"type":"admit_member","node_id":"abc","identity":"i"})", "refused: UUID parsing failed: invalid length: found 3"},
      {R"(["trust_peer_identity","n"])",
       "refused: invalid length 1, expected struct variant ClientMessage::TrustPeerIdentity with 2 elements"},
      {R"(["trust_peer_identity","n","i","x"])", "refused: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"sign_node_claim","account":"*","node_id":null})",
       ""},
      {R"({"type":"sign_node_claim","account":"*"})", R"({"type":"sign_node_claim","account":"*","node_id":null})"},
      {R"({"type":"sign_node_claim"})", "refused: missing field `account`"},
      {R"({"type":"remove_node","node_id":"a","node_id":"b"})", "refused: duplicate field `node_id`"},
      {R"({"type":"remove_node","Node_Id":"a","node_id":"b"})", R"({"type":"remove_node","node_id":"b"})"},
  });
}

// The array order is cluster_token, peer_nodes, members, advertise_address, peer_port,
// display_name, restart. The three before restart are optional, which is why the array errors name
// different positions: after "t",[] the next required element is members at 2, but after
// "t",[],[],"a:1" the optional ones are passed over and restart at 6 is the one missing.
TEST(ClusterAdminRequests, InitCluster) {
  // The fragment stops before the closing brace so that each case can add its own members,
  // starting with a comma, and then close the object. Joining it with + needs it to be a
  // std::string.
  const std::string head = R"({"type":"init_cluster","cluster_token":"t","peer_nodes":[],"members":[])";
  // The port bounds are tried just outside the 16-bit range: 65535 is the largest u16, so 65536
  // and -1 are both refused as values, not as types. A null restart is a type error, unlike a
  // missing one. The empty member object shows that errors inside a list element come through with
  // the inner field's name.
  expect_cases({
      {head + R"(,"restart":false})",
       head + R"(,"advertise_address":null,"peer_port":null,"display_name":null,"restart":false})"},
      {head + R"(})", "refused: missing field `restart`"},
      {head + R"(,"restart":null})", "refused: invalid type: null, expected a boolean"},
      {head + R"(,"peer_port":65536,"restart":true})", "refused: invalid value: integer `65536`, expected u16"},
      {head + R"(,"peer_port":-1,"restart":true})", "refused: invalid value: integer `-1`, expected u16"},
      {R"(["init_cluster","t",[],[],"a:1"])",
       "refused: invalid length 6, expected struct variant ClientMessage::InitCluster with 7 elements"},
      {R"(["init_cluster","t",[]])",
       "refused: invalid length 2, expected struct variant ClientMessage::InitCluster with 7 elements"},
      {R"({"type":"init_cluster","cluster_token":"t","peer_nodes":[],"members":[{}],"restart":true})",
       "refused: missing field `node_id`"},
  });
}

// Optional fields follow two rules here. expires_at is written as null when absent, while set and
// unset become an empty map and an empty list, and those two refuse an explicit null. Changing one
// kind into the other would alter what clients may send as well as what is written.
TEST(ClusterAdminRequests, WatchTokensAndSettings) {
  // Times are normalised to UTC: 05:04:05 at +02:00 is written as 03:04:05Z. Map keys come out
  // sorted at both depths, so z before a with y before x inside turns into a, then x and y, then
  // z; expected strings must use that order. Scopes are a closed list of names, and an unknown one
  // is refused with the accepted names in the message.
  expect_cases({
      {R"({"type":"create_watch_token","label":"w","scopes":["act"]})",
       R"({"type":"create_watch_token","label":"w","scopes":["act"],"expires_at":null})"},
      {R"(["create_watch_token","w",["act"]])",
       R"({"type":"create_watch_token","label":"w","scopes":["act"],"expires_at":null})"},
      {R"(["create_watch_token","w"])",
       "refused: invalid length 1, expected struct variant ClientMessage::CreateWatchToken with 3 elements"},
      {R"({"type":"create_watch_token","label":"w","scopes":[],"expires_at":"2026-01-02T05:04:05+02:00"})",
       R"({"type":"create_watch_token","label":"w","scopes":[],"expires_at":"2026-01-02T03:04:05Z"})"},
      {R"({"type":"create_watch_token","label":"w","scopes":"read"})", "refused: invalid type: string \"read\", expected a sequence"},
      {R"({"type":"create_watch_token","label":"w","scopes":["write"]})",
       "refused: unknown variant `write`, expected one of `read`, `act`, `message`, `terminal`"},
      {R"({"type":"create_watch_token","label":"w","scopes":[],"expires_at":3})",
       "refused: invalid type: integer `3`, expected an RFC 3339 formatted date and time string"},
      {R"({"type":"patch_cluster_preferences","unset":["k"]})", R"({"type":"patch_cluster_preferences","set":{},"unset":["k"]})"},
      {R"(["patch_cluster_preferences"])", R"({"type":"patch_cluster_preferences","set":{},"unset":[]})"},
      {R"({"type":"patch_cluster_preferences","set":null})", "refused: invalid type: null, expected a map"},
      {R"({"type":"patch_cluster_preferences","unset":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"patch_cluster_preferences","set":{"z":1,"a":{"y":2,"x":1}}})",
       R"({"type":"patch_cluster_preferences","set":{"a":{"x":1,"y":2},"z":1},"unset":[]})"},
      {R"({"type":"set_cluster_feature_config","early_access":true})", "refused: missing field `overrides`"},
      {R"({"type":"set_cluster_feature_config","early_access":true,"overrides":{"f":1}})",
       "refused: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"set_cluster_feature_config","early_access":false,"overrides":{"b":true,"a":false}})",
       R"({"type":"set_cluster_feature_config","early_access":false,"overrides":{"a":false,"b":true}})"},
      {R"({"type":"remove_member","account_id":3})", "refused: invalid type: integer `3`, expected a string"},
  });
}

// The url update requires manifest_url, so its bare array fails at position 0, while the
// cluster-wide one has a default for every field and accepts a bare array. The relayed form puts
// the target node first, which moves manifest_url to position 1.
TEST(ClusterAdminRequests, UpdatesAndRelayedActions) {
  // For node_ids, null and [] are kept apart in the written form, so code that handles the request
  // can tell an absent list from an empty one. The booleans default to false when missing but
  // refuse null. In relay_enable_tls the target is plain text, so "not-a-uuid" passes through
  // unchanged.
  expect_cases({
      {R"(["daemon_self_update_from_url","https://m"])",
       R"({"type":"daemon_self_update_from_url","manifest_url":"https://m","token":null,"refresh_artifacts":false})"},
      {R"(["daemon_self_update_from_url"])",
       "refused: invalid length 0, expected struct variant ClientMessage::DaemonSelfUpdateFromUrl with 3 elements"},
      {R"({"type":"daemon_self_update_from_url","manifest_url":"m","refresh_artifacts":null})",
       "refused: invalid type: null, expected a boolean"},
      {R"(["relay_daemon_self_update_from_url","n"])",
       "refused: invalid length 1, expected struct variant ClientMessage::RelayDaemonSelfUpdateFromUrl with 4 elements"},
      {R"({"type":"cluster_self_update_from_url"})",
       R"({"type":"cluster_self_update_from_url","manifest_url":null,"token":null,"refresh_artifacts":false,"node_ids":null})"},
      {R"(["cluster_self_update_from_url"])",
       R"({"type":"cluster_self_update_from_url","manifest_url":null,"token":null,"refresh_artifacts":false,"node_ids":null})"},
      {R"({"type":"cluster_self_update_from_url","node_ids":[]})",
       R"({"type":"cluster_self_update_from_url","manifest_url":null,"token":null,"refresh_artifacts":false,"node_ids":[]})"},
      {R"({"type":"cluster_self_update_from_url","node_ids":"n"})", "refused: invalid type: string \"n\", expected a sequence"},
      {R"({"type":"cluster_self_update_from_url","node_ids":[1]})", "refused: invalid type: integer `1`, expected a string"},
      {R"({"type":"relay_enable_tls","target_node_id":"not-a-uuid"})",
       R"({"type":"relay_enable_tls","target_node_id":"not-a-uuid","tailscale_name":null})"},
      {R"({"type":"relay_tunnel_enable"})", "refused: missing field `enabled`"},
      {R"({"type":"relay_tunnel_enable","enabled":"yes"})", "refused: invalid type: string \"yes\", expected a boolean"},
  });
}

// Covers sequence numbers, optional lists and JSON syntax. args behaves like node_ids above:
// absent gives null and [] stays []. A whole-number field refuses -1 as a bad value but 1.5 as a
// bad type, so the two messages differ.
TEST(ClusterAdminRequests, OutputAndTerminals) {
  const std::string id(kId);
  // In the trailing comma case, column 82 is the closing brace: 29 characters up to the comma
  // after the type, 13 for the session_id key and its colon, 38 for the quoted id, then the stray
  // comma at 81. Changing the request name or the id length moves that number. The last case ends
  // in a space after the brace, which is accepted.
  expect_cases({
      {R"({"type":"subscribe_output","session_id":")" + id + R"(","from_seq":0})", ""},
      {R"({"type":"subscribe_output","session_id":")" + id + R"("})",
       R"({"type":"subscribe_output","session_id":")" + id + R"(","from_seq":null})"},
      {R"({"type":"subscribe_output","session_id":")" + id + R"(","from_seq":-1})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"type":"subscribe_output","session_id":")" + id + R"(","from_seq":1.5})",
       "refused: invalid type: floating point `1.5`, expected u64"},
      {R"(["subscribe_output"])",
       "refused: invalid length 0, expected struct variant ClientMessage::SubscribeOutput with 2 elements"},
      {R"(["open_terminal","/w","zsh"])",
       R"({"type":"open_terminal","working_dir":"/w","command":"zsh","args":null,"name":null})"},
      {R"(["open_terminal","/w"])",
       "refused: invalid length 1, expected struct variant ClientMessage::OpenTerminal with 4 elements"},
      {R"({"type":"open_terminal","working_dir":"/w","command":"zsh","args":[]})",
       R"({"type":"open_terminal","working_dir":"/w","command":"zsh","args":[],"name":null})"},
      {R"({"type":"open_terminal","working_dir":"/w","command":"zsh","args":"-l"})",
       "refused: invalid type: string \"-l\", expected a sequence"},
      {R"({"type":"unsubscribe_output","session_id":")" + id + R"(",)" + "}", "refused: trailing comma at line 1 column 82"},
      {R"({"type":"open_terminal","working_dir":"/w","command":"zsh"} )",
       R"({"type":"open_terminal","working_dir":"/w","command":"zsh","args":null,"name":null})"},
  });
}

// Debug text must still show whether a token was given: an optional one prints as Some(<redacted>)
// or None, and a required one as plain <redacted>. The settings case sends a token alone, so the
// other values in its expected text are the defaults, such as 21600 seconds (six hours) and 900
// seconds (fifteen minutes).
TEST(ClusterAdminRequests, DebugFormsHideTokens) {
  const struct {
    std::string input, debug;
  } cases[] = {
      {R"({"type":"init_cluster","cluster_token":"s3cret","peer_nodes":[],"members":[],"restart":true})",
       "InitCluster { cluster_token: <redacted>, peer_nodes: [], members: [], advertise_address: None, peer_port: None, "
       "display_name: None, restart: true }"},
      {R"({"type":"daemon_self_update_from_url","manifest_url":"https://m","token":"s3cret"})",
       "DaemonSelfUpdateFromUrl { manifest_url: \"https://m\", token: Some(<redacted>), refresh_artifacts: false }"},
      {R"({"type":"cluster_self_update_from_url"})",
       "ClusterSelfUpdateFromUrl { manifest_url: None, token: None, refresh_artifacts: false, node_ids: None }"},
      {R"({"type":"set_remote_update_settings","settings":{"token":"s3cret"}})",
       "SetRemoteUpdateSettings { settings: RemoteUpdateSettings { manifest_url: None, token: Some(<redacted>), "
       "auto_check: true, interval_secs: 21600, auto_install: true, fetch_flags: true, flags_interval_secs: 900 } }"},
      {R"({"type":"list_members"})", "ListMembers"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ does not stop the test, so later cases still run after a mismatch, and the
    // streamed input tells which request failed.
    EXPECT_EQ(debug_of(c.input), c.debug) << c.input;
    // Looks for the raw token on its own, so a leak is still caught if someone updates the
    // expected debug text above to match a form that prints it.
    EXPECT_EQ(debug_of(c.input).find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace wendro::clientmsgtest
