// Teams, their agents, members, worker records, queued assignments and messages: required
// keys, defaults, the array form's positions, enumeration names and the written form.

#include <fmt/format.h>

#include "protocol/team/team.hpp"
#include "protocol/team/team_member.hpp"
#include "protocol/team/team_messages.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Already in the form in which timestamps are written, so the same text serves as input and as
// expected output.
constexpr const char* kTime = "2024-01-02T03:04:05Z";

// Builds a Team from just the keys it cannot be read without, and adds extra to them. A key
// repeated in extra would count as a duplicate, so a test that needs another status must first
// take this one out.
std::string team(std::string_view extra = {}) {
  return object_of(fmt::format(R"("id":"{0}","name":"n","leader_session_id":"{0}","status":"active",)"
                               R"("created_at":"{1}","last_active":"{1}")",
                               kId, kTime),
                   extra);
}

TEST(Team, DefaultsAndWrittenForm) {
  Team t = read_ok<Team>(team());
  // A missing leader_agent becomes the default agent, which is written below as claude with null
  // args and model.
  EXPECT_EQ(t.leader_agent, TeamAgent{});
  EXPECT_EQ(t.permission_mode, TeamPermissionMode::Bypass);
  // A missing updated_at becomes the epoch, not the time of reading or created_at.
  EXPECT_EQ(t.updated_at, Timestamp());
  EXPECT_FALSE(t.headless || t.project_id || t.origin || t.root_dir || t.final_result);
  // Every key is written: absent values as null, empty maps as {} and lists as [].
  EXPECT_EQ(rec::to_json(t),
            fmt::format(R"({{"id":"{0}","name":"n","leader_session_id":"{0}","worker_session_ids":[],)"
                        R"("status":"active","created_at":"{1}","last_active":"{1}",)"
                        R"("updated_at":"1970-01-01T00:00:00Z","project_id":null,"worker_results":{{}},)"
                        R"("final_result":null,"leader_agent":{{"kind":"claude","args":null,"model":null}},)"
                        R"("worker_agents":{{}},"headless":false,"root_dir":null,"permission_mode":"bypass",)"
                        R"("worker_roles":{{}},"leader_instructions":null,"worker_instructions":null,)"
                        R"("worker_meta":{{}},"queued_assignments":[],"origin":null}})",
                        kId, kTime));
  // In a map with free keys the last of two equal keys wins, unlike a record's own fields, where a
  // repeat is refused.
  EXPECT_EQ(read_ok<Team>(team(R"("worker_roles":{"w":"a","w":"b"})")).worker_roles.at("w"), "b");
}

