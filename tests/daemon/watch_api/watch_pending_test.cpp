// Pending tool requests as a companion device sees them: the one-line summaries and whether
// they show everything, the digest, what may be approved, and the approve route over a real
// store and a stand-in agent handler.

#include "daemon/db/general/usage_store.hpp"
#include "daemon/watch_api/pending.hpp"

#include "daemon/watch_api/tool_summary.hpp"
#include "protocol/agent/transcript/helpers.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "tests/daemon/watch_api/watch_agent_fixture.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::daemon::watch_api {
namespace {

namespace cm = client_message;

// Unreadable text is reported as a test failure and turned into a default Value, so callers can
// use the result without a check of their own.
json::Value parse(std::string_view text) {
  auto v = parse_json_line(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The input is spliced in as raw JSON, and id and tool go in unescaped. Doubled braces are fmt's
// way of writing a literal one. A line break inside a command must therefore arrive as the JSON
// escape, as the raw string literals below write it.
std::string request_line(std::string_view id, std::string_view tool, std::string_view input) {
  return fmt::format(R"({{"type":"control_request","request_id":"{}","request":{{"subtype":"can_use_tool","tool_name":"{}","input":{}}}}})",
                     id, tool, input);
}

// Fixed rather than random, because the digest test spells this id out in its canonical text.
const Uuid kAgent = Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();

// Goes through a full control_request line, so the id and tool name are checked along with the
// input. The result is empty when the request cannot be listed.
std::optional<WatchPendingRequest> record_of(std::string_view tool, std::string_view input, std::string_view id = "r1") {
  return pending_request_record(kAgent, parse(request_line(id, tool, input)));
}

// For each tool, checks which part of the input becomes the one-line summary, whether that line
// was cut, and whether it stands for the whole input.
TEST(WatchPending, SummariesAndWhatTheyShow) {
  struct Case {
    std::string tool, input, summary;
    bool truncated, complete;
  };
  // The summary line stops at 300 characters: "Bash: " takes 6, the dots take 3, and 291 of the
  // 400 x's remain.
  const std::string long_command(400, 'x');
  // A 61-character tool name marks the record as truncated, although the summary still carries the
  // name in full.
  const std::string long_name(61, 'T');
  // The two flags are independent: truncated means something was cut, complete means the line
  // tells all that matters. Trimmed outer blanks, a description, a timeout or run_in_background
  // set to false leave a Bash request complete. A second line, a double space inside, a non-ASCII
  // letter or a disabled sandbox do not, even where the summary prints the text unchanged. Edit,
  // Write, NotebookEdit, Task and the unknown tool come out incomplete here, and so does a
  // WebSearch with the extra member max. A blank Glob path is simply left out.
  const std::vector<Case> cases = {
      {"Bash", R"({"command":"  ls -la ","description":"list"})", "Bash: ls -la", false, true},
      {"Bash", R"({"command":"sleep 1","timeout":5,"run_in_background":false})", "Bash: sleep 1", false, true},
      {"Bash", R"({"command":"ls","dangerouslyDisableSandbox":true})", "Bash: ls", false, false},
      {"Bash", R"({"command":"echo a\necho b"})", "Bash: echo a", false, false},
      {"Bash", R"({"command":"echo a  b"})", "Bash: echo a  b", false, false},
      {"Bash", R"({"command":"echo caf\u00e9"})", "Bash: echo caf\xc3\xa9", false, false},
      {"Bash", R"({"command":")" + long_command + R"("})", "Bash: " + std::string(291, 'x') + "...", true, false},
      {"Bash", R"({"command":"   "})", "Bash", false, false},
      {"Bash", R"("ls")", "Bash", false, false},
      {"Read", R"({"file_path":"/etc/hosts","limit":10})", "Read /etc/hosts", false, true},
      {"Edit", R"({"file_path":"/a.txt","old_string":"a","new_string":"b"})", "Edit /a.txt", false, false},
      {"Write", R"({"file_path":"/a.txt"})", "Write /a.txt", false, false},
      {"NotebookEdit", R"({"notebook_path":"/n.ipynb"})", "NotebookEdit /n.ipynb", false, false},
      {"Task", R"({"description":"look around"})", "Task: look around", false, false},
      {"Glob", R"({"pattern":"*.c","path":"src"})", "Glob: *.c in src", false, true},
      {"Glob", R"({"pattern":"*.c","path":" "})", "Glob: *.c", false, true},
      {"Grep", R"({"pattern":"TODO","-i":true,"output_mode":"content"})", "Grep: TODO", false, true},
      {"Grep", R"({"pattern":"TODO","path":"a\nb"})", "Grep: TODO in a b", false, false},
      {"WebFetch", R"({"url":"https://example.org","prompt":"sum up"})", "WebFetch: https://example.org", false, true},
      {"WebSearch", R"({"query":"weather","max":3})", "WebSearch: weather", false, false},
      {"Foo", R"({"x":1})", "Foo", false, false},
      {long_name, R"({})", long_name, true, false},
  };
  for (const auto& c : cases) {
    auto record = record_of(c.tool, c.input);
    ASSERT_TRUE(record) << c.tool << " " << c.input;
    EXPECT_EQ(record->summary, c.summary) << c.input;
    EXPECT_EQ(record->truncated, c.truncated) << c.input;
    EXPECT_EQ(record->complete, c.complete) << c.input;
    // Questions belong to AskUserQuestion alone; these tools must not produce them.
    EXPECT_TRUE(record->questions.empty());
  }
  // Calls the summary function directly with a Windows line ending: the carriage return must go
  // along with the rest of the text after the first line.
  EXPECT_EQ(describe_tool_request("Bash", parse(R"({"command":"git status\r\nmore"})")).text, "Bash: git status");
}

// A question is approvable by answering it, so its record must carry the questions and options
// themselves besides the summary line.
TEST(WatchPending, QuestionRequests) {
  const std::string one =
      R"({"questions":[{"question":"Which colour?","header":"Colour","multiSelect":true,)"
      R"("options":[{"label":"Red","description":"warm"},{"label":"Blue"}]}]})";
  auto asked = record_of("AskUserQuestion", one);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->summary, "Question: Which colour?");
  EXPECT_TRUE(asked->complete);
  EXPECT_FALSE(asked->truncated);
  ASSERT_EQ(asked->questions.size(), 1u);
  // Compares the whole structure, so the missing description of "Blue" must read as the field's
  // default and not as an error.
  EXPECT_EQ(asked->questions[0],
            (WatchQuestion{.question = "Which colour?", .header = "Colour", .multi_select = true,
                           .options = {{.label = "Red", .description = "warm"}, {.label = "Blue"}}}));
  EXPECT_EQ(watch_attention_from_pending(*asked).reason, WatchAttentionReason::Question);
  // The attention prompt is the bare question, without the "Question: " that starts the summary.
  EXPECT_EQ(watch_attention_from_pending(*asked).prompt, "Which colour?");

  // Listed whole, but its summary line is cut: not approvable from the watch.
  const std::string long_question = std::string(291, 'q');
  // "Question: " adds 10 characters to the 291, giving 301, one more than the summary line holds.
  // The question in the list keeps its full length; only the summary is cut.
  auto long_one = record_of("AskUserQuestion", R"({"questions":[{"question":")" + long_question +
                                                   R"(","options":[{"label":"a"}]}]})");
  EXPECT_EQ(long_one->questions[0].question, long_question);
  EXPECT_TRUE(long_one->truncated);

  // The questions member is the number of questions that survive into the record, which can be
  // lower than the number asked.
  struct Case {
    std::string input;
    std::size_t questions;
    bool truncated, complete;
  };
  // An option without a label takes its question out of the list, as does an empty question text,
  // and either loss sets truncated and clears complete. A 61-character header is different:
  // truncated is set, yet the request stays complete. An invisible character or a tab changes the
  // text shown, so the question is kept but the request is incomplete. When questions is not an
  // array there is nothing to cut, hence truncated stays false while complete is false too.
  const std::vector<Case> cases = {
      {R"({"questions":[{"question":"Q","options":[{"description":"no label"}]}]})", 0, true, false},
      {R"({"questions":[{"question":"Q","options":[{"label":"a"}]},{"question":""}]})", 1, true, false},
      {R"({"questions":[{"question":"Q","header":")" + std::string(61, 'h') + R"(","options":[{"label":"a"}]}]})", 1,
       true, true},
      {R"({"questions":[{"question":"Q\u200b","options":[{"label":"a"}]}]})", 1, true, false},
      // A tab shown as a space is not the text as written.
      {R"({"questions":[{"question":"Q","options":[{"label":"a\tb"}]}]})", 1, true, false},
      {R"({"questions":[{"question":"Q\tR","options":[{"label":"a"}]}]})", 1, true, false},
      {R"({"questions":"Q"})", 0, false, false},
  };
  for (const auto& c : cases) {
    auto record = record_of("AskUserQuestion", c.input);
    ASSERT_TRUE(record) << c.input;
    EXPECT_EQ(record->questions.size(), c.questions) << c.input;
    EXPECT_EQ(record->truncated, c.truncated) << c.input;
    EXPECT_EQ(record->complete, c.complete) << c.input;
  }
}

