/*
 * Runs a team member's file requests in a worker that belongs to the member's OS user. A request
 * passes through the project lookup, the choice of OS user and the registry of workers, then goes
 * to the worker as one line of text; the coroutine waits on a pending slot until the answer, the
 * time limit or the end of the worker. Refusals and failures turn into the error message that fits
 * the request's kind. The registry is shared and guarded by `registry_mutex_`, while slots are
 * matched to answers by request id.
 */
#include "daemon/fs_worker/member_requests.hpp"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/fs_worker/worker_protocol.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "util/json/parser.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::fs_worker {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

const log::Log& log() {
  static const log::Log l("wendro_daemon::server::member_fs");
  return l;
}

// The shape of the error reply, which decides the fields it carries, such as a path, a request id
// or the node key.
enum class ErrorKind { project_file, project_chunk, project_action, fs, fs_chunk, archive, fs_action, plain };

// `names_project` means the request is refused unless its project is found on this node.
struct KindRule {
  bool names_project;
  ErrorKind error;
};

// The two values are independent: PrepareProjectArchive needs its project, yet fails with the same
// archive error as FsPrepareArchive. A kind not listed needs no project and gets the plain error.
KindRule rule_of(ClientMessageKind kind) {
  switch (kind) {
    case K::ListProjectFiles:
    case K::ReadProjectFile:
    case K::ReadProjectFileBinary:
    case K::WriteProjectFile: return {true, ErrorKind::project_file};
    case K::ReadProjectFileChunk: return {true, ErrorKind::project_chunk};
    case K::CreateProjectFile:
    case K::CreateProjectDirectory:
    case K::MoveProjectEntry:
    case K::CopyProjectEntry:
    case K::DeleteProjectEntry:
    case K::UploadProjectFileChunk: return {true, ErrorKind::project_action};
    case K::FsList:
    case K::FsTree:
    case K::FsReadText:
    case K::FsReadBinary:
    case K::FsWriteText: return {false, ErrorKind::fs};
    case K::FsReadChunk:
    case K::ReadArchiveChunk: return {false, ErrorKind::fs_chunk};
    case K::FsPrepareArchive: return {false, ErrorKind::archive};
    case K::PrepareProjectArchive: return {true, ErrorKind::archive};
    case K::FsCreateFile:
    case K::FsCreateDir:
    case K::FsMove:
    case K::FsCopy:
    case K::FsDelete:
    case K::FsUploadChunk: return {false, ErrorKind::fs_action};
    default: return {false, ErrorKind::plain};
  }
}

// A text field of the request's JSON form; empty when it has none.
std::string text_field(const json::Value& doc, std::string_view key) {
  if (!doc.is_object()) return {};
  const auto* v = doc.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Joins the error's parts in chain order: "cannot start" and "no such user" become "cannot start:
// no such user".
std::string chain_text(const Error& e) {
  std::string out;
  for (const auto& part : e.chain()) out += (out.empty() ? "" : ": ") + part;
  return out;
}

}  // namespace

ServerMessage file_request_error_reply(const ClientMessage& request, const std::string& node_key, std::string message) {
  const auto rule = rule_of(request.kind);
  // Reading the fields from the JSON form lets one function serve request types that share no
  // common base. If the form does not parse, an empty object stands in and the reply goes out with
  // empty fields.
  const auto doc = json::parse(to_json(request)).value_or(json::Value(json::Object{}));
  const std::string path = text_field(doc, "path"), request_id = text_field(doc, "request_id");
  // A missing or malformed project id becomes the nil id, so building the error reply cannot fail
  // on it.
  const Uuid project_id = Uuid::parse(text_field(doc, "project_id")).value_or(Uuid{});
  namespace sm = server_message;
  switch (rule.error) {
    case ErrorKind::project_file: return ServerMessage::make(sm::ProjectFileError{project_id, path, std::move(message)});
    case ErrorKind::project_chunk: return ServerMessage::make(sm::ProjectFileChunkError{request_id, std::move(message)});
    case ErrorKind::project_action:
      return ServerMessage::make(sm::ProjectFsActionError{project_id, request_id, std::move(message)});
    case ErrorKind::fs: return ServerMessage::make(sm::FsError{node_key, path, std::move(message)});
    case ErrorKind::fs_chunk: return ServerMessage::make(sm::FsChunkError{request_id, node_key, std::move(message)});
    case ErrorKind::archive: return ServerMessage::make(sm::ArchiveError{request_id, std::move(message)});
    case ErrorKind::fs_action: return ServerMessage::make(sm::FsActionError{node_key, request_id, std::move(message)});
    case ErrorKind::plain: break;
  }
  return ServerMessage::make(sm::Error{std::move(message)});
}

