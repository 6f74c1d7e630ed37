// Schema steps that turn factory items into cards of factory projects with main boards,
// and that move company messages and memory notes out of the company state.
//
// These records belong to the factory and company modules; the steps work on their JSON
// forms and touch only the members they are about.

#include <algorithm>
#include <map>
#include <vector>

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/tables/json_records.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/migrations.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// The digits stand in ascending byte order, 0-9 before a-z, so comparing two ranks as plain text
// also compares them digit by digit. rank_after steps to the next digit by its position here, so
// reordering this string would break the order of stored cards.
constexpr std::string_view kRankDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// A new factory project for a forge repository.
json::Value forge_factory_project(const std::string& account_id, const std::string& repo, Timestamp now) {
  // The project's name is the last path segment of the repository: "acme/widgets/" first loses its
  // trailing slash and then everything up to the last remaining one, giving "widgets". A name with
  // no slash is kept whole.
  std::string_view name = repo;
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string time = format_time_z(now);
  // The source keeps the repository exactly as the caller spelled it; the lowercased form in
  // run_migration_v70 serves as a lookup key and is not stored.
  json::Object source{{"kind", json::Value("forge")}, {"account_id", json::Value(account_id)}, {"repo", json::Value(repo)}};
  return json::Value(json::Object{
      {"id", json::Value(Uuid::v4().to_string())},
      {"name", json::Value(name)},
      {"source", json::Value(std::move(source))},
      {"removed", json::Value(false)},
      {"created_at", json::Value(time)},
      {"updated_at", json::Value(time)},
  });
}

// The states an item may be in to be accepted by reads_as_item. A state outside this list makes
// run_migration_v70 fail, while card_column sends the ones it does not name to "in_progress".
constexpr std::string_view kItemStates[] = {
    "queued", "setup", "triaging", "planning", "plan_review", "coding", "self_verify", "fixing",
    "reviewing", "cr_open", "ci_wait", "ci_fixing", "stage_command", "stage_agent", "holdouts", "review_wait",
    "addressing", "resolving_conflicts", "merged", "waiting_owner", "failed", "abandoned"};

// Checks just the members the card conversion relies on: a known state, a string title and a
// source that has a kind. run_migration_v70 dereferences the source without a further check once
// this has returned true.
bool reads_as_item(const json::Value& item) {
  const json::Value* state = find_member(item, "state");
  if (!state || !state->is_string()) return false;
  if (std::find(std::begin(kItemStates), std::end(kItemStates), state->as_string()) == std::end(kItemStates))
    return false;
  const json::Value* title = find_member(item, "title");
  const json::Value* source = find_member(item, "source");
  return title && title->is_string() && source && find_member(*source, "kind");
}

// Picks the board column from the run's state. Runs that wait for a person go to "review",
// finished ones to "done", failed or abandoned ones to "blocked", and the rest, including
// "queued", to "in_progress".
std::string card_column(const json::Value& item) {
  std::string state = text_member(item, "state");
  if (state == "plan_review" || state == "waiting_owner") return "review";
  if (state == "review_wait") {
    // A run in review_wait that already carries an approval has nothing left for a reviewer, so it
    // counts as in progress. An approved_at of null is treated like a missing one.
    const json::Value* approved = find_member(item, "approved_at");
    return approved && !approved->is_null() ? "in_progress" : "review";
  }
  if (state == "merged") return "done";
  if (state == "failed" || state == "abandoned") return "blocked";
  return "in_progress";
}

}  // namespace

// Gives a rank that sorts after the previous one, or "i" for a first card, which leaves room
// before it. It raises the first digit that is not "z" and drops what follows: "i" gives "j", "i5"
// gives "j", "zi" gives "zj". A key made of "z" alone grows instead, so "z" gives "zi".
Result<std::string> rank_after(const std::optional<std::string>& previous) {
  if (!previous) return std::string("i");
  const std::string& key = *previous;
  // A rank must be 1 to 128 characters from kRankDigits and must not end in "0". The results keep
  // to this too, since a raised digit is at least "1" and a grown key ends in "i".
  bool valid = !key.empty() && key.size() <= 128 && key.back() != '0' &&
               key.find_first_not_of(kRankDigits) == std::string::npos;
  if (!valid) return failf("'{}' is not a card rank", key);
  std::size_t p = key.find_first_not_of('z');
  std::string out;
  if (p != std::string::npos) {
    out = key.substr(0, p);
    // The digit at p is not "z", so its position is at most 34 and adding one stays inside the 36
    // digits.
    out += kRankDigits[kRankDigits.find(key[p]) + 1];
  } else {
    out = key + "i";
  }
  // Just the growing branch can get here, from a key of 128 "z". Starting at "i", each length
  // offers 18 ranks, "i" to "z", so appending one card after another yields 128 * 18 = 2304 ranks
  // before this error.
  if (out.size() > 128) return fail("the column ran out of room after its last card; move a card up first");
  return out;
}

