// The read-only task tools' lookup and summary, and the task areas of the full catalogue.

#include <gtest/gtest.h>

#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/tools/task.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

// Checks how a task is picked from a list by id or name, how it is summarised as JSON, and what
// the task tool catalogues declare. The lookup and summary tests build their tasks with the task
// helper and these fixed ids, so an expected answer can be written from the same constants. The
// catalogue test reads the two areas by position, so its order check underpins the schema checks
// after it.
const Uuid kA = *Uuid::parse("aaaaaaaa-1111-4222-8333-000000000001");
const Uuid kB = *Uuid::parse("bbbbbbbb-1111-4222-8333-000000000002");
const Uuid kC = *Uuid::parse("cccccccc-1111-4222-8333-000000000003");

// Fills in an executor and a directory; the other fields keep their defaults, which the summary
// test relies on.
wendro::Task task(const Uuid& id, std::optional<std::string> name) {
  wendro::Task t;
  t.id = id;
  t.name = std::move(name);
  t.executor.v = wendro::TaskExecutor::Shell{.command_line = "make"};
  t.working_dir = "/w";
  return t;
}

// Rows point at one of two lists, so the same table covers unique and ambiguous names. The wanted
// name is trimmed and compared without case, and ids are accepted in upper case, in braces or
// without hyphens.
TEST(FindTask, Table) {
  const std::vector<wendro::Task> tasks{task(kA, "Nightly"), task(kB, "backup"), task(kC, "BACKUP "), task(kC, std::nullopt)};
  // Two of them share a name once case is ignored.
  std::vector<wendro::Task> twins = tasks;
  // Replaces "BACKUP " with its trailing space, so kB and kC now both match. The error lists their
  // ids in list order.
  twins[2].name = "Backup";
  struct Case {
    const std::vector<wendro::Task>* list;
    std::string arguments;
    std::string want;  // the id found, or the error
  } cases[] = {
      {&tasks, R"({"task_id": "AAAAAAAA-1111-4222-8333-000000000001"})", kA.to_string()},
      {&tasks, R"({"task_id": "{aaaaaaaa-1111-4222-8333-000000000001}"})", kA.to_string()},
      {&tasks, R"({"task_id": "aaaaaaaa111142228333000000000001"})", kA.to_string()},
      // The id alone counts, even when it names no task.
      {&tasks, R"({"task_id": "DDDDDDDD-1111-4222-8333-000000000004", "name": "Nightly"})",
       "no task dddddddd-1111-4222-8333-000000000004"},
      {&tasks, R"({"name": "  nightly "})", kA.to_string()},
      {&tasks, R"({"name": "backup"})", kB.to_string()},  // a stored name is not trimmed
      {&twins, R"({"name": "BACKUP"})",
       "2 tasks are named 'BACKUP'; pass task_id instead: " + kB.to_string() + ", " + kC.to_string()},
      {&tasks, R"({"name": "weekly"})", "no task named 'weekly'"},
      {&tasks, R"({"name": 5})", "name must be a string"},
      {&tasks, R"({})", "pass task_id or name"},
  };
  for (const auto& c : cases) {
    auto found = find_task(*c.list, *json::parse(c.arguments));
    EXPECT_EQ(found ? found->id.to_string() : found.error().to_string(), c.want) << c.arguments;
  }
  auto bad = find_task(tasks, *json::parse(R"({"task_id": "nope"})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("task_id must be a UUID: ")) << bad.error().to_string();
}

// Unset fields stay in the summary as null instead of being left out, so a reader can count on the
// full key set.
TEST(TaskSummaryJson, KeysTimesAndNulls) {
  wendro::Task t = task(kA, std::nullopt);
  // 1741064767 s is 2025-03-04T05:06:07 UTC, and 250000000 ns print as the three digits .250.
  t.last_run_at = Timestamp(1741064767, 250000000);
  t.last_exit_code = -1;
  const json::Value summary = task_summary_json(t);
  std::vector<std::string> keys;
  for (const auto& m : summary.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"executor", "id", "last_exit_code", "last_run_at", "name", "next_run_at",
                                            "node_id", "pause", "project_id", "schedule", "status", "working_dir"}));
  EXPECT_EQ(summary.find("last_run_at")->as_string(), "2025-03-04T05:06:07.250Z");
  EXPECT_EQ(json::to_compact(*summary.find("last_exit_code")), "-1");
  EXPECT_TRUE(summary.find("name")->is_null());
  EXPECT_TRUE(summary.find("pause")->is_null());
  // The helper sets no status, so this is the default of a new task.
  EXPECT_EQ(summary.find("status")->as_string(), "pending");
}

// The indexes used below follow this order: create is 0 and update is 1 in the change area, and
// resume is 6. Inserting a tool shifts them.
TEST(TaskCatalog, NamesRequiredArgumentsAndBounds) {
  const json::Value read = task_read_tool_catalog(), change = task_change_tool_catalog();
  std::vector<std::string> names;
  for (const auto* area : {&read, &change})
    for (const auto& t : area->as_array()) names.push_back(t.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"wendro_list_tasks", "wendro_get_task", "wendro_task_runs", "wendro_task_create",
                                             "wendro_task_update", "wendro_task_delete", "wendro_task_trigger",
                                             "wendro_task_cancel", "wendro_task_pause", "wendro_task_resume"}));
  auto schema = [](const json::Value& area, std::size_t i) { return *area.as_array()[i].find("inputSchema"); };
  EXPECT_EQ(json::to_compact(schema(read, 0)), R"({"type":"object","properties":{}})");
  // Either an id or a name will do for this tool, so neither can be marked as required.
  EXPECT_FALSE(schema(read, 1).find("required"));
  EXPECT_EQ(json::to_compact(*schema(change, 0).find("required")), R"(["working_dir","schedule"])");
  // Creating needs at least 1 second, but an update also admits 0, because there 0 clears the
  // timeout.
  EXPECT_EQ(json::to_compact(*schema(change, 0).find("properties")->find("timeout_seconds")->find("minimum")), "1");
  EXPECT_EQ(json::to_compact(*schema(change, 1).find("properties")->find("timeout_seconds")->find("minimum")), "0");
  EXPECT_EQ(json::to_compact(*schema(change, 1).find("properties")->find("agent")->find("enum")),
            R"(["claude","codex","opencode"])");
  EXPECT_EQ(json::to_compact(*schema(read, 2).find("properties")->find("limit")->find("maximum")), "50");
  // Schema keys keep the order they were written in, with type before properties, so this text
  // depends on that order.
  EXPECT_EQ(json::to_compact(schema(change, 6)),
            R"({"type":"object","properties":{"task":{"type":"string","description":"Task UUID from wendro_list_tasks, or the task's exact name"}},"required":["task"]})");
}

}  // namespace
}  // namespace wendro::client::mcp
