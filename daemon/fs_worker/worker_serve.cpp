/*
 * Runs a file request through the file handlers inside the worker process and collects everything
 * they send as JSON texts. Two handler tables share their services except for the project lookup:
 * one finds the projects of requests in flight, the other finds none. A request registers its
 * project before the handler runs and releases it afterwards, with a count because several
 * requests may use the same project at once. The project table is shared with the services'
 * callbacks, so each access takes its mutex.
 */
#include "daemon/fs_worker/worker_serve.hpp"

#include "daemon/files/file_handlers.hpp"
#include "daemon/files/files_services.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/json/parser.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::fs_worker {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// "~/a" becomes "a" below the home, and a missing or blank path becomes the home itself. Other
// texts, such as "docs" or "~x/a", come back trimmed but otherwise unchanged.
std::string expand_worker_path(const std::optional<std::string>& path, const fs::path& home) {
  const std::string trimmed = path ? std::string(text::trim_unicode_space(*path)) : std::string();
  if (trimmed.empty() || trimmed == "." || trimmed == "~") return home.string();
  if (trimmed.starts_with("~/")) return (home / trimmed.substr(2)).string();
  return trimmed;
}

WorkerServer::WorkerServer(fs::path home, asio::thread_pool& blocking) : home_(std::move(home)) {
  auto services = std::make_shared<files::FilesServices>();
  // The callback holds its own copy of the `projects_` pointer, not `this`. It returns a copy of
  // the path, so the caller needs no lock afterwards.
  services->project_location = [projects = projects_](const Uuid& id) -> std::optional<fs::path> {
    std::lock_guard lock(projects->mutex);
    auto it = projects->in_flight.find(id);
    if (it == projects->in_flight.end()) return std::nullopt;
    return it->second.first;
  };
  services->node_label = [projects = projects_] {
    std::lock_guard lock(projects->mutex);
    return projects->node_label;
  };
  // Archives are built below the worker account's own home, never in the daemon's folder.
  services->data_dir = [home = home_]() -> Result<fs::path> {
    const fs::path dir = home / ".wendro" / "fs-worker";
    std::error_code ec;
    // A folder that already exists is no error, so this can run for each archive.
    fs::create_directories(dir, ec);
    if (ec) return failf("cannot create {}: {}", dir.string(), ec.message());
    return dir;
  };
  services->blocking = &blocking;
  // Copied before `services` is moved into the first table. Replacing the lookup in the copy
  // leaves the first one as it was.
  auto none = std::make_shared<files::FilesServices>(*services);
  none->project_location = [](const Uuid&) -> std::optional<fs::path> { return std::nullopt; };
  files::add_file_handlers(table_, std::move(services));
  files::add_file_handlers(no_project_table_, std::move(none));
}

namespace {

// The `project_id` a request names, if any.
std::optional<Uuid> named_project(const ClientMessage& msg) {
  // Going through the JSON form finds the field in a request of any kind without a case for each
  // payload type. A missing or malformed id counts as no project named.
  auto value = json::parse(to_json(msg));
  if (!value || !value->is_object()) return std::nullopt;
  const auto* id = value->find("project_id");
  if (!id || !id->is_string()) return std::nullopt;
  auto parsed = Uuid::parse(id->as_string());
  return parsed ? std::optional(*parsed) : std::nullopt;
}

}  // namespace

asio::awaitable<std::vector<std::string>> WorkerServer::serve_in_worker(WorkerRequest request) {
  std::vector<std::string> texts;
  const ClientMessageKind kind = request.msg.kind;
  const auto named = named_project(request.msg);
  // A request that names project A but carries B, or carries none, is foreign and gets the table
  // that finds no project. One that names no project uses the normal table.
  const bool foreign = named && (!request.project || request.project->id != *named);
  const server::HandlerTable& table = foreign ? no_project_table_ : table_;
  // The kind is checked before the table is asked, so a kind outside the member file requests is
  // refused even if a handler were registered for it.
  const server::RequestHandler* handler = is_member_file_request(kind) ? table.find(kind) : nullptr;
  if (!handler) {
    texts.push_back(to_json(ServerMessage::make(
        server_message::Error{describe_client_message(request.msg) + " is not a file request"})));
    co_return texts;
  }
  if (auto* list = request.msg.payload.get<client_message::FsList>()) list->path = expand_worker_path(list->path, home_);

  std::optional<Uuid> held;
  {
    std::lock_guard lock(projects_->mutex);
    projects_->node_label = request.node_id;
    if (request.project) {
      held = request.project->id;
      auto& slot = projects_->in_flight[*held];
      slot.first = request.project->working_dir;
      // Two requests on one project bring the count to 2; the first to finish leaves 1 and the
      // folder stays known for the other.
      ++slot.second;
    }
  }
  auto items = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out{items};
  auto replies = std::make_shared<server::ReplyChannel>();
  IdentityHandle identity = std::make_shared<ConnectionIdentity>(AdminIdentity{});
  const std::string connection = "fs-worker";
  Result<void> served;
  // A standard exception from the handler becomes an ordinary failure, so the project below is
  // still released and the request still gets an answer.
  try {
    auto record = server::RequestContext{out, replies, identity, connection, {}};
    served = co_await (*handler)(std::move(record), std::move(request.msg));
  } catch (const std::exception& e) {
    served = fail(e.what());
  }
  if (held) {
    std::lock_guard lock(projects_->mutex);
    // Looked up afresh, since the lock was not held while the handler ran and other requests may
    // have changed the map.
    auto it = projects_->in_flight.find(*held);
    if (it != projects_->in_flight.end() && --it->second.second == 0) projects_->in_flight.erase(it);
  }
  // The outbound texts come first, then the direct replies, and a failure last. Outbound items
  // that are not text are dropped.
  while (auto item = items->try_pop())
    if (auto* text = std::get_if<server::WriterItem::Text>(&item->v)) texts.push_back(std::move(text->text));
  while (auto reply = replies->try_pop()) texts.push_back(to_json(*reply));
  // Replies sent before the failure are kept, and the error takes the first message of the error's
  // chain.
  if (!served) texts.push_back(to_json(ServerMessage::make(server_message::Error{served.error().chain().front()})));
  co_return texts;
}

}  // namespace wendro::daemon::fs_worker