TEST(Team, Refusals) {
  // An empty refusal means that the input must be accepted. Null is fine for optional fields such
  // as project_id, but fields with a default take it only when the key is absent, so null for
  // headless or worker_results is an error.
  const Case cases[] = {
      {R"("status":"paused")", "unknown variant `paused`, expected `active` or `inactive`"},
      {R"("permission_mode":null)", "invalid type: null, expected string or map"},
      {R"("permission_mode":"AcceptEdits")",
       "unknown variant `AcceptEdits`, expected one of `bypass`, `accept_edits`, `plan`"},
      {R"("headless":null)", "invalid type: null, expected a boolean"},
      {R"("project_id":null,"origin":null,"root_dir":null)", ""},
      {R"("worker_results":null)", "invalid type: null, expected a map"},
      {R"("worker_results":{"w":{"result":"x"}})", "missing field `reported_at`"},
      {R"("origin":{"kind":"chat","chat_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", ""},
      {R"("leader_agent":{"kind":"open_code"})",
       "unknown variant `open_code`, expected one of `claude`, `codex`, `opencode`, `openrouter`, `copilot`, "
       "`llama`, `custom`"},
  };
  for (const Case& c : cases) {
    std::string text = team(c.input);
    // These cases bring their own status, so the one from team() is cut out to avoid a
    // duplicate-field error. The 18 is the length of the removed text, including its trailing
    // comma.
    if (std::string_view(c.input).starts_with(R"("status")")) text.replace(text.find(R"("status":"active",)"), 18, "");
    EXPECT_EQ(refusal<Team>(text), c.refusal) << c.input;
  }
  std::string without_status = team();
  without_status.replace(without_status.find(R"("status":"active",)"), 18, "");
  // Unlike permission_mode, status has no default and must be given.
  EXPECT_EQ(refusal<Team>(without_status), "missing field `status`");
}

TEST(Team, ArrayFormTakesDefaultsUpToTheNextRequiredPosition) {
  // Fills positions 0 to 2: id, name and leader session.
  const std::string first = fmt::format(R"("{0}","n","{0}")", kId);
  // The reported length is the index of the first missing position that has no default, not the
  // number of elements given. Three are given, worker_session_ids at index 3 can default, and
  // status at index 4 cannot, so the message says 4.
  EXPECT_EQ(refusal<Team>("[" + first + "]"), "invalid length 4, expected struct Team with 22 elements");
  // Seven elements reach last_active, the final required position; the other fifteen of the 22
  // take their defaults.
  Team t = read_ok<Team>(fmt::format(R"([{0},[],"inactive","{1}","{1}"])", first, kTime));
  EXPECT_EQ(t.status, TeamStatus::Inactive);
  EXPECT_TRUE(t.worker_agents.empty() && t.queued_assignments.empty());
}

TEST(TeamAgent, FormsAndRefusals) {
  // Fields are written in a fixed order, whatever their order in the input, and an empty args list
  // stays [] instead of becoming null.
  EXPECT_EQ(rec::to_json(read_ok<TeamAgent>(R"({"kind":"codex","model":"m1","args":[]})")),
            R"({"kind":"codex","args":[],"model":"m1"})");
  // The kind need not come first. A custom agent has no model field, so the given model is ignored
  // as an unknown key and is lost on writing.
  EXPECT_EQ(rec::to_json(read_ok<TeamAgent>(R"({"command":"my-agent","kind":"custom","model":"m1"})")),
            R"({"kind":"custom","command":"my-agent","args":null})");
  // In the array form the kind comes first and the variant's fields follow by position, here args
  // and then model.
  EXPECT_EQ(read_ok<TeamAgent>(R"(["llama",null,"m1"])"), (TeamAgent{TeamAgent::Llama{{}, "m1"}}));
  // A number selects the variant by its position in the list of kinds, counted from 0, so 2 is
  // opencode and 6 is the highest accepted.
  EXPECT_EQ(read_ok<TeamAgent>(R"({"kind":2})").v.index(), 2u);
  EXPECT_EQ(rec::debug(read_ok<TeamAgent>(R"({"kind":"openrouter"})")), "OpenRouter { args: None, model: None }");
  // Array lengths are counted without the leading kind: ["custom"] has length 0, and the
  // four-element array has length 3 where the variant takes 2. A bare "claude" is refused because
  // an agent must be an object or an array.
  expect_cases<TeamAgent>({
      {R"({"kind":"custom"})", "missing field `command`"},
      {R"({"kind":"opencode","args":"--x"})", "invalid type: string \"--x\", expected a sequence"},
      {R"({"kind":"claude","args":["-v",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":7})", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"kind":"OpenCode"})",
       "unknown variant `OpenCode`, expected one of `claude`, `codex`, `opencode`, `openrouter`, `copilot`, "
       "`llama`, `custom`"},
      {R"(["custom"])", "invalid length 0, expected struct variant TeamAgent::Custom with 2 elements"},
      {R"(["custom","my-agent",["-v"],"x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"custom","command":"a","command":"b"})", "duplicate field `command`"},
      {R"("claude")", "invalid type: string \"claude\", expected internally tagged enum TeamAgent"},
  });
}

