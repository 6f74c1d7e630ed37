/*
 * Carries out the time tools against the daemon. run_time_tool loads a snapshot, derives the
 * acting account from it, packs both with the arguments into a Call and awaits one handler. The
 * handlers check their arguments before sending a change, then render the record the daemon saved
 * or, for a deletion, the record as it was before. An update changes the given fields in a copy
 * and sends the whole record back, so fields left out keep their values. Requests go through
 * time_request, which turns a TimeError reply into the failure. The Call lives in run_time_tool's
 * frame and is passed by reference, so a handler must finish before that frame ends.
 */
#include "client/mcp/time/tools.hpp"

#include <cctype>
#include <functional>

#include <fmt/format.h>

#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/server_message/time_usage.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
using namespace time_tools;

namespace {

// Both bounds are in seconds around now: 30 * 86400 = 2592000 back, and one day ahead, so entries
// dated slightly in the future are asked for too.
constexpr std::int64_t kSnapshotBack = 30 * 86400;
constexpr std::int64_t kSnapshotAhead = 86400;
// About five years, 1830 days, used by find_owned_time_entry when the snapshot does not hold the
// wanted entry.
constexpr std::int64_t kWideLookupBack = 1830 * 86400;

// A negative count moves back in time; the nanoseconds are carried over unchanged.
Timestamp shifted(Timestamp t, std::int64_t seconds) { return Timestamp(t.seconds() + seconds, t.nanos()); }

// Wraps a result under one key that says what was done, such as "started" or "deleted".
json::Value obj1(const char* key, json::Value value) {
  json::Object o;
  o.push_back({key, std::move(value)});
  return json::Value(std::move(o));
}

// One request; the accepted reply, or the daemon's `time_error` text as the failure.
Task<Result<ServerMessage>> time_request(const ToolConnectSettings& settings, ClientMessage request,
                                         std::function<bool(const ServerMessage&)> accepts) {
  // Lets TimeError through beside the caller's own test; without that, the error branch below
  // could never see one. `accepts` is copied into the lambda, so the lambda does not depend on
  // this frame.
  DaemonConnection::Accepts either = [accepts](const ServerMessage& m) { return m.get<sm::TimeError>() != nullptr || accepts(m); };
  auto reply = co_await tool_request(settings, std::move(request), std::move(either));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::TimeError>()) co_return fail(e->message);
  co_return std::move(*reply);
}

Task<Result<TimeEntry>> request_time_entry_save(const ToolConnectSettings& settings, TimeEntry entry) {
  // The id is copied first because the entry is moved into the request on the next line, and the
  // reply is recognised by that id.
  const Uuid id = entry.id;
  auto request = ClientMessage::make(cm::SaveTimeEntry{std::move(entry)});
  std::function<bool(const ServerMessage&)> accepts = [id](const ServerMessage& m) {
    const auto* saved = m.get<sm::TimeEntrySaved>();
    return saved && saved->entry.id == id;
  };
  auto reply = co_await time_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The pointer is used unchecked because a reply that gets here has passed `accepts`, which
  // requires a TimeEntrySaved. Callers show this returned entry, not the one they sent.
  co_return reply->get<sm::TimeEntrySaved>()->entry;
}

// Serves creation and update alike: new_time_project supplies a fresh id, while project_update
// passes on the id of a project found in the snapshot.
Task<Result<TimeProject>> request_time_project_save(const ToolConnectSettings& settings, TimeProject project) {
  const Uuid id = project.id;
  auto request = ClientMessage::make(cm::SaveTimeProject{std::move(project)});
  std::function<bool(const ServerMessage&)> accepts = [id](const ServerMessage& m) {
    const auto* saved = m.get<sm::TimeProjectSaved>();
    return saved && saved->project.id == id;
  };
  auto reply = co_await time_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::TimeProjectSaved>()->project;
}

