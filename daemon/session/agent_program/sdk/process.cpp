/*
 * Starts an agent's command-line program as a child process and writes its input.
 * `spawn_sdk_process` builds the arguments and environment, starts the child, then hands its
 * output pipes and exit to tasks on one strand. The returned `SdkProcess` shares the input writer,
 * the open permission prompts and the exit flag with those tasks or with callers. Writes take the
 * descriptor from the writer under its mutex, and once the prompt has been written and closed,
 * later writes fail. Closing the kill pipe, explicitly or by dropping the process, asks the exit
 * watcher to end the child.
 */
#include "daemon/session/agent_program/sdk/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/session/agent_program/sdk/event_tap.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/sdk/process_tasks.hpp"
#include "daemon/session/events.hpp"
#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/process/workload_containment.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

namespace {

std::string provider_name(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return "claude";
    case AgentProvider::Codex: return "codex";
    case AgentProvider::OpenCode: return "opencode";
    case AgentProvider::OpenRouter: return "openrouter";
  }
  return "claude";
}

std::string sys_text(int err) { return std::strerror(err); }

// Writes all of `bytes` to a non-blocking descriptor, waiting at most `limit` for the reader.
Result<void> write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  // One deadline covers the whole buffer, and it is looked at when the pipe is full. With a limit
  // of 10 s, a pipe that fills after 4 s leaves at most 6 s of waiting, however many bytes went
  // through before.
  const auto deadline = wendro::Clock::real().now_steady() + limit;
  while (!bytes.empty()) {
    ssize_t n = platform::write_no_sigpipe(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // A pipe may accept part of the buffer; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // Without this exit, a write that accepts nothing and sets no error would repeat forever.
    if (n == 0) return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    // On a non-blocking descriptor EAGAIN means the pipe is full, the one error worth waiting for.
    if (errno != EAGAIN) return fail(sys_text(errno));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - wendro::Clock::real().now_steady());
    if (left.count() <= 0)
      return failf("the agent process did not read its input within {} s",
                   std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    // The result of the poll is not needed: after a timeout, a signal or a hang-up, the next write
    // shows what happened.
    struct pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, static_cast<int>(left.count()));
  }
  return {};
}

// The failure of a write, after the pause that lets the child's last words arrive.
Error write_failure(const SdkStdinWriter& writer, Error cause) {
  // The sleep comes before the lock, so the stderr reader can store a line meanwhile. Callers
  // release the writer's mutex before they come here, so the pause does not hold up other writers.
  std::this_thread::sleep_for(kStdinFailurePause);
  {
    std::lock_guard lock(writer.last_stderr->mutex);
    // The program's own last non-blank stderr line says more than a broken pipe, so it replaces
    // the cause; without one, the cause is kept and given context.
    if (writer.last_stderr->line) return Error("agent process exited: " + *writer.last_stderr->line);
  }
  return std::move(cause).context(std::string(kStdinClosed));
}

// The existing flags are read first so that only O_NONBLOCK is added. On a blocking pipe,
// `write_all` could hang inside the write and never reach its deadline.
Result<void> set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(sys_text(errno));
  return {};
}

}  // namespace

const Log& sdk_backend_log() {
  static const Log log("wendro_daemon::session::sdk_backend");
  return log;
}

// ---- SdkProcess

SdkProcess::SdkProcess(AgentProvider provider, std::shared_ptr<SdkStdinWriter> stdin_writer,
                       std::shared_ptr<PendingPermissions> permissions, std::shared_ptr<std::atomic<bool>> exited,
                       platform::UniqueFd kill)
    : provider_(provider),
      stdin_(std::move(stdin_writer)),
      permissions_(std::move(permissions)),
      exited_(std::move(exited)),
      kill_(std::move(kill)) {}

// Dropping the last reference is thus enough to have the child ended.
SdkProcess::~SdkProcess() { close(); }

