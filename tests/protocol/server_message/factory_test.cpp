// Factory replies: the optional texts and ids written as null, the optional keys an array may
// end before (and the two it may not), and the share credentials hidden in debug forms.

#include "reply_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Pairs the text of factory replies with its outcome: either the message as it is written back, or
// "refused: " and the reader's exact reason. The same reply is often given as an object and as an
// array, the tag followed by values in declaration order, and both must lead to the same written
// form. In that form absent optional values appear as null. The last test leaves the tables and
// searches debug texts for two planted secrets.
TEST(FactoryReplies, FilesRulesAndInspections) {
  // The full written form, shared by the object without optional keys and by the array that ends
  // after the files. Both must give these same bytes, with the three absent texts as null.
  const std::string files_written =
      R"({"type":"factory_files","request_id":"r","scope":{"type":"folder_team"},"files":[],"repo":null,)"
      R"("branch":null,"error":null})";
  // Counts in the refusals leave out the tag: "r" and a scope make length 2, and six values and
  // one more make length 7. An array may stop where just optional texts remain, so
  // factory_file_text reads with two of its five values. A repeated key is refused even when its
  // first value was null, and an id such as "p" is refused for its character, with the position.
  expect_replies({
      {R"({"type":"factory_files","request_id":"r","scope":{"type":"folder_team"},"files":[]})", files_written},
      {R"(["factory_files","r",{"type":"folder_team"},[]])", files_written},
      {R"(["factory_files","r",{"type":"folder_team"}])",
       "refused: invalid length 2, expected struct variant ServerMessage::FactoryFiles with 6 elements"},
      {R"(["factory_files","r",{"type":"folder_team"},[],null,null,null,1])",
       "refused: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"factory_files","request_id":"r","scope":{"type":"folder_team"},"files":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"factory_files","request_id":"r","scope":{"type":"folder_team"},"files":[],"repo":null,)"
       R"("repo":"o/r"})",
       "refused: duplicate field `repo`"},
      {R"({"type":"factory_files","request_id":"r","scope":{"type":"project","project_id":"$1"},"files":[]})",
       R"({"type":"factory_files","request_id":"r","scope":{"type":"project","project_id":"$1"},"files":[],)"
       R"("repo":null,"branch":null,"error":null})"},
      {R"(["factory_file_text","r",{"type":"factory_settings"}])",
       R"({"type":"factory_file_text","request_id":"r","file":{"type":"factory_settings"},"text":null,)"
       R"("revision":null,"error":null})"},
      {R"(["factory_file_text","r"])",
       "refused: invalid length 1, expected struct variant ServerMessage::FactoryFileText with 5 elements"},
      {R"({"type":"factory_repo_rules","request_id":"r","project_id":"$1"})",
       R"({"type":"factory_repo_rules","request_id":"r","project_id":"$1","factory_toml":null,"error":null})"},
      {R"(["factory_repo_rules","r","$1",null,null])",
       R"({"type":"factory_repo_rules","request_id":"r","project_id":"$1","factory_toml":null,"error":null})"},
      // Unlike the other optional texts, the rules and their error need their elements.
      {R"(["factory_repo_rules","r","$1",null])",
       "refused: invalid length 3, expected struct variant ServerMessage::FactoryRepoRules with 4 elements"},
      {R"({"type":"factory_repo_rules","request_id":"r","project_id":"p"})",
       "refused: UUID parsing failed: invalid character: found `p` at 0"},
      {R"(["factory_inspection","r",false])",
       R"({"type":"factory_inspection","request_id":"r","ok":false,"message":null,"detected":null})"},
      {R"({"type":"factory_inspection","request_id":"r"})", "refused: missing field `ok`"},
      {R"({"type":"factory_inspection"})", "refused: missing field `request_id`"},
      {R"({"type":"factory_users","node_id":"$1","users":[]})", ""},
      {R"({"type":"factory_users","node_id":"$1","users":[{"name":"u"}]})", "refused: missing field `clis`"},
      {R"({"type":"factory_users"})", "refused: missing field `node_id`"},
  });
}