// `settings` and `args` are references to run_time_tool's parameters, so a Call must not outlive
// that call. `now` is read once, which measures all rows of an answer against the same moment.
// `who` may stay empty when no account is found.
struct Call {
  const ToolConnectSettings& settings;
  const json::Value& args;
  Timestamp now;
  Snapshot snapshot;
  std::optional<ClientIdentity> who;
  std::string render(json::Value v) const { return render_tool_json(std::move(v), kToolStringBudget, settings.token); }
};

Task<Result<std::string>> timer_start(Call& c) {
  std::optional<Uuid> project;
  // The project is resolved before anything is sent, so a reference that does not resolve fails
  // without starting a timer.
  if (auto ref = time_text_arg(c.args, "project")) {
    auto p = resolve_time_project(c.snapshot, *ref);
    if (!p) co_return std::unexpected(std::move(p.error()));
    project = p->id;
  }
  auto tags = time_tags_arg(c.args);
  if (!tags) co_return std::unexpected(std::move(tags.error()));
  cm::StartTimer start{.description = time_text_arg(c.args, "description").value_or(""),
                       .project_id = project,
                       .tags = std::move(*tags),
                       .owner = identity_on_this_machine(c.who),
                       .links = {}};
  auto request = ClientMessage::make(std::move(start));
  // StartTimer carries no entry id, so the reply cannot be matched by one. The test instead takes
  // a saved entry that is still running, passing over saves of entries that have ended or were
  // removed.
  auto reply = co_await time_request(c.settings, std::move(request), [](const ServerMessage& m) {
    const auto* saved = m.get<sm::TimeEntrySaved>();
    return saved && !saved->entry.end && !saved->entry.removed;
  });
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return c.render(obj1("started", time_entry_row(reply->get<sm::TimeEntrySaved>()->entry, c.snapshot.projects, c.now)));
}