// Covers the limits on the request id and the least a line must hold to give a record.
TEST(WatchPending, RecordsThatAreNotListed) {
  // A space is not allowed in a request id.
  EXPECT_FALSE(record_of("Bash", "{}", "r 1"));
  EXPECT_FALSE(record_of("Bash", "{}", std::string(129, 'r')));
  // 128 characters is the longest id accepted; the 129 above are one too many.
  EXPECT_TRUE(record_of("Bash", "{}", std::string(128, 'r')));
  // Without a request object there is no record, whereas an empty object below is enough and gets
  // the placeholder name "tool".
  EXPECT_FALSE(pending_request_record(kAgent, parse(R"({"type":"control_request","request_id":"r1"})")));
  auto nameless = pending_request_record(kAgent, parse(R"({"request_id":"r1","request":{}})"));
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->tool_name, "tool");
}

// The digest names the agent, the request, the tool and the input as canonical JSON, whatever
// the order of the input's members.
TEST(WatchPending, DigestNamesThisVersionOfTheRequest) {
  // The exact bytes that are hashed: members sorted by name at each depth, no whitespace, null
  // members kept, array elements in their given order.
  const std::string canonical = R"({"agent_id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","input":{"a":1,"b":[2,{"c":"d","e":null}]},)"
                                R"("request_id":"r1","tool_name":"Bash"})";
  // The same input with its members swapped at both levels. Hashing the text as received would
  // give another digest here.
  auto record = record_of("Bash", R"({"b":[2,{"e":null,"c":"d"}],"a":1})");
  EXPECT_EQ(record->digest, crypto::sha256_hex(crypto::as_bytes(canonical)));
  // A changed input or a changed request id must each change the digest, because the approve check
  // uses it to tell that the device saw this very request.
  EXPECT_NE(record_of("Bash", R"({"a":2})")->digest, record_of("Bash", R"({"a":1})")->digest);
  EXPECT_NE(record_of("Bash", R"({"a":1})", "r2")->digest, record_of("Bash", R"({"a":1})")->digest);
}