// An array that ends too early is reported with the position of the first required value it lacks,
// which can be more than the number of values given. After "r" and one null, factory_action_result
// skips its remaining optional ids and stops at `ok`, position 5. For the same reason
// factory_error without values reports 3: its three ids may be absent, its message may not.
TEST(FactoryReplies, ActionResultsAndErrorsWriteEveryId) {
  // The id "c" is refused for its length and not its character, because c is a hex digit. Unknown
  // keys in an object are dropped, as with "x" in factory_shares, but an extra array element is
  // refused. Booleans are not converted, so the string "true" is an error.
  expect_replies({
      {R"({"type":"factory_action_result","request_id":"r","ok":true,"message":"m"})",
       R"({"type":"factory_action_result","request_id":"r","account_id":null,"project_id":null,"card_id":null,)"
       R"("item_id":null,"ok":true,"message":"m"})"},
      {R"(["factory_action_result"])",
       "refused: invalid length 0, expected struct variant ServerMessage::FactoryActionResult with 7 elements"},
      {R"(["factory_action_result","r",null])",
       "refused: invalid length 5, expected struct variant ServerMessage::FactoryActionResult with 7 elements"},
      {R"(["factory_action_result","r",null,null,null,null,true])",
       "refused: invalid length 6, expected struct variant ServerMessage::FactoryActionResult with 7 elements"},
      {R"({"type":"factory_action_result","request_id":"r","ok":"true","message":"m"})",
       "refused: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"factory_error","message":"m"})",
       R"({"type":"factory_error","account_id":null,"project_id":null,"card_id":null,"message":"m"})"},
      {R"({"type":"factory_error","card_id":"c","message":"m"})",
       "refused: UUID parsing failed: invalid length: found 1"},
      {R"(["factory_error",null,null,null])",
       "refused: invalid length 3, expected struct variant ServerMessage::FactoryError with 4 elements"},
      {R"(["factory_error"])",
       "refused: invalid length 3, expected struct variant ServerMessage::FactoryError with 4 elements"},
      {R"({"type":"factory_repos","request_id":"r","account_id":"$1","repos":[]})",
       R"({"type":"factory_repos","request_id":"r","account_id":"$1","repos":[],"error":null})"},
      {R"(["factory_repos","r","$1",["o/r"]])",
       R"({"type":"factory_repos","request_id":"r","account_id":"$1","repos":["o/r"],"error":null})"},
      {R"(["factory_repos","r","$1"])",
       "refused: invalid length 2, expected struct variant ServerMessage::FactoryRepos with 4 elements"},
      {R"(["factory_repos","r","$1",[],null,1])", "refused: invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"factory_card_journal","card_id":"$1","entries":[]})", ""},
      {R"(["factory_card_entry_added",{"id":"$1","card_id":"$1","project_id":"$1","kind":"step_result",)"
       R"("author":{"kind":"run","item_id":"$1"},"at":"2024-01-02T03:04:05Z"},1])",
       "refused: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"factory_shares","shares":[],"x":1})", R"({"type":"factory_shares","shares":[]})"},
      {R"({"type":"factory_holdouts","project_id":"$1"})", "refused: missing field `holdouts`"},
  });
}

TEST(FactoryReplies, ShareJoining) {
  // A failed join needs nothing but `ok`: the object and the one-value array both fill the other
  // three fields with null.
  const std::string refused =
      R"({"type":"factory_share_joined","ok":false,"message":null,"share":null,"credential":null})";
  // A required field is reported as missing in declaration order: a created share without any
  // fields names request_id first, and share once request_id is there.
  expect_replies({
      {R"({"type":"factory_share_joined","ok":false})", refused},
      {R"(["factory_share_joined",false])", refused},
      {R"(["factory_share_joined"])",
       "refused: invalid length 0, expected struct variant ServerMessage::FactoryShareJoined with 4 elements"},
      {R"({"type":"factory_share_joined"})", "refused: missing field `ok`"},
      {R"({"type":"factory_share_joined","ok":"true"})", "refused: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"factory_share_joined","ok":false,"message":null,"message":"no"})",
       "refused: duplicate field `message`"},
      {R"({"type":"factory_share_created","request_id":"r"})", "refused: missing field `share`"},
      {R"({"type":"factory_share_created"})", "refused: missing field `request_id`"},
  });
}

// The joined share's credential and the invite link (which carries the invite code) never show.
TEST(FactoryReplies, ShareCredentialsAreRedacted) {
  // A complete share, placed in both messages below. It has to stay valid for its reader, since
  // the redaction checks need messages that are accepted.
  const std::string share =
      R"({"id":"$1","role":"home","name":"n","home":{"label":"h","node_id":"$1","identity":"k","addresses":[]},)"
      R"("account_ids":[],"project_ids":[],"partner_users":[],"created_at":"2024-01-02T03:04:05Z",)"
      R"("connected":false,"updated_at":"2024-01-02T03:04:05Z"})";
  // ids runs over the joined text, so the $1 markers inside the share are replaced too. This
  // credential and the code in the link below start with the same word, which lets one search find
  // either.
  const std::string joined = ids(R"({"type":"factory_share_joined","ok":true,"share":)" + share +
                                 R"(,"credential":"SECRET1"})");
  const std::string created = ids(R"({"type":"factory_share_created","request_id":"r","share":)" + share +
                                  R"(,"link":"wendro://share?code=SECRET2"})");
  // Both values of the flag are tried, because a secret hidden in one layout could still show in
  // the other.
  for (bool expanded : {false, true}) {
    const std::string shown_joined = reply_debug(joined, expanded);
    const std::string shown_created = reply_debug(created, expanded);
    EXPECT_EQ(shown_joined.find("SECRET"), std::string::npos) << shown_joined;
    EXPECT_EQ(shown_created.find("SECRET"), std::string::npos) << shown_created;
  }
  // The searches above would also pass on a text that has neither field, such as a refusal. These
  // two lines make sure that the fields are printed, with the mark in place of the value.
  EXPECT_NE(reply_debug(joined).find("credential: Some(<redacted>)"), std::string::npos);
  EXPECT_NE(reply_debug(created).find("link: <redacted>"), std::string::npos);
  // An absent credential prints None and not the mark, so a failed join can be told from one that
  // brought a credential.
  EXPECT_EQ(reply_debug(R"({"type":"factory_share_joined","ok":false,"message":"expired"})"),
            R"(FactoryShareJoined { ok: false, message: Some("expired"), share: None, credential: None })");
  // The written form still carries them: the joining node needs its credential.
  EXPECT_NE(reply_outcome(joined).find(R"("credential":"SECRET1")"), std::string::npos);
}

}  // namespace
}  // namespace wendro::protocoltest
