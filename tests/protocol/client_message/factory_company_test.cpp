// Factory and company requests: fields that default against fields whose array element is
// required, the acting person left out when absent, nested tagged records whose own tag key
// repeats the request's ("op" in checklist edits, "type" in owner actions), and the invite
// link hidden in debug forms.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// Both strings are built when the program starts, in the order they are defined in this file. kIdQ
// reads kIdText, so it has to stay below it.
const std::string kIdText(kId);
// Holds the id with its JSON quotes, ready to drop into a format string as a whole value. Adding
// quotes around the placeholder as well would produce broken JSON.
const std::string kIdQ = "\"" + kIdText + "\"";

// Builds the object form. rest is a run of members without a leading comma, and it must not be
// empty, because the comma after the type is fixed: obj("x", "\"a\":1") gives {"type":"x","a":1}.
// In the format string doubled braces stand for single ones.
std::string obj(std::string_view type, std::string_view rest) {
  // rest goes in as an argument, so braces inside it are copied as they are. Only text used as a
  // format string needs them doubled, which is why nested objects below appear in both styles.
  return fmt::format(R"({{"type":"{}",{}}})", type, rest);
}

// Builds the array form, with elements in field order after the type name. An empty rest drops the
// comma too, so arr("x", "") gives ["x"] and arr("x", "1") gives ["x",1].
std::string arr(std::string_view type, std::string_view rest) {
  return fmt::format(R"(["{}"{}{}])", type, rest.empty() ? "" : ",", rest);
}

// position is the zero-based place of the first required element that is missing, with the type
// name not counted. It is not the number of elements sent: optional elements in between are passed
// over. count is the full number of fields, optional ones included, so adding a field to a request
// changes it.
std::string too_few(int position, std::string_view kind, int count) {
  // The message says "1 element" but "2 elements", so the plural depends on count;
  // ListFactoryUsers below relies on the singular.
  return fmt::format("refused: invalid length {}, expected struct variant ClientMessage::{} with {} element{}", position,
                     kind, count, count == 1 ? "" : "s");
}

