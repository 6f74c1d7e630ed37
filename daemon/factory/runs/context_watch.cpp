/*
 * Watches how large an agent's conversation gets and decides when to move it to a fresh one or
 * stop it. scan_agent_turn reduces the transcript lines of the current turn to a TurnScan,
 * record_context_sample keeps a history of sizes, and assess_turn weighs both against the limits.
 * prepare_run_prompt acts before a prompt is sent and may swap it for a handoff request;
 * fresh_conversation_prompt then wraps the handoff for the new conversation. ContextWatch carries
 * the state between calls: the checkpoint, the refreshes used and the streak of runaway signs.
 */
#include "daemon/factory/runs/context_watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <type_traits>

#include "util/crypto/bytes.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

// Sent by prepare_run_prompt in place of the real prompt. The headings guide the agent only:
// fresh_conversation_prompt passes the text on without parsing it.
const std::string_view kHandoffRequest =
    "Your conversation has grown large, so the factory is about to continue this task in a fresh conversation that starts from "
    "your handoff. Do no more work now. Answer only with the handoff, under these headings: Goal; Done so far (commits, files "
    "changed); Current state (what passes, what fails, with the exact error); Next steps; Key files and commands; Open problems. "
    "Be specific and brief: anything you leave out is lost.";

namespace {

constexpr std::uint64_t kNoteFromTokens = 50000;
// The stop message for loops in assess_turn spells this number out as "last 20 calls", so change
// both together.
constexpr std::size_t kRepeatWindow = 20;
// Compared with an estimate of four bytes a token, so this is reached at 80,000 bytes of output.
constexpr std::uint64_t kLargeOutputTokens = 20000;
constexpr std::uint64_t kGrowthPerMinute = 40000;
// Four samples taken 25 s apart span only 75 s, so growth_sign needs slightly wider spacing, such
// as 30 s, before it can report anything.
constexpr std::int64_t kGrowthSpanSeconds = 90;
constexpr std::int64_t kSampleEverySeconds = 25;
constexpr std::size_t kMaxSamples = 60;

// Returns null for anything but an object, which lets the callers below walk nested transcript
// JSON without checking each level's type.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }
// The view points into the parsed value and is valid only while that document lives.
std::string_view text_of(const json::Value* v) { return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view(); }
// Missing, negative and non-numeric values count as 0, so a malformed usage field cannot wrap
// round to a huge unsigned number.
std::uint64_t count_of(const json::Value* v) {
  if (!v) return 0;
  if (v->is_unsigned()) return v->as_unsigned();
  if (v->is_signed()) return v->as_signed() > 0 ? static_cast<std::uint64_t>(v->as_signed()) : 0;
  if (v->is_float()) return v->as_float() > 0 ? static_cast<std::uint64_t>(v->as_float()) : 0;
  return 0;
}
std::string json_text(const json::Value* v) { return v ? json::to_compact(*v) : std::string(); }
bool is_type(const json::Value& v, std::string_view type) { return text_of(member(v, "type")) == type; }

// The output stays empty until a result is seen; for Claude that comes in a later line than the
// call.
struct Call {
  std::string name, input;
  std::optional<std::string> output;
};

// The output is hashed along with the name and input, so repeating a command whose result changes,
// such as a test run between edits, does not look like a loop. The raw digest bytes serve as a map
// key and are not printable.
std::string call_digest(const Call& c) {
  crypto::Sha256 h;
  h.update(crypto::as_bytes(c.name));
  h.update(crypto::as_bytes(c.input));
  if (c.output) h.update(crypto::as_bytes(*c.output));
  const auto key = h.finish();
  return std::string(key.begin(), key.end());
}

// A tool result's content: a text, or the texts of its items one a line.
std::string result_text(const json::Value* content) {
  if (!content) return {};
  if (content->is_string()) return content->as_string();
  if (!content->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& part : content->as_array()) {
    const json::Value* t = member(part, "text");
    if (!t || !t->is_string()) continue;
    out += (first ? "" : "\n") + t->as_string();
    first = false;
  }
  return out;
}

// The size of the conversation as one transcript line reports it, or nothing if the line carries
// no usage. Claude reports cached input apart from fresh input, so the parts are added: 10 input,
// 45000 cache read, 2000 cache creation and 500 output give 47510. OpenCode and OpenRouter lines
// give no figure, so their scans keep the context size at its initial value.
std::optional<std::uint64_t> line_usage(AgentProvider provider, const json::Value& line) {
  switch (provider) {
    case AgentProvider::Claude: {
      if (!is_type(line, "assistant") && !is_type(line, "user")) return std::nullopt;
      const json::Value* message = member(line, "message");
      const json::Value* usage = message ? member(*message, "usage") : nullptr;
      if (!usage || !usage->is_object()) return std::nullopt;
      return count_of(member(*usage, "input_tokens")) + count_of(member(*usage, "cache_read_input_tokens")) +
             count_of(member(*usage, "cache_creation_input_tokens")) + count_of(member(*usage, "output_tokens"));
    }
    case AgentProvider::Codex: {
      const json::Value* event = &line;
      // The event may be the line itself or be wrapped in its "msg" member.
      if (!is_type(line, "token_count"))
        if (const json::Value* msg = member(line, "msg"); msg && is_type(*msg, "token_count")) event = msg;
      if (!is_type(*event, "token_count")) return std::nullopt;
      const json::Value* info = member(*event, "info");
      const json::Value* last = info ? member(*info, "last_token_usage") : nullptr;
      if (!last || !last->is_object()) return std::nullopt;
      // A total of 0 is treated like a missing one and falls back to input plus output.
      if (const std::uint64_t total = count_of(member(*last, "total_tokens"))) return total;
      return count_of(member(*last, "input_tokens")) + count_of(member(*last, "output_tokens"));
    }
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter:
      break;
  }
  return std::nullopt;
}

// The turn's lines: those after the newest prompt the daemon sent (all without one).
std::size_t turn_start(const std::vector<std::string>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    // The cheap substring test avoids parsing every line; the parse after it rules out lines that
    // merely quote the marker inside some text.
    if (lines[i].find("\"wendro_user\"") == std::string::npos) continue;
    if (auto v = json::parse(lines[i]); v && is_type(*v, "wendro_user")) return i + 1;
  }
  return 0;
}