// Approval is checked in two stages. approve_items_valid looks only at the form of the list;
// check_approve_items then compares each item with the pending requests.
TEST(WatchPending, ApproveChecks) {
  const std::string digest(64, 'a');
  // Leaving out the second argument gives a well-formed digest of 64 'a's, so a case fails only
  // for the one thing it changes.
  auto item = [&](std::string id, std::string d = {}) {
    return WatchApproveItem{.request_id = std::move(id), .digest = d.empty() ? digest : std::move(d)};
  };
  EXPECT_TRUE(approve_items_valid({item("r1")}));
  EXPECT_FALSE(approve_items_valid({}));
  std::vector<WatchApproveItem> many;
  // The ids r0 to r32 are distinct, so the count of 33 is the only thing wrong. Removing one
  // leaves 32, the largest list accepted.
  for (int i = 0; i < 33; ++i) many.push_back(item("r" + std::to_string(i)));
  EXPECT_FALSE(approve_items_valid(many));
  many.pop_back();
  EXPECT_TRUE(approve_items_valid(many));
  // The same request may not be named twice in one approval.
  EXPECT_FALSE(approve_items_valid({item("r1"), item("r1")}));
  // Digests are compared as text, so only lower-case hex of exactly 64 characters is well formed.
  EXPECT_FALSE(approve_items_valid({item("r1", std::string(64, 'A'))}));
  EXPECT_FALSE(approve_items_valid({item("r1", std::string(63, 'a'))}));
  EXPECT_FALSE(approve_items_valid({item("r 1")}));

  // The three records stand for the three outcomes: bash is complete, edit is incomplete because
  // its summary omits the change, and ask is complete but needs two answers.
  auto bash = *record_of("Bash", R"({"command":"ls"})", "bash");
  auto edit = *record_of("Edit", R"({"file_path":"/a"})", "edit");
  auto ask = *record_of("AskUserQuestion",
                        R"({"questions":[{"question":"Which?","options":[{"label":"a"}]},{"question":"Why?","options":[{"label":"b"}]}]})",
                        "ask");
  const std::vector<WatchPendingRequest> pending = {bash, edit, ask};
  using Answers = std::map<std::string, std::string>;
  // The refusal is a piece of text looked for in the reply body, which holds more than that.
  struct Case {
    WatchApproveItem item;
    std::string refusal;  // empty: accepted
  };
  // The id is looked up first, so "gone" is not_pending even with a digest that belongs to bash. A
  // known id with another request's digest is "changed". The edit item has the right digest and is
  // still refused, because its record is incomplete. Answers are matched by the question's full
  // text: "Who?" does not answer "Why?", although the number of answers is right. Blank text, an
  // escape character or 2001 characters do not count as an answer.
  const std::vector<Case> cases = {
      {{.request_id = "bash", .digest = bash.digest}, ""},
      {{.request_id = "gone", .digest = bash.digest}, "not_pending"},
      {{.request_id = "bash", .digest = edit.digest}, "changed"},
      {{.request_id = "edit", .digest = edit.digest}, "review_on_phone"},
      {{.request_id = "bash", .digest = bash.digest, .answers = Answers{{"Which?", "a"}}}, "answers are only for questions"},
      {{.request_id = "ask", .digest = ask.digest}, "answer every question"},
      {{.request_id = "ask", .digest = ask.digest, .answers = Answers{{"Which?", "a"}, {"Why?", "b"}}}, ""},
      {{.request_id = "ask", .digest = ask.digest, .answers = Answers{{"Which?", "a"}}}, "answer every question"},
      {{.request_id = "ask", .digest = ask.digest, .answers = Answers{{"Which?", "a"}, {"Who?", "b"}}}, "answer every question"},
      {{.request_id = "ask", .digest = ask.digest, .answers = Answers{{"Which?", "a"}, {"Why?", "  "}}}, "answer every question"},
      {{.request_id = "ask", .digest = ask.digest, .answers = Answers{{"Which?", "a"}, {"Why?", "b\x1b[1m"}}},
       "answer every question"},
      {{.request_id = "ask", .digest = ask.digest, .answers = Answers{{"Which?", "a"}, {"Why?", std::string(2001, 'b')}}},
       "answer every question"},
  };
  for (const auto& c : cases) {
    auto refused = check_approve_items(pending, {c.item});
    if (c.refusal.empty()) {
      EXPECT_FALSE(refused) << c.item.request_id << ": " << (refused ? refused->body : "");
    } else {
      ASSERT_TRUE(refused) << c.item.request_id << " " << c.refusal;
      EXPECT_NE(refused->body.find(c.refusal), std::string::npos) << refused->body;
    }
  }
  // Item by item: the first failure answers.
  auto both = check_approve_items(pending, {item("bash", bash.digest), item("edit", edit.digest)});
  // The bash item would pass alone, so the refusal comes from the second item and holds for the
  // whole list.
  EXPECT_NE(both->body.find("review_on_phone"), std::string::npos);
}

