/*
 * Converts migration records to JSON values and text and back. Writing builds one ordered object
 * per record and fails on a path that is not UTF-8. Reading goes through Fields, which finds
 * members by their index in a key array, and the first error ends the whole read. The constant
 * arrays tie both directions together: readers repeat key positions as numbers, and name positions
 * are enumerator values, so a change to an array's order must be matched there. journal_from_text
 * adds parsing and a duplicate-key check before journal_from_json.
 */
#include "daemon/migration/journal/records.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

// Indexed by the value of MigrationPhase, so the order must be that of the enumerators:
// helper_launched is 4 and finds the fifth entry. Readers use the same array, so changing a string
// makes journals written with it unreadable.
constexpr std::array<std::string_view, 10> kPhaseNames = {"preparing", "prepared",  "staging",      "staged",
                                                         "helper_launched", "executing", "completed",
                                                         "rolling_back", "rolled_back", "failed"};
// Same order as kPhaseNames, but used for output only; no reader here accepts these spellings.
constexpr std::array<std::string_view, 10> kPhaseDisplay = {"Preparing", "Prepared",  "Staging",     "Staged",
                                                           "HelperLaunched", "Executing", "Completed",
                                                           "RollingBack", "RolledBack", "Failed"};
// Position equals the ActionType value, for example 2 for move_state. action_from_json casts the
// position back, so a new action needs its name at the matching place.
constexpr std::array<std::string_view, 10> kActionNames = {
    "stop_old_service",   "disable_old_service", "move_state",       "install_new_service", "reload_service_manager",
    "enable_new_service", "start_new_service",   "probe_new_daemon", "install_aliases",     "write_completed_marker"};
constexpr std::array<std::string_view, 4> kStateNames = {"pending", "started", "completed", "rolled_back"};
// to_json indexes this with the ArtifactRole value and artifact_from_json casts the position back,
// so both must keep one order.
constexpr std::array<std::string_view, 6> kRoleNames = {"a0_daemon", "a0_cli", "old_service",
                                                        "a1_daemon", "a1_cli", "new_service"};

// Scalars are shown with their value, such as integer `7`, so a type error tells what was found;
// arrays and objects are named by kind only.
std::string describe_value(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return fmt::format("boolean `{}`", v.as_bool());
    case json::Kind::unsigned_int: return fmt::format("integer `{}`", v.as_unsigned());
    case json::Kind::signed_int: return fmt::format("integer `{}`", v.as_signed());
    case json::Kind::floating: return fmt::format("floating point `{}`", v.as_float());
    case json::Kind::string: return fmt::format("string \"{}\"", v.as_string());
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  return "value";
}

std::unexpected<Error> wrong_type(const json::Value& v, std::string_view expected) {
  return failf("invalid type: {}, expected {}", describe_value(v), expected);
}