// Looks at the flag every 5 ms, and before the first sleep, so a process that has already ended
// gives true even with a limit of zero. The wait can overrun by about one step: with 12 ms, the
// looks come at about 0, 5, 10 and 15 ms, and the last one gives up.
bool SdkProcess::wait_exited(std::chrono::milliseconds limit) const {
  for (auto end = wendro::Clock::real().now_steady() + limit; !exited(); std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (wendro::Clock::real().now_steady() >= end) return false;
  return true;
}

// Closing the write end makes the read end report a hang-up, which the exit watcher waits for. The
// call returns without waiting for the child; `wait_exited` does that. The mutex lets several
// threads close at once, and a later call finds nothing left to close.
void SdkProcess::close() {
  std::lock_guard lock(kill_mutex_);
  kill_.reset();
}

// ---- Pieces of the start

Result<std::vector<std::string>> sdk_command_args(AgentProvider provider, const std::optional<std::string>& resume_id,
                                                  const std::vector<std::string>& extra_args) {
  std::vector<std::string> args;
  switch (provider) {
    // Input and output are both JSON lines, so standard input can stay open for further turns and
    // control requests.
    case AgentProvider::Claude:
      args = {"--print", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json",
              "--include-partial-messages"};
      if (resume_id) args.insert(args.end(), {"--resume", *resume_id});
      break;
    case AgentProvider::Codex:
      args = {"exec"};
      // "resume" is a subcommand of "exec" and has to follow it directly. For the id abc the
      // result is: exec resume abc --json --skip-git-repo-check, the extra arguments, then "-".
      if (resume_id) args.insert(args.end(), {"resume", *resume_id});
      args.insert(args.end(), {"--json", "--skip-git-repo-check"});
      break;
    case AgentProvider::OpenCode:
      args = {"run"};
      if (resume_id) args.insert(args.end(), {"--session", *resume_id});
      args.insert(args.end(), {"--format", "json", "--thinking"});
      break;
    case AgentProvider::OpenRouter:
      return fail("internal error: entered unreachable code: native OpenRouter requests do not spawn a CLI");
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // The dash tells Codex to read its prompt from standard input. It is the positional argument and
  // goes in after the caller's extra options.
  if (provider == AgentProvider::Codex) args.push_back("-");
  return args;
}

// Accepts the option joined by "=" or as two arguments. The bounds check comes before the look at
// the next argument, so the bare option at the end of the list counts as not set.
bool uses_stdio_permission_prompt(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--permission-prompt-tool=stdio") return true;
    if (args[i] == "--permission-prompt-tool" && i + 1 < args.size() && args[i + 1] == "stdio") return true;
  }
  return false;
}

// Process id and counter, such as "sdk-4711-1". The start passes this as a `value_or` argument,
// which is evaluated regardless, so the counter advances even when the environment names the
// workload.
std::string sdk_process_tag() {
  static std::atomic<std::uint64_t> counter{1};
  return fmt::format("sdk-{}-{}", ::getpid(), counter.fetch_add(1));
}

std::optional<std::string> session_env_value(const std::map<std::string, std::string>& env, std::string_view name) {
  // The order of the prefixes is the precedence: with both names set, the WENDRO_ value wins. An
  // empty value counts as set.
  for (std::string_view prefix : {"WENDRO_", "ZAPH_"}) {
    if (auto it = env.find(std::string(prefix) + std::string(name)); it != env.end()) return it->second;
  }
  return std::nullopt;
}

// Gives each variable under one prefix a twin under the other, so that programs reading either
// name find it: WENDRO_SESSION_ID=abc also yields ZAPH_SESSION_ID=abc. The loop reads `env` and
// writes `out`, so added twins are not mirrored again and the map is not changed while it is
// walked.
std::map<std::string, std::string> build_agent_env(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> out = env;
  for (const auto& [name, value] : env) {
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"WENDRO_", "ZAPH_"}, {"ZAPH_", "WENDRO_"}}) {
      if (!name.starts_with(from)) continue;
      auto twin = std::string(to) + name.substr(from.size());
      // A name set under both prefixes keeps both values; the WENDRO_ one is the current name.
      if (!env.contains(twin)) out.insert_or_assign(twin, value);
    }
  }
  return out;
}