// The routes over a store: what an agent that awaits input lists, and an approval carried to
// the agent's handler once.
class WatchApprovals : public testing::WatchAgentFixture {
 protected:
  // A fatal failure in the base set-up only returns from that function. Without the macro this one
  // would carry on and register the handler on a half-built fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WatchAgentFixture::SetUp());
    handlers().on<cm::ApproveAgentPermissions>(
        [this](server::RequestContext, cm::ApproveAgentPermissions& approve) -> boost::asio::awaitable<Result<void>> {
          // Recorded before the refusal is decided, so approvals_ counts attempts that reached the
          // agent, including refused ones.
          approvals_.push_back(approve);
          if (refuse_) co_return fail("agent process is not running");
          co_return Result<void>{};
        });
  }
  // Goes through the route function itself, run to its reply, rather than reading the store.
  WatchReply pending() {
    return run([&] { return serve_watch_pending(services_, request(WatchRouteKind::Pending, agent_)); });
  }
  WatchReply approve(const std::string& body) {
    return run([&] { return serve_watch_approve(services_, request(WatchRouteKind::Approve, agent_, body)); });
  }
  // The answers are spliced in as raw JSON: an object from question text to answer, or null when
  // there are none.
  std::string approve_body(const WatchPendingRequest& r, std::string answers = "null") {
    return fmt::format(R"({{"items":[{{"request_id":"{}","digest":"{}","answers":{}}}]}})", r.request_id, r.digest, answers);
  }

  std::vector<cm::ApproveAgentPermissions> approvals_;
  bool refuse_ = false;
};