// Needs samples in time order with last.tokens not below first.tokens, because the subtraction is
// unsigned. From 10000 to 100000 tokens in 100 s gives 90000 * 60 / 100 = 54000 a minute.
std::uint64_t rate_per_minute(const FactoryContextSample& first, const FactoryContextSample& last) {
  const auto seconds = static_cast<std::uint64_t>(last.at - first.at);
  return seconds == 0 ? 0 : (last.tokens - first.tokens) * 60 / seconds;
}

// Looks only at the newest four samples, which must span 90 s and never fall. Sizes of 20000,
// 40000, 60000 and 80000 taken 30 s apart give 60000 * 60 / 90 = 40000 a minute, which just counts
// as growth. Rejecting any drop also protects the unsigned subtraction in rate_per_minute.
std::optional<FactoryRunaway> growth_sign(const std::vector<FactoryContextSample>& samples) {
  if (samples.size() < 4) return std::nullopt;
  const auto last4 = std::span(samples).last(4);
  if (last4.back().at - last4.front().at < kGrowthSpanSeconds) return std::nullopt;
  for (std::size_t i = 1; i < last4.size(); ++i)
    if (last4[i].tokens < last4[i - 1].tokens) return std::nullopt;
  const std::uint64_t rate = rate_per_minute(last4.front(), last4.back());
  if (rate < kGrowthPerMinute) return std::nullopt;
  return FactoryRunaway{FactoryRunaway::Growth{rate}};
}

}  // namespace

// While a handoff is already being written the prompt passes through untouched, so the handoff
// request is not wrapped or replaced by another.
PromptDecision prepare_run_prompt(std::uint64_t context_tokens, ContextWatch& watch, std::string prompt) {
  if (watch.checkpoint && std::holds_alternative<Checkpoint::Writing>(watch.checkpoint->v))
    return {std::move(prompt), PromptDecision::Kind::Unchanged};
  if (context_tokens > watch.limits.soft_tokens && watch.refreshes_used < watch.limits.max_refreshes) {
    // The caller's prompt is parked in the checkpoint, since the handoff request goes out in its
    // place and the prompt would otherwise be lost. refreshes_used is not raised here.
    watch.checkpoint = Checkpoint{Checkpoint::Writing{std::move(prompt)}};
    return {std::string(kHandoffRequest), PromptDecision::Kind::HandoffRequest};
  }
  if (context_tokens >= kNoteFromTokens)
    return {fmt::format("(Context: your conversation carries about {} tokens, limit {}. Keep it lean: read files by line range, tail "
                        "long command output, delegate wide searches to a subagent.)\n\n{}",
                        compact_token_count(context_tokens), compact_token_count(watch.limits.max_tokens), prompt),
            PromptDecision::Kind::Regular};
  return {std::move(prompt), PromptDecision::Kind::Regular};
}

