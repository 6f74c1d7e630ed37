#include "daemon/session/agent_program/sdk/process.hpp"

// An SDK-mode program's output lines as the daemon reads them (the conversation id, permission
// prompts, the event tap, the stderr records), the line splitter of its pipes and the one-shot
// exit report.

#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/usage_tokens.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

// ---- Reading lines

std::string stderr_record(std::string_view line, bool resume_reset) {
  std::string out = resume_reset ? R"({"type":"wendro_resume_reset","data":)" : R"({"type":"stderr","data":)";
  json::append_json_string(out, line);
  out += '}';
  return out;
}

namespace {

// What the daemon itself takes from a parsed line: a permission prompt, the conversation id.
// A claude program's turn ends with the main agent's "result" line (a sub-agent's lines name
// the tool call they run under).
template <class Tree>
bool ends_turn(AgentProvider provider, const Tree& value) {
  if (provider != AgentProvider::Claude || line_type(value) != std::optional<std::string_view>("result")) return false;
  const Tree* parent = json_at(value, "/parent_tool_use_id");
  return !parent || parent->is_null();
}

// Only these lines report usage; they are read once more, whole, for their counts.
template <class Tree>
bool may_report_usage(const Tree& value) {
  const auto type = line_type(value);
  if (type == std::optional<std::string_view>("assistant") || type == std::optional<std::string_view>("result") ||
      type == std::optional<std::string_view>("token_count") || type == std::optional<std::string_view>("step_finish"))
    return true;
  return json_at(value, "/msg/type") != nullptr;
}

template <class Tree>
void inspect_stdout_line(const StdoutLineSink& sink, std::string_view line, const Tree& value) {
  if (sink.usage && may_report_usage(value))
    if (auto whole = json::parse(line)) note_turn_token_usage(*sink.usage, sink.provider, *whole);
  if (sink.turn_open && ends_turn(sink.provider, value)) sink.turn_open->store(false);
  if (sink.permissions) track_permission_request(*sink.permissions, value);
  if (sink.conversation) {
    std::lock_guard lock(sink.conversation->mutex);
    if (is_lost_conversation_error(line)) {
      sink.conversation->id.reset();
    } else if (auto id = extract_conversation_id(sink.provider, value); id && sink.conversation->id != *id) {
      sink.conversation->id = std::string(*id);
    }
  }
}

}  // namespace

void handle_sdk_stdout_line(const StdoutLineSink& sink, std::string line) {
  // An arena document: a line is often large (a tool's output, a whole answer) and only a few
  // of its members are looked at.
  if (auto doc = json::Document::read(line)) {
    inspect_stdout_line(sink, line, doc->root());
    if (sink.event_tap) sink.event_tap->on_event(doc->root());
  }
  publish_output_chunk(sink.output, std::move(line));
}

void handle_sdk_stderr_line(const StderrLineSink& sink, const std::string& line) {
  const bool lost = is_lost_conversation_error(line);
  if (lost && sink.conversation) {
    std::lock_guard lock(sink.conversation->mutex);
    sink.conversation->id.reset();
  }
  if (!text::trim_space(line).empty() && sink.last_stderr) {
    std::lock_guard lock(sink.last_stderr->mutex);
    sink.last_stderr->line = line;
  }
  publish_output_chunk(sink.output, stderr_record(line, lost));
}

// ---- The exit report

void ExitCompletion::set_value(ExitReport code) {
  promise_.set_value(code);
  std::function<void(ExitReport)> receiver;
  {
    std::lock_guard lock(state_->mutex);
    receiver = std::move(state_->receiver);
    if (!receiver) state_->report = code;
  }
  if (receiver) receiver(code);
}

std::optional<ExitReport> ExitCompletion::Receiver::on_report(std::function<void(ExitReport)> receiver) {
  std::lock_guard lock(state_->mutex);
  if (state_->report) return state_->report;
  state_->receiver = std::move(receiver);
  return std::nullopt;
}

LineSplitter::LineSplitter(std::size_t max_line, std::function<void(std::string)> on_line,
                           std::function<void(std::size_t)> on_overflow)
    : max_line_(max_line), on_line_(std::move(on_line)), on_overflow_(std::move(on_overflow)) {}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    auto piece = bytes.substr(0, nl);
    if (dropped_ > 0 || line_.size() + piece.size() > max_line_) {
      dropped_ += line_.size() + piece.size();
      line_.clear();
    } else {
      line_.append(piece);
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    emit();
  }
}

void LineSplitter::finish() {
  if (!line_.empty() || dropped_ > 0) emit();
}

void LineSplitter::emit() {
  if (dropped_ > 0) {
    if (on_overflow_) on_overflow_(dropped_);
    dropped_ = 0;
    line_.clear();
    return;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  std::string line;
  if (text::first_invalid_utf8(line_) == std::string::npos) {
    line = std::move(line_);
  } else {
    text::append_lossy_utf8(line, line_, false);
  }
  line_.clear();
  on_line_(std::move(line));
}

}  // namespace wendro::daemon::session