// The members of one record, by key (the last occurrence wins) or by position in an array.
class Fields {
 public:
  // Ensures that get() meets only an object or an array. Keys are not checked here: a missing one
  // shows up when it is asked for, and an unknown one is ignored.
  static Result<Fields> open(const json::Value& v, std::string_view record, std::span<const std::string_view> keys) {
    if (!v.is_object() && !v.is_array()) return wrong_type(v, fmt::format("struct {}", record));
    return Fields(v, record, keys);
  }
  // The index is a position in keys_ for an object and an element position for an array: with
  // kChildKeys, 1 finds manifest_sha256 or the second element. It must be below keys_.size(), as
  // keys_[i] is not bounds-checked.
  const json::Value* get(std::size_t i) const {
    if (value_->is_array()) {
      const auto& a = value_->as_array();
      return i < a.size() ? &a[i] : nullptr;
    }
    const auto& o = value_->as_object();
    // Searching from the back makes the last duplicate win: with attempts given as 1 and then 2,
    // the result is 2.
    for (auto it = o.rbegin(); it != o.rend(); ++it)
      if (it->key == keys_[i]) return &it->value;
    return nullptr;
  }
  // A JSON null counts as present here, so it is the caller's type check that refuses it. An array
  // of 3 elements asked for index 3 of ArtifactRecord gives: invalid length 3, expected struct
  // ArtifactRecord with 6 elements.
  Result<const json::Value*> required(std::size_t i) const {
    if (const auto* v = get(i)) return v;
    if (value_->is_array())
      return failf("invalid length {}, expected struct {} with {} elements", value_->as_array().size(), record_,
                   keys_.size());
    return failf("missing field `{}`", keys_[i]);
  }
  // A value that is present and not null.
  const json::Value* optional(std::size_t i) const {
    const auto* v = get(i);
    return v && !v->is_null() ? v : nullptr;
  }
  Result<std::string> string(std::size_t i) const {
    auto v = required(i);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!(*v)->is_string()) return wrong_type(**v, "a string");
    return (*v)->as_string();
  }
  // Absent and null both give an empty optional, and that is success; a present value of another
  // type is still an error.
  Result<std::optional<std::string>> optional_string(std::size_t i) const {
    const auto* v = optional(i);
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return wrong_type(*v, "a string");
    return std::optional<std::string>(v->as_string());
  }
  Result<bool> boolean(std::size_t i) const {
    auto v = required(i);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!(*v)->is_bool()) return wrong_type(**v, "a boolean");
    return (*v)->as_bool();
  }
  // max sets both the limit and the type named in the message: with UINT32_MAX, 4294967295 passes
  // and 4294967296 fails as not a u32. Any other max is reported as u64.
  Result<std::uint64_t> unsigned_int(std::size_t i, std::uint64_t max) const {
    auto v = required(i);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!(*v)->is_unsigned() || (*v)->as_unsigned() > max)
      return wrong_type(**v, max == UINT32_MAX ? "u32" : "u64");
    return (*v)->as_unsigned();
  }

 private:
  Fields(const json::Value& v, std::string_view record, std::span<const std::string_view> keys)
      : value_(&v), record_(record), keys_(keys) {}
  // Points into the caller's document without owning it, so the document must outlive this object.
  // The record name and keys are views as well.
  const json::Value* value_;
  std::string_view record_;
  std::span<const std::string_view> keys_;
};

// Returns the position in names, which is below N, so callers can cast it to their enumerator. Two
// forms are accepted: the string "staged", or an object with that name as its one key and null as
// its value. Matching is case-sensitive.
template <std::size_t N>
Result<std::size_t> enum_from_json(const json::Value& v, const std::array<std::string_view, N>& names) {
  const std::string* name = nullptr;
  if (v.is_string()) name = &v.as_string();
  else if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].value.is_null())
    name = &v.as_object()[0].key;
  if (!name) return wrong_type(v, "an enumeration name");
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == *name) return i;
  std::string list;
  for (std::size_t i = 0; i < N; ++i) list += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return failf("unknown variant `{}`, expected one of {}", *name, list);
}

// Refuses such a path instead of replacing bytes, because an altered string would name a different
// file when the journal is read back.
Result<json::Value> path_value(const fs::path& p) {
  if (!text::is_valid_utf8(p.native())) return fail("path contains invalid UTF-8 characters");
  return json::Value(p.native());
}

// An empty optional is written as null, so the key stays in the object and optional_string() reads
// it back as empty.
json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// Sets `field` from a result or returns its error from the enclosing function.
#define WENDRO_TAKE(field, expr)                                    \
  do {                                                              \
    auto taken_ = (expr);                                           \
    if (!taken_) return std::unexpected(std::move(taken_.error())); \
    field = std::move(*taken_);                                     \
  } while (0)

// A key inserted in the middle shifts the numbers used in artifact_from_json and changes the
// meaning of records given as arrays. The names must match those to_json writes.
constexpr std::array<std::string_view, 6> kArtifactKeys = {"role", "source", "stored_path", "sha256", "length",
                                                           "executable"};
constexpr std::array<std::string_view, 6> kMoveKeys = {"label", "source", "destination", "initially_present",
                                                       "manifest_sha256", "merged_children"};
constexpr std::array<std::string_view, 2> kChildKeys = {"name", "manifest_sha256"};
constexpr std::array<std::string_view, 4> kActionKeys = {"kind", "state", "attempts", "last_error"};
constexpr std::array<std::string_view, 3> kHelperKeys = {"launcher", "process_id", "launched_at"};
// Positions 2, 3, 9 and 10 may be absent or null; journal_from_json requires the other seven.
constexpr std::array<std::string_view, 11> kJournalKeys = {
    "migration_id", "created_by_version", "target_version", "expected_node_name", "phase", "paths",
    "artifacts",    "moves",              "actions",        "helper",             "last_error"};