// Works in two phases: it first reads and converts all items and holdouts in memory, then writes
// projects and cards and rebuilds both old tables around project_id. A record that cannot be
// converted therefore stops the step before any row is written.
Result<void> run_migration_v70(Connection& c) {
  const Timestamp now = utc_now();
  const std::string now_text = format_time_z(now);
  if (auto r = c.exec("CREATE TABLE IF NOT EXISTS factory_projects (id TEXT PRIMARY KEY, record TEXT NOT NULL,"
                      " updated_at TEXT NOT NULL);"
                      "CREATE TABLE IF NOT EXISTS factory_cards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL,"
                      " record TEXT NOT NULL, updated_at TEXT NOT NULL);"
                      "CREATE INDEX IF NOT EXISTS idx_factory_cards_project ON factory_cards(project_id);");
      !r)
    return with_context(r, "failed to create the factory board tables");

  struct ItemRow {
    std::string id, account_id, record, internal, created_at, updated_at;
  };
  struct HoldoutRow {
    std::string id, account_id, repo, record, updated_at;
  };
  // Oldest first, because the loop below gives out ranks in this order, so within a project older
  // runs get the lower ranks.
  auto items = select_rows<ItemRow>(
      c, "SELECT id, account_id, record, internal, created_at, updated_at FROM factory_items ORDER BY created_at",
      &ItemRow::id, &ItemRow::account_id, &ItemRow::record, &ItemRow::internal, &ItemRow::created_at,
      &ItemRow::updated_at);
  if (!items) return pass_error(items);
  auto holdouts = select_rows<HoldoutRow>(c, "SELECT id, account_id, repo, record, updated_at FROM factory_holdouts",
                                          &HoldoutRow::id, &HoldoutRow::account_id, &HoldoutRow::repo,
                                          &HoldoutRow::record, &HoldoutRow::updated_at);
  if (!holdouts) return pass_error(holdouts);

  std::vector<json::Value> projects;
  // Maps an account and lowercased repository to an index into projects. An index stays valid when
  // push_back moves the vector's elements, which a pointer would not.
  std::map<std::pair<std::string, std::string>, std::size_t> project_by_repo;
  // Holds the last rank given out per project id. The sequence runs across all columns of a
  // project, so no two of its cards share a rank here.
  std::map<std::string, std::string> last_rank;
  // Returns the id of the project for an account and repository, creating it on first use.
  // "Acme/App" and "acme/app" under one account share a project, which keeps the spelling that was
  // met first. Items and holdouts both go through here, so a holdout joins the project of its
  // repository's items.
  auto ensure_project = [&](const std::string& account, const std::string& repo) -> Result<std::string> {
    std::string lower = repo;
    // Lowercases A to Z by hand, independent of the locale; other bytes stay as they are, so names
    // that differ in the case of non-ASCII letters remain separate projects.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
    auto key = std::make_pair(account, lower);
    if (auto it = project_by_repo.find(key); it != project_by_repo.end())
      return text_member(projects[it->second], "id");
    // The lookup key uses the account id as the row has it, while the project stores the canonical
    // form. An id that has no canonical form fails the whole step.
    std::string canonical = canonical_uuid(account);
    if (canonical.empty()) return failf("factory row has a malformed account id '{}'", account);
    projects.push_back(forge_factory_project(canonical, repo, now));
    project_by_repo.emplace(key, projects.size() - 1);
    return text_member(projects.back(), "id");
  };

  std::vector<json::Value> cards, moved_items;
  for (const ItemRow& row : *items) {
    auto item = json::parse(row.record);
    if (!item)
      return fail_with(json_syntax_error(row.record, item.error()),
                       fmt::format("factory item {} has invalid JSON", row.id));
    const json::Value* repo = find_member(*item, "repo");
    if (!repo || !repo->is_string()) return std::unexpected(Error(fmt::format("factory item {} names no repository", row.id)));
    auto project_id = ensure_project(row.account_id, repo->as_string());
    if (!project_id) return pass_error(project_id);
    std::string card_id = Uuid::v4().to_string();
    if (!item->is_object()) return std::unexpected(Error(fmt::format("factory item {} is not an object", row.id)));
    // The item and its card point at each other: the item receives card_id here, and the card
    // below receives the item's id as run_id.
    set_member(*item, "project_id", json::Value(*project_id));
    set_member(*item, "card_id", json::Value(card_id));
    if (!reads_as_item(*item)) return std::unexpected(Error(fmt::format("factory item {} does not read as a run", row.id)));
    std::optional<std::string> previous;
    if (auto it = last_rank.find(*project_id); it != last_rank.end()) previous = it->second;
    auto rank = rank_after(previous);
    if (!rank) return pass_error(rank);
    last_rank[*project_id] = *rank;

    std::string column = card_column(*item);
    const json::Value& source = *find_member(*item, "source");
    std::string source_kind = text_member(source, "kind");
    const json::Value* detail = find_member(*item, "detail");
    // The run's detail becomes the card's note just in the two columns where someone has to act on
    // it; for other columns, or a detail that is not text, the note is null.
    bool with_note = (column == "review" || column == "blocked") && detail && detail->is_string();
    const json::Value* recipe = find_member(*item, "recipe");
    const json::Value* created = find_member(*item, "created_at");
    // The board id equals the project id, and run_migration_v71 creates the main board under that
    // same id. A "task" source turns into the card's body and leaves source null, while "issue"
    // and "red_ci" sources are carried over whole. The creation time comes from the record, or
    // from the row's column if the record has none.
    json::Object card{
        {"id", json::Value(card_id)},
        {"project_id", json::Value(*project_id)},
        {"board_id", json::Value(*project_id)},
        {"title", json::Value(text_member(*item, "title"))},
        {"body", json::Value(source_kind == "task" ? text_member(source, "body") : std::string())},
        {"source", source_kind == "issue" || source_kind == "red_ci" ? source : json::Value()},
        {"column", json::Value(column)},
        {"rank", json::Value(*rank)},
        {"recipe", recipe ? *recipe : json::Value()},
        {"note", with_note ? *detail : json::Value()},
        {"run_id", json::Value(text_member(*item, "id"))},
        {"runs", json::Value(std::uint64_t{1})},
        {"removed", json::Value(false)},
        {"created_at", created ? *created : json::Value(row.created_at)},
        {"updated_at", json::Value(now_text)},
    };
    // Members with no counterpart in an old item are written out as null, and the list members
    // below as empty arrays, so the converted cards all have the same set of members.
    for (const char* none : {"hold", "parent_id", "author", "claimed_by", "proposal", "tier", "summary", "created_by",
                             "run_as_user", "agent", "step_script", "changed_by"})
      card.push_back({none, json::Value()});
    for (const char* empty : {"labels", "depends_on", "checklist", "acceptance", "stages"})
      card.push_back({empty, json::Value(json::Array{})});
    cards.emplace_back(std::move(card));
    // One entry is added per row, and any failure above returns, so moved_items[i] still belongs
    // to (*items)[i] when the rows are written.
    moved_items.push_back(std::move(*item));
  }

  std::vector<std::pair<json::Value, std::string>> moved_holdouts;
  for (const HoldoutRow& row : *holdouts) {
    // The account and repository come from the row's columns, not from its JSON. A repository that
    // has holdouts but no items gets its project here.
    auto project_id = ensure_project(row.account_id, row.repo);
    if (!project_id) return pass_error(project_id);
    auto holdout = json::parse(row.record);
    if (!holdout)
      return fail_with(json_syntax_error(row.record, holdout.error()),
                       fmt::format("holdout {} has invalid JSON", row.id));
    if (!holdout->is_object()) return std::unexpected(Error(fmt::format("holdout {} is not an object", row.id)));
    // The project's source now holds the account and repository, so the holdout gives up its own
    // copies and keeps a project_id instead.
    remove_member(*holdout, "account_id");
    remove_member(*holdout, "repo");
    set_member(*holdout, "project_id", json::Value(*project_id));
    // The new row takes its primary key from the record's id rather than from the old row, so an
    // empty id cannot be accepted.
    if (text_member(*holdout, "id").empty() || !find_member(*holdout, "name"))
      return std::unexpected(Error(fmt::format("holdout {} does not read as a scenario", row.id)));
    moved_holdouts.emplace_back(std::move(*holdout), row.updated_at);
  }

  for (const auto& p : projects)
    if (auto r = upsert_factory_project_row(c, p); !r) return r;
  for (const auto& card : cards)
    if (auto r = upsert_factory_card_row(c, card); !r) return r;

  // The table is rebuilt under a temporary name because the two new columns are NOT NULL and have
  // no default, which SQLite does not allow when adding columns to a table that holds rows.
  if (auto r = c.exec("CREATE TABLE factory_items_v70 (id TEXT PRIMARY KEY, project_id TEXT NOT NULL,"
                      " card_id TEXT NOT NULL, account_id TEXT, record TEXT NOT NULL, internal TEXT NOT NULL,"
                      " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);");
      !r)
    return with_context(r, "failed to create the new factory_items table");
  for (std::size_t i = 0; i < items->size(); ++i) {
    const ItemRow& row = (*items)[i];
    const json::Value& item = moved_items[i];
    // The id, account, internal data and both timestamps are copied from the old row unchanged;
    // project_id, card_id and the record come from the converted JSON.
    auto r = run_statement(c,
                           "INSERT INTO factory_items_v70 (id, project_id, card_id, account_id, record, internal,"
                           " created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           nullptr, [&](Statement& s) {
                             s.bind(1, row.id).bind(2, text_member(item, "project_id"));
                             s.bind(3, text_member(item, "card_id")).bind(4, row.account_id);
                             s.bind(5, json::to_compact(item)).bind(6, row.internal);
                             s.bind(7, row.created_at).bind(8, row.updated_at);
                           });
    if (!r) return with_context(r, "failed to move a factory item");
  }
  // The order matters. Dropping the old table frees its name for the rename, and the chats update
  // needs the new factory_items because it reads project_id from it. The EXISTS test leaves a chat
  // alone if its item is gone; without it, json_set would write a null project_id there.
  if (auto r = c.exec(
          "DROP TABLE factory_items;"
          "ALTER TABLE factory_items_v70 RENAME TO factory_items;"
          "CREATE INDEX idx_factory_items_project ON factory_items(project_id, created_at);"
          "CREATE INDEX idx_factory_items_account ON factory_items(account_id);"
          "CREATE INDEX idx_factory_items_card ON factory_items(card_id);"
          "UPDATE chats SET factory = json_set(factory, '$.project_id',"
          " (SELECT project_id FROM factory_items WHERE id = json_extract(chats.factory, '$.item_id')))"
          " WHERE factory IS NOT NULL"
          " AND EXISTS (SELECT 1 FROM factory_items WHERE id = json_extract(chats.factory, '$.item_id'));"
          "CREATE TABLE factory_holdouts_v70 (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, record TEXT NOT NULL,"
          " updated_at TEXT NOT NULL);");
      !r)
    return with_context(r, "failed to replace the factory_items table");
  for (const auto& [holdout, updated_at] : moved_holdouts) {
    auto r = run_statement(c,
                           "INSERT INTO factory_holdouts_v70 (id, project_id, record, updated_at)"
                           " VALUES (?1, ?2, ?3, ?4)",
                           nullptr, [&](Statement& s) {
                             s.bind(1, text_member(holdout, "id")).bind(2, text_member(holdout, "project_id"));
                             s.bind(3, json::to_compact(holdout)).bind(4, updated_at);
                           });
    if (!r) return with_context(r, "failed to move a holdout");
  }
  return with_context(c.exec("DROP TABLE factory_holdouts;"
                             "ALTER TABLE factory_holdouts_v70 RENAME TO factory_holdouts;"
                             "CREATE INDEX idx_factory_holdouts_project ON factory_holdouts(project_id);"),
                      "failed to replace the factory_holdouts table");
}

