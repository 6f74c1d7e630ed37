#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/agent_watch/detection.hpp"
#include "util/log/capture.hpp"

namespace wendro::agent_watch {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

const Instant t0{};

std::vector<TitlePatternSpec> defaults() {
  return {{"claude", "^\\s*[\\x{25D0}\\x{25D1}]"}, {"codex", "^\\s*[\\x{2800}-\\x{28FF}]"}, {"opencode", "^\\s*OC\\s*\\|"}};
}

// Records every event a watch sends, in order, as short texts.
struct Recorder {
  std::vector<std::string> events;
  ActivitySink sink() {
    return {
        [this](bool w) { events.push_back(w ? "working" : "idle"); },
        [this](const std::optional<TerminalProgress>& p) {
          events.push_back(p ? "progress " + std::to_string(static_cast<int>(p->state)) + " " +
                                   (p->percent ? std::to_string(*p->percent) : "-")
                             : "progress none");
        },
        [this](bool d) { events.push_back(d ? "done" : "not done"); },
        [this](bool a, const std::optional<std::string>&, const std::optional<std::string>&) {
          events.push_back(a ? "attention" : "attention off");
        },
    };
  }
};

TEST(BusyHint, Output) {
  EXPECT_TRUE(output_has_busy_hint("interrupt\n...esc\nWORKING"));
  EXPECT_TRUE(output_has_busy_hint("working, press escape to interrupt"));
  EXPECT_FALSE(output_has_busy_hint("working, press ctrl-c to interrupt"));
  // Any ASCII case, the words at either end, beside other bytes; a word cut short is none.
  struct Case {
    std::string_view text;
    bool busy;
  };
  for (const Case& c : {Case{"WoRkInG(EsC)InTeRrUpT", true}, Case{"\xe2\x97\x90 Working\xe2\x80\xa6 (esc to interrupt)", true},
                        Case{"esc interrupt workin", false}, Case{"working esc interrup", false},
                        Case{"interrupt working es", false}, Case{"", false}, Case{"esc", false},
                        Case{std::string_view("working\0esc\0interrupt", 21), true}, Case{"wworking eesc iinterrupt", true},
                        Case{"WORKINGESCINTERRUPT", true}, Case{"w-o-r-k-i-n-g esc interrupt", false}}) {
    EXPECT_EQ(output_has_busy_hint(c.text), c.busy) << c.text;
    // Cut anywhere into a tail and a chunk, the answer is the same.
    for (std::size_t k = 0; k <= c.text.size(); ++k)
      EXPECT_EQ(output_has_busy_hint(c.text.substr(0, k), c.text.substr(k)), c.busy) << c.text << " cut at " << k;
  }
}

TEST(BusyHint, Screen) {
  struct Case {
    const char* name;
    Rows rows;
    bool busy;
  } cases[] = {
      {"bottom row", {"", "Working (12s, esc to interrupt)"}, true},
      {"upper case", {"WORKING ... ESC TO INTERRUPT"}, true},
      {"esc interrupt form", {"working", "· working · esc interrupt", "", ""}, true},
      {"words on two rows", {"working", "esc to interrupt"}, false},
      {"fifth row from the bottom", {"Working (esc to interrupt)", "a", "b", "c", "d"}, false},
      {"four empty rows hide it", {"Working (esc to interrupt)", "", "", "", ""}, false},
      {"fourth row from the bottom", {"Working (esc to interrupt)", "", "", ""}, true},
      {"no rows", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_has_busy_hint(c.rows), c.busy) << c.name;
}

TEST(OutputTail, Trim) {
  std::string exact(1024, 'a');
  trim_output_tail(exact);
  EXPECT_EQ(exact.size(), 1024u);
  std::string more = "b" + std::string(1024, 'a');
  trim_output_tail(more);
  EXPECT_EQ(more, std::string(1024, 'a'));
  // The cut falls inside "é": the whole character goes.
  std::string split = "\xc3\xa9" + std::string(1023, 'a');
  trim_output_tail(split);
  EXPECT_EQ(split, std::string(1023, 'a'));
  // Appending keeps what appending and trimming keep, for chunks shorter and longer than the tail.
  const std::string old_tail = "x\xc3\xa9" + std::string(600, 'o');
  for (std::size_t n : {0u, 10u, 1023u, 1024u, 1025u, 1026u, 5000u}) {
    const std::string chunk = "\xc3\xa9" + std::string(n, 'n');
    std::string joined = old_tail + chunk, appended = old_tail;
    trim_output_tail(joined);
    append_output_tail(appended, chunk);
    EXPECT_EQ(appended, joined) << n;
  }
}

TEST(Titles, Clean) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"[!] Action Required | fix tests", "fix tests"},
      {" OC | refactor parser", "refactor parser"},
      {"\xe2\xa0\x8b compiling", "compiling"},
      {"[.] Action Required", ""},
      {"*** !!", ""},
      {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},
      {"[!] Action Required now", "Action Required now"},  // no "|": only the brackets go
      {"oc | lower case", "oc | lower case"},
      {"OC|x", "x"},
      {"\xe3\x80\x80[!] Action Required |\xc2\xa0" "agent", "agent"},  // U+3000 and U+00A0 are space
      {"\xe2\x80\x8b[!] Action Required | x", "Action Required | x"},  // U+200B is not
      {"- \xc2\xbd cup", "\xc2\xbd cup"},  // a number of another kind starts the title
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_terminal_title(c.in), c.out) << c.in;
    EXPECT_EQ(clean_agent_title(c.in), c.out) << c.in;
  }
}