std::string spawn_failure_text(AgentProvider provider, std::string_view program) {
  switch (provider) {
    case AgentProvider::Codex:
      return fmt::format("failed to spawn codex CLI ({}). Is it installed and in PATH? Install via: npm install -g @openai/codex",
                         program);
    case AgentProvider::OpenCode:
      return fmt::format("failed to spawn opencode CLI ({}). Is it installed and in PATH? Install via: npm install -g opencode-ai",
                         program);
    // OpenRouter would land here too, but `sdk_command_args` refuses it before a start gets this
    // far.
    default:
      return fmt::format("failed to spawn claude CLI ({}). Is it installed and in PATH? On Windows, install via: npm install -g "
                         "@anthropic-ai/claude-code",
                         program);
  }
}

// ---- Lines to the child

json::Value control_request_envelope(json::Value request, std::string_view id_prefix) {
  // Each request gets a fresh random id behind the prefix, so requests sent close together can be
  // told apart.
  return json::Object{{"request", std::move(request)},
                      {"request_id", std::string(id_prefix) + Uuid::v4().to_string()},
                      {"type", "control_request"}};
}

Result<void> write_sdk_json_line(SdkStdinWriter& writer, const json::Value& value) {
  std::string line = json::to_canonical(value);
  line += '\n';
  Result<void> written;
  {
    // The lock is held for the entire line. A line can take several partial writes, and without
    // the lock a permission answer could land in the middle of a user turn.
    std::lock_guard lock(writer.mutex);
    // The descriptor is gone once `write_sdk_prompt_and_close` has taken it.
    if (!writer.fd)
      written = fail("broken pipe");
    else
      written = write_all(writer.fd.get(), line, kStdinWriteLimit);
  }
  if (written) return {};
  // Reached after the lock's scope has ended, because `write_failure` sleeps.
  return std::unexpected(write_failure(writer, std::move(written.error())));
}

Result<void> send_control_request(SdkStdinWriter& writer, json::Value request) {
  return write_sdk_json_line(writer, control_request_envelope(std::move(request)));
}

Result<void> write_sdk_line(const SdkProcess& process, const json::Value& value) {
  return write_sdk_json_line(*process.stdin_writer(), value);
}

Result<void> write_sdk_control_request(const SdkProcess& process, json::Value request) {
  return send_control_request(*process.stdin_writer(), std::move(request));
}

// A null back end fails the cast and gives nullopt, like one of another kind. The handles leave
// out the process object, so holding them does not delay the destructor that closes the kill pipe.
std::optional<ClaudePermissionHandles> claude_permission_handles(const std::shared_ptr<AgentBackend>& backend) {
  auto process = std::dynamic_pointer_cast<SdkProcess>(backend);
  if (!process || process->provider() != AgentProvider::Claude) return std::nullopt;
  return ClaudePermissionHandles{.stdin_writer = process->stdin_writer(),
                                 .permissions = process->permissions(),
                                 .exited = process->exited_flag()};
}

Result<void> write_sdk_prompt_and_close(SdkStdinWriter& writer, std::string_view bytes) {
  platform::UniqueFd fd;
  {
    std::lock_guard lock(writer.mutex);
    // Moving the descriptor out under the lock makes this the last write: later callers find none
    // and fail at once instead of waiting for this one.
    fd = std::move(writer.fd);
  }
  Result<void> written = fd ? write_all(fd.get(), bytes, kStdinWriteLimit) : fail("broken pipe");
  // The program sees the end of its prompt only when the descriptor closes. Closing here, also
  // after a failed write, comes before the pause in `write_failure`.
  fd.reset();
  if (written) return {};
  return std::unexpected(write_failure(writer, std::move(written.error())));
}

// ---- The start