// Gives each stored project a main board, turns the project's issue_sync switch into a link on
// that board, and points all cards at it. It relies on the project and card tables that
// run_migration_v70 creates.
Result<void> run_migration_v71(Connection& c) {
  if (auto r = c.exec("CREATE TABLE IF NOT EXISTS factory_boards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL,"
                      " record TEXT NOT NULL, updated_at TEXT NOT NULL);"
                      "CREATE INDEX IF NOT EXISTS idx_factory_boards_project ON factory_boards(project_id);");
      !r)
    return with_context(r, "failed to create the factory_boards table");

  auto projects = load_json_records(c, "SELECT record FROM factory_projects");
  if (!projects) return pass_error(projects);
  for (json::Value& project : *projects) {
    bool issue_sync = false;
    // The switch is taken out of the project record, since the board carries it from now on. A
    // missing issue_sync, or one that is not a boolean, counts as off.
    if (project.is_object()) {
      auto removed = remove_member(project, "issue_sync");
      issue_sync = removed && removed->is_bool() && removed->as_bool();
    }
    std::string id = text_member(project, "id");
    // source and created_at are dereferenced further down without another check, so a project that
    // lacks either must stop here.
    if (id.empty() || !find_member(project, "source") || !find_member(project, "created_at"))
      return fail_with(Error("missing field"), "invalid factory project JSON");
    // Rewrites the record alone; the row's updated_at column keeps its old value. The same holds
    // for the cards below.
    auto r = run_statement(c, "UPDATE factory_projects SET record = ?2 WHERE id = ?1", nullptr,
                           [&](Statement& s) { s.bind(1, id).bind(2, json::to_compact(project)); });
    if (!r) return r;
    const json::Value& source = *find_member(project, "source");
    // Stays null unless sync was on and the project comes from a forge. A linked board starts with
    // auto_import false and no label.
    json::Value link;
    if (issue_sync && text_member(source, "kind") == "forge") {
      link = json::Value(json::Object{{"account_id", json::Value(text_member(source, "account_id"))},
                                      {"repo", json::Value(text_member(source, "repo"))},
                                      {"auto_import", json::Value(false)},
                                      {"label", json::Value()}});
    }
    const json::Value& created = *find_member(project, "created_at");
    // The main board shares its project's id, so a card's board_id can be set from its project_id
    // without looking the board up. Both of its timestamps take the project's creation time.
    json::Value board(json::Object{{"id", json::Value(id)},
                                   {"project_id", json::Value(id)},
                                   {"name", json::Value("Main")},
                                   {"link", std::move(link)},
                                   {"removed", json::Value(false)},
                                   {"created_at", created},
                                   {"updated_at", created}});
    if (auto w = upsert_factory_board_row(c, board); !w) return w;
  }

  auto cards = load_json_records(c, "SELECT record FROM factory_cards");
  if (!cards) return pass_error(cards);
  for (json::Value& card : *cards) {
    if (!card.is_object()) return std::unexpected(Error("a factory card record is not an object"));
    const json::Value* project = find_member(card, "project_id");
    if (!project) return std::unexpected(Error("a factory card has no project"));
    // Any earlier board_id is overwritten. For cards made by run_migration_v70 the value stays the
    // same, as they already carry the project id there.
    set_member(card, "board_id", *project);
    std::string id = text_member(card, "id");
    if (id.empty()) return fail_with(Error("missing field `id`"), "invalid factory card JSON");
    auto r = run_statement(c, "UPDATE factory_cards SET record = ?2 WHERE id = ?1", nullptr,
                           [&](Statement& s) { s.bind(1, id).bind(2, json::to_compact(card)); });
    if (!r) return r;
  }
  return {};
}

