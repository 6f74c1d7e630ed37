/*
 * Exercises the planning side of the migration, which decides and checks but moves nothing. The
 * fixture resolves the old and current layouts under root_; tests then change single fields or put
 * files on disk and plan again. Plans depend on both inputs: the paths decide which moves exist,
 * the disk decides whether a source counts as present and whether a destination blocks it.
 */
#include "daemon/migration/plan.hpp"

#include "layout_home.hpp"

namespace wendro::migration::test {
namespace {

class Plan : public LayoutHome {
 protected:
  MigrationPaths paths(std::optional<fs::path> config = std::nullopt) const {
    return *resolve_layout(config, root_ / "bin" / "zaphd");
  }
  std::vector<std::string> labels(const std::vector<MoveRecord>& moves) const {
    std::vector<std::string> out;
    for (const auto& m : moves) out.push_back(m.label);
    return out;
  }
};

TEST_F(Plan, MovesAndActions) {
  auto p = paths();
  write(p.old.config_path, "x");
  auto moves = plan_moves(p);
  EXPECT_EQ(labels(moves), (std::vector<std::string>{"config", "data"}));  // attachments ride with the data
  // Only the configuration file was written, yet the data move is planned too; initially_present
  // is what tells the two apart.
  EXPECT_TRUE(moves[0].initially_present);
  EXPECT_FALSE(moves[1].initially_present);

  // Attachments outside the data folder move on their own.
  p.current.attachments_dir = root_ / "elsewhere";
  EXPECT_EQ(labels(plan_moves(p)), (std::vector<std::string>{"config", "data", "attachments"}));
  // A data folder that is the configuration path has no move of its own.
  p = paths();
  p.old.data_dir = p.old.config_path;
  p.old.attachments_dir = p.old.data_dir;
  EXPECT_EQ(labels(plan_moves(p)), (std::vector<std::string>{"config"}));

  // Nine actions exist without any move and two moves bring two more, giving 11. Move indexes
  // count from 0, so the action at position 3 belongs to the second move.
  auto actions = plan_actions(2);
  ASSERT_EQ(actions.size(), 11u);
  EXPECT_EQ(actions[3].kind, (ActionKind{ActionType::move_state, 1}));
  EXPECT_EQ(actions.back().kind.type, ActionType::write_completed_marker);
  EXPECT_EQ(plan_actions(0).size(), 9u);
}

TEST_F(Plan, DestinationChecks) {
  const fs::path src = root_ / "src", dst = root_ / "dst";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;
  } cases[] = {
      {"missing destination", [&] { write(src / "a", "1"); }, ""},
      {"empty destination folder", [&] { write(src / "a", "1"), fs::create_directories(dst); }, ""},
      {"folders merge past unrelated entries", [&] { write(src / "a", "1"), write(dst / "other", "2"); }, ""},
      {"a child in the way",
       [&] { write(src / "notes" / "n", "1"), write(dst / "notes" / "x", "2"); },
       "migration destination already contains " + (dst / "notes").string() + " next to unrelated state"},
      {"a file over a file", [&] { write(src, "1"), write(dst, "2"); },
       "migration destination already contains unrelated state: " + dst.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src);
    fs::remove_all(dst);
    c.prepare();
    // The record must be built after prepare() because it notes whether the source exists at that
    // moment.
    auto checked = check_move_destinations({new_move_record("data", src, dst)});
    EXPECT_EQ(checked ? std::string() : checked.error().to_string(), c.error);
  }
  // A source absent when planned is passed over whatever the destination holds.
  fs::remove_all(src);
  // dst still holds the file from the last case, so only the missing source can explain the pass.
  EXPECT_TRUE(check_move_destinations({new_move_record("data", src, dst)}));
}

TEST_F(Plan, OneConfigurationFileForBothLayoutsIsRefused) {
  // An explicit configuration path makes source and destination one file, which then blocks itself
  // as a file over a file.
  auto p = paths(root_ / "etc" / "app.toml");
  write(p.old.config_path, "port = 1\n");
  ASSERT_EQ(p.old.config_path, p.current.config_path);
  auto checked = check_move_destinations(plan_moves(p));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().to_string(),
            "migration destination already contains unrelated state: " + p.current.config_path.string());
}

TEST_F(Plan, SameLayoutComparesEveryField) {
  auto a = paths(), b = paths();
  EXPECT_TRUE(same_layout(a, b));
  b.journal_dir = b.journal_dir.string() + "/";  // the same path written differently
  // fs::path's own == tells "a" from "a/", since the trailing slash adds an empty last element, so
  // same_layout must even this out first.
  EXPECT_TRUE(same_layout(a, b));
  b = a;
  b.current.service_definition.reset();
  EXPECT_FALSE(same_layout(a, b));
  b = a;
  b.explicit_config = true;
  EXPECT_FALSE(same_layout(a, b));
}

}  // namespace
}  // namespace wendro::migration::test