std::optional<std::string> choose_member_os_user(const MemberIdentity& member, const std::optional<Project>& project,
                                                 const std::string& node_key) {
  // The entry for this node wins over the "*" entry, which is tried when the node has none. If the
  // node's entry names a user the member may not use, "*" is not tried and the member's own users
  // decide.
  if (project && !project->run_as_users.empty()) {
    auto entry = project->run_as_users.find(node_key);
    if (entry == project->run_as_users.end()) entry = project->run_as_users.find("*");
    if (entry != project->run_as_users.end() && !entry->second.empty()) {
      // The project can only pick among the member's own OS users. Case is ignored for ASCII
      // letters and the project's spelling is returned: with "*" set to "Build" and a member
      // holding "alice" and "build", the result is "Build".
      const bool allowed = std::ranges::any_of(
          member.os_users, [&](const std::string& u) { return !u.empty() && text::iequals_ascii(u, entry->second); });
      if (allowed) return entry->second;
    }
  }
  // Without a usable project entry the member's default user comes first, then the first one
  // listed. No value at all means the member has no file access here.
  if (member.default_os_user) return member.default_os_user;
  if (!member.os_users.empty()) return member.os_users.front();
  return std::nullopt;
}

// Refuses nobody: an empty result lets the request go on.
std::optional<std::string> check_member_file_platform(const std::string&) { return std::nullopt; }

// The readers' loop of workers whose services named none (tests): one thread, ended with them.
struct MemberFileWorkers::OwnLoop {
  asio::io_context io;
  // Keeps run() from returning while no reader has work queued.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Declared last because members are built in order: the thread starts at once and uses `io`,
  // which must exist by then.
  std::thread runner{[this] { io.run(); }};
  ~OwnLoop() {
    // Stopped before the join, as the work guard would otherwise keep the thread running and the
    // join waiting.
    io.stop();
    runner.join();
  }
};

MemberFileWorkers::MemberFileWorkers(MemberFileServices services) : services_(std::move(services)) {}

MemberFileWorkers::~MemberFileWorkers() {
  // The workers first (killing them ends their readers' pipes), then the loop the readers ran on.
  std::map<std::string, std::shared_ptr<MemberFileWorker>> workers;
  {
    std::lock_guard lock(registry_mutex_);
    // Taken out under the lock but destroyed after it, so the lock is not held while workers are
    // killed.
    workers.swap(registry_);
  }
  workers.clear();
  own_loop_.reset();
}

// Call with `registry_mutex_` held: the loop is created on first need, and two callers at once
// could otherwise each create one.
asio::any_io_executor MemberFileWorkers::readers_loop_locked() {
  if (services_.loop) return services_.loop;
  if (!own_loop_) own_loop_ = std::make_unique<OwnLoop>();
  return own_loop_->io.get_executor();
}

