#pragma once
// The title and text of a factory run started from a card: the card's text, an optional extra
// section, and the owner's note on the last attempt when there is one.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/card.hpp"

namespace wendro::config {

struct FactoryRunBrief {
  std::string title;
  std::string text;
  bool operator==(const FactoryRunBrief&) const = default;
};

// `title` is the card's trimmed title (the caller keeps it to 200 characters) and is returned as
// it is; a note that is blank after trimming is left out.
FactoryRunBrief factory_run_brief(const FactoryCard& card, std::string title,
                                  const std::optional<std::string>& extra_section);

}  // namespace wendro::config
