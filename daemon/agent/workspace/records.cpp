/*
 * Keeps the workspace records, the read marks and the instructions file of an agent's own folder.
 * A record change loads the stored records, checks the request against them, and ends in
 * store_agent_workspace, which writes first and announces afterwards. Deleting only sets a flag,
 * so code that reads the whole table has to skip removed records itself. Instructions are reached
 * through a directory handle opened on the workspace folder, with links refused below it. Failures
 * come back as Result errors with text meant for the user.
 */
#include "daemon/agent/workspace/records.hpp"

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/workspace/rename.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;
using platform::Links;

namespace {

// ".wendro", or an older ".zaph" where only that exists.
std::string config_dir_name(const platform::ScopedDir& root) {
  // A stat that fails for whatever reason counts as absent.
  const bool zaph = root.stat(".zaph", Links::none).has_value();
  const bool wendro = root.stat(".wendro", Links::none).has_value();
  // With both folders present, or neither, the answer is ".wendro"; a workspace without settings
  // therefore gets the newer name on its first write.
  return zaph && !wendro ? ".zaph" : ".wendro";
}

// ELOOP is what an open that refuses links reports on meeting one, and its system text speaks of
// too many levels of links, which would puzzle a user.
std::string fs_text(const platform::FsError& e) { return e.code == ELOOP ? std::string("it is a symbolic link") : e.message(); }

}  // namespace

// One row that cannot be read fails the whole list, so the caller does not mistake a partial list
// for a complete one.
Result<std::vector<AgentWorkspaceRecord>> list_agent_workspaces(db::Database& db) {
  auto rows = db::load_agent_workspaces(db);
  if (!rows) return failf("failed to list agent workspaces: {}", rows.error().to_string());
  std::vector<AgentWorkspaceRecord> out;
  for (const auto& row : *rows) {
    auto record = rec::read<AgentWorkspaceRecord>(row);
    if (!record) return failf("failed to list agent workspaces: {}", record.error().to_string());
    if (!record->removed) out.push_back(std::move(*record));
  }
  return out;
}