namespace {

// The company's messages and its employees' memory notes move out of its state document into
// tables of their own, capped as they are stored.
Result<void> move_company_messages_and_memory(Connection& c) {
  if (auto r = c.exec("CREATE TABLE IF NOT EXISTS company_messages (id TEXT PRIMARY KEY, company_id TEXT NOT NULL,"
                      " record TEXT NOT NULL, created_at TEXT NOT NULL);"
                      "CREATE INDEX IF NOT EXISTS idx_company_messages_company ON company_messages(company_id,"
                      " created_at);"
                      "CREATE TABLE IF NOT EXISTS company_memory (id TEXT PRIMARY KEY, company_id TEXT NOT NULL,"
                      " employee_id TEXT NOT NULL, record TEXT NOT NULL, created_at TEXT NOT NULL,"
                      " updated_at TEXT NOT NULL);"
                      "CREATE INDEX IF NOT EXISTS idx_company_memory_employee ON company_memory(company_id,"
                      " employee_id, created_at);");
      !r)
    return with_context(r, "failed to create the company message and memory tables");

  auto states =
      select_rows<TextPair>(c, "SELECT account_id, state FROM company_state", &TextPair::first, &TextPair::second);
  if (!states) return pass_error(states);
  auto log = logger(kCompanyTarget);
  // One company at a time. A state that cannot be read is logged and left in place, and the loop
  // goes on to the next; a database error ends the step instead.
  for (const auto& [account, text] : *states) {
    std::string company = canonical_uuid(account);
    if (company.empty()) {
      log.warn(fmt::format("company state with a bad id left as it was company={:?} error=invalid UUID", account));
      continue;
    }
    auto state = json::parse(text);
    if (!state) {
      log.warn("company state that does not parse left as it was", {daemon::kv("company_id", company), daemon::kv("error", json::describe(text, state.error()))});
      continue;
    }
    auto unreadable = [&](const char* why) {
      log.warn("company state with unreadable messages or memory left as it was", {daemon::kv("company_id", company), daemon::kv("error", why)});
    };
    if (!state->is_object()) {
      unreadable("the company state is not an object");
      continue;
    }
    // Either member may be absent, which is fine and means there is nothing of that kind to move.
    // One that is present must be an array.
    const json::Value* messages = find_member(*state, "messages");
    const json::Value* employees = find_member(*state, "employees");
    if ((messages && !messages->is_array()) || (employees && !employees->is_array())) {
      unreadable(messages && !messages->is_array() ? "invalid messages" : "invalid employees");
      continue;
    }
    // All messages and notes are checked before the first is stored, so a company is moved whole
    // or not at all. For example, one note without a readable created_at keeps that company's
    // messages in the state document too.
    bool readable = true;
    if (messages)
      for (const auto& m : messages->as_array())
        readable = readable && !text_member(m, "id").empty() && parse_time(text_member(m, "created_at"));
    if (employees)
      for (const auto& e : employees->as_array()) {
        const json::Value* memory = find_member(e, "memory");
        if (memory && !memory->is_array()) readable = false;
        if (memory && memory->is_array())
          for (const auto& n : memory->as_array())
            readable = readable && !text_member(n, "id").empty() && parse_time(text_member(n, "created_at"));
      }
    if (!readable) {
      unreadable(messages ? "invalid messages" : "invalid memory");
      continue;
    }

    if (messages) {
      for (const auto& m : messages->as_array()) {
        // Each message is wrapped with its company and a hop count that starts at 0; the message
        // itself goes in unchanged.
        json::Value record(json::Object{
            {"company_id", json::Value(company)}, {"message", m}, {"hops", json::Value(std::uint64_t{0})}});
        if (auto r = store_company_message(c, record); !r) return r;
      }
      // The list is emptied after the loop because messages points into this same state. The
      // member stays as an empty array rather than being removed.
      set_member(*state, "messages", json::Value(json::Array{}));
    }
    if (employees) {
      // The employees are reached again through the mutable object, since the pointer found
      // earlier is const and their memory has to be cleared in place.
      for (auto& e : state->as_object()) {
        if (e.key != "employees") continue;
        for (auto& employee : e.value.as_array()) {
          if (!employee.is_object()) continue;
          const json::Value* memory = find_member(employee, "memory");
          if (!memory) continue;
          for (const auto& n : memory->as_array()) {
            // The note is copied so that missing members can be filled in while the original list
            // is still being walked. Values it already has are kept, and updated_at falls back to
            // created_at, which the check above has shown to be present.
            json::Value note = n;
            if (!find_member(note, "company_id")) set_member(note, "company_id", json::Value(company));
            if (!find_member(note, "employee_id")) set_member(note, "employee_id", json::Value(text_member(employee, "id")));
            if (!find_member(note, "updated_at")) set_member(note, "updated_at", *find_member(note, "created_at"));
            if (auto r = store_company_memory_note(c, note); !r) return r;
          }
          set_member(employee, "memory", json::Value(json::Array{}));
        }
      }
    }
    // The row is matched by the account id as it was read, not by the canonical form in company,
    // because the two spellings can differ and the update would then find no row.
    auto r =
        run_statement(c, "UPDATE company_state SET state = ?1 WHERE account_id = ?2", "failed to rewrite company state",
                      [&](Statement& s) { s.bind(1, json::to_compact(*state)).bind(2, account); });
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<void> run_migration_v96(Connection& c) { return move_company_messages_and_memory(c); }

}  // namespace wendro::db
