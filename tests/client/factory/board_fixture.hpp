/*
 * Builds one fixed board in memory, with constant ids and times, so that tests can compare exact
 * text. board_fixture() returns a fresh copy on each call, and a test may change its copy without
 * touching another's. The records refer to each other by id: parts name the goal as their parent,
 * the goal names the run, and the run sits in a node snapshot next to the project's pipeline.
 * Tests also pick projects and cards by position, so new entries belong at the end of those lists.
 */
#pragma once
// A small factory board the view tests print: two projects, a goal with parts (one an owner
// step with a script, one Done, one removed), a run with a pull request, stages and evidence,
// a held card, a blocked card with a two-line note and a dozen Done cards.

#include <string>

#include <fmt/format.h>

#include "protocol/factory/board.hpp"

namespace wendro::client::factory::testing {

// The text must be a valid UUID, because the parse result is dereferenced unchecked; at() below
// asks the same of its timestamp.
inline Uuid id(std::string_view text) { return *Uuid::parse(text); }
inline Timestamp at(std::string_view text) { return *Timestamp::parse_rfc3339(text); }

// This id serves as the Demo project, as its Main board and as the node that holds its folder.
inline const Uuid kDemo = id("d0000000-0000-4000-8000-000000000001");
inline const Uuid kForge = id("f0000000-0000-4000-8000-000000000002");
inline const Uuid kOtherBoard = id("b0000000-0000-4000-8000-000000000003");
inline const Uuid kGoal = id("a1000000-0000-4000-8000-000000000000");
inline const Uuid kRun = id("e1000000-0000-4000-8000-000000000000");

// Every card belongs to the Demo project, also one placed on another board. Left out, the board is
// Main, which shares the project's id.
inline FactoryCard card(std::string_view card_id, std::string title, FactoryColumn column, std::string rank,
                        Uuid board = kDemo) {
  FactoryCard c;
  c.id = id(card_id);
  c.project_id = kDemo;
  c.board_id = board;
  c.title = std::move(title);
  c.column = column;
  c.rank = std::move(rank);
  c.created_at = c.updated_at = at("2026-01-02T03:04:05Z");
  return c;
}

inline FactoryBoard board_fixture() {
  FactoryBoard b;
  FactoryProject demo;
  demo.id = kDemo;
  demo.name = "Demo";
  demo.source.v = FactoryProjectSource::Folder{.node_id = kDemo, .path = "/srv/demo", .subdir = "app"};
  demo.runner.ops_user = "deploy";
  FactoryProject forge;
  forge.id = kForge;
  forge.name = "Site";
  forge.source.v = FactoryProjectSource::Forge{.account_id = kForge, .repo = "acme/site"};
  forge.runner.run_as_user = "alice";
  forge.paused = true;
  b.projects = {demo, forge};
  // Demo's Ideas board is listed first and is also the older one, so neither position nor age
  // points to the board that has the project's own id.
  b.boards = {{.id = kOtherBoard, .project_id = kDemo, .name = "Ideas", .created_at = at("2025-01-01T00:00:00Z")},
              {.id = kDemo, .project_id = kDemo, .name = "Main", .created_at = at("2026-01-01T00:00:00Z")},
              {.id = kForge, .project_id = kForge, .name = "Main", .created_at = at("2026-01-01T00:00:00Z")}};

  // The id must stay the same text as kGoal, or the parts below lose their parent.
  auto goal = card("a1000000-0000-4000-8000-000000000000", "Ship the parser", FactoryColumn::Ready, "m");
  goal.run_id = kRun;
  goal.tier = FactoryTier::T1;
  goal.stages = {{"review", FactoryStageMode::Off}, {"ci", FactoryStageMode::On}};
  // Both check ids begin with c, so "c" is ambiguous as a prefix while "c1" finds the first check.
  goal.acceptance = {{.id = id("c1000000-0000-4000-8000-000000000000"), .text = "tests pass", .verify = "make test"},
                     {.id = id("c2000000-0000-4000-8000-000000000000"), .text = "docs updated"}};
  auto part1 = card("a2000000-0000-4000-8000-000000000000", "Lexer", FactoryColumn::Done, "a");
  part1.parent_id = kGoal;
  part1.tier = FactoryTier::T2;
  part1.summary = "The lexer\n  reads   tokens.";
  auto part2 = card("a3000000-0000-4000-8000-000000000000", "Grant the deploy key", FactoryColumn::Ready, "b");
  part2.parent_id = kGoal;
  part2.labels = {"owner-step"};
  part2.step_script = FactoryStepScript{.script = "echo hi", .sha256 = "0123456789abcdef0123"};
  // Only the creation time moves, so this card was created a day after its own updated_at.
  part2.created_at = at("2026-01-03T00:00:00Z");
  auto part3 = card("a4000000-0000-4000-8000-000000000000", "Dropped idea", FactoryColumn::Backlog, "c");
  part3.parent_id = kGoal;
  part3.removed = true;
  auto held = card("a5000000-0000-4000-8000-000000000000", std::string(71, 'x'), FactoryColumn::Ready, "a");
  held.hold = FactoryHold{.holder = {FactoryHolder::Owner{}}, .id = kRun, .since = at("2026-01-02T00:00:00Z")};
  auto blocked = card("a6000000-0000-4000-8000-000000000000", "Waits on a token", FactoryColumn::Blocked, "a");
  blocked.note = "the token expired\r\nask the owner";
  auto review = card("a7000000-0000-4000-8000-000000000000", "Check the copy", FactoryColumn::Review, "a");
  review.note = "";
  auto noted = card("a8000000-0000-4000-8000-000000000000", "A ready card with a note", FactoryColumn::Ready, "z");
  noted.note = "not shown";
  auto idea = card("a9000000-0000-4000-8000-000000000000", "On the other board", FactoryColumn::Backlog, "a", kOtherBoard);
  b.cards = {goal, part1, part2, part3, held, blocked, review, noted, idea};
  // Two digits keep the first id group at eight characters (7 gives dd000007) and make the ranks
  // sort as text in number order; unpadded, r10 would come before r2. With the Lexer part the
  // board holds 13 Done cards.
  for (int i = 0; i < 12; ++i) {
    auto done = card(fmt::format("dd0000{:02d}-0000-4000-8000-000000000000", i), fmt::format("Done {}", i),
                     FactoryColumn::Done, fmt::format("r{:02d}", i));
    b.cards.push_back(done);
  }

  FactoryItem run;
  run.id = kRun;
  run.pull_url = "https://example.invalid/pull/7";
  run.stages = {{.id = "check", .status = FactoryStageStatus::Passed},
                {.id = "review", .name = "Review", .status = FactoryStageStatus::Skipped, .reason = "card says off"}};
  run.evidence = {{.path = "evidence/home.png", .name = "home.png", .caption = "The home page   ", .kind = FactoryEvidenceKind::Image}};
  FactorySnapshot node;
  node.items = {run};
  // The pipeline lacks two stages that are named elsewhere: the goal sets modes for review and ci,
  // and the run reports review. The plan stage has no name, only an id.
  node.pipelines = {{.project_id = kDemo,
                     .stages = {{.id = "plan"}, {.id = "check", .name = "Check"}, {.id = "lint", .name = "Lint"}}}};
  b.nodes = {node};
  return b;
}

}  // namespace wendro::client::factory::testing