std::string fresh_conversation_prompt(std::string_view handoff, const std::optional<std::string>& resume) {
  std::string_view text = text::trim_unicode_space(handoff);
  // A blank handoff still gives a usable prompt: the agent is told to rebuild its state from git.
  if (text.empty()) text = "(The handoff came back empty: recover the state from `git log`, `git diff` and the task above.)";
  const std::string next = resume.value_or(
      "Continue the task where you left off. Check `git status` and `git log` first: the clone still holds your work.");
  return fmt::format(
      "This task continues in a fresh conversation to keep its context small. Your handoff from the previous conversation:\n\n{}"
      "\n\n---\n\n{}",
      text, next);
}

// Thousands are cut, not rounded: 1999 gives "1K" and 999999 gives "999K". Two different counts
// can therefore read the same in a message, as 200500 and 200000 both show "200K". Use it for
// display only.
std::string compact_token_count(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return fmt::format("{}K", n / 1000);
  // fmt rounds a tie to the even digit, as the shortest exact form does.
  return fmt::format("{:.1f}M", static_cast<double>(n) / 1e6);
}

std::optional<std::uint64_t> transcript_line_usage(AgentProvider provider, std::string_view line) {
  auto v = json::parse(line);
  if (!v) return std::nullopt;
  return line_usage(provider, *v);
}

// Walks the turn's lines once, collecting tool calls in order, then derives the largest output and
// the repeats from that list. Lines that are not JSON objects are skipped.
TurnScan scan_agent_turn(AgentProvider provider, const std::vector<std::string>& lines) {
  TurnScan scan;
  std::vector<Call> calls;
  std::map<std::string, std::size_t> by_id;  // Claude's tool_use ids
  std::set<std::string> responses;
  for (std::size_t i = turn_start(lines); i < lines.size(); ++i) {
    auto parsed = json::parse(lines[i]);
    if (!parsed || !parsed->is_object()) continue;
    const json::Value& line = *parsed;
    // The latest non-zero figure wins instead of a sum, because each one already covers the whole
    // conversation. A zero is ignored so that it cannot wipe out a real size.
    if (auto usage = line_usage(provider, line); usage && *usage != 0) scan.context_tokens = *usage;
    switch (provider) {
      case AgentProvider::Claude: {
        const json::Value* message = member(line, "message");
        const json::Value* content = message ? member(*message, "content") : nullptr;
        if (is_type(line, "assistant") && message) {
          // Several lines can carry parts of one response under the same id, so distinct ids are
          // collected and their number becomes the request count after the loop.
          if (const std::string_view id = text_of(member(*message, "id")); !id.empty()) responses.emplace(id);
          if (!content || !content->is_array()) break;
          for (const auto& part : content->as_array()) {
            if (!is_type(part, "tool_use")) continue;
            const std::string id(text_of(member(part, "id")));
            // A call seen again under the same id must not be added twice, or it would look like a
            // repeat.
            if (by_id.contains(id)) continue;
            const std::string_view name = text_of(member(part, "name"));
            by_id.emplace(id, calls.size());
            calls.push_back({name.empty() ? "tool" : std::string(name), json_text(member(part, "input")), std::nullopt});
          }
        } else if (is_type(line, "user") && content && content->is_array()) {
          for (const auto& part : content->as_array()) {
            if (!is_type(part, "tool_result")) continue;
            // Joins a result to its call through the id. A result whose call is not in this turn
            // is ignored.
            if (auto found = by_id.find(std::string(text_of(member(part, "tool_use_id")))); found != by_id.end())
              calls[found->second].output = result_text(member(part, "content"));
          }
        }
        break;
      }
      case AgentProvider::OpenCode:
      case AgentProvider::OpenRouter: {
        if (is_type(line, "step_finish")) ++scan.requests;
        if (!is_type(line, "tool_use")) break;
        const json::Value* part = member(line, "part");
        const json::Value* tool = part ? member(*part, "tool") : nullptr;
        if (!tool || !tool->is_string()) break;
        const json::Value* state = member(*part, "state");
        const json::Value* output = state ? member(*state, "output") : nullptr;
        calls.push_back({tool->as_string(), state ? json_text(member(*state, "input")) : std::string(),
                         output && output->is_string() ? std::optional(output->as_string()) : std::nullopt});
        break;
      }
      case AgentProvider::Codex: {
        if (is_type(line, "token_count")) ++scan.requests;
        if (!is_type(line, "item.completed")) break;
        const json::Value* item = member(line, "item");
        if (!item) break;
        const std::string_view kind = text_of(member(*item, "type"));
        if (kind == "command_execution") {
          const json::Value* output = member(*item, "aggregated_output");
          calls.push_back({"shell", json_text(member(*item, "command")),
                           output && output->is_string() ? std::optional(output->as_string()) : std::nullopt});
        } else if (kind == "web_search" || kind == "file_change" || kind == "mcp_tool_call") {
          // The whole item stands in for the input, so two such calls match only if every field is
          // equal. They carry no output and thus never count as the largest one.
          calls.push_back({std::string(kind), json::to_compact(*item), std::nullopt});
        }
        break;
      }
    }
  }
  if (provider == AgentProvider::Claude) scan.requests = static_cast<std::uint32_t>(responses.size());
  for (const Call& c : calls) {
    if (!c.output) continue;
    const std::uint64_t tokens = c.output->size() / 4;
    // On a tie the later call wins, because of the ">=".
    if (!scan.largest_output || tokens >= scan.largest_output->tokens) scan.largest_output = TurnScan::Largest{c.name, tokens};
  }
  std::map<std::string, std::uint32_t> counts;  // digest: how often
  std::map<std::string, std::size_t> last;       // digest: a call
  // With 27 calls the window starts at index 7, leaving the newest 20; with 20 or fewer it covers
  // them all.
  const std::size_t from = calls.size() > kRepeatWindow ? calls.size() - kRepeatWindow : 0;
  for (std::size_t i = from; i < calls.size(); ++i) {
    const std::string digest = call_digest(calls[i]);
    ++counts[digest];
    // Calls with one digest share their name, so any index would do for looking it up below.
    last[digest] = i;
  }
  if (const auto repeated = most_repeated_item(counts))
    scan.repeat = TurnScan::Repeat{calls[last[*repeated]].name, counts[*repeated]};
  return scan;
}