Result<std::shared_ptr<SdkProcess>> spawn_sdk_process(SdkSpawnRequest request) {
  const auto& log = sdk_backend_log();
  // The tasks below need both, so a missing one is refused before a child exists.
  if (!request.loop || !request.blocking) return fail("internal error: an agent program needs the daemon's loop");
  // 1. The working folder, the temporary folder when it does not exist here.
  std::string folder = request.working_dir;
  // With an error code these calls do not throw; a folder that cannot be examined is treated like
  // a missing one.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    folder = std::filesystem::temp_directory_path(ec).string();
    if (folder.empty()) folder = "/tmp";
    log.warn("working_dir does not exist on this host, falling back to temp dir",
             {kv("working_dir", request.working_dir), kv("fallback", folder)});
  }
  // 2, 3. The command line.
  auto args = sdk_command_args(request.provider, request.resume_id, request.extra_args);
  if (!args) return std::unexpected(std::move(args.error()));
  std::string program = request.program;
  // 4. Another account: the run-as helper starts the program.
  if (request.run_as_user) {
    auto wrapped = build_run_as_helper_command(*request.run_as_user, program, *args, folder);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    // From here `program` is the helper, while `request.program` keeps naming the agent for logs
    // and error texts.
    program = wrapped->program.string();
    *args = std::move(wrapped->args);
  }
  // 5. The workload the child is counted under.
  std::string workload = session_env_value(request.env, "WORKLOAD_ID")
                             .value_or(session_env_value(request.env, "SESSION_ID").value_or(sdk_process_tag()));
  // 6-8. The environment: the daemon's own without "CLAUDECODE" and without any token of its
  // own (the session's credential is the only one an agent gets), then the session's.
  platform::Environment env = platform::Environment::inherited();
  env.unset = {"CLAUDECODE", "WENDRO_TOKEN", "ZAPH_TOKEN"};
  // Goes through `build_agent_env`, so the child sees the session's variables under both prefixes.
  for (auto& [name, value] : build_agent_env(request.env)) env.add(name, value);
  if (request.provider == AgentProvider::Claude) env.add("CLAUDE_CODE_FORWARD_SUBAGENT_TEXT", "1");

  // Shared by the failures from the program lookup to the setup of the input pipe: logs, then puts
  // the install hint around the cause.
  auto spawn_error = [&](Error cause) {
    log.error("failed to spawn SDK process", {kv("claude_bin", request.program), kv("working_dir", folder)});
    return std::unexpected(std::move(cause).context(spawn_failure_text(request.provider, request.program)));
  };
  auto resolved = platform::resolve_program(program);
  if (!resolved) return spawn_error(std::move(resolved.error()));
  log.info("spawning SDK process", {kv("program", resolved->string()), kv("working_dir", folder),
                                    kv("run_as_user", request.run_as_user.value_or(""))});
  // The kill signal: closing the write end (sent, or dropped with the process) wakes the watcher.
  int kill_pipe[2];
  // Close-on-exec matters here: if the child inherited the write end, closing the daemon's copy
  // would not produce a hang-up and the watcher would not wake.
  if (::pipe2(kill_pipe, O_CLOEXEC) != 0) return spawn_error(Error(sys_text(errno)));
  // Owned at once, so that each early return below closes both ends.
  platform::UniqueFd kill_read(kill_pipe[0]), kill_write(kill_pipe[1]);
  // 9, 10. The child, with its three pipes.
  auto child = platform::spawn({.program = *resolved,
                                .args = *args,
                                .working_dir = folder,
                                .env = std::move(env),
                                .in = platform::Stdio::pipe(),
                                .out = platform::Stdio::pipe(),
                                .err = platform::Stdio::pipe()});
  if (!child) return spawn_error(std::move(child.error()));
  // 11. Counted under the session's workload (the passes run with the program's tasks, below).
  platform::Workload contained{.id = "sdk-" + workload, .root_pid = child->pid()};

  // 12, 14. The shared pieces.
  auto writer = std::make_shared<SdkStdinWriter>();
  writer->fd = std::move(child->in());
  if (auto nb = set_nonblocking(writer->fd.get()); !nb) return spawn_error(std::move(nb.error()));
  platform::UniqueFd out = std::move(child->out()), err = std::move(child->err());
  auto permissions = std::make_shared<PendingPermissions>();
  auto exited = std::make_shared<std::atomic<bool>>(false);

  // 13. The opening request, before any turn, when the program asks its permissions here.
  if (request.provider == AgentProvider::Claude && uses_stdio_permission_prompt(request.extra_args)) {
    // Nobody else holds the writer yet, so this is the first line the program reads.
    auto line = json::to_canonical(control_request_envelope(json::Object{{"subtype", "initialize"}}, "wendro-init-")) + "\n";
    std::lock_guard lock(writer->mutex);
    // The error is returned as it is: the stderr reader has not started, so `write_failure` would
    // have no line to find.
    if (auto written = write_all(writer->fd.get(), line, kStdinWriteLimit); !written)
      return std::unexpected(std::move(written.error()));
  }

  // 15. The follower of a claude program's events.
  std::shared_ptr<AgentEventTap> tap;
  // Stays null for other programs or without a factory, and the stdout handler tests for that. The
  // reader and the exit watch share it.
  if (request.provider == AgentProvider::Claude && request.event_tap)
    tap = request.event_tap(request.env, request.run_as_user, request.output);

  // 16. The three tasks, on a strand of their own; each holds its own share of what it needs.
  auto turn_open = std::make_shared<std::atomic<bool>>(false);
  StdoutLineSink out_sink{.provider = request.provider,
                          .permissions = permissions,
                          .conversation = request.conversation,
                          .usage = request.usage,
                          .output = request.output,
                          .event_tap = tap,
                          .turn_open = turn_open};
  // Shares the writer's `last_stderr`, which is how a failed write can quote what the program said
  // last.
  StderrLineSink err_sink{.conversation = request.conversation, .last_stderr = writer->last_stderr, .output = request.output};
  auto drain = std::make_shared<ReaderDrain>();
  // The exit watch asks these how much the program left in its pipes when it ended.
  drain->readers[ReaderDrain::kStdout].probe = platform::UniqueFd(::fcntl(out.get(), F_DUPFD_CLOEXEC, 3));
  // Each probe is a second descriptor on the same pipe, so it stays usable when the reader closes
  // its own. It must be made before `out` and `err` move into the tasks. The 3 keeps the new
  // number clear of the standard streams.
  drain->readers[ReaderDrain::kStderr].probe = platform::UniqueFd(::fcntl(err.get(), F_DUPFD_CLOEXEC, 3));
  auto watch = std::make_shared<ExitWatch>(ExitWatch{.drain = drain,
                                                     .child = std::move(*child),
                                                     .kill = std::move(kill_read),
                                                     .exited = exited,
                                                     .completion = std::move(request.completion),
                                                     .program = request.program,
                                                     .event_tap = std::move(tap),
                                                     .blocking = request.blocking});
  // Handlers on one strand do not run at the same time, even when several threads run the loop.
  auto strand = asio::make_strand(request.loop);
  // The last argument reports this reader as finished to the drain that the exit watch also holds;
  // the stderr task does the same.
  spawn_logged(
      strand, "agent program output",
      [fd = std::move(out), sink = std::move(out_sink), drain]() mutable {
        return read_sdk_stdout(std::move(fd), std::move(sink), drain);
      },
      [drain] { drain->finished(ReaderDrain::kStdout); });
  spawn_logged(
      strand, "agent program errors",
      [fd = std::move(err), sink = std::move(err_sink), drain]() mutable {
        return read_sdk_stderr(std::move(fd), std::move(sink), drain);
      },
      [drain] { drain->finished(ReaderDrain::kStderr); });
  // The lambda holds a share of the watch, so the child and the kill pipe's read end stay alive
  // independently of the returned process.
  spawn_logged(strand, "agent program exit", [watch] { return watch_sdk_exit(watch); });
  spawn_logged(strand, "agent program containment",
               [contained = std::move(contained), pool = request.blocking]() mutable { return contain_program(std::move(contained), *pool); });

  log.info("SDK process spawned", {kv("provider", provider_name(request.provider))});
  // The process takes over the kill pipe's write end, so from now on its lifetime governs the
  // child's.
  auto process = std::make_shared<SdkProcess>(request.provider, std::move(writer), std::move(permissions), std::move(exited),
                                              std::move(kill_write));
  process->share_turn_flag(std::move(turn_open));
  return process;
}

}  // namespace wendro::daemon::session