TEST(Titles, PatternsCompileInOrderAndSkipInvalidOnes) {
  log::Capture capture;
  auto specs = defaults();
  specs.push_back({"broken", "[unclosed"});
  auto compiled = compile_agent_detection_patterns(specs);
  EXPECT_EQ(compiled.size(), 3u);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].line.find("invalid agent_detection working_title_regex, skipping"), std::string::npos);
  EXPECT_NE(capture.lines()[0].line.find("agent=\"broken\""), std::string::npos);
  EXPECT_TRUE(compiled[0].search("\xe2\x97\x90 thinking"));      // U+25D0
  EXPECT_TRUE(compiled[1].search("\xe2\x80\x83\xe2\xa0\x8b x"));  // em space, then a braille glyph
  EXPECT_TRUE(compiled[2].search("OC | task"));
  EXPECT_FALSE(compiled[0].search("thinking \xe2\x97\x90"));
  // An empty pattern matches every title.
  EXPECT_TRUE(compile_agent_detection_patterns({{"all", ""}})[0].search("anything"));
}

TEST(Titles, SharedPatternsCompileOncePerConfiguredSet) {
  log::Capture capture;
  std::vector<TitlePatternSpec> specs{{"a", "^alpha"}, {"broken", "[unclosed"}};
  auto first = shared_agent_detection_patterns(specs);
  auto again = shared_agent_detection_patterns(specs);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].search("alpha beta"));
  // The set was compiled once: its bad pattern is reported once, not per watch.
  EXPECT_EQ(capture.lines().size(), 1u);
  // A changed set (a configuration reload) is compiled afresh.
  specs[0].working_title_regex = "^beta";
  auto changed = shared_agent_detection_patterns(specs);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(changed[0].search("beta"));
  EXPECT_FALSE(changed[0].search("alpha"));
  EXPECT_TRUE(first[0].search("alpha"));  // copies handed out earlier keep their expression
}

TEST(WorkingTracker, IdleReportNeedsAWorkingPeriodOf800ms) {
  WorkingTracker t;
  EXPECT_EQ(track_working(t, true, "", t0), WorkingChange::BecameWorking);
  EXPECT_EQ(track_working(t, true, "", t0 + 10ms), WorkingChange::None);
  EXPECT_EQ(track_working(t, false, "title", t0 + 799ms), WorkingChange::StoppedWorking);
  EXPECT_FALSE(t.idle_due);
  EXPECT_EQ(track_working(t, false, "title", t0 + 900ms), WorkingChange::None);

  track_working(t, true, "", t0 + 1s);
  EXPECT_EQ(track_working(t, false, "my task", t0 + 1800ms), WorkingChange::StoppedWorking);
  EXPECT_EQ(t.idle_due, t0 + 3300ms);
  EXPECT_EQ(t.idle_title, "my task");
  // A new working period cancels the report.
  track_working(t, true, "", t0 + 2s);
  EXPECT_FALSE(t.idle_due);
  EXPECT_FALSE(t.idle_title);
}

TEST(Activity, ToolUse) {
  Recorder rec;
  AgentActivityState s;
  for (int i = 0; i < 65; ++i) s.note_tool_use(rec.sink(), "t" + std::to_string(i), true);
  EXPECT_EQ(s.running_tools.size(), 64u);
  EXPECT_EQ(rec.events, std::vector<std::string>{"working"});
  s.note_tool_use(rec.sink(), "t64", false);  // never kept: no effect
  EXPECT_EQ(s.running_tools.size(), 64u);
  for (int i = 0; i < 64; ++i) s.note_tool_use(rec.sink(), "t" + std::to_string(i), false);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"working", "idle"}));
  // While a re-check is pending the agent still counts as working.
  s.note_tool_use(rec.sink(), "a", true);
  s.recheck_at = t0;
  s.note_tool_use(rec.sink(), "a", false);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"working", "idle", "working"}));
}

