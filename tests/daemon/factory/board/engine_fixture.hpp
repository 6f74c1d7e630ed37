/*
 * Gives tests a FactoryEngine on a SQLite store of their own, with short helpers that fill it
 * through the same functions requests use. A test builds a project with folder_project, stores it
 * with saved, adds cards to it and reads them back with stored. The helpers work on engine_, so a
 * derived fixture must run this SetUp before it calls them.
 */
#pragma once
// An engine over a fresh store in a temporary folder, with a folder project and cards made the
// way requests make them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "daemon/factory/cards/cards.hpp"
#include <set>
#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::factory::testing {

inline constexpr std::string_view kChecked = "check = \"true\"\n";

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = make_engine(node_); }

  // The store is opened on the first call only. A later call puts another engine over the same
  // database and factory folder, so it finds what the first one stored.
  std::shared_ptr<FactoryEngine> make_engine(const std::optional<Uuid>& node) {
    if (!db_) {
      auto db = db::testing::open_fresh_store(dir_.file("store-" + std::to_string(++stores_) + ".sqlite3"));
      EXPECT_TRUE(db) << db.error().to_string();
      db_ = *db;
    }
    return std::make_shared<FactoryEngine>(FactoryEngine::Options{db_, dir_.path() / "factory", node});
  }

  ProjectSaveChecks checks() const {
    ProjectSaveChecks c;
    c.is_own_account = [](std::string_view) { return false; };
    // The closure reads the fixture's set at the time of the check, so names added later count,
    // and the checks must not outlive the fixture.
    c.account_exists = [this](std::string_view name) { return node_accounts_.contains(std::string(name)); };
    return c;
  }

  FactoryProject folder_project(std::string name, std::uint32_t weight = 1, std::optional<std::string> rules = std::string(kChecked)) {
    FactoryProject p;
    p.id = Uuid::v4();
    p.name = std::move(name);
    p.source.v = FactoryProjectSource::Folder{engine_->claim_id(), dir_.path().string(), std::nullopt};
    p.delivery.v = FactoryDelivery::LocalBranch{"main"};
    p.autonomy = FactoryAutonomy::Auto;
    p.own_user_ack = true;
    p.wip_limit = 16;
    p.weight = weight;
    p.factory_toml = std::move(rules);
    return p;
  }

  // A refused save marks the test as failed but still returns an empty project, because a gtest
  // ASSERT cannot leave a function that returns a value.
  FactoryProject saved(FactoryProject p) {
    auto r = save_project_request(*engine_, std::move(p), checks());
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(FactoryProject{});
  }

  FactoryCard card(const FactoryProject& project, std::string title, FactoryColumn column = FactoryColumn::Backlog) {
    NewCard n;
    n.title = std::move(title);
    n.project_id = project.id;
    // The board takes the project's own id.
    n.board_id = project.id;
    n.column = column;
    auto r = create_card(*engine_, std::move(n));
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(FactoryCard{});
  }

  FactoryCard stored(const Uuid& id) {
    auto c = factory_card(*engine_, id);
    EXPECT_TRUE(c) << c.error().to_string();
    return c.value_or(FactoryCard{});
  }

  // Declared first, so it is destroyed last, after the fixture's own engine and database handles.
  db::testing::TempDir dir_;
  int stores_ = 0;
  db::DatabaseHandle db_;
  // The OS accounts a project save finds on this node.
  std::set<std::string> node_accounts_;
  std::optional<Uuid> node_ = Uuid::v4();
  std::shared_ptr<FactoryEngine> engine_;
};

}  // namespace wendro::factory::testing
