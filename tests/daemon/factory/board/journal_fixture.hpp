#pragma once
// An engine with the card journal (and goals) on, runs made and changed the way the factory
// makes them, an agent with a transcript, and the journal read back.

#include <set>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "daemon/factory/runs/items.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory::testing {

class JournalFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine_->bind_flags([this](std::string_view name) { return flags_.contains(std::string(name)); });
  }

  std::set<std::string> flags_{"factory.card_journal", "factory.goals"};

  // A queued run of a new Ready card; its card is In progress.
  StoredRun run_of(const FactoryProject& project, const std::string& title) {
    auto c = card(project, title, FactoryColumn::Ready);
    auto id = start_run(*engine_, c, project, std::nullopt, std::nullopt, Internal{}, std::nullopt);
    EXPECT_TRUE(id) << id.error().to_string();
    return stored_run(id.value_or(Uuid{}));
  }
  StoredRun stored_run(const Uuid& id) {
    auto r = load_run(*engine_, id);
    EXPECT_TRUE(r && *r);
    return r && *r ? std::move(**r) : StoredRun{};
  }
  void save(StoredRun& run) {
    auto r = save_item(*engine_, run.item, run.internal);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // An agent whose newest result is `result`.
  Uuid agent_with_result(const std::string& result) {
    db::NewAgent n;
    n.title = "factory worker";
    n.workspace_dir = "/w";
    auto created = db::create_agent(*db_, n);
    EXPECT_TRUE(created);
    const Uuid id = Uuid::parse(created->id).value();
    AgentTranscriptEntry e{Uuid::v4(), Timestamp::now(), R"({"type":"result","result":)" + rec::to_json(result) + "}"};
    EXPECT_TRUE(db::insert_agent_transcript_entry(*db_, id.to_string(), e));
    // It answered, so its conversation has started.
    EXPECT_TRUE(db::set_agent_conversation_id(*db_, id.to_string(), "conversation-" + id.to_string(), Timestamp::now()));
    return id;
  }

  std::vector<FactoryCardEntry> entries(const Uuid& card_id) {
    std::vector<FactoryCardEntry> out;
    auto rows = db::load_factory_card_entries(*db_, card_id.to_string());
    EXPECT_TRUE(rows);
    for (const auto& row : rows.value_or(std::vector<json::Value>{})) out.push_back(rec::read<FactoryCardEntry>(row).value());
    return out;
  }
  std::vector<FactoryCardEntry> entries_of(const Uuid& card_id, FactoryEntryKind kind) {
    std::vector<FactoryCardEntry> out;
    for (auto& e : entries(card_id))
      if (e.kind == kind) out.push_back(std::move(e));
    return out;
  }
};

}  // namespace wendro::factory::testing
