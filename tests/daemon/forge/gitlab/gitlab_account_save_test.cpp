// Saving a GitLab account: a failed configuration write is answered with the list's text and
// the cause and changes nothing; a stored save makes the next poll read the project list again,
// unless the account's state is busy (a save never waits for a poll).

#include <gtest/gtest.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/gitlab/service_state.hpp"

namespace wendro::forge {
namespace {

class GitlabAccountSave : public testing::Test {
 protected:
  void SetUp() override {
    account_.id = Uuid::v4();
    account_.name = "work";
    account_.base_url = "https://gitlab.example.test";
    config::DaemonConfig cfg;
    cfg.gitlab = config::GitlabSection{{account_}, 1, {}};
    GitlabServiceDeps deps;
    deps.config = std::make_shared<config::SharedConfig>(std::move(cfg));
    deps.save_config = [this](const config::DaemonConfig&) -> Result<void> {
      if (write_fails_) return fail("disk full");
      return {};
    };
    service_ = std::make_shared<GitlabService>(std::move(deps));
  }

  GitlabAccountConfig account_;
  bool write_fails_ = false;
  std::shared_ptr<GitlabService> service_;
};

TEST_F(GitlabAccountSave, AFailedWriteNamesTheListAndKeepsTheStoredOne) {
  write_fails_ = true;
  auto renamed = account_;
  renamed.name = "renamed";
  auto saved = service_->save_account(renamed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "failed to save the GitLab account list: disk full");
  auto removed = service_->delete_account(account_.id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "failed to save the GitLab account list: disk full");
  ASSERT_EQ(service_->gitlab_accounts().size(), 1u);
  EXPECT_EQ(service_->gitlab_accounts()[0].name, "work");
  EXPECT_EQ(service_->deps().config->snapshot()->gitlab->updated_at, 1);
}

TEST_F(GitlabAccountSave, ASaveForgetsTheProjectListUnlessBusy) {
  auto host = service_->account_poll_state(account_.id);
  host->state.project_cache_at = GitlabClock::now();
  {
    std::lock_guard busy(host->lock);
    ASSERT_TRUE(service_->save_account(account_));
  }
  EXPECT_TRUE(host->state.project_cache_at);
  ASSERT_TRUE(service_->save_account(account_));
  EXPECT_FALSE(host->state.project_cache_at);
  // A new id is appended at the end.
  auto other = account_;
  other.id = Uuid::v4();
  auto listed = service_->save_account(other);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].id, other.id);
}

}  // namespace
}  // namespace wendro::forge