// The current and peak sizes are updated on every call, the sample list only during a running turn
// with a known size and at least 25 s after the last sample. After a sample at second 100, a call
// at 120 adds none and one at 125 does. growth_sign relies on this spacing.
void record_context_sample(FactoryContext& context, std::uint64_t tokens, Timestamp now, bool turn_running) {
  context.tokens = tokens;
  context.peak_tokens = std::max(context.peak_tokens, tokens);
  if (!turn_running || tokens == 0) return;
  if (!context.samples.empty() && now.seconds() - context.samples.back().at < kSampleEverySeconds) return;
  context.samples.push_back({now.seconds(), tokens});
  // Drops the oldest entries from the front, keeping the list in time order.
  if (context.samples.size() > kMaxSamples)
    context.samples.erase(context.samples.begin(), context.samples.begin() + static_cast<std::ptrdiff_t>(context.samples.size() - kMaxSamples));
}

// The final branch takes whatever is not named above it, so a new alternative in the variant would
// be reported as Requests unless it gets its own branch.
FactoryRunawayKind runaway_kind(const FactoryRunaway& sign) {
  return std::visit(
      [](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, FactoryRunaway::Growth>) return FactoryRunawayKind::Growth;
        else if constexpr (std::is_same_v<T, FactoryRunaway::Loop>) return FactoryRunawayKind::Loop;
        else if constexpr (std::is_same_v<T, FactoryRunaway::LargeOutput>) return FactoryRunawayKind::LargeOutput;
        else return FactoryRunawayKind::Requests;
      },
      sign.v);
}

