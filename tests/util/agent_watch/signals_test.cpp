#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/agent_watch/signals.hpp"
#include "util/base64.hpp"

namespace wendro::agent_watch {
namespace {

using Signals = std::vector<TerminalSignal>;
using P = TerminalProgressState;

Signals parse(std::vector<std::string> chunks) {
  SignalScanState state;
  Signals out;
  for (const auto& c : chunks)
    for (auto& s : parse_terminal_signals(state, c)) out.push_back(std::move(s));
  return out;
}
Signals one(TerminalSignal s) { return {std::move(s)}; }
TerminalSignal note(std::optional<std::string> title, std::string body) {
  return signal::Notification{std::move(title), std::move(body)};
}
TerminalSignal progress(P state, std::optional<std::uint8_t> pct) {
  return signal::Progress{TerminalProgress{state, pct}};
}
TerminalSignal status(StatusState state, void (*fill)(StatusReport&) = nullptr) {
  StatusReport r;
  r.state = state;
  if (fill) fill(r);
  return signal::Status{r};
}

TEST(TerminalSignals, Table) {
  const std::string msg = base64::encode(std::string_view("all done"));
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Signals expected;
  } cases[] = {
      {"title with BEL", {"\x1b]0;hello\x07"}, one(signal::Title{"hello"})},
      {"title with ST keeps semicolons", {"\x1b]2;a;b\x1b\\"}, one(signal::Title{"a;b"})},
      {"empty title", {"\x1b]0\x07"}, one(signal::Title{""})},
      {"title split over chunks", {"\x1b]2;ti", "tle\x07"}, one(signal::Title{"title"})},
      {"OSC abandoned by another escape", {"\x1b]0;x\x1b[0m\x1b" "c"}, one(signal::Reset{})},
      {"reset", {"ab\x1b" "cd"}, one(signal::Reset{})},
      {"other numbers ignored", {"\x1b]02;x\x07\x1b]1337;x\x07\x1b]12345;x\x07"}, {}},
      {"plain notification", {"\x1b]9;Build finished\x07"}, one(note(std::nullopt, "Build finished"))},
      {"digits only is no notification", {"\x1b]9;12\x07"}, {}},
      {"empty first field", {"\x1b]9;;x\x07"}, one(note(std::nullopt, ";x"))},
      {"progress capped at 100", {"\x1b]9;4;1;150\x07"}, one(progress(P::Normal, 100))},
      {"progress normal without percent", {"\x1b]9;4;1\x07"}, one(progress(P::Normal, 0))},
      {"indeterminate drops percent", {"\x1b]9;4;3;50\x07"}, one(progress(P::Indeterminate, std::nullopt))},
      {"error without percent", {"\x1b]9;4;2\x07"}, one(progress(P::Error, std::nullopt))},
      {"paused with percent", {"\x1b]9;4;4; +7 \x07"}, one(progress(P::Paused, 7))},
      {"progress removed", {"\x1b]9;4\x07\x1b]9;4;0\x07"}, {signal::Progress{}, signal::Progress{}}},
      {"unknown progress states", {"\x1b]9;4;7\x07\x1b]9;4;11\x07"}, {}},
      {"777 notify", {"\x1b]777;notify;Done;a;b\x07"}, one(note("Done", "a;b"))},
      {"777 other verb", {"\x1b]777;notice;x;y\x07"}, {}},
      {"multi-part notification", {"\x1b]99;i=1:d=0;Hello\x07", "\x1b]99;i=1:p=body;World\x07"}, one(note("Hello", "World"))},
      {"single part is the body", {"\x1b]99;i=2;Only\x07"}, one(note(std::nullopt, "Only"))},
      {"other payload type", {"\x1b]99;p=icon;x\x07"}, {}},
      {"base64 part", {"\x1b]99;e=1;" + msg + "\x07"}, one(note(std::nullopt, "all done"))},
      {"status query", {"\x1b]7501;?\x07"}, one(signal::StatusQuery{})},
      {"unknown state", {"\x1b]7501;state=busy\x07"}, {}},
      {"done with message", {"\x1b]7501;state=done:msg=" + msg + "\x07"},
       one(status(StatusState::Done, [](StatusReport& r) { r.msg = "all done"; }))},
      {"working keeps progress", {"\x1b]7501;state=working:progress=40\x07"},
       one(status(StatusState::Working, [](StatusReport& r) { r.progress = 40; }))},
      {"idle drops progress", {"\x1b]7501;state=idle:progress=40\x07"}, one(status(StatusState::Idle))},
      {"done drops kind", {"\x1b]7501;state=done:kind=question\x07"}, one(status(StatusState::Done))},
      {"blocked keeps kind", {"\x1b]7501;state=blocked:kind=question:id=t1:app=x\x07"},
       one(status(StatusState::Blocked, [](StatusReport& r) {
         r.kind = "question";
         r.id = "t1";
         r.app = "x";
       }))},
      {"no state", {"\x1b]7501;kind=question\x07"}, {}},
      {"item without =", {"\x1b]7501;state=done:note\x07"}, {}},
      {"space in a value", {"\x1b]7501;state=done:app=a b\x07"}, {}},
      {"progress over 100 is none", {"\x1b]7501;state=working:progress=101\x07"}, one(status(StatusState::Working))},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.chunks), c.expected) << c.name;
}

