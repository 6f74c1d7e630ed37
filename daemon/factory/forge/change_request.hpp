#pragma once
// What delivery asks of a forge about a run's change request (a pull request on GitHub and
// Azure DevOps, a merge request on GitLab), the same on every forge: open one for the run's
// branch or find the one already open, give it the label of the run's risk tier, read its
// state and merge it at exactly the commit the factory pushed. Each forge implements it over
// its own client; calls block (run them on the blocking pool).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/forge/core/error.hpp"
#include "protocol/factory/enums.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// "factory:t0" to "factory:t3".
std::string tier_label(FactoryTier tier);

// The hidden line that ends every factory change request's body; delivery finds its own
// request again by it.
std::string item_marker_line(const Uuid& item_id);

struct ChangeRequestOpen {
  std::string repo;  // as the forge names it ("owner/name" on GitHub)
  std::string head;  // the run's branch
  std::string base;  // the branch it merges into
  std::string title;
  std::string body;  // ends with the item's marker line
};

struct ChangeRequestRef {
  std::uint64_t number = 0;
  std::string url;      // the web address; empty when the forge gave none
  bool reused = false;  // an open request for the branch was already there
  bool operator==(const ChangeRequestRef&) const = default;
};

struct ChangeRequestState {
  bool open = false;
  bool merged = false;
  bool conflicts = false;
  std::optional<std::string> head_sha;
  std::optional<std::string> merge_sha;
  bool operator==(const ChangeRequestState&) const = default;
};

class ChangeRequestForge {
 public:
  virtual ~ChangeRequestForge() = default;
  // "GitHub", "GitLab", "Azure DevOps": the name the run's texts give the forge.
  virtual std::string_view forge_name() const = 0;
  // The open request whose head is `wanted.head`, else a new one.
  virtual forge::ForgeResult<ChangeRequestRef> open_change_request(const ChangeRequestOpen& wanted) = 0;
  // Removes the labels of the other tiers, then adds the tier's own.
  virtual forge::ForgeResult<void> label_tier(std::string_view repo, std::uint64_t number, FactoryTier tier) = 0;
  virtual forge::ForgeResult<ChangeRequestState> read_change_request(std::string_view repo, std::uint64_t number) = 0;
  // Merges at `head_sha` only; a forge that moved the head refuses.
  virtual forge::ForgeResult<void> merge_change_request(std::string_view repo, std::uint64_t number, std::string_view head_sha) = 0;
};

}  // namespace wendro::factory