// Request "old" was answered by the control_response and the result ended the turn, so nothing is
// left to wait for.
TEST_F(WatchApprovals, AnAgentThatDoesNotWaitListsNothing) {
  add(1, R"({"type":"wendro_user"})");
  add(2, request_line("old", "Bash", R"({"command":"ls"})"));
  add(3, R"({"type":"control_response","response":{"request_id":"old"}})");
  add(4, R"({"type":"result"})");
  auto reply = pending();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"requests":[]})");
  // Rebuilds the record from the same line, so id and digest are those the request had. The
  // refusal can then only come from its no longer being pending.
  EXPECT_NE(approve(approve_body(pending_request_record(agent_, parse(request_line("old", "Bash", R"({"command":"ls"})"))).value()))
                .body.find("not_pending"),
            std::string::npos);
  EXPECT_TRUE(approvals_.empty());
}

// Follows one approval through a refusal by the agent, a success and a repeat, then answers a
// question in the same turn.
TEST_F(WatchApprovals, ApprovedOnceAndAgainAfterARefusal) {
  add(1, R"({"type":"wendro_user"})");
  add(2, R"({"type":"assistant"})");
  add(3, request_line("r1", "Bash", R"({"command":"ls"})"));
  add(4, request_line("r2", "AskUserQuestion", R"({"questions":[{"question":"Which?","options":[{"label":"a"}]}]})"));
  auto listed = rec::read_text<WatchPendingList>(pending().body);
  ASSERT_TRUE(listed);
  // Both requests are open in one turn and are listed in the order in which they were stored.
  ASSERT_EQ(listed->requests.size(), 2u);
  const auto bash = listed->requests[0], ask = listed->requests[1];
  EXPECT_EQ(bash.request_id, "r1");
  EXPECT_EQ(ask.tool_name, "AskUserQuestion");

  // The agent refuses: the claim is given back, so the same approval goes through at once.
  refuse_ = true;
  auto refused = approve(approve_body(bash));
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body.find("rejected"), std::string::npos);
  refuse_ = false;
  EXPECT_EQ(approve(approve_body(bash)).status, 200);
  // Claimed now for ten minutes: a second device's approval is no longer pending.
  EXPECT_NE(approve(approve_body(bash)).body.find("not_pending"), std::string::npos);
  // Three approvals were sent for r1 but two arrived: the refused one and the accepted one. The
  // repeat was stopped before the handler.
  ASSERT_EQ(approvals_.size(), 2u);
  EXPECT_EQ(approvals_[1].request_ids, std::vector<std::string>{"r1"});
  EXPECT_FALSE(approvals_[1].remember);
  EXPECT_TRUE(approvals_[1].answers.empty());

  // Approving r1 leaves r2 pending. The agent receives the answers under the request id first and
  // the question text second, so answers to several requests cannot mix.
  EXPECT_EQ(approve(approve_body(ask, R"({"Which?":"a"})")).status, 200);
  ASSERT_EQ(approvals_.size(), 3u);
  EXPECT_EQ(approvals_[2].answers.at("r2").at("Which?"), "a");
}

// Each of these ends before the handler is called, as the empty approvals_ at the end proves.
TEST_F(WatchApprovals, RefusalsBeforeTheAgent) {
  const Uuid unknown = Uuid::v4();
  auto for_unknown = run([&] { return serve_watch_pending(services_, request(WatchRouteKind::Pending, unknown)); });
  EXPECT_EQ(for_unknown.status, 404);
  EXPECT_EQ(approve("{").status, 400);
  // This body reads as JSON of the right form, so it passes the parser and is refused by the check
  // on the item list.
  EXPECT_NE(approve(R"({"items":[]})").body.find("items must name"), std::string::npos);
  // Works on a copy, so the fixture's own services keep their database.
  auto off = services_;
  off.db = nullptr;
  auto unavailable = run([&] { return serve_watch_pending(off, request(WatchRouteKind::Pending, agent_)); });
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_TRUE(approvals_.empty());
}