// Hard limits are checked first and return before the streak is touched. Next comes at most one
// sign, with a loop ranked above a large output and that above growth. The caller passes the kind
// found by the preceding check as `previous`, which is what makes the streak count consecutive
// checks. A Refresh verdict changes neither the checkpoint nor refreshes_used.
TurnVerdict assess_turn(const TurnScan& scan, const std::vector<FactoryContextSample>& samples, ContextWatch& watch,
                        std::optional<FactoryRunawayKind> previous, bool refresh_allowed) {
  const ContextLimits& limits = watch.limits;
  if (scan.context_tokens > limits.max_tokens)
    return {TurnVerdict::Stop{fmt::format("the agent's conversation reached {} tokens of context, over the {} limit",
                                          compact_token_count(scan.context_tokens), compact_token_count(limits.max_tokens)),
                              FactoryLimit{FactoryLimit::Context{scan.context_tokens, limits.max_tokens}}},
            std::nullopt};
  if (scan.requests > limits.max_turn_requests)
    return {TurnVerdict::Stop{fmt::format("the agent's turn made {} model requests, over the {} limit", scan.requests,
                                          limits.max_turn_requests),
                              FactoryLimit{FactoryLimit::Runaway{FactoryRunawayKind::Requests}}},
            FactoryRunaway{FactoryRunaway::Requests{scan.requests, limits.max_turn_requests}}};

  std::optional<FactoryRunaway> sign;
  if (scan.repeat) sign = FactoryRunaway{FactoryRunaway::Loop{scan.repeat->tool, scan.repeat->count}};
  else if (scan.largest_output && scan.largest_output->tokens >= kLargeOutputTokens)
    sign = FactoryRunaway{FactoryRunaway::LargeOutput{scan.largest_output->tool, scan.largest_output->tokens}};
  else sign = growth_sign(samples);

  if (!sign) watch.runaway_ticks = 0;
  else watch.runaway_ticks = previous == runaway_kind(*sign) ? watch.runaway_ticks + 1 : 1;
  // No second refresh is proposed while a checkpoint exists, nor once the allowance is used up.
  const bool fresh_possible = refresh_allowed && !watch.checkpoint && watch.refreshes_used < limits.max_refreshes;
  const auto refresh_above = [&](std::uint64_t threshold) -> TurnVerdict {
    if (fresh_possible && scan.context_tokens > threshold) return {TurnVerdict::Refresh{}, sign};
    return {TurnVerdict::Continue{}, sign};
  };
  if (sign) {
    // A loop stops the run at the third check in a row and growth at the fourth. Until then both
    // fall through to the ordinary refresh test at the end.
    if (const auto* loop = std::get_if<FactoryRunaway::Loop>(&sign->v); loop && watch.runaway_ticks >= 3)
      return {TurnVerdict::Stop{fmt::format("the agent kept making the same {} call with the same result ({} times in its last 20 calls)",
                                            loop->tool, loop->count),
                                FactoryLimit{FactoryLimit::Runaway{FactoryRunawayKind::Loop}}},
              sign};
    if (const auto* growth = std::get_if<FactoryRunaway::Growth>(&sign->v); growth && watch.runaway_ticks >= 4)
      return {TurnVerdict::Stop{fmt::format("the agent's context kept growing by about {} tokens a minute",
                                            compact_token_count(growth->tokens_per_minute)),
                                FactoryLimit{FactoryLimit::Runaway{FactoryRunawayKind::Growth}}},
              sign};
    // A large output never stops the run but halves the refresh threshold: with a soft limit of
    // 100000, a refresh is proposed above 50000.
    if (std::holds_alternative<FactoryRunaway::LargeOutput>(sign->v)) return refresh_above(limits.soft_tokens / 2);
  }
  return refresh_above(limits.soft_tokens);
}

// The last branch reads `count` and `limit`, so a new alternative lacking those members fails to
// compile here rather than being described wrongly.
std::string describe_runaway(const FactoryRunaway& sign) {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, FactoryRunaway::Growth>)
          return fmt::format("context grows by {} tokens a minute", compact_token_count(s.tokens_per_minute));
        else if constexpr (std::is_same_v<T, FactoryRunaway::Loop>)
          return fmt::format("the same {} call returned the same result {} times", s.tool, s.count);
        else if constexpr (std::is_same_v<T, FactoryRunaway::LargeOutput>)
          return fmt::format("one {} result added about {} tokens", s.tool, compact_token_count(s.tokens));
        else return fmt::format("{} requests in one turn (limit {})", s.count, s.limit);
      },
      sign.v);
}

}  // namespace wendro::factory