TEST(TerminalSignals, LongUnterminatedOscIsDropped) {
  SignalScanState state;
  EXPECT_TRUE(parse_terminal_signals(state, "\x1b]0;" + std::string(5000, 'x')).empty());
  EXPECT_TRUE(state.carry.empty());
  EXPECT_EQ(parse_terminal_signals(state, "more\x1b]0;next\x07"), one(signal::Title{"next"}));
  // A shorter unfinished one waits for its end.
  EXPECT_TRUE(parse_terminal_signals(state, "\x1b]0;wait").empty());
  EXPECT_EQ(state.carry, "\x1b]0;wait");
}

TEST(TerminalSignals, PendingNotificationsAreBounded) {
  SignalScanState state;
  for (int i = 0; i < 17; ++i) parse_terminal_signals(state, "\x1b]99;d=0:i=" + std::to_string(i) + ";t\x07");
  EXPECT_EQ(state.pending.size(), 16u);
  EXPECT_FALSE(state.pending.contains("16"));
  EXPECT_EQ(parse_terminal_signals(state, "\x1b]99;i=0;x\x07"), one(note(std::nullopt, "tx")));
  parse_terminal_signals(state, "\x1b]99;d=0:i=16;t\x07");
  EXPECT_TRUE(state.pending.contains("16"));
}

TEST(TerminalSignals, NotificationTextsAreCleanedAndCut) {
  const std::string body = " \x01" + std::string(3000, 'b') + "\x7f ";
  auto out = parse({"\x1b]777;notify;\x02 t \x03;" + body + "\x07"});
  ASSERT_EQ(out.size(), 1u);
  const auto& n = std::get<signal::Notification>(out[0]);
  EXPECT_EQ(n.title, "t");
  EXPECT_EQ(n.body, std::string(2048, 'b'));
}

TEST(TerminalSignals, Base64Text) {
  EXPECT_EQ(decode_base64_text("aGk="), "hi");
  EXPECT_EQ(decode_base64_text("aGk"), "hi");  // unpadded
  EXPECT_FALSE(decode_base64_text("aGk=="));
  EXPECT_FALSE(decode_base64_text(base64::encode(std::string_view("a\tb"))));  // control character
  EXPECT_FALSE(decode_base64_text(base64::encode(std::string_view("\xff"))));   // not UTF-8
  EXPECT_EQ(truncate_chars("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(strip_control_text("\t x\x1b y \n"), "x y");
}

}  // namespace
}  // namespace wendro::agent_watch
