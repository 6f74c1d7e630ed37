#pragma once
// An owner step's script, approved by the owner against its SHA-256, runs once as the
// project's ops user on the runner node: in that account's home, under 30 minutes, with its
// outcome in the card's journal and the audit log; the card moves to Done when it succeeds and
// says why when it fails. One script per card runs at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/node/client_identity.hpp"
#include "util/platform/process/captured_run.hpp"

namespace wendro::factory {

inline constexpr std::string_view kStepRunFlag = "factory.step_run";
inline constexpr std::string_view kOwnerStepLabel = "owner-step";

struct StepRunInput {
  bool approving_on = false;
  Uuid card_id;
  const FactoryCard* card = nullptr;
  const FactoryProject* project = nullptr;
  std::string_view sha256_read;
  bool running = false;
  std::function<bool(std::string_view)> is_superuser;
  std::function<bool(std::string_view)> account_exists;
};
struct ApprovedStep {
  FactoryCard card;
  std::string ops_user;
  std::string script;
  std::string sha256;
};
// The checks of an approval in their order; the first failing one's refusal.
Result<ApprovedStep> check_step_run(const StepRunInput& input);

struct StepResultSummary {
  std::string entry_text;  // at most 4,000 characters
  std::string note;        // one line, at most 100 characters and "..."
  std::string outcome;     // "ok", "failed" or "timeout"
  bool succeeded = false;
};
StepResultSummary step_result_summary(const Result<platform::CapturedOutput>& run);

// Checks the approval, holds the card's step mark, journals it and notes it on the card; the
// caller then starts `run_owner_step`, which lets the mark go.
Result<ApprovedStep> approve_step_script(const FactoryEngine& engine, const Uuid& card_id, std::string_view sha256_read,
                                         const std::optional<ClientIdentity>& person);

// Lets the card's step mark go ("factory step lock"): when the script ended or the approval
// failed after the mark was taken.
void release_step_guard(const FactoryEngine& engine, const Uuid& card_id);

boost::asio::awaitable<void> run_owner_step(std::shared_ptr<FactoryEngine> engine, ApprovedStep step,
                                            std::optional<ClientIdentity> person);

}  // namespace wendro::factory
