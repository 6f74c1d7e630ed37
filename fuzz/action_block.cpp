// An employee's reply of any text: its wendro-company block read, checked and the owner's part
// of the reply cut out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/factory/company/action_block.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::factory;
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto actions = parse_action_block(reply);
  if (!actions || !*actions) return 0;
  RosterEmployee me;
  me.id = "dev";
  me.repos = {"acme/widget"};
  me.backlog = wendro::CompanyBacklogDuty{wendro::CompanyBacklogMode::Promote, 3, {}, {}};
  auto checked = validate_actions(**actions, me, {me}, std::nullopt, wendro::Timestamp(1'800'000'000, 0));
  (void)owner_reply_text(reply, checked.accepted);
  return 0;
}