// The three routes with a body refuse one that does not read as theirs before anything else: the
// terminal route's session is never looked up, the agent never asked.
TEST_F(WatchApprovals, ABodyThatDoesNotReadIsRefusedFirst) {
  using Route = boost::asio::awaitable<WatchReply> (*)(const WatchServices&, const WatchRequest&);
  // The handlers share one signature, so a table of function pointers can drive them all through
  // the same bodies.
  const struct {
    const char* name;
    WatchRouteKind kind;
    Route serve;
  } routes[] = {{"approve", WatchRouteKind::Approve, &serve_watch_approve},
                {"message", WatchRouteKind::Message, &serve_watch_send_message},
                {"terminal", WatchRouteKind::TerminalInput, &serve_watch_terminal_input}};
  // Names no session. If the terminal route looked it up before reading the body, the reply would
  // not be the plain 400 expected below.
  const Uuid no_session = Uuid::v4();
  for (const auto& route : routes)
    for (const char* body : {"", "{", "[1]", R"({"text":5})"}) {
      SCOPED_TRACE(std::string(route.name) + " " + body);
      const Uuid target = route.kind == WatchRouteKind::TerminalInput ? no_session : agent_;
      auto reply = run([&] { return route.serve(services_, request(route.kind, target, body)); });
      EXPECT_EQ(reply.status, 400);
      // The same reply for each route and each body, whether the text is empty, cut off, an array,
      // or an object with the wrong members.
      EXPECT_EQ(reply.body, R"({"error":"bad_request","message":"the body is not the expected JSON"})");
    }
  EXPECT_TRUE(approvals_.empty());
}

// The overview shows what a waiting agent waits on: its oldest request's question or summary,
// or reason "other" when that request cannot be shown.
TEST_F(WatchApprovals, TheOverviewShowsTheOldestRequest) {
  // Three agents for three outcomes: agent_ waits on a permission, asking on a question, and odd
  // on a request whose id contains a space, so no record can be made of it.
  const Uuid asking = make_agent(AgentProvider::Claude), odd = make_agent(AgentProvider::Claude);
  add(1, R"({"type":"wendro_user"})");
  add(2, request_line("r1", "Bash", R"({"command":"make test"})"));
  add(3, request_line("r2", "Read", R"({"file_path":"/a"})"));
  add(asking, 4, R"({"type":"wendro_user"})");
  add(asking, 5, request_line("q1", "AskUserQuestion", R"({"questions":[{"question":"Ship it?","options":[{"label":"yes"}]}]})"));
  add(odd, 6, R"({"type":"wendro_user"})");
  add(odd, 7, request_line("has space", "Bash", R"({"command":"ls"})"));
  auto reply = run([&] { return serve_watch_overview(services_, request(WatchRouteKind::Overview, agent_)); });
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto overview = rec::read_text<WatchOverview>(reply.body);
  ASSERT_TRUE(overview);
  std::map<std::string, WatchAttention> by_id;
  // Sessions that wait on nothing carry no attention and stay out of the map.
  for (const auto& s : overview->sessions)
    if (s.attention) by_id[s.id] = *s.attention;
  // Both r1 and r2 are open; r1 was stored first, so its summary is the prompt.
  EXPECT_EQ(by_id[agent_.to_string()], (WatchAttention{.reason = WatchAttentionReason::Permission, .prompt = "Bash: make test"}));
  EXPECT_EQ(by_id[asking.to_string()], (WatchAttention{.reason = WatchAttentionReason::Question, .prompt = "Ship it?"}));
  // The agent is still shown as waiting, but without a prompt, since there is no record to take
  // one from.
  EXPECT_EQ(by_id[odd.to_string()], (WatchAttention{.reason = WatchAttentionReason::Other}));
}

// The overview carries every stored usage-limit window of the agent accounts, reset times in
// milliseconds.
TEST_F(WatchApprovals, TheOverviewListsTheStoredUsageWindows) {
  using K = UsageLimitWindowKind;
  // Stored with the weekly window first, while the overview is expected to list the five-hour one
  // first, so the order cannot come from this call.
  ASSERT_TRUE(db::record_usage_limits(*services_.db, AgentProvider::Codex, "me@example.com",
                                      {{K::Weekly, 40, 1'800'000'000, 10}, {K::FiveHour, 12.5, std::nullopt, 10}}));
  auto reply = run([&] { return serve_watch_overview(services_, request(WatchRouteKind::Overview, agent_)); });
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto overview = rec::read_text<WatchOverview>(reply.body);
  ASSERT_TRUE(overview);
  // The reset time is stored in seconds and sent in milliseconds: 1,800,000,000 becomes
  // 1,800,000,000,000. A window without a reset time keeps none rather than turning into zero.
  EXPECT_EQ(overview->usage.limits,
            (std::vector<WatchUsageLimit>{{"codex", "me@example.com", K::FiveHour, 12.5, std::nullopt},
                                          {"codex", "me@example.com", K::Weekly, 40, 1'800'000'000'000}}));
}

}  // namespace
}  // namespace wendro::daemon::watch_api