constexpr std::array<std::string_view, 7> kBrandKeys = {"config_path", "data_dir",     "attachments_dir",
                                                        "daemon_path", "cli_path",     "service_name",
                                                        "service_definition"};
// The key "new" at position 3 fills the member named current.
constexpr std::array<std::string_view, 7> kPathsKeys = {"platform",   "explicit_config", "old",
                                                        "new",        "journal_dir",     "backup_dir",
                                                        "completed_marker"};

// Text becomes a path unchanged: nothing here makes it absolute, normalizes it or looks at the
// disk.
Result<fs::path> path_field(const Fields& f, std::size_t i) {
  auto s = f.string(i);
  if (!s) return std::unexpected(std::move(s.error()));
  return fs::path(*s);
}

Result<BrandLayout> brand_from_json(const json::Value& v) {
  auto f = Fields::open(v, "BrandLayout", kBrandKeys);
  if (!f) return std::unexpected(std::move(f.error()));
  BrandLayout b;
  WENDRO_TAKE(b.config_path, path_field(*f, 0));
  WENDRO_TAKE(b.data_dir, path_field(*f, 1));
  WENDRO_TAKE(b.attachments_dir, path_field(*f, 2));
  WENDRO_TAKE(b.daemon_path, path_field(*f, 3));
  WENDRO_TAKE(b.cli_path, path_field(*f, 4));
  WENDRO_TAKE(b.service_name, f->string(5));
  std::optional<std::string> definition;
  WENDRO_TAKE(definition, f->optional_string(6));
  if (definition) b.service_definition = fs::path(*definition);
  return b;
}

// The first element that read refuses ends the list and drops the items gathered so far. A null
// pointer gives an empty list, so a caller that needs the list must check for it beforehand, as
// journal_from_json does.
template <class T, class Read>
Result<std::vector<T>> list_from_json(const json::Value* v, Read read) {
  std::vector<T> out;
  if (!v) return out;
  if (!v->is_array()) return wrong_type(*v, "a sequence");
  for (const auto& e : v->as_array()) {
    auto item = read(e);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// Every key at most once in each object (text read straight into a record).
Result<void> no_duplicate_keys(const json::Value& v) {
  // Needed because Fields would quietly take the last duplicate. The whole tree is walked, so a
  // repeat inside a member that no reader knows is refused too.
  if (v.is_object()) {
    const auto& members = v.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Each key is compared with those before it: for a, b, a the match comes at i = 2, j = 0.
      // The cost grows with the square of the member count, which suits small objects.
      for (std::size_t j = 0; j < i; ++j)
        if (members[j].key == members[i].key) return failf("duplicate field `{}`", members[i].key);
      if (auto r = no_duplicate_keys(members[i].value); !r) return r;
    }
  } else if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (auto r = no_duplicate_keys(e); !r) return r;
  }
  return {};
}

}  // namespace

// No range check here or in the next three functions: the value must be a declared enumerator, or
// the read goes past the array.
std::string_view phase_name(MigrationPhase p) { return kPhaseNames[static_cast<std::size_t>(p)]; }
std::string_view phase_display(MigrationPhase p) { return kPhaseDisplay[static_cast<std::size_t>(p)]; }
std::string_view action_type_name(ActionType t) { return kActionNames[static_cast<std::size_t>(t)]; }
std::string_view action_state_name(ActionState s) { return kStateNames[static_cast<std::size_t>(s)]; }

// The pointer leads into journal.artifacts, so it lasts only until that vector changes or the
// journal goes away.
const ArtifactRecord* find_artifact(const MigrationJournal& journal, ArtifactRole role) {
  for (const auto& a : journal.artifacts)
    if (a.role == role) return &a;
  return nullptr;
}

Result<json::Value> to_json(const ArtifactRecord& a) {
  auto stored = path_value(a.stored_path);
  if (!stored) return stored;
  // source is held as a string, not a path, so it does not go through path_value and repeats its
  // check.
  if (!text::is_valid_utf8(a.source)) return fail("path contains invalid UTF-8 characters");
  json::Object o;
  o.push_back({"role", json::Value(std::string(kRoleNames[static_cast<std::size_t>(a.role)]))});
  o.push_back({"source", json::Value(a.source)});
  o.push_back({"stored_path", std::move(*stored)});
  o.push_back({"sha256", json::Value(a.sha256)});
  o.push_back({"length", json::Value(a.length)});
  o.push_back({"executable", json::Value(a.executable)});
  return json::Value(std::move(o));
}

