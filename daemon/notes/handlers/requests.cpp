/*
 * Turns a notes request into its one reply: serve_here picks the vault from a configuration
 * snapshot, serve_notes_file_request opens its folder, and run_operation calls the file operation
 * for the payload's kind. The outcome carries the reply and the paths removed and changed; the
 * reply is stamped with the node and vault ids, the paths go to the vault_changed hook. Failures
 * on the way go through notes_request_error_reply, which answers in the shape that fits the
 * request. with_file_request is the shared list of file kinds behind the vault id lookup, the peer
 * refusal and the error replies.
 */
#include "daemon/notes/handlers/requests.hpp"
#include "daemon/notes/handlers/serving.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "daemon/config/vault_paths.hpp"
#include "daemon/notes/log.hpp"
#include "daemon/notes/vault/account_access.hpp"
#include "daemon/notes/vault_admin.hpp"
#include "daemon/notes/vault/colors.hpp"
#include "daemon/notes/vault/instructions.hpp"
#include "daemon/notes/vault/listing.hpp"
#include "daemon/notes/vault/search.hpp"
#include "daemon/notes/vault/vault_dir.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "util/run_blocking.hpp"

namespace wendro::notes {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
namespace fs = std::filesystem;

namespace {

// A forwarded notes request may copy a large tree on the other node.

template <class P>
std::optional<std::string> request_id_of(const P& request) {
  // Tested at compile time for each payload type, so a kind without the field still compiles and
  // yields none.
  if constexpr (requires { request.request_id; }) return request.request_id;
  else return std::nullopt;
}

// Kinds with a `from` but no `path` report their source, so an error names the entry being moved
// or copied, not its target.
template <class P>
std::optional<std::string> path_of(const P& request) {
  if constexpr (requires { request.path; }) return request.path;
  else if constexpr (requires { request.from; }) return request.from;
  else return std::nullopt;
}

// Calls `fn` with the payload of a vault file request; false for every other kind.
template <class F>
bool with_file_request(const ClientMessage& request, F&& fn) {
  // The comma drops what `fn` returns and yields true, so the first match ends the search. `fn` is
  // compiled against every type listed here, and callers read `vault_id` from each, so a new kind
  // must have that field.
  if (auto* r = request.get<cm::ListNotes>()) return fn(*r), true;
  if (auto* r = request.get<cm::ReadNote>()) return fn(*r), true;
  if (auto* r = request.get<cm::ReadNoteBinary>()) return fn(*r), true;
  if (auto* r = request.get<cm::WriteNote>()) return fn(*r), true;
  if (auto* r = request.get<cm::CreateNote>()) return fn(*r), true;
  if (auto* r = request.get<cm::ReadNoteChunk>()) return fn(*r), true;
  if (auto* r = request.get<cm::UploadNote>()) return fn(*r), true;
  if (auto* r = request.get<cm::DeleteNote>()) return fn(*r), true;
  if (auto* r = request.get<cm::RenameNote>()) return fn(*r), true;
  if (auto* r = request.get<cm::CopyNote>()) return fn(*r), true;
  if (auto* r = request.get<cm::CreateFolder>()) return fn(*r), true;
  if (auto* r = request.get<cm::SetFolderColor>()) return fn(*r), true;
  if (auto* r = request.get<cm::SearchNotes>()) return fn(*r), true;
  if (auto* r = request.get<cm::SyncNotes>()) return fn(*r), true;
  if (auto* r = request.get<cm::TestNotesS3>()) return fn(*r), true;
  return false;
}

VaultFileOutcome list_notes(const NotesServices& services, const VaultRoot& vault) {
  sm::NoteList list;
  list.vault_dir = vault.root.string();
  list_vault_tree(vault.dir, "", list.entries);
  if (services.colors.load) {
    auto read = services.colors.load(vault.root);
    // The load's Result is handed over whole, failure included. The entries must be filled by now,
    // as the colours are worked out with them.
    list.folder_colors = listing_folder_colors(read, list.entries);
  }
  return {ServerMessage::make(std::move(list)), {}, {}};
}

VaultFileOutcome search_notes(const VaultRoot& vault, const cm::SearchNotes& request) {
  sm::NoteSearchResults results;
  results.request_id = request.request_id;
  results.hits = search_vault_notes(vault.dir, request.query);
  return {ServerMessage::make(std::move(results)), {}, {}};
}

VaultFileOutcome upload_note(const NotesServices& services, const VaultRoot& vault, const cm::UploadNote& request) {
  // The node and vault ids stay empty here because serve_notes_file_request stamps both on the
  // NoteError afterwards.
  auto fail_with = [&](std::string message) {
    return VaultFileOutcome{ServerMessage::make(sm::NoteError{std::nullopt, std::nullopt, std::nullopt, request.request_id,
                                                             std::move(message)}),
                            {}, {}};
  };
  if (!services.find_upload) return fail_with("uploads are not kept on this node");
  auto staged = services.find_upload(request.upload_id);
  // No staged file was found, so there is nothing to release on this path.
  if (!staged) return fail_with(staged.error().to_string());
  auto out = create_vault_file(vault, request.path, request.request_id, *staged, "file");
  // Comes after the create, which still needs the staged file, and does not look at `out`: an
  // upload the vault refused is released too.
  if (services.release_upload) services.release_upload(request.upload_id, *staged);
  return out;
}

// A path that does not resolve, resolves to an empty one or cannot be examined counts as no
// folder, so the callers leave the colours alone.
bool is_folder(const VaultRoot& vault, std::string_view path) {
  auto rel = resolve_existing_vault_path(vault, path);
  if (!rel || rel->empty()) return false;
  auto meta = vault.dir.stat(*rel, platform::Links::no_last);
  return meta && S_ISDIR(meta->st_mode);
}

// Null for any other reply, such as a NoteError; the delete and rename branches use it as their
// test of success before they touch colours.
const sm::NoteActionResult* action_result(const VaultFileOutcome& outcome) { return outcome.reply.get<sm::NoteActionResult>(); }

VaultFileOutcome run_operation(const NotesServices& services, const VaultRoot& vault, const ClientMessage& request) {
  if (request.get<cm::ListNotes>()) return list_notes(services, vault);
  if (auto* r = request.get<cm::ReadNote>()) return read_note(vault, r->path);
  if (auto* r = request.get<cm::ReadNoteBinary>()) return read_note_binary(vault, r->path, services.guess_mime);
  if (auto* r = request.get<cm::WriteNote>()) return write_note(vault, r->path, r->content, r->base_sha256);
  if (auto* r = request.get<cm::CreateNote>()) return create_note(vault, r->path, r->request_id);
  if (auto* r = request.get<cm::ReadNoteChunk>()) return read_note_chunk(vault, r->path, r->offset, r->len, r->request_id);
  if (auto* r = request.get<cm::UploadNote>()) return upload_note(services, vault, *r);
  if (auto* r = request.get<cm::DeleteNote>()) {
    // Asked before the delete, since afterwards there is no entry left to examine.
    const bool folder = is_folder(vault, r->path);
    auto out = delete_note(vault, r->path, r->request_id);
    if (folder)
      if (const auto* done = action_result(out)) forget_deleted_folder_colors(vault, services.colors, done->path, out);
    return out;
  }
  if (auto* r = request.get<cm::RenameNote>()) {
    // Resolved before the rename, because the source no longer exists under this path once it is
    // done.
    auto from = resolve_existing_vault_path(vault, r->from);
    auto out = rename_note(vault, r->from, r->to, r->request_id);
    // The folder test uses the new path, where the entry now lies. A rename that failed gives no
    // action result, so its colours stay under the old path.
    if (const auto* done = action_result(out); done && from && is_folder(vault, done->path))
      move_renamed_folder_colors(vault, services.colors, vault_display_path(*from), done->path, out);
    return out;
  }
  if (auto* r = request.get<cm::CopyNote>()) return copy_note(vault, r->from, r->to, r->request_id);
  if (auto* r = request.get<cm::CreateFolder>()) return create_folder(vault, r->path, r->request_id);
  if (auto* r = request.get<cm::SetFolderColor>()) return set_folder_color(vault, services.colors, r->path, r->color, r->request_id);
  if (auto* r = request.get<cm::SearchNotes>()) return search_notes(vault, *r);
  // The two bucket kinds have no branch above: serve_notes_file_request answers them before it
  // gets here.
  return {ServerMessage::make(sm::Error{fmt::format("not a notes file request: {}", request.tag())}), {}, {}};
}

}  // namespace

// None has two meanings: the kind names no vault, or it could name one and left it out. An empty
// id is passed on as it is.
std::optional<std::string> request_vault_id(const ClientMessage& request) {
  std::optional<std::string> id;
  if (with_file_request(request, [&](const auto& r) { id = r.vault_id; })) return id;
  if (const auto* r = request.get<cm::GetNotesSettings>()) return r->vault_id;
  if (const auto* r = request.get<cm::DeleteVault>()) return r->vault_id;
  if (const auto* r = request.get<cm::SetNotesSettings>()) return r->vault_id;
  return std::nullopt;
}

std::optional<std::string> forwarded_vault_refusal(const config::DaemonConfig& config, const ClientMessage& request,
                                                   std::string_view origin) {
  // The kind is tested apart from the id, because a vault request without an id still means the
  // default vault and must be checked. The empty callback makes with_file_request a plain test of
  // kind.
  const bool names_vault = with_file_request(request, [](const auto&) {}) || request.get<cm::GetNotesSettings>() ||
                           request.get<cm::DeleteVault>() || request.get<cm::SetNotesSettings>();
  if (!names_vault) return std::nullopt;
  const auto id = request_vault_id(request);
  const config::VaultSection* vault = nullptr;
  // Follows the rule of resolve_vault: no id or an empty one means the first vault kept here.
  if (id && !id->empty()) {
    vault = config::find_vault(config, *id);
  } else if (auto kept = config::vaults_on_this_node(config); !kept.empty()) {
    vault = kept.front();
  }
  // An empty node list sets no limit, and an unknown id is left for resolve_vault to report. With
  // nodes A and B listed, a request from C is refused below; with none listed it passes.
  if (!vault || vault->nodes.empty()) return std::nullopt;
  if (std::find(vault->nodes.begin(), vault->nodes.end(), origin) != vault->nodes.end()) return std::nullopt;
  return fmt::format("vault {} is not available to the requesting node", vault->name);
}

Result<VaultRoot> open_notes_vault(const config::VaultSection& vault) {
  auto folder = config::notes_vaults_dir(vault);
  if (!folder) return std::unexpected(std::move(folder.error()).context(fmt::format("cannot find the folder of vault {}", vault.id)));
  auto root = open_vault_dir(*folder, config::vault_user_home(vault));
  if (!root) return root;
  // Runs on every open, so ahead of each file operation, and needs the opened root. Whatever it
  // returns does not change the result.
  seed_notes_instruction_files(*root);
  return root;
}

Result<config::VaultSection> resolve_vault(const config::DaemonConfig& config, const std::optional<std::string>& requested) {
  if (!requested || requested->empty()) {
    auto kept = config::vaults_on_this_node(config);
    if (kept.empty()) return fail("no notes vault is kept on this node");
    // The pointer leads into `config`, so the section is copied out; the caller may then let go of
    // its snapshot.
    return *kept.front();
  }
  const auto* vault = config::find_vault(config, *requested);
  if (!vault) return fail(fmt::format("unknown vault: {}", *requested));
  // Being in the configuration is not enough: without this test open_notes_vault would go on to
  // open a folder for a vault that belongs on other nodes.
  if (!config::vault_kept_on_this_node(config, *vault)) return fail(fmt::format("vault {} is not kept on this node", vault->name));
  return *vault;
}

// The order of the tests matters. Chunk reads, syncs and bucket tests also match
// with_file_request, so they must be caught first or they would get a plain NoteError instead of
// their own reply kind.
ServerMessage notes_request_error_reply(const ClientMessage& request, const std::optional<std::string>& node_id, std::string message) {
  if (const auto* chunk = request.get<cm::ReadNoteChunk>())
    return ServerMessage::make(sm::FsChunkError{chunk->request_id, node_id.value_or(""), std::move(message)});
  if (const auto* sync = request.get<cm::SyncNotes>()) {
    sm::NotesSyncResult result;
    result.node_id = node_id;
    result.vault_id = sync->vault_id.value_or("");
    result.direction = sync->direction;
    result.error = std::move(message);
    return ServerMessage::make(std::move(result));
  }
  if (const auto* r = request.get<cm::CreateVault>())
    return ServerMessage::make(sm::NoteError{node_id, std::nullopt, std::nullopt, r->request_id, std::move(message)});
  if (const auto* r = request.get<cm::DeleteVault>())
    return ServerMessage::make(sm::NoteError{node_id, r->vault_id, std::nullopt, r->request_id, std::move(message)});
  if (const auto* r = request.get<cm::GetNotesSettings>())
    return ServerMessage::make(sm::NotesSettingsError{node_id, r->vault_id, std::move(message)});
  if (const auto* r = request.get<cm::SetNotesSettings>())
    return ServerMessage::make(sm::NotesSettingsError{node_id, r->vault_id, std::move(message)});
  if (const auto* test = request.get<cm::TestNotesS3>())
    return ServerMessage::make(sm::NotesS3TestResult{node_id, test->vault_id.value_or(""), false, std::move(message)});
  sm::NoteError error;
  error.node_id = node_id;
  error.message = std::move(message);
  // Takes from the request what the client needs to match the error: a failed rename, for
  // instance, gets its vault id, its source path and its request id where the payload has one.
  const bool notes_kind = with_file_request(request, [&](const auto& r) {
    error.vault_id = r.vault_id;
    error.path = path_of(r);
    error.request_id = request_id_of(r);
  });
  // ListVaults has no vault, path or request id to copy but still gets a NoteError, with only the
  // node id and message set.
  if (!notes_kind && !request.get<cm::ListVaults>()) return ServerMessage::make(sm::Error{std::move(error.message)});
  return ServerMessage::make(std::move(error));
}

ServerMessage serve_notes_file_request(const NotesServices& services, const ClientMessage& request,
                                     const config::VaultSection& vault, const std::optional<std::string>& node_id) {
  // The bucket kinds leave before the vault's folder is opened; the hook gets the vault's settings
  // instead.
  if (request.get<cm::SyncNotes>() || request.get<cm::TestNotesS3>()) {
    ServerMessage reply = services.bucket_request ? services.bucket_request(request, vault)
                                                  : notes_request_error_reply(request, node_id, "S3 sync is not served by this node");
    stamp_reply_node_id(reply, node_id);
    // A sync that named no vault has an empty id in its error reply; this puts in the id of the
    // vault that was chosen.
    stamp_reply_vault_id(reply, vault.id);
    return reply;
  }
  auto root = open_notes_vault(vault);
  if (!root) {
    // The node id is already in this reply, so only the vault id is stamped.
    ServerMessage reply = notes_request_error_reply(request, node_id, root.error().to_string());
    stamp_reply_vault_id(reply, vault.id);
    return reply;
  }
  VaultFileOutcome outcome = run_operation(services, *root, request);
  stamp_reply_node_id(outcome.reply, node_id);
  stamp_reply_vault_id(outcome.reply, vault.id);
  if (auto* list = outcome.reply.payload.get<sm::NoteList>(); list && services.last_sync) list->last_sync_unix = services.last_sync(vault.id);
  // An operation that reports no paths, such as a listing, does not wake the hook.
  if (services.vault_changed && (!outcome.removed.empty() || !outcome.changed.empty())) {
    // The task may run after this function has returned, so it owns the hook, the id and both path
    // lists. Moving the lists out leaves `outcome.reply` whole for the return below.
    auto tell = [hook = services.vault_changed, id = vault.id, removed = std::move(outcome.removed),
                 changed = std::move(outcome.changed)]() mutable {
      // No std::exception may leave the task: on a pool thread it would end the process, and run
      // directly it would turn a finished change into an error reply.
      try {
        hook(std::move(id), std::move(removed), std::move(changed));
      } catch (const std::exception& e) {
        notes_log().warn("notes: vault synchronisation not told of a change", {log::kv("error", std::string(e.what()))});
      }
    };
    // Posted, the hook does not hold up the reply; without a pool it runs to its end first.
    if (services.blocking) asio::post(*services.blocking, std::move(tell));
    else tell();
  }
  // A member of a local is not moved implicitly, so the move has to be written out.
  return std::move(outcome.reply);
}

// Probes the reply for one type after another: `set` gives false on a null pointer, and the `||`
// chain stops at the first hit. A NoteSaved misses seven times and is set by the eighth call. A
// `node_id` of none clears what the reply held.
void stamp_reply_node_id(ServerMessage& reply, const std::optional<std::string>& node_id) {
  auto& box = reply.payload;
  auto set = [&](auto* p) {
    if (!p) return false;
    p->node_id = node_id;
    return true;
  };
  // The chunk replies hold a plain string, so none becomes an empty text and they cannot go
  // through `set`.
  if (auto* p = box.get<sm::FsChunk>()) p->node_id = node_id.value_or("");
  if (auto* p = box.get<sm::FsChunkError>()) p->node_id = node_id.value_or("");
  set(box.get<sm::VaultList>()) || set(box.get<sm::VaultCreated>()) || set(box.get<sm::NotesSettings>()) ||
      set(box.get<sm::NotesSettingsError>()) || set(box.get<sm::NoteList>()) || set(box.get<sm::NoteContent>()) ||
      set(box.get<sm::NoteBinary>()) || set(box.get<sm::NoteSaved>()) || set(box.get<sm::NoteWriteConflict>()) ||
      set(box.get<sm::NoteActionResult>()) || set(box.get<sm::NoteSearchResults>()) || set(box.get<sm::NoteError>()) ||
      set(box.get<sm::NotesSyncResult>()) || set(box.get<sm::NotesS3TestResult>());
}

// Probes like stamp_reply_node_id but over fewer kinds: chunk replies, vault lists, created vaults
// and read settings pass through unchanged.
void stamp_reply_vault_id(ServerMessage& reply, const std::string& vault_id) {
  auto& box = reply.payload;
  auto set = [&](auto* p) {
    if (!p) return false;
    p->vault_id = vault_id;
    return true;
  };
  set(box.get<sm::NoteList>()) || set(box.get<sm::NoteContent>()) || set(box.get<sm::NoteBinary>()) ||
      set(box.get<sm::NoteSaved>()) || set(box.get<sm::NoteWriteConflict>()) || set(box.get<sm::NoteActionResult>()) ||
      set(box.get<sm::NoteSearchResults>()) || set(box.get<sm::NotesSyncResult>()) ||
      set(box.get<sm::NotesS3TestResult>()) || set(box.get<sm::NoteError>()) || set(box.get<sm::NotesSettingsError>());
}

// The other node's generic error has only its message taken over; path, request id and vault id
// come from the request kept here. An "x" sent back for a ReadNote becomes a NoteError with
// message "x" and that note's path.
ServerMessage attach_note_error_detail(ServerMessage reply, const ClientMessage& request, const std::optional<std::string>& node_id) {
  if (const auto* generic = reply.get<sm::Error>()) return notes_request_error_reply(request, node_id, generic->message);
  stamp_reply_node_id(reply, node_id);
  return reply;
}

// The local part of a request: its vault chosen from the configuration, the operation run.
ServerMessage serve_here(const NotesServices& services, const ClientMessage& request, const std::optional<std::string>& node_id,
                         const daemon::SessionCredentialIdentity* credential) {
  // Admin requests leave before a vault is resolved, so a node that keeps none can still hand them
  // to serve_vault_admin.
  if (is_vault_admin_request(request)) {
    ServerMessage reply = serve_vault_admin(services, request);
    // A session credential sees only the vaults its account may reach.
    auto config = services.config ? services.config->snapshot() : nullptr;
    if (auto* list = reply.payload.get<sm::VaultList>(); list && credential && config)
      std::erase_if(list->vaults, [&](const VaultSummary& summary) {
        const auto* vault = config::find_vault(*config, summary.id);
        // A summary whose vault is not in this snapshot is dropped as well, since there are no
        // settings to check the account against.
        return !vault || vault_account_refusal(*vault, *credential, request.kind).has_value();
      });
    stamp_reply_node_id(reply, node_id);
    return reply;
  }
  std::optional<std::string> vault_id;
  with_file_request(request, [&](const auto& r) { vault_id = r.vault_id; });
  auto config = services.config ? services.config->snapshot() : nullptr;
  if (!config) return notes_request_error_reply(request, node_id, "no notes vault is kept on this node");
  auto vault = resolve_vault(*config, vault_id);
  if (!vault) return notes_request_error_reply(request, node_id, vault.error().to_string());
  // Checks the resolved vault, so a request that fell back to the default is held to the same rule
  // as one that named it, and before the folder is opened. A null credential skips the check.
  if (credential)
    if (auto refusal = vault_account_refusal(*vault, *credential, request.kind)) return notes_request_error_reply(request, node_id, *refusal);
  return serve_notes_file_request(services, request, *vault, node_id);
}

// The arguments are passed on by reference; add_note_handler copies them into each handler it
// registers, so the table does not depend on these parameters.
void add_notes_handlers(daemon::server::HandlerTable& table, std::shared_ptr<const NotesServices> services,
                        std::shared_ptr<daemon::server::PeerForwarder> cluster, std::optional<Uuid> node_id) {
  add_note_file_handlers(table, services, cluster, node_id);
  add_note_entry_handlers(table, services, cluster, node_id);
  add_note_bucket_handlers(table, services, cluster, node_id);
  add_vault_list_handlers(table, services, cluster, node_id);
}

}  // namespace wendro::notes