TEST(TeamMember, RequiredKeysAndEnumerations) {
  // Left open after a comma, so that each use adds its state and closes the object.
  const std::string member = fmt::format(R"({{"session_id":"{}","is_leader":false,"agent":{{"kind":"claude"}},)", kId);
  TeamMember m = read_ok<TeamMember>(member + R"("state":"unknown"})");
  EXPECT_EQ(m.permission_mode, TeamPermissionMode::Bypass);
  EXPECT_FALSE(m.usage || m.result);
  // "unknown" is a state of its own, not a fallback: the unlisted name "busy" is refused below
  // instead of being turned into it.
  EXPECT_EQ(rec::debug(m.state), "Unknown");
  EXPECT_EQ(refusal<TeamMember>(member + R"("state":"busy"})"),
            "unknown variant `busy`, expected one of `working`, `idle`, `exited`, `unknown`");
  // A member must name its agent, whereas a Team falls back to a default leader_agent.
  EXPECT_EQ(refusal<TeamMember>(fmt::format(R"({{"session_id":"{}","is_leader":true,"state":"idle"}})", kId)),
            "missing field `agent`");
}

// The first required position an array lacks, whatever the number of elements given.
TEST(TeamWorkerRecords, ArrayFormLengths) {
  const std::string u = fmt::format("\"{}\"", kId), t = fmt::format("\"{}\"", kTime);
  // Positions 0 to 2 of WorkerMeta can be left out, so the first one missed is started_at at index
  // 3, whether none or three elements are given.
  const Case cases[] = {
      {"[]", "invalid length 3, expected struct WorkerMeta with 6 elements"},
      {"[null,null,null]", "invalid length 3, expected struct WorkerMeta with 6 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<WorkerMeta>(c.input), c.refusal) << c.input;
  EXPECT_EQ(refusal<WorkerResult>("[]"), "invalid length 2, expected struct WorkerResult with 4 elements");
  // Index 1 is filled and 2 and 3 may be absent, so the first gap that matters is index 4. In the
  // next case six elements are given and only the last position, 6, is missing.
  EXPECT_EQ(refusal<MemberUsage>("[1,2]"), "invalid length 4, expected struct MemberUsage with 7 elements");
  EXPECT_EQ(refusal<MemberUsage>("[1,null,null,null,2,3]"), "invalid length 6, expected struct MemberUsage with 7 elements");
  // The name at index 1 may be left out, so the branch at index 2 is the first one missed.
  EXPECT_EQ(refusal<MergePreview>("[" + u + "]"), "invalid length 2, expected struct MergePreview with 8 elements");
  // Stops after ahead_commits, the last required position, so the four fields behind it take their
  // defaults.
  MergePreview p = read_ok<MergePreview>("[" + u + R"(,null,"b",4])");
  EXPECT_TRUE(p.changed_files.empty() && p.conflicts.empty() && !p.merged && !p.error);
  EXPECT_EQ(rec::to_json(p), fmt::format(R"({{"worker_session_id":{},"name":null,"branch":"b","ahead_commits":4,)"
                                         R"("changed_files":[],"conflicts":[],"merged":false,"error":null}})",
                                         u));
  // The time is the third element, and reported_via after it defaults to Explicit.
  EXPECT_EQ(read_ok<WorkerResult>("[null,null," + t + "]").reported_via, WorkerReportSource::Explicit);
}

TEST(TeamWorkerRecords, FieldValues) {
  // Left without its closing brace so that cases can add more keys.
  const std::string started = fmt::format(R"({{"started_at":"{}")", kTime);
  WorkerMeta meta = read_ok<WorkerMeta>(started + "}");
  // A missing index reads as 0, so it cannot be told apart from a worker whose index was given as
  // 0.
  EXPECT_EQ(meta.index, 0u);
  EXPECT_EQ(meta.permission_mode, TeamPermissionMode::Bypass);
  EXPECT_EQ(refusal<WorkerMeta>(started + R"(,"branch":"a","branch":"b"})"), "duplicate field `branch`");
  EXPECT_EQ(refusal<WorkerMeta>(R"({"name":"w","index":1})"), "missing field `started_at`");
  EXPECT_EQ(refusal<WorkerResult>(fmt::format(R"({{"reported_at":"{}","reported_via":"hook"}})", kTime)),
            "unknown variant `hook`, expected `explicit` or `stop_hook_fallback`");
  // The percentage is held in eight bits, so 256 is the first value out of range; it is refused
  // instead of being cut to 0.
  expect_cases<MemberUsage>({
      {R"({"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3,"turns":4,"context_pct":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"context_tokens":1,"total_input_tokens":2,"turns":4})", "missing field `total_output_tokens`"},
  });
  // A negative count is refused, not wrapped to a huge unsigned number.
  EXPECT_EQ(refusal<MergePreview>(fmt::format(R"({{"worker_session_id":"{}","branch":"b","ahead_commits":-1}})", kId)),
            "invalid value: integer `-1`, expected usize");
}

TEST(QueuedAssignmentAndMessages, OptionalValues) {
  const std::string queued = fmt::format(R"({{"id":"{}","prompt":"p","queued_at":"{}")", kId, kTime);
  // A null tier and the absent agent and permission_mode all read as no value, and all three are
  // then written as null.
  QueuedAssignment q = read_ok<QueuedAssignment>(queued + R"(,"tier":null})");
  EXPECT_FALSE(q.tier || q.agent || q.permission_mode);
  EXPECT_NE(rec::to_json(q).find(R"("agent":null,"tier":null,"permission_mode":null)"), std::string::npos);
  EXPECT_EQ(refusal<QueuedAssignment>(queued + R"(,"tier":"turbo"})"),
            "unknown variant `turbo`, expected one of `fast`, `balanced`, `deep`");

  EXPECT_EQ(refusal<InboxEntry>(fmt::format(R"({{"seq":-1,"from_session_id":"{}","payload":"p","delivered_at":"{}"}})",
                                            kId, kTime)),
            "invalid value: integer `-1`, expected u64");
  const std::string u = fmt::format("\"{}\"", kId);
  // With named keys, to_session_id may be left out and reads as no value.
  EXPECT_FALSE(read_ok<TeamAgentMessage>(fmt::format(R"({{"id":{0},"from_session_id":{0},"payload":"p","sent_at":"{1}"}})",
                                                     u, kTime))
                   .to_session_id);
  // The four elements fill every position up to the payload, leaving sent_at at index 4.
  EXPECT_EQ(refusal<TeamAgentMessage>(fmt::format(R"([{0},{0},{0},"p"])", u)),
            "invalid length 4, expected struct TeamAgentMessage with 5 elements");
  // In the array form to_session_id does need its position: two elements stop at index 2, although
  // the same field may be absent as a key. Having no value is not the same as having a default.
  EXPECT_EQ(refusal<TeamAgentMessage>(fmt::format("[{0},{0}]", u)),
            "invalid length 2, expected struct TeamAgentMessage with 5 elements");
}

TEST(TeamRecords, RoundTrip) {
  // Pairs each record name with the function that reads and rewrites that type, for the cases in
  // the text file. A new team record needs a line here to be run against them.
  expect_round_trips({
                         {"Team", rewrite<Team>},
                         {"TeamMember", rewrite<TeamMember>},
                         {"QueuedAssignment", rewrite<QueuedAssignment>},
                         {"InboxEntry", rewrite<InboxEntry>},
                         {"TeamAgentMessage", rewrite<TeamAgentMessage>},
                         {"TeamAgent", rewrite<TeamAgent>},
                         {"TeamOrigin", rewrite<TeamOrigin>},
                         {"WorkerMeta", rewrite<WorkerMeta>},
                         {"WorkerResult", rewrite<WorkerResult>},
                         {"MemberUsage", rewrite<MemberUsage>},
                         {"MergePreview", rewrite<MergePreview>},
                     }, "protocol/team/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