Result<json::Value> to_json(const MoveRecord& m) {
  auto source = path_value(m.source);
  if (!source) return source;
  auto destination = path_value(m.destination);
  if (!destination) return destination;
  json::Object o;
  o.push_back({"label", json::Value(m.label)});
  o.push_back({"source", std::move(*source)});
  o.push_back({"destination", std::move(*destination)});
  o.push_back({"initially_present", json::Value(m.initially_present)});
  o.push_back({"manifest_sha256", optional_text(m.manifest_sha256)});
  // move_from_json takes an absent list as empty, so leaving the key out loses nothing.
  if (!m.merged_children.empty()) {
    json::Array children;
    for (const auto& c : m.merged_children) {
      json::Object child;
      child.push_back({"name", json::Value(c.name)});
      child.push_back({"manifest_sha256", json::Value(c.manifest_sha256)});
      children.emplace_back(std::move(child));
    }
    o.push_back({"merged_children", json::Value(std::move(children))});
  }
  return json::Value(std::move(o));
}

// Has no error result, as an action holds no path. kind becomes a nested object: a move at index 1
// gives type move_state with index 1, while other actions write the type alone.
json::Value to_json(const ActionRecord& a) {
  json::Object kind;
  kind.push_back({"type", json::Value(std::string(action_type_name(a.kind.type)))});
  if (a.kind.type == ActionType::move_state) kind.push_back({"index", json::Value(a.kind.index)});
  json::Object o;
  o.push_back({"kind", json::Value(std::move(kind))});
  o.push_back({"state", json::Value(std::string(action_state_name(a.state)))});
  o.push_back({"attempts", json::Value(static_cast<std::uint64_t>(a.attempts))});
  o.push_back({"last_error", optional_text(a.last_error)});
  return json::Value(std::move(o));
}

json::Value to_json(const HelperReceipt& h) {
  json::Object o;
  o.push_back({"launcher", json::Value(h.launcher)});
  // A missing process id is written as null rather than 0, so the reader can tell it from a real
  // number.
  o.push_back({"process_id", h.process_id ? json::Value(static_cast<std::uint64_t>(*h.process_id)) : json::Value()});
  o.push_back({"launched_at", json::Value(h.launched_at)});
  return json::Value(std::move(o));
}

// The parts that can fail are converted first; the members are then added in the order of
// kJournalKeys, which must stay the same.
Result<json::Value> to_json(const MigrationJournal& j) {
  auto paths = to_json(j.paths);
  if (!paths) return std::unexpected(std::move(paths.error()).context("path contains invalid UTF-8 characters"));
  json::Array artifacts, moves, actions;
  for (const auto& a : j.artifacts) {
    auto v = to_json(a);
    if (!v) return v;
    artifacts.push_back(std::move(*v));
  }
  for (const auto& m : j.moves) {
    auto v = to_json(m);
    if (!v) return v;
    moves.push_back(std::move(*v));
  }
  for (const auto& a : j.actions) actions.push_back(to_json(a));
  json::Object o;
  o.push_back({"migration_id", json::Value(j.migration_id)});
  o.push_back({"created_by_version", json::Value(j.created_by_version)});
  o.push_back({"target_version", optional_text(j.target_version)});
  o.push_back({"expected_node_name", optional_text(j.expected_node_name)});
  o.push_back({"phase", json::Value(std::string(phase_name(j.phase)))});
  o.push_back({"paths", std::move(*paths)});
  o.push_back({"artifacts", json::Value(std::move(artifacts))});
  o.push_back({"moves", json::Value(std::move(moves))});
  o.push_back({"actions", json::Value(std::move(actions))});
  o.push_back({"helper", j.helper ? to_json(*j.helper) : json::Value()});
  o.push_back({"last_error", optional_text(j.last_error)});
  return json::Value(std::move(o));
}

Result<std::string> to_pretty_text(const MigrationJournal& j) {
  auto v = to_json(j);
  if (!v) return std::unexpected(std::move(v.error()));
  return json::to_pretty(*v);
}