Task<Result<std::string>> timer_stop(Call& c) {
  // With entry_id just that entry is stopped. Without it, the ids are those of the account's
  // entries in the snapshot that have no end, which may be several.
  auto given = time_uuid_arg(c.args, "entry_id");
  if (!given) co_return std::unexpected(std::move(given.error()));
  std::vector<Uuid> ids;
  if (*given) ids.push_back(**given);
  else
    for (const auto& e : c.snapshot.entries)
      if (entry_belongs_to(e, c.who) && !e.end) ids.push_back(e.id);
  if (ids.empty()) co_return std::string("No timer is running.");
  json::Array stopped;
  // Stops are sent one after another, each waiting for the reply with its own id. The first
  // failure ends the loop: if the second of three fails, the third is not requested.
  for (const auto& id : ids) {
    auto request = ClientMessage::make(cm::StopTimer{id});
    std::function<bool(const ServerMessage&)> accepts = [id](const ServerMessage& m) {
      const auto* saved = m.get<sm::TimeEntrySaved>();
      return saved && saved->entry.id == id;
    };
    auto reply = co_await time_request(c.settings, std::move(request), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    stopped.push_back(time_entry_row(reply->get<sm::TimeEntrySaved>()->entry, c.snapshot.projects, c.now));
  }
  co_return c.render(obj1("stopped", json::Value(std::move(stopped))));
}

Task<Result<std::string>> entries_list(Call& c) {
  auto range = resolve_time_range(c.args, c.now);
  if (!range) co_return std::unexpected(std::move(range.error()));
  // The asked range may lie outside the snapshot, so the entries are fetched again for it, and the
  // project list comes from that same fetch. From the snapshot only the account derived from it is
  // used here.
  auto listed = co_await fetch_time_data(c.settings, range->from, range->to);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return c.render(time_entries_result(*listed, c.who, *range, c.now));
}

// Looks in the snapshot first and asks the daemon for the wide range only if the entry is not
// there, so recent entries cost no extra request. Returns a copy that the caller may change
// freely.
Task<Result<TimeEntry>> find_owned_time_entry(Call& c) {
  auto id = time_uuid_arg(c.args, "entry_id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (!*id) co_return fail("entry_id is required");
  const TimeEntry* found = nullptr;
  for (const auto& e : c.snapshot.entries)
    if (e.id == **id) found = &e;
  // Declared outside the branch because `found` may point into it; inside, the pointer would
  // dangle by the time of the ownership check.
  std::optional<TimeEntry> wide;
  if (!found) {
    const Timestamp wide_from = shifted(c.now, -kWideLookupBack);
    auto more = co_await fetch_time_data(c.settings, wide_from, c.now);
    if (!more) co_return std::unexpected(std::move(more.error()));
    for (const auto& e : more->entries)
      if (e.id == **id) wide = e;
    // fetch_time_data drops removed records, so an entry already deleted ends here as not found.
    if (!wide) co_return failf("no time entry {}; wendro_time_entries lists them", (*id)->to_string());
    found = &*wide;
  }
  // Placed after both lookups so that an entry from either source passes the ownership test before
  // update or delete can touch it.
  if (!entry_belongs_to(*found, c.who)) co_return failf("time entry {} belongs to another account", (*id)->to_string());
  co_return *found;
}

Task<Result<std::string>> entry_create(Call& c) {
  // There are no stored times to fall back on yet, so both are nullopt; apply_time_entry_update
  // passes the entry's own start and end, and true, instead.
  auto times = resolve_entry_times(c.args, std::nullopt, std::nullopt, false);
  if (!times) co_return std::unexpected(std::move(times.error()));
  std::optional<Uuid> project;
  if (auto ref = time_text_arg(c.args, "project")) {
    auto p = resolve_time_project(c.snapshot, *ref);
    if (!p) co_return std::unexpected(std::move(p.error()));
    project = p->id;
  }
  auto tags = time_tags_arg(c.args);
  if (!tags) co_return std::unexpected(std::move(tags.error()));
  // The id is made on the client, which lets request_time_entry_save recognise the reply to this
  // very entry. Both timestamps start out equal.
  TimeEntry entry{.id = Uuid::v4(),
                  .description = time_text_arg(c.args, "description").value_or(""),
                  .project_id = project,
                  .tags = std::move(*tags),
                  .start = times->first,
                  .end = times->second,
                  .owner = identity_on_this_machine(c.who),
                  .links = {},
                  .source = std::nullopt,
                  .removed = false,
                  .created_at = c.now,
                  .updated_at = c.now};
  auto saved = co_await request_time_entry_save(c.settings, std::move(entry));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return c.render(obj1("created", time_entry_row(*saved, c.snapshot.projects, c.now)));
}

// Works on its own copy and returns it only if all the given fields are valid, so an error partway
// leaves nothing half changed. For project, description and tags, absent and null both mean "leave
// as it is".
Result<TimeEntry> apply_time_entry_update(TimeEntry e, const json::Value& args, const Snapshot& snapshot) {
  auto times = resolve_entry_times(args, e.start, e.end, true);
  if (!times) return std::unexpected(std::move(times.error()));
  e.start = times->first;
  e.end = times->second;
  if (const json::Value* p = arg_member(args, "project"); p && !p->is_null()) {
    if (!p->is_string()) return fail("project must be a string");
    std::string ref(text::trim_unicode_space(p->as_string()));
    // An empty project is a command, not an omission: "" or "  " trims to nothing and detaches the
    // entry from its project, while "Website" is resolved against the snapshot.
    if (ref.empty()) {
      e.project_id.reset();
    } else {
      auto project = resolve_time_project(snapshot, ref);
      if (!project) return std::unexpected(std::move(project.error()));
      e.project_id = project->id;
    }
  }
  if (const json::Value* d = arg_member(args, "description"); d && !d->is_null()) {
    if (!d->is_string()) return fail("description must be a string");
    // Text that trims to nothing is stored too, which is how a description is blanked.
    e.description = std::string(text::trim_unicode_space(d->as_string()));
  }
  // Presence is tested here because time_tags_arg yields a plain list and cannot report that none
  // was given. The list replaces the old one: tags a and b updated with ["c"] leave only c.
  if (const json::Value* t = arg_member(args, "tags"); t && !t->is_null()) {
    auto tags = time_tags_arg(args);
    if (!tags) return std::unexpected(std::move(tags.error()));
    e.tags = std::move(*tags);
  }
  return e;
}

Task<Result<std::string>> entry_update(Call& c) {
  auto found = co_await find_owned_time_entry(c);
  if (!found) co_return std::unexpected(std::move(found.error()));
  // Ownership has been settled by the lookup, and the changes are validated here, before the save
  // is the first request that alters anything.
  auto changed = apply_time_entry_update(std::move(*found), c.args, c.snapshot);
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  auto saved = co_await request_time_entry_save(c.settings, std::move(*changed));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return c.render(obj1("updated", time_entry_row(*saved, c.snapshot.projects, c.now)));
}

Task<Result<std::string>> entry_delete(Call& c) {
  auto found = co_await find_owned_time_entry(c);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const Uuid id = found->id;
  auto request = ClientMessage::make(cm::RemoveTimeEntry{id});
  // The daemon confirms a removal with the same TimeEntrySaved message as a save, so the id is
  // what ties the reply to this request.
  std::function<bool(const ServerMessage&)> accepts = [id](const ServerMessage& m) {
    const auto* saved = m.get<sm::TimeEntrySaved>();
    return saved && saved->entry.id == id;
  };
  auto reply = co_await time_request(c.settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Renders the copy read before the removal, so the answer shows what was deleted; the reply
  // serves only as confirmation.
  co_return c.render(obj1("deleted", time_entry_row(*found, c.snapshot.projects, c.now)));
}

Result<TimeProject> new_time_project(const json::Value& args, const Snapshot& snapshot, Timestamp now) {
  auto name = time_text_arg(args, "name");
  if (!name) return fail("name is required");
  // The size test has to come first: std::equal gets no end for the second range and would read
  // past a shorter name. The casts matter because std::tolower is undefined for negative char
  // values. Comparison goes byte by byte, so multi-byte letters are not folded as whole
  // characters.
  auto same = [&](const std::string& other) {
    return other.size() == name->size() && std::equal(other.begin(), other.end(), name->begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  // Archived projects are skipped, so a new project may reuse the name of one that was archived.
  for (const auto& p : snapshot.projects)
    if (!p.archived && same(p.name)) return failf("a time project named '{}' already exists", *name);
  auto color = time_color_arg(args);
  if (!color) return std::unexpected(std::move(color.error()));
  return TimeProject{.id = Uuid::v4(),
                     .name = *name,
                     .color = color->value_or(kDefaultProjectColor),
                     .client = time_text_arg(args, "client"),
                     .archived = false,
                     .removed = false,
                     .created_at = now,
                     .updated_at = now};
}

Task<Result<std::string>> project_create(Call& c) {
  auto project = new_time_project(c.args, c.snapshot, c.now);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto saved = co_await request_time_project_save(c.settings, std::move(*project));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return c.render(obj1("created", time_project_row(*saved)));
}

// Shared by update and delete. "project" refers to the existing project, whereas "name" in an
// update is the new name to give it.
Result<TimeProject> resolved_project_arg(const Call& c) {
  auto ref = time_text_arg(c.args, "project");
  if (!ref) return fail("project is required");
  return resolve_time_project(c.snapshot, *ref);
}

// As with entries, absent or null leaves a field alone. An empty client, after trimming, clears
// the client, so "" and null have different effects.
Result<TimeProject> apply_time_project_update(TimeProject p, const json::Value& args) {
  if (const json::Value* v = arg_member(args, "client"); v && !v->is_null()) {
    if (!v->is_string()) return fail("client must be a string");
    std::string client(text::trim_unicode_space(v->as_string()));
    if (client.empty()) p.client.reset();
    else p.client = std::move(client);
  }
  if (const json::Value* v = arg_member(args, "archived"); v && !v->is_null()) {
    // Only a JSON boolean is taken; the text "true" is refused rather than converted.
    if (!v->is_bool()) return fail("archived must be true or false");
    p.archived = v->as_bool();
  }
  if (auto name = time_text_arg(args, "name")) p.name = *name;
  auto color = time_color_arg(args);
  if (!color) return std::unexpected(std::move(color.error()));
  // The first star opens the Result and the second the optional, so the old colour stays when none
  // was given.
  if (*color) p.color = **color;
  return p;
}

Task<Result<std::string>> project_update(Call& c) {
  auto project = resolved_project_arg(c);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto changed = apply_time_project_update(std::move(*project), c.args);
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  auto saved = co_await request_time_project_save(c.settings, std::move(*changed));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return c.render(obj1("updated", time_project_row(*saved)));
}

Task<Result<std::string>> project_delete(Call& c) {
  auto project = resolved_project_arg(c);
  if (!project) co_return std::unexpected(std::move(project.error()));
  const Uuid id = project->id;
  auto request = ClientMessage::make(cm::RemoveTimeProject{id});
  // A removed project is likewise confirmed by TimeProjectSaved, matched by id, and the answer
  // below shows the project as it was before.
  std::function<bool(const ServerMessage&)> accepts = [id](const ServerMessage& m) {
    const auto* saved = m.get<sm::TimeProjectSaved>();
    return saved && saved->project.id == id;
  };
  auto reply = co_await time_request(c.settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return c.render(obj1("deleted", time_project_row(*project)));
}

}  // namespace

namespace time_tools {

// Dropping removed records at this one point keeps them from all users of a snapshot: a deleted
// project no longer blocks its name in new_time_project, and a deleted entry is not picked by
// timer_stop. `data` needs no null test, since the accept test passes only TimeData.
Task<Result<Snapshot>> fetch_time_data(const ToolConnectSettings& settings, Timestamp from, Timestamp to) {
  auto request = ClientMessage::make(cm::ListTimeData{from, to});
  auto reply = co_await time_request(settings, std::move(request), [](const ServerMessage& m) { return m.get<sm::TimeData>() != nullptr; });
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* data = reply->get<sm::TimeData>();
  Snapshot s;
  for (const auto& p : data->projects)
    if (!p.removed) s.projects.push_back(p);
  for (const auto& e : data->entries)
    if (!e.removed) s.entries.push_back(e);
  co_return s;
}

}  // namespace time_tools

Task<Result<std::string>> run_time_tool(const std::string& name, const json::Value& arguments, const ToolConnectSettings& settings) {
  // An unknown name is turned away before any request is made.
  if (!is_time_tool(name)) co_return failf("unknown time tool: {}", name);
  const Timestamp now = Timestamp::now();
  const Timestamp from = shifted(now, -kSnapshotBack), to = shifted(now, kSnapshotAhead);
  auto snapshot = co_await fetch_time_data(settings, from, to);
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  Call c{.settings = settings, .args = arguments, .now = now, .snapshot = std::move(*snapshot), .who = std::nullopt};
  // Filled in only now because the identity is read from c.snapshot; the local `snapshot` has been
  // moved from by this point.
  c.who = current_time_identity(c.snapshot);
  // The status is answered from the snapshot alone, without a further request.
  if (name == "wendro_timer_status") co_return c.render(timer_status_result(c.snapshot, c.who, now));
  if (name == "wendro_timer_start") co_return co_await timer_start(c);
  if (name == "wendro_timer_stop") co_return co_await timer_stop(c);
  if (name == "wendro_time_entries") co_return co_await entries_list(c);
  if (name == "wendro_time_entry_create") co_return co_await entry_create(c);
  if (name == "wendro_time_entry_update") co_return co_await entry_update(c);
  if (name == "wendro_time_entry_delete") co_return co_await entry_delete(c);
  if (name == "wendro_time_project_create") co_return co_await project_create(c);
  if (name == "wendro_time_project_update") co_return co_await project_update(c);
  // Takes whichever name is_time_tool admits and no line above handles. A new time tool therefore
  // needs its own branch before this one, or its call would delete a project.
  co_return co_await project_delete(c);
}

}  // namespace wendro::client::mcp