std::shared_ptr<MemberFileWorker> MemberFileWorkers::registered(const std::string& os_user) const {
  std::lock_guard lock(registry_mutex_);
  // Keys are lower case, so "Alice" and "alice" share one worker. This lookup starts nothing and
  // may return a worker that is no longer usable.
  auto it = registry_.find(text::ascii_lower(os_user));
  return it == registry_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<MemberFileWorker>> MemberFileWorkers::worker_for(const std::string& os_user) {
  const auto now = services_.clock->now_steady();
  std::shared_ptr<MemberFileWorker> replaced;  // dropped after the lock: killing it may take a moment
  std::lock_guard lock(registry_mutex_);
  // A new user gets a null entry here. If the start fails, the entry stays as it was and the next
  // request tries again.
  auto& entry = registry_[text::ascii_lower(os_user)];
  if (entry && entry->is_usable(now)) return entry;
  // Started with the lock held, so two requests for one user cannot start two workers. The worker
  // gets the user name as given, not the lower-case key.
  auto started = services_.start_worker ? services_.start_worker(os_user, now) : start_member_file_worker_handle(os_user, now);
  if (!started) return started;
  // The readers start before the worker is registered, so no request is handed a worker whose
  // answers nobody reads.
  start_file_worker_readers(*started, readers_loop_locked());
  replaced = std::exchange(entry, *started);
  return entry;
}

asio::awaitable<std::vector<ServerMessage>> MemberFileWorkers::run_member_file_request(const MemberIdentity& member,
                                                                                        ClientMessage request) {
  const std::string node_key = services_.node_key();
  auto refuse = [&](std::string text) { return std::vector{file_request_error_reply(request, node_key, std::move(text))}; };

  std::optional<Project> project;
  if (rule_of(request.kind).names_project) {
    const auto doc = json::parse(to_json(request)).value_or(json::Value(json::Object{}));
    const std::string id_text = text_field(doc, "project_id");
    const auto id = Uuid::parse(id_text);
    // Without a lookup service no project is found, and each request that names one is refused.
    if (id && services_.find_project) project = services_.find_project(*id);
    if (!project)
      co_return refuse(fmt::format(
          "project {} is not on this node. A team member works only on the node they connected to.", id_text));
  }
  const auto os_user = choose_member_os_user(member, project, node_key);
  if (!os_user)
    co_return refuse(fmt::format(
        "{} has no OS user on this node, so file access is off. Ask the node owner to add one under Settings > Members.",
        member.display_name));
  if (auto refused = check_member_file_platform(*os_user)) co_return refuse(std::move(*refused));

  // Unlike `refuse`, this also logs: it is for failures once a worker is involved, not for
  // requests that are turned down.
  auto failed = [&](std::string text) {
    log().warn("member file request failed in its worker",
               {log::kv("user", *os_user), log::kv("member", member.account_id),
                log::kv("request", describe_client_message(request)), log::kv("error", text)});
    return refuse(std::move(text));
  };

  auto worker = worker_for(*os_user);
  if (!worker) co_return failed(chain_text(worker.error()));
  // Holds the worker across the awaits below, even if the registry replaces it meanwhile.
  const std::shared_ptr<MemberFileWorker> held = *worker;
  held->touch(services_.clock->now_steady());

  const std::uint64_t id = next_id_++;
  std::string line = worker_request_line(WorkerRequest{.id = id, .node_id = node_key, .project = project, .msg = request});
  line += '\n';
  // Registered before the line is written, since a quick answer would otherwise find no slot.
  auto slot = held->register_pending(id);
  Result<void> written;
  if (services_.blocking)
    written = co_await run_blocking(*services_.blocking, [&] { return held->write_line(line); });
  else
    written = held->write_line(line);
  if (!written) {
    // An unwritten request will get no answer, so its slot is withdrawn.
    held->take_pending(id);
    held->mark_dead();
    co_return failed(fmt::format("the file worker for {} is gone: {}", *os_user, written.error().chain().front()));
  }

  // Shared with the timer's handler, which can still run after this coroutine has finished; that
  // is why the handler captures by value.
  auto timed_out = std::make_shared<bool>(false);
  wendro::Timer timer(co_await asio::this_coro::executor, services_.answer_limit);
  timer.async_wait([held, id, timed_out](const boost::system::error_code& ec) {
    if (ec) return;
    // Taking the slot settles the race with an answer: if the slot is already gone, the timeout
    // does nothing. Otherwise closing it ends the wait below with no answer.
    if (auto gone = held->take_pending(id)) {
      *timed_out = true;
      gone->close();
    }
  });
  auto answer = co_await slot->pop();
  timer.cancel();
  if (!answer) {
    // The flag tells a timeout from a worker that stopped, as both end the wait empty. The limit
    // is counted in seconds, so 600 is reported as 10 minutes.
    if (*timed_out)
      co_return failed(fmt::format("the file worker for {} did not answer within {} minutes", *os_user,
                                   services_.answer_limit.count() / 60));
    co_return failed(fmt::format("the file worker for {} stopped before it answered", *os_user));
  }
  // One answer may hold several messages, and their order is kept. A single unreadable one
  // replaces the whole answer with an error.
  std::vector<ServerMessage> replies;
  for (const auto& text : *answer) {
    auto message = read_server_message(text);
    if (!message) co_return failed("the file worker's reply does not read: " + message.error().chain().front());
    replies.push_back(std::move(*message));
  }
  co_return replies;
}

}  // namespace wendro::daemon::fs_worker