// One artifact that cannot be written fails the whole list, so a partial manifest is never
// returned.
Result<std::string> artifacts_pretty_text(const std::vector<ArtifactRecord>& artifacts) {
  json::Array list;
  for (const auto& a : artifacts) {
    auto v = to_json(a);
    if (!v) return std::unexpected(std::move(v.error()));
    list.push_back(std::move(*v));
  }
  return json::to_pretty(json::Value(std::move(list)));
}

Result<ArtifactRecord> artifact_from_json(const json::Value& v) {
  auto f = Fields::open(v, "ArtifactRecord", kArtifactKeys);
  if (!f) return std::unexpected(std::move(f.error()));
  ArtifactRecord a;
  auto role_value = f->required(0);
  if (!role_value) return std::unexpected(std::move(role_value.error()));
  auto role = enum_from_json(**role_value, kRoleNames);
  if (!role) return std::unexpected(std::move(role.error()));
  a.role = static_cast<ArtifactRole>(*role);
  WENDRO_TAKE(a.source, f->string(1));
  WENDRO_TAKE(a.stored_path, path_field(*f, 2));
  WENDRO_TAKE(a.sha256, f->string(3));
  WENDRO_TAKE(a.length, f->unsigned_int(4, UINT64_MAX));
  WENDRO_TAKE(a.executable, f->boolean(5));
  return a;
}

Result<MoveRecord> move_from_json(const json::Value& v) {
  auto f = Fields::open(v, "MoveRecord", kMoveKeys);
  if (!f) return std::unexpected(std::move(f.error()));
  MoveRecord m;
  WENDRO_TAKE(m.label, f->string(0));
  WENDRO_TAKE(m.source, path_field(*f, 1));
  WENDRO_TAKE(m.destination, path_field(*f, 2));
  WENDRO_TAKE(m.initially_present, f->boolean(3));
  WENDRO_TAKE(m.manifest_sha256, f->optional_string(4));
  auto children = list_from_json<MergedChild>(f->optional(5), [](const json::Value& e) -> Result<MergedChild> {
    auto cf = Fields::open(e, "MergedChild", kChildKeys);
    if (!cf) return std::unexpected(std::move(cf.error()));
    MergedChild c;
    // WENDRO_TAKE returns from the enclosing function, which is this lambda; the error reaches
    // move_from_json as the result of list_from_json.
    WENDRO_TAKE(c.name, cf->string(0));
    WENDRO_TAKE(c.manifest_sha256, cf->string(1));
    return c;
  });
  WENDRO_TAKE(m.merged_children, std::move(children));
  return m;
}

Result<ActionRecord> action_from_json(const json::Value& v) {
  auto f = Fields::open(v, "ActionRecord", kActionKeys);
  if (!f) return std::unexpected(std::move(f.error()));
  ActionRecord a;
  auto kind = f->required(0);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Unlike the other enumerations, kind must be an object, because the move index travels beside
  // the type.
  if (!(*kind)->is_object()) return wrong_type(**kind, "internally tagged enum ActionKind");
  const json::Value* type = (*kind)->find("type");
  if (!type) return fail("missing field `type`");
  auto t = enum_from_json(*type, kActionNames);
  if (!t) return std::unexpected(std::move(t.error()));
  a.kind.type = static_cast<ActionType>(*t);
  // An index given with any other type is ignored and stays 0, so it cannot make two equal kinds
  // compare as different.
  if (a.kind.type == ActionType::move_state) {
    const json::Value* index = (*kind)->find("index");
    if (!index) return fail("missing field `index`");
    if (!index->is_unsigned()) return wrong_type(*index, "struct variant ActionKind::MoveState");
    a.kind.index = index->as_unsigned();
  }
  auto state_value = f->required(1);
  if (!state_value) return std::unexpected(std::move(state_value.error()));
  auto state = enum_from_json(**state_value, kStateNames);
  if (!state) return std::unexpected(std::move(state.error()));
  a.state = static_cast<ActionState>(*state);
  // Read as 64 bits but limited to UINT32_MAX, so the narrowing below loses nothing.
  std::uint64_t attempts = 0;
  WENDRO_TAKE(attempts, f->unsigned_int(2, UINT32_MAX));
  a.attempts = static_cast<std::uint32_t>(attempts);
  WENDRO_TAKE(a.last_error, f->optional_string(3));
  return a;
}