// Unlike list_agent_workspaces it passes errors on without a prefix, and its callers have to test
// `removed` themselves.
Result<std::vector<AgentWorkspaceRecord>> load_all_agent_workspaces(db::Database& db) {
  auto rows = db::load_agent_workspaces(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<AgentWorkspaceRecord> out;
  for (const auto& row : *rows) {
    auto record = rec::read<AgentWorkspaceRecord>(row);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

// Either hook may be unset, and is then skipped without an error. Removed records take this path
// too, which is how a deletion gets out.
void announce_agent_workspace(const AgentServices& s, const AgentWorkspaceRecord& record) {
  if (s.gossip_record) s.gossip_record(PeerMessage::make(peer_message::AgentWorkspaceUpserted{record}));
  if (s.publish) s.publish(ServerMessage::make(server_message::AgentWorkspaceSaved{record}));
}

// The announcement waits for a successful write, so peers and clients do not hear of a record the
// database refused.
Result<AgentWorkspaceRecord> store_agent_workspace(const AgentServices& s, AgentWorkspaceRecord record) {
  if (auto r = db::upsert_agent_workspace(*s.db, rec::to_value(record)); !r) return std::unexpected(std::move(r.error()));
  announce_agent_workspace(s, record);
  return record;
}

// With an id it edits that live record, without one it makes a new one. It writes only the record:
// the folder is neither created nor checked on disk.
Result<AgentWorkspaceRecord> handle_save_agent_workspace(const AgentServices& s, const client_message::SaveAgentWorkspace& request) {
  if (!s.db) return fail("agent storage is unavailable");
  const auto name = text::trim_space(request.name);
  const auto dir = text::trim_space(request.dir);
  if (name.empty()) return fail("workspace name cannot be empty");
  if (dir.empty()) return fail("workspace folder cannot be empty");
  auto all = load_all_agent_workspaces(*s.db);
  if (!all) return std::unexpected(std::move(all.error()));
  // On an edit the record's own id is exempt, so saving with the name unchanged passes. The
  // comparison is exact: "Docs" and "docs" may both exist, and the name of a removed record is
  // free again.
  for (const auto& w : *all)
    if (!w.removed && w.name == name && (!request.id || w.id != *request.id)) return failf("A workspace named {} already exists.", name);
  const AgentWorkspaceRecord* previous = nullptr;
  if (request.id) {
    // A removed workspace stays removed: a save never revives its tombstone.
    auto found = std::ranges::find_if(*all, [&](const AgentWorkspaceRecord& w) { return !w.removed && w.id == *request.id; });
    if (found == all->end()) return failf("agent workspace {} not found", request.id->to_string());
    // Points into `all`, which must stay alive and unchanged until the change history has been
    // written below.
    previous = &*found;
  }
  const auto now = Timestamp::now();
  // The record is rebuilt from the request rather than patched: node and project are taken as
  // sent, so an edit that leaves out the project clears it. Only the id and the creation time
  // carry over.
  AgentWorkspaceRecord record{.id = request.id.value_or(Uuid::v4()),
                              .name = std::string(name),
                              .node_id = request.node_id,
                              .dir = std::string(dir),
                              .project_id = request.project_id,
                              .created_at = previous ? previous->created_at : now,
                              .updated_at = now,
                              .removed = false};
  auto stored = store_agent_workspace(s, std::move(record));
  // An edit goes into the change history once it is stored; making a workspace writes none.
  if (stored && previous && s.record_workspace_change) s.record_workspace_change(*previous, &*stored);
  return stored;
}

// Looks among live records only, so deleting the same workspace twice reports "not found" the
// second time. The folder on disk is left alone.
Result<AgentWorkspaceRecord> handle_delete_agent_workspace(const AgentServices& s, const Uuid& id) {
  if (!s.db) return fail("agent storage is unavailable");
  auto all = load_all_agent_workspaces(*s.db);
  if (!all) return std::unexpected(std::move(all.error()));
  auto found = std::ranges::find_if(*all, [&](const AgentWorkspaceRecord& w) { return !w.removed && w.id == id; });
  if (found == all->end()) return failf("agent workspace {} not found", id.to_string());
  // Copied before the next line moves the record out, because the change history needs the state
  // from before the deletion.
  const AgentWorkspaceRecord before = *found;
  AgentWorkspaceRecord record = std::move(*found);
  record.removed = true;
  record.updated_at = Timestamp::now();
  auto stored = store_agent_workspace(s, std::move(record));
  // A null new state stands for a deletion; a save passes the stored record instead.
  if (stored && s.record_workspace_change) s.record_workspace_change(before, nullptr);
  return stored;
}

ServerMessage create_agent_workspace_reply(const AgentServices& s, const client_message::CreateAgentWorkspace& request) {
  auto made = handle_create_agent_workspace(s, request);
  if (!made) return server::error_reply(made.error().to_string());
  return ServerMessage::make(server_message::AgentWorkspaceSaved{std::move(*made)});
}

// Checks come first, then the folder, and the record last, so a failure on the way leaves no
// record behind.
Result<AgentWorkspaceRecord> handle_create_agent_workspace(const AgentServices& s, const client_message::CreateAgentWorkspace& request,
                                                           const std::optional<std::string>& folder_asked) {
  if (!s.db) return fail("agent storage is unavailable");
  const std::string name(text::trim_space(request.name));
  // Only live records block a name here. The folder check further down is stricter: a folder left
  // by a deleted workspace still blocks its name when no folder was asked for.
  auto existing = list_agent_workspaces(*s.db);
  if (!existing) return std::unexpected(std::move(existing.error()));
  for (const auto& w : *existing)
    if (w.name == name) return failf("A workspace named {} already exists.", name);
  std::vector<AgentAttachment> context;
  if (request.project_id) {
    // Without a project lookup the project counts as not found.
    auto project = s.project ? s.project(*request.project_id) : std::nullopt;
    if (!project) return failf("project {} not found", request.project_id->to_string());
    // The project counts as local when it names no node, when this daemon has no node id, or when
    // the two ids match.
    const bool here = !project->node_id || !s.this_node || *project->node_id == *s.this_node;
    std::optional<Uuid> node;
    // A node id that does not parse leaves `node` empty, but the label still shows its text.
    if (!here)
      if (auto parsed = Uuid::parse(*project->node_id)) node = *parsed;
    context.push_back({.id = Uuid::v4(), .node_id = node, .node_label = here ? "this node" : *project->node_id,
                       .path = project->working_dir, .kind = AgentAttachmentKind::Dir, .added_at = Timestamp::now()});
  }
  if (auto refused = validate_workspace_name(name)) return fail(*refused);
  fs::path folder;
  if (folder_asked) {
    // A folder the user chose: it may exist already (its files stay, the instructions are added).
    folder = fs::path(*folder_asked);
    if (!folder.is_absolute()) return fail("the workspace folder must be an absolute path");
    // "/" has an empty relative part and is refused, while "/srv/docs" has "srv/docs" and passes.
    if (folder.relative_path().empty()) return fail("a workspace cannot be a filesystem root");
  } else {
    auto base = agent_workspaces_folder(s, std::nullopt);
    if (!base) return std::unexpected(std::move(base.error()));
    folder = *base / name;
    std::error_code ec;
    // symlink_status looks at the entry itself, so even a link whose target is gone counts as
    // taken.
    if (fs::exists(fs::symlink_status(folder, ec))) return failf("A workspace named {} already exists.", name);
  }
  // From here on the returned path is used, both for the context file and in the record, not
  // `folder` as it was put together above.
  auto prepared = prepare_chat_workspace(folder, kDefaultChatInstructions);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!context.empty())
    if (auto r = write_workspace_context(*prepared, context); !r) return std::unexpected(std::move(r.error()));
  const auto now = Timestamp::now();
  // A daemon without a node id, or with one that does not parse, stores a default Uuid as the
  // record's node.
  const auto this_node = s.this_node ? Uuid::parse(*s.this_node) : Result<Uuid>(std::unexpected(Error("standalone")));
  AgentWorkspaceRecord record{.id = Uuid::v4(),
                              .name = name,
                              .node_id = this_node ? *this_node : Uuid{},
                              .dir = text::lossy_utf8(prepared->string()),
                              .project_id = request.project_id,
                              .created_at = now,
                              .updated_at = now,
                              .removed = false};
  return store_agent_workspace(s, std::move(record));
}

// Walks from the back, so the first sight of a key is its last entry, then restores the order. For
// a1, b1, a2 it keeps a2 and b1, drops a1, and returns b1, a2.
std::vector<ReadMark> dedup_read_marks(std::vector<ReadMark> marks) {
  std::vector<ReadMark> kept;
  std::set<std::string> seen;
  for (auto it = marks.rbegin(); it != marks.rend(); ++it)
    if (seen.insert(it->key).second) kept.push_back(std::move(*it));
  std::ranges::reverse(kept);
  return kept;
}

// Needs an open database: unlike the record handlers it does not check for a missing one.
Result<std::vector<ReadMark>> list_read_marks(const AgentServices& s) {
  auto rows = db::load_read_marks(*s.db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ReadMark> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back({.key = std::move(r.key), .fingerprint = std::move(r.fingerprint), .updated_at = r.updated_at});
  return out;
}

Result<std::vector<ReadMark>> save_read_marks(const AgentServices& s, const std::vector<ReadMarkUpdate>& marks) {
  // Nothing to store means no database call and no event to the clients.
  if (marks.empty()) return std::vector<ReadMark>{};
  // Read once, so all marks of a call share one time, in the store as in the event.
  const auto now = Timestamp::now();
  std::vector<ReadMark> out;
  for (const auto& m : marks) out.push_back({.key = m.key, .fingerprint = m.fingerprint, .updated_at = now});
  // A key named twice keeps its last entry: the event then lists what the store holds.
  out = dedup_read_marks(std::move(out));
  std::vector<db::ReadMark> rows;
  for (const auto& m : out) rows.push_back({.key = m.key, .fingerprint = m.fingerprint, .updated_at = now});
  if (auto r = db::upsert_read_marks(*s.db, rows); !r) return failf("failed to save read marks: {}", r.error().to_string());
  if (s.publish) s.publish(ServerMessage::make(server_message::ReadMarksChanged{out}));
  return out;
}

// Takes files up to 1 MiB (4 × 262,144 bytes), more than the set handler accepts, so a file edited
// by other means can still be shown.
Result<std::string> read_workspace_instructions(const fs::path& folder) {
  std::error_code ec;
  // A link with a missing target still exists for symlink_status, so it reaches the refusal below
  // instead of passing for an empty workspace.
  if (!fs::exists(fs::symlink_status(folder, ec))) return std::string();
  if (fs::is_symlink(folder, ec)) return failf("failed to open agent workspace {}: it is a symbolic link", folder.string());
  auto root = platform::ScopedDir::open_root(folder);
  if (!root) return std::unexpected(std::move(root.error()));
  const auto rel = config_dir_name(*root) + "/instructions.md";
  auto fd = root->open(rel, O_RDONLY, 0, Links::none);
  if (!fd) {
    // No file yet is the normal state of a workspace without instructions, not an error.
    if (fd.error().code == ENOENT) return std::string();
    return failf("failed to read {}: {}", (folder / rel).string(), fs_text(fd.error()));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    // One read may return less than the buffer holds; only 0 means the end of the file.
    const auto n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (errno == EINTR) continue;
      return failf("failed to read {}: {}", (folder / rel).string(), std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file grown far past what the editor writes is refused rather than held whole.
    if (out.size() > kMaxWorkspaceInstructionBytes * 4) return failf("{} is too large to show", (folder / rel).string());
  }
  return out;
}

// Sets no size limit of its own; the set handler checks that before calling.
Result<void> write_workspace_instructions(const fs::path& folder, std::string_view content) {
  std::error_code ec;
  if (fs::is_symlink(folder, ec)) return failf("failed to open agent workspace {}: it is a symbolic link", folder.string());
  auto root = platform::ScopedDir::open_root(folder);
  if (!root) return std::unexpected(std::move(root.error()));
  const auto dir = config_dir_name(*root);
  // O_CREAT makes the file but not its folder, so the settings folder has to be there before the
  // open.
  if (auto made = root->make_dirs(dir, 0755, Links::none); !made)
    return failf("failed to create {}: {}", (folder / dir).string(), fs_text(made.error()));
  const auto rel = dir + "/instructions.md";
  // O_TRUNC drops the old text, so a shorter version leaves no tail of a longer one.
  auto fd = root->open(rel, O_WRONLY | O_CREAT | O_TRUNC, 0644, Links::none);
  if (!fd) return failf("failed to write {}: {}", (folder / rel).string(), fs_text(fd.error()));
  // A write may take only part of the data. If 4,096 of 10,000 bytes go out, the next call starts
  // at 4,096 with 5,904 left. Empty content skips the loop and leaves an empty file.
  for (std::size_t done = 0; done < content.size();) {
    const auto n = ::write(fd->get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("failed to write {}: {}", (folder / rel).string(), std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> handle_get_agent_workspace_instructions(const AgentServices& s, const Uuid& agent_id) {
  auto agent = load_agent_record(*s.db, agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // Other kinds of agent are refused before their folder is touched.
  if (agent->workspace_kind != AgentWorkspaceKind::Dedicated)
    return fail("Workspace instructions need an agent with its own workspace folder.");
  return read_workspace_instructions(agent->workspace_dir);
}

Result<std::string> handle_set_agent_workspace_instructions(const AgentServices& s,
                                                            const client_message::SetAgentWorkspaceInstructions& request) {
  // Counts bytes, not characters, and exactly 262,144 still passes. It runs before the database is
  // asked for the agent.
  if (request.content.size() > kMaxWorkspaceInstructionBytes)
    return failf("Workspace instructions are limited to {} KiB.", kMaxWorkspaceInstructionBytes / 1024);
  auto agent = load_agent_record(*s.db, request.agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (agent->workspace_kind != AgentWorkspaceKind::Dedicated)
    return fail("Workspace instructions need an agent with its own workspace folder.");
  // The agent's own account goes before the daemon's default. Only the verdict counts here: a
  // refused account stops the write.
  auto run_as = check_agent_run_as_user(agent->run_as_user ? agent->run_as_user : s.default_run_as, false);
  if (!run_as) return std::unexpected(std::move(run_as.error()));
  if (auto r = write_workspace_instructions(agent->workspace_dir, request.content); !r) return std::unexpected(std::move(r.error()));
  // Returns the text as sent; the file is not read back.
  return request.content;
}

}  // namespace wendro::daemon::agent