// The share requests mix lists that must be sent (account_ids, project_ids) with one that may be
// left out (partner_users), and put request_id after the optional fields. The object form can
// therefore be short, while the array form has to fill every place up to request_id.
TEST(FactoryRequests, Shares) {
  // Shared by the create cases; the {0} index is there for the id, and the empty project list
  // shows that a required list may be empty as long as it is present.
  const std::string lists = fmt::format(R"("account_ids":[{0}],"project_ids":[])", kIdQ);
  const std::string create = obj("create_factory_share", R"("name":"n","label":"l",)" + lists + R"(,"request_id":"r")");
  // The written form adds partner_users as [] and expires_secs and node_id as null, in front of
  // request_id. Sending expires_secs as null gives this same text, so null and absent mean the
  // same for that field.
  const std::string created = obj("create_factory_share", R"("name":"n","label":"l",)" + lists +
                                                              R"(,"partner_users":[],"expires_secs":null,"node_id":null,"request_id":"r")");
  // An expiry of 0 is kept and not turned into null, while 86400.0 is refused although it is a
  // whole number, because the JSON number has a fraction part. The short create array has four
  // elements, yet the error says 7: partner_users, expires_secs and node_id at 4 to 6 are
  // optional, and request_id at 7 is not. Nine elements against eight are refused as too many. "x"
  // is not a hex digit, so the UUID error names the character instead of the length.
  expect_cases({
      {create, created},
      {obj("create_factory_share", R"("name":"n","label":"l",)" + lists + R"(,"expires_secs":null,"request_id":"r")"), created},
      {obj("create_factory_share", R"("name":"n","label":"l",)" + lists + R"(,"expires_secs":0,"request_id":"r")"),
       obj("create_factory_share", R"("name":"n","label":"l",)" + lists +
                                       R"(,"partner_users":[],"expires_secs":0,"node_id":null,"request_id":"r")")},
      {obj("create_factory_share", R"("name":"n","label":"l",)" + lists + R"(,"expires_secs":-1,"request_id":"r")"),
       "refused: invalid value: integer `-1`, expected u64"},
      {obj("create_factory_share", R"("name":"n","label":"l",)" + lists + R"(,"expires_secs":86400.0,"request_id":"r")"),
       "refused: invalid type: floating point `86400.0`, expected u64"},
      {obj("create_factory_share", R"("name":"n","label":"l","project_ids":[],"request_id":"r")"),
       "refused: missing field `account_ids`"},
      {obj("create_factory_share", R"("name":"n","label":"l","account_ids":["x"],"project_ids":[],"request_id":"r")"),
       "refused: UUID parsing failed: invalid character: found `x` at 0"},
      {arr("create_factory_share", fmt::format(R"("n","l",[{}],[])", kIdQ)), too_few(7, "CreateFactoryShare", 8)},
      {arr("create_factory_share", fmt::format(R"("n","l",[],[],[],null,null,"r",1)")),
       "refused: invalid length 9, expected 8 elements in sequence"},
      {obj("update_factory_share", fmt::format(R"("share_id":{},"account_ids":[],"project_ids":[],"request_id":"r")", kIdQ)),
       obj("update_factory_share",
           fmt::format(R"("share_id":{},"account_ids":[],"project_ids":[],"partner_users":[],"request_id":"r")", kIdQ))},
      {obj("update_factory_share",
           fmt::format(R"("share_id":{},"account_ids":[],"project_ids":[],"partner_users":null,"request_id":"r")", kIdQ)),
       "refused: invalid type: null, expected a sequence"},
      {arr("update_factory_share", fmt::format(R"({},[],[])", kIdQ)), too_few(4, "UpdateFactoryShare", 5)},
      {obj("accept_factory_share", R"("link":"l","label":"x","node_id":null,"request_id":"r")"), ""},
      {arr("accept_factory_share", R"("l","x")"), too_few(3, "AcceptFactoryShare", 4)},
      {obj("revoke_factory_share", R"("share_id":7,"request_id":"r")"),
       "refused: invalid type: integer `7`, expected a formatted UUID string"},
      {arr("revoke_factory_share", kIdQ), too_few(1, "RevokeFactoryShare", 2)},
  });
  // The invite link carries the single-use invite code.
  EXPECT_EQ(debug_of(obj("accept_factory_share", R"("link":"wendro://factory-share?code=s3cret","label":"x","request_id":"r")")),
            R"(AcceptFactoryShare { link: <redacted>, label: "x", node_id: None, request_id: "r" })");
}

// Centres on the project source, a nested record picked by its own "kind" tag. The tag may be a
// name or an index, and the record may itself be an array with the tag first, so several inputs
// lead to one written form.
TEST(FactoryRequests, UsersProjectsAndFiles) {
  const std::string folder = fmt::format(R"({{"kind":"folder","node_id":{},"path":"/p"}})", kIdQ);
  // Differs from folder in the added subdir, which is null when absent. Keeping the sent and
  // written texts apart lets the cases below show that the default is filled in inside the nested
  // record too.
  const std::string folder_written = fmt::format(R"({{"kind":"folder","node_id":{},"path":"/p","subdir":null}})", kIdQ);
  // Wraps a source in an otherwise complete request, so the source is the only thing that can
  // fail. It takes any JSON text, including null and arrays, because the source is inserted
  // without quotes.
  const auto inspect = [](std::string_view source) {
    return obj("inspect_factory_project", fmt::format(R"("source":{},"request_id":"r")", source));
  };
  // Expected result for four inputs: the plain folder, one with an unknown branch member that is
  // dropped, one with kind given as 1, and the array form. prepare was not sent and appears as
  // null.
  const std::string inspected = obj("inspect_factory_project",
                                    fmt::format(R"("source":{},"prepare":null,"request_id":"r")", folder_written));
  // The braces are single because this text is joined with + and passed on as an argument, never
  // parsed as a format string.
  const std::string file = R"("file":{"type":"factory_settings"})";
  // Kind index 0 is forge and 1 is folder, so 2 is out of range; names are matched by case, so
  // "Forge" is unknown. When several fields are missing, the first in field order is named: a
  // patch request with only request_id complains about project_id, and one with only project_id
  // complains about patch. save_factory_file stops at position 3 whether one or three elements are
  // sent, since text and revision are optional.
  expect_cases({
      {obj("install_factory_user_cli", fmt::format(R"("node_id":{},"user":"u","provider":"Claude","request_id":"r")", kIdQ)),
       "refused: unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, `openrouter`"},
      {arr("list_factory_users", ""), too_few(0, "ListFactoryUsers", 1)},
      {arr("create_factory_user", fmt::format(R"({},"Ann","r")", kIdQ)),
       obj("create_factory_user", fmt::format(R"("node_id":{},"name":"Ann","request_id":"r")", kIdQ))},
      {inspect(folder), inspected},
      {inspect(fmt::format(R"({{"kind":"folder","node_id":{},"path":"/p","branch":"x"}})", kIdQ)), inspected},
      {inspect(fmt::format(R"({{"kind":1,"node_id":{},"path":"/p"}})", kIdQ)), inspected},
      {inspect(fmt::format(R"(["folder",{},"/p"])", kIdQ)), inspected},
      {inspect(fmt::format(R"(["forge",{},"o/r"])", kIdQ)),
       obj("inspect_factory_project",
           fmt::format(R"("source":{{"kind":"forge","account_id":{},"repo":"o/r"}},"prepare":null,"request_id":"r")", kIdQ))},
      {inspect(R"({"kind":2})"), "refused: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {inspect(R"({"kind":"Forge"})"), "refused: unknown variant `Forge`, expected `forge` or `folder`"},
      {inspect(R"({"repo":"o/r"})"), "refused: missing field `kind`"},
      {inspect(R"({"kind":"forge","kind":"forge"})"), "refused: duplicate field `kind`"},
      {inspect(fmt::format(R"({{"kind":"forge","account_id":{}}})", kIdQ)), "refused: missing field `repo`"},
      {inspect("null"), "refused: invalid type: null, expected internally tagged enum FactoryProjectSource"},
      {arr("inspect_factory_project", folder), too_few(2, "InspectFactoryProject", 3)},
      {arr("inspect_factory_project", folder + R"(,{"kind":"init"})"), too_few(2, "InspectFactoryProject", 3)},
      {obj("patch_factory_project", R"("request_id":"r")"), "refused: missing field `project_id`"},
      {obj("patch_factory_project", fmt::format(R"("project_id":{})", kIdQ)), "refused: missing field `patch`"},
      {obj("save_factory_defaults", R"("request_id":"r")"), obj("save_factory_defaults", R"("factory_toml":null,"request_id":"r")")},
      {arr("save_factory_defaults", R"("check = 1")"), too_few(1, "SaveFactoryDefaults", 2)},
      {arr("save_factory_defaults", R"(null,"r")"), obj("save_factory_defaults", R"("factory_toml":null,"request_id":"r")")},
      {obj("save_factory_file", std::string(file) + R"(,"request_id":"r")"),
       obj("save_factory_file", std::string(file) + R"(,"text":null,"revision":null,"request_id":"r")")},
      {obj("save_factory_file", std::string(file) + R"(,"text":null,"request_id":"r")"),
       obj("save_factory_file", std::string(file) + R"(,"text":null,"revision":null,"request_id":"r")")},
      {arr("save_factory_file", R"({"type":"factory_settings"},"t","v")"), too_few(3, "SaveFactoryFile", 4)},
      {arr("save_factory_file", R"({"type":"factory_settings"})"), too_few(3, "SaveFactoryFile", 4)},
      {obj("list_factory_files", R"("scope":{"type":"folder_team"},"request_id":"r")"), ""},
      {arr("get_factory_repo_rules", kIdQ), too_few(1, "GetFactoryRepoRules", 2)},
  });
}

// The array order is card_id, column, rank, note, person, request_id. note and person are both
// optional but are written differently: an absent note appears as null, an absent person does not
// appear at all.
TEST(FactoryRequests, CardsAndMoves) {
  // Holds the three required members without a closing part, so cases can add note, person and
  // request_id in their own combinations.
  const std::string move = fmt::format(R"("card_id":{},"column":"in_progress","rank":"a")", kIdQ);
  // Stands for a move without a person. An explicit null person leads to the same text, while an
  // empty person object does not: it is kept and written with team_shared set to false.
  const std::string moved = obj("move_factory_card", move + R"(,"note":null,"request_id":"r")");
  // A column may be a name or an object with that name as its single key and a null value;
  // {"review":null} is written as "review". Three array elements fail at 5, past note and person,
  // but two fail at 2, where rank is missing. A second person key is refused even though the first
  // was null, and before the empty card after it is looked at. Explicit nulls for note and person
  // fill their places, so five elements still lack the sixth.
  expect_cases({
      {obj("move_factory_card", move + R"(,"request_id":"r")"), moved},
      {obj("move_factory_card", move + R"(,"note":null,"person":null,"request_id":"r")"), moved},
      {obj("move_factory_card", move + R"(,"person":{},"request_id":"r")"),
       obj("move_factory_card", move + R"(,"note":null,"person":{"team_shared":false},"request_id":"r")")},
      {obj("move_factory_card", fmt::format(R"("card_id":{},"column":"in-progress","rank":"a","request_id":"r")", kIdQ)),
       "refused: unknown variant `in-progress`, expected one of `backlog`, `ready`, `in_progress`, `review`, `done`, `blocked`"},
      {obj("move_factory_card", fmt::format(R"("card_id":{},"column":{{"review":null}},"rank":"a","request_id":"r")", kIdQ)),
       obj("move_factory_card", fmt::format(R"("card_id":{},"column":"review","rank":"a","note":null,"request_id":"r")", kIdQ))},
      {obj("move_factory_card", fmt::format(R"("card_id":{},"column":"done","rank":3,"request_id":"r")", kIdQ)),
       "refused: invalid type: integer `3`, expected a string"},
      {arr("move_factory_card", fmt::format(R"({},"done","a")", kIdQ)), too_few(5, "MoveFactoryCard", 6)},
      {arr("move_factory_card", fmt::format(R"({},"done","a",null,null)", kIdQ)), too_few(5, "MoveFactoryCard", 6)},
      {arr("move_factory_card", fmt::format(R"({},"done")", kIdQ)), too_few(2, "MoveFactoryCard", 6)},
      {arr("move_factory_card", fmt::format(R"({},"done","a",null,null,"r")", kIdQ)),
       obj("move_factory_card", fmt::format(R"("card_id":{},"column":"done","rank":"a","note":null,"request_id":"r")", kIdQ))},
      {arr("move_factory_card_to_project", fmt::format(R"({0},{0})", kIdQ)), too_few(3, "MoveFactoryCardToProject", 4)},
      {arr("approve_factory_proposal", fmt::format(R"({},null)", kIdQ)), too_few(2, "ApproveFactoryProposal", 3)},
      {obj("approve_factory_proposal", fmt::format(R"("card_id":{})", kIdQ)), "refused: missing field `request_id`"},
      {obj("import_factory_issues", fmt::format(R"("board_id":{},"numbers":[],"request_id":"r")", kIdQ)), ""},
      {obj("import_factory_issues", fmt::format(R"("board_id":{},"numbers":[12,-1],"request_id":"r")", kIdQ)),
       "refused: invalid value: integer `-1`, expected u64"},
      {obj("import_factory_issues", fmt::format(R"("board_id":{},"numbers":[1.5],"request_id":"r")", kIdQ)),
       "refused: invalid type: floating point `1.5`, expected u64"},
      {obj("import_factory_issues", fmt::format(R"("board_id":{},"numbers":"12","request_id":"r")", kIdQ)),
       "refused: invalid type: string \"12\", expected a sequence"},
      {obj("save_factory_card", R"("request_id":"r")"), "refused: missing field `card`"},
      {obj("save_factory_card", R"("person":null,"person":{},"card":{},"request_id":"r")"),
       "refused: duplicate field `person`"},
      {obj("save_factory_project_board", R"("board":null,"request_id":"r")"),
       "refused: invalid type: null, expected struct FactoryProjectBoard"},
      {obj("save_factory_attachment", fmt::format(R"("project_id":{},"request_id":"r")", kIdQ)),
       "refused: missing field `filename`"},
      // The array form takes request_id second: a file name given there makes the upload id the name.
      {arr("save_factory_attachment", fmt::format(R"({0},"a.png",{0},"r")", kIdQ)),
       "refused: UUID parsing failed: invalid character: found `r` at 0"},
      {arr("save_factory_attachment", fmt::format(R"({0},"r","a.png",{0})", kIdQ)),
       obj("save_factory_attachment",
           fmt::format(R"("project_id":{0},"request_id":"r","filename":"a.png","upload_id":{0})", kIdQ))},
  });
}

// Holders are records tagged by "kind", and a bare "owner" string is refused even though that kind
// needs no other data. Fields that default to false or to empty text, takeover and note, refuse
// null, while the optional column accepts it.
TEST(FactoryRequests, HoldsChecksAndChecklists) {
  // Ends right after the holder key, so what follows must start with the holder value. It is used
  // as plain text joined with +, and the holder part is formatted separately where it needs an id.
  const std::string hold = fmt::format(R"("card_id":{},"holder":)", kIdQ);
  // takeover is written even when false. The second case below sends a session_id of the wrong
  // type with an owner and still gets this text, because members that the chosen kind does not
  // have are dropped unread.
  const std::string held = obj("hold_factory_card", hold + R"({"kind":"owner"},"takeover":false,"request_id":"r")");
  // "chat" is accepted as another name for "agent" and is written as "agent", so the input name
  // does not survive. The journal request has a single field: in object form an extra request_id
  // is ignored, but in array form a second element is refused as too long. A missing check note
  // becomes an empty string. The hold array fails at 4 when three elements are sent, since person
  // at 3 is optional and request_id is not.
  expect_cases({
      {obj("hold_factory_card", hold + R"({"kind":"owner"},"request_id":"r")"), held},
      {obj("hold_factory_card", hold + R"({"kind":"owner","session_id":1},"request_id":"r")"), held},
      {obj("hold_factory_card", hold + R"({"kind":"owner"},"takeover":null,"request_id":"r")"),
       "refused: invalid type: null, expected a boolean"},
      {obj("hold_factory_card", hold + fmt::format(R"({{"kind":"chat","agent_id":{}}},"request_id":"r")", kIdQ)),
       obj("hold_factory_card",
           hold + fmt::format(R"({{"kind":"agent","agent_id":{}}},"takeover":false,"request_id":"r")", kIdQ))},
      {obj("hold_factory_card", hold + R"({"kind":"session"},"request_id":"r")"), "refused: missing field `session_id`"},
      {obj("hold_factory_card", hold + R"({"kind":"team"},"request_id":"r")"),
       "refused: unknown variant `team`, expected one of `session`, `agent`, `chat`, `owner`"},
      {obj("hold_factory_card", hold + R"("owner","request_id":"r")"),
       "refused: invalid type: string \"owner\", expected internally tagged enum FactoryHolder"},
      {arr("hold_factory_card", fmt::format(R"({},{{"kind":"owner"}},true)", kIdQ)), too_few(4, "HoldFactoryCard", 5)},
      {arr("hold_factory_card", kIdQ), too_few(1, "HoldFactoryCard", 5)},
      {obj("release_factory_card", fmt::format(R"("card_id":{},"column":null,"request_id":"r")", kIdQ)), ""},
      {obj("release_factory_card", fmt::format(R"("card_id":{},"request_id":"r")", kIdQ)),
       obj("release_factory_card", fmt::format(R"("card_id":{},"column":null,"request_id":"r")", kIdQ))},
      {arr("release_factory_card", fmt::format(R"({},"done")", kIdQ)), too_few(3, "ReleaseFactoryCard", 4)},
      {obj("get_factory_card_journal", fmt::format(R"("card_id":{},"request_id":"r")", kIdQ)),
       obj("get_factory_card_journal", fmt::format(R"("card_id":{})", kIdQ))},
      {arr("get_factory_card_journal", kIdQ), obj("get_factory_card_journal", fmt::format(R"("card_id":{})", kIdQ))},
      {arr("get_factory_card_journal", kIdQ + ",1"), "refused: invalid length 2, expected 1 element in sequence"},
      {arr("get_factory_card_journal", ""), too_few(0, "GetFactoryCardJournal", 1)},
      {obj("set_factory_check_result", fmt::format(R"("card_id":{0},"check_id":{0},"passed":false,"request_id":"r")", kIdQ)),
       obj("set_factory_check_result",
           fmt::format(R"("card_id":{0},"check_id":{0},"passed":false,"note":"","request_id":"r")", kIdQ))},
      {obj("set_factory_check_result",
           fmt::format(R"("card_id":{0},"check_id":{0},"passed":false,"note":null,"request_id":"r")", kIdQ)),
       "refused: invalid type: null, expected a string"},
      {obj("set_factory_check_result", fmt::format(R"("card_id":{},"check_id":1,"passed":true,"request_id":"r")", kIdQ)),
       "refused: invalid type: integer `1`, expected a formatted UUID string"},
      {arr("set_factory_check_result", fmt::format(R"({0},{0},true)", kIdQ)), too_few(5, "SetFactoryCheckResult", 6)},
      {arr("run_factory_step", fmt::format(R"({},"x")", kIdQ)), too_few(3, "RunFactoryStep", 4)},
      {obj("add_factory_card_comment", fmt::format(R"("card_id":{},"text":"","request_id":"r")", kIdQ)),
       "refused: missing field `by`"},
      {obj("add_factory_card_comment", fmt::format(R"("card_id":{},"text":"","by":{{"kind":"owner"}},"request_id":"r")", kIdQ)),
       ""},
      // The checklist operation carries its own "op" tag inside the request's "op" member.
      {obj("edit_factory_checklist",
           fmt::format(R"("card_id":{0},"op":{{"op":"remove","id":{0}}},"by":{{"kind":"owner"}},"request_id":"r")", kIdQ)),
       ""},
      {obj("edit_factory_checklist",
           fmt::format(R"("card_id":{0},"op":{{"op":"tick","id":{0}}},"by":{{"kind":"owner"}},"request_id":"r")", kIdQ)),
       "refused: unknown variant `tick`, expected one of `add`, `set`, `edit`, `remove`"},
      {obj("edit_factory_checklist", fmt::format(R"("card_id":{},"by":{{"kind":"owner"}},"request_id":"r")", kIdQ)),
       "refused: missing field `op`"},
      {arr("edit_factory_checklist", fmt::format(R"({},{{"op":"add","text":"t"}},{{"kind":"owner"}},null)", kIdQ)),
       too_few(4, "EditFactoryChecklist", 5)},
  });
}

// Item actions are plain names from a closed list. Adding an action changes the error text that
// lists them, so both refusal cases below have to be updated together with it.
TEST(FactoryRequests, RunsDecisionsHoldoutsAndPlans) {
  // One id serves as both project and item, which is enough here because only the reading and
  // writing of the request is checked.
  const std::string on_item = fmt::format(R"("project_id":{0},"item_id":{0})", kIdQ);
  // Action names are compared as they are: "Retry" and "retry " with a trailing space are both
  // unknown, and the message quotes the space. The object form {"retry":null} is accepted and
  // written as "retry". In the array case the empty person object takes place 3, leaving
  // request_id at 4 missing. The holdout error names updated_at, a field of the nested record and
  // not of the request.
  expect_cases({
      {obj("factory_item_action", on_item + R"(,"action":{"retry":null},"request_id":"r")"),
       obj("factory_item_action", on_item + R"(,"action":"retry","request_id":"r")")},
      {obj("factory_item_action", on_item + R"(,"action":"Retry","request_id":"r")"),
       "refused: unknown variant `Retry`, expected one of `retry`, `allow_larger`, `abandon`, `address_review`, "
       "`take_over`, `approve_plan`, `merge`, `audit_clean`, `audit_finding`, `deploy`, `approve_workflows`, "
       "`push_again`"},
      {obj("factory_item_action", on_item + R"(,"action":"retry ","request_id":"r")"),
       "refused: unknown variant `retry `, expected one of `retry`, `allow_larger`, `abandon`, `address_review`, "
       "`take_over`, `approve_plan`, `merge`, `audit_clean`, `audit_finding`, `deploy`, `approve_workflows`, "
       "`push_again`"},
      {obj("factory_item_action", on_item + R"(,"request_id":"r")"), "refused: missing field `action`"},
      {arr("factory_item_action", fmt::format(R"({0},{0},"merge",{{}})", kIdQ)), too_few(4, "FactoryItemAction", 5)},
      {arr("answer_factory_decision", fmt::format(R"({0},{0},"")", kIdQ)), too_few(4, "AnswerFactoryDecision", 5)},
      {obj("answer_factory_decision", on_item + R"(,"answer":"","request_id":"r")"), ""},
      {obj("answer_factory_decision", on_item + R"(,"answer":"a","person":{"user":7},"request_id":"r")"),
       "refused: invalid type: integer `7`, expected a string"},
      {obj("save_factory_holdout", fmt::format(R"("holdout":{{"id":{0},"project_id":{0},"name":"n","script":"s"}})", kIdQ)),
       "refused: missing field `updated_at`"},
      {obj("delete_factory_holdout", fmt::format(R"("project_id":{})", kIdQ)), "refused: missing field `id`"},
      {obj("approve_factory_plan", on_item + R"(,"notes":"","request_id":"r")"), ""},
      {arr("approve_factory_plan", fmt::format(R"({0},{0},"")", kIdQ)), too_few(4, "ApproveFactoryPlan", 5)},
  });
}

// A company request carries a scope tagged by "kind", and an owner action adds a second record
// tagged by "type", the same key as the request's own. The inner tag belongs to the action object
// and does not clash with the outer one.
TEST(CompanyRequests, MessagesAndOwnerActions) {
  // The doubled braces become single ones here. The result is then passed as an argument to later
  // format calls, where it is copied unchanged.
  const std::string org = fmt::format(R"({{"kind":"organization","account_id":{}}})", kIdQ);
  // about_project sits between scope and to and is written as null when absent. That place also
  // explains the array case below: with scope alone, position 1 is passed over and the missing
  // element is to, at 2.
  const std::string sent = obj("send_company_message",
                               fmt::format(R"("scope":{},"about_project":null,"to":"*","text":"","request_id":"r")", org));
  // Required fields depend on the action: wake_now is refused without employee_id, while
  // save_rules without factory_toml is accepted and written with null. A scope kind of "team" is
  // refused although holders and scopes share the "kind" key, as each record has its own list of
  // names. Four elements against three are refused as too many.
  expect_cases({
      {obj("send_company_message", fmt::format(R"("scope":{},"to":"*","text":"","request_id":"r")", org)), sent},
      {sent, ""},
      {arr("send_company_message", org), too_few(2, "SendCompanyMessage", 5)},
      {obj("send_company_message", R"("to":"*","text":"t","request_id":"r")"), "refused: missing field `scope`"},
      {obj("company_owner_action", fmt::format(R"("scope":{},"action":{{"type":"pause"}},"request_id":"r")", org)), ""},
      {obj("company_owner_action", fmt::format(R"("scope":{},"action":{{"type":"wake_now","employee_id":"dev"}},"request_id":"r")", org)),
       ""},
      {obj("company_owner_action", fmt::format(R"("scope":{},"action":{{"type":"wake_now"}},"request_id":"r")", org)),
       "refused: missing field `employee_id`"},
      {obj("company_owner_action", fmt::format(R"("scope":{},"action":{{"type":"save_rules"}},"request_id":"r")", org)),
       obj("company_owner_action",
           fmt::format(R"("scope":{},"action":{{"type":"save_rules","factory_toml":null}},"request_id":"r")", org))},
      {obj("company_owner_action", fmt::format(R"("scope":{{"kind":"team","team_id":{}}},"action":{{"type":"pause"}},"request_id":"r")", kIdQ)),
       "refused: unknown variant `team`, expected `organization` or `project`"},
      {obj("company_owner_action", fmt::format(R"("scope":{},"request_id":"r")", org)), "refused: missing field `action`"},
      {arr("company_owner_action", org + R"(,{"type":"reload"})"), too_few(2, "CompanyOwnerAction", 3)},
      {arr("company_owner_action", org + R"(,{"type":"reload"},"r",1)"), "refused: invalid length 4, expected 3 elements in sequence"},
  });
}

}  // namespace
}  // namespace wendro::clientmsgtest