Result<HelperReceipt> helper_from_json(const json::Value& v) {
  auto f = Fields::open(v, "HelperReceipt", kHelperKeys);
  if (!f) return std::unexpected(std::move(f.error()));
  HelperReceipt h;
  WENDRO_TAKE(h.launcher, f->string(0));
  // Absent or null leaves process_id empty; a present value gets the same u32 limit as
  // unsigned_int(), which does not fit here because it insists on the member.
  if (const auto* pid = f->optional(1)) {
    if (!pid->is_unsigned() || pid->as_unsigned() > UINT32_MAX) return wrong_type(*pid, "u32");
    h.process_id = static_cast<std::uint32_t>(pid->as_unsigned());
  }
  WENDRO_TAKE(h.launched_at, f->string(2));
  return h;
}

Result<MigrationPaths> paths_from_json(const json::Value& v) {
  auto f = Fields::open(v, "MigrationPaths", kPathsKeys);
  if (!f) return std::unexpected(std::move(f.error()));
  MigrationPaths p;
  std::string platform;
  WENDRO_TAKE(platform, f->string(0));
  WENDRO_TAKE(p.platform, parse_platform(platform));
  WENDRO_TAKE(p.explicit_config, f->boolean(1));
  // Runs twice, with index 2 for old and index 3 for current, so both layouts go through the same
  // checks.
  for (auto [i, brand] : {std::pair<std::size_t, BrandLayout*>{2, &p.old}, {3, &p.current}}) {
    auto value = f->required(i);
    if (!value) return std::unexpected(std::move(value.error()));
    WENDRO_TAKE(*brand, brand_from_json(**value));
  }
  WENDRO_TAKE(p.journal_dir, path_field(*f, 4));
  WENDRO_TAKE(p.backup_dir, path_field(*f, 5));
  WENDRO_TAKE(p.completed_marker, path_field(*f, 6));
  return p;
}

Result<MigrationJournal> journal_from_json(const json::Value& v) {
  auto f = Fields::open(v, "MigrationJournal", kJournalKeys);
  if (!f) return std::unexpected(std::move(f.error()));
  MigrationJournal j;
  WENDRO_TAKE(j.migration_id, f->string(0));
  WENDRO_TAKE(j.created_by_version, f->string(1));
  WENDRO_TAKE(j.target_version, f->optional_string(2));
  WENDRO_TAKE(j.expected_node_name, f->optional_string(3));
  auto phase_value = f->required(4);
  if (!phase_value) return std::unexpected(std::move(phase_value.error()));
  auto phase = enum_from_json(**phase_value, kPhaseNames);
  if (!phase) return std::unexpected(std::move(phase.error()));
  j.phase = static_cast<MigrationPhase>(*phase);
  auto paths = f->required(5);
  if (!paths) return std::unexpected(std::move(paths.error()));
  WENDRO_TAKE(j.paths, paths_from_json(**paths));
  // All three lists must be present and be arrays. Without this loop, list_from_json would take a
  // missing "moves" as an empty list, and the journal would look as if it had nothing to move.
  for (std::size_t i : {6u, 7u, 8u}) {
    auto list = f->required(i);
    if (!list) return std::unexpected(std::move(list.error()));
    if (!(*list)->is_array()) return wrong_type(**list, "a sequence");
  }
  WENDRO_TAKE(j.artifacts, list_from_json<ArtifactRecord>(f->get(6), artifact_from_json));
  WENDRO_TAKE(j.moves, list_from_json<MoveRecord>(f->get(7), move_from_json));
  WENDRO_TAKE(j.actions, list_from_json<ActionRecord>(f->get(8), action_from_json));
  if (const auto* h = f->optional(9)) WENDRO_TAKE(j.helper, helper_from_json(*h));
  WENDRO_TAKE(j.last_error, f->optional_string(10));
  return j;
}

// The duplicate check has to come before the conversion, since the resulting record no longer
// shows that a key was repeated.
Result<MigrationJournal> journal_from_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return failf("invalid JSON: {}", json::describe(text, doc.error()));
  if (auto once = no_duplicate_keys(*doc); !once) return std::unexpected(std::move(once.error()));
  return journal_from_json(*doc);
}

#undef WENDRO_TAKE

}  // namespace wendro::migration