TEST(Activity, ProgressIsThrottledWithinOneState) {
  Recorder rec;
  AgentActivityState s;
  const TerminalProgress p10{TerminalProgressState::Normal, 10}, p20{TerminalProgressState::Normal, 20};
  s.set_progress(rec.sink(), p10, t0);
  s.set_progress(rec.sink(), p20, t0 + 100ms);
  EXPECT_EQ(rec.events, std::vector<std::string>{"progress 0 10"});
  EXPECT_EQ(s.progress_due, t0 + 500ms);
  EXPECT_EQ(s.next_activity_deadline(), t0 + 500ms);
  s.emit_progress(rec.sink(), t0 + 500ms);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"progress 0 10", "progress 0 20"}));
  s.set_progress(rec.sink(), TerminalProgress{TerminalProgressState::Error, std::nullopt}, t0 + 600ms);
  EXPECT_EQ(rec.events.back(), "progress 1 -");  // a change of state goes out at once
  s.emit_progress(rec.sink(), t0 + 2s);           // nothing new
  EXPECT_EQ(rec.events.size(), 3u);
}

TEST(Activity, AttentionAndPublishing) {
  Recorder rec;
  AgentActivityState s;
  s.set_attention(rec.sink(), false, std::nullopt, std::nullopt);  // nothing to clear
  s.set_attention(rec.sink(), true, "a", std::nullopt);
  s.set_attention(rec.sink(), true, "b", std::nullopt);  // sent again with new texts
  s.set_attention(rec.sink(), false, std::nullopt, std::nullopt);
  s.done = true;
  s.publish_working(rec.sink(), true);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"attention", "attention", "attention off", "working", "not done"}));
  EXPECT_FALSE(s.done);
  EXPECT_FALSE(s.working);  // the tracker's publishing leaves the status-report value alone
}

struct TitleFixture : ::testing::Test {
  TitleRules rules{compile_agent_detection_patterns(defaults())};
  WorkingTracker tracker;
  AgentActivityState activity;
  Recorder rec;
  void title(std::string_view raw, Instant now, bool screen_working = false) {
    rules.on_title(raw, now, screen_working, tracker, activity, rec.sink());
  }
};

TEST_F(TitleFixture, ShellPromptsAndUuidsNeverBecomeTheTitle) {
  for (const char* t : {"user@host:~/project", "user@host:/tmp", "user@host: ~",
                        "6f1c2a9e-4b7d-4e21-9c3a-5d0e7a000001", "urn:uuid:6f1c2a9e-4b7d-4e21-9c3a-5d0e7a000001"}) {
    title(t, t0);
    EXPECT_FALSE(rules.current_title()) << t;
    EXPECT_FALSE(rules.proposal_due()) << t;
  }
  title("host:~", t0);
  EXPECT_EQ(rules.current_title(), "host:~");
}

TEST_F(TitleFixture, ActionRequiredRaisesAttentionOnce) {
  title("[!] Action Required", t0);
  title("[!] Action Required", t0 + 1s);
  title("editing", t0 + 2s);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"attention", "attention off"}));
  activity.hooks_active = true;
  title("[!] Action Required", t0 + 3s);
  EXPECT_EQ(rec.events.size(), 2u);
}

TEST_F(TitleFixture, WorkingTitleThenIdle) {
  title("my task", t0);
  title("\xe2\xa0\x8b my task", t0 + 1s);  // a codex spinner: working
  EXPECT_TRUE(rules.title_working());
  EXPECT_FALSE(rules.proposal_due());      // a working title drops the pending proposal
  title("my task", t0 + 3s);               // spinner gone after 2 s of work
  EXPECT_EQ(rec.events, (std::vector<std::string>{"working", "idle"}));
  EXPECT_EQ(tracker.idle_due, t0 + 4500ms);
  EXPECT_EQ(tracker.idle_title, "my task");
}

TEST_F(TitleFixture, ProposalWaitsAndARepeatDoesNotRestartIt) {
  title("building", t0);
  title("building", t0 + 1s);
  EXPECT_EQ(rules.proposal_due(), t0 + 1500ms);
  EXPECT_FALSE(rules.take_due_proposal(t0 + 1400ms));
  EXPECT_EQ(rules.take_due_proposal(t0 + 1500ms), "building");
  title("building", t0 + 2s);  // already sent
  EXPECT_FALSE(rules.proposal_due());
}

TEST_F(TitleFixture, UuidTitleSnapshotsTheEmptyText) {
  title("\xe2\x97\x90 x", t0);
  title("6f1c2a9e-4b7d-4e21-9c3a-5d0e7a000001", t0 + 1s);
  EXPECT_EQ(tracker.idle_title, "");
}

TEST_F(TitleFixture, HooksSwitchTheHeuristicsOff) {
  activity.hooks_active = true;
  title("\xe2\x97\x90 x", t0);
  title("plain", t0 + 1s, true);
  EXPECT_TRUE(rec.events.empty());
}

}  // namespace
}  // namespace wendro::agent_watch
