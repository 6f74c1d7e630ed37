#pragma once
// What the user has open in the client application, sent with a message so that the assistant
// sees it: the view, the items selected in it, its commands and the application itself.

#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct ViewEntity {
  std::string kind;
  std::string id;  // any text, not only a UUID
  std::string label;
};
REC_DECLARE(ViewEntity)

struct AppContext {
  std::string version;
  std::string platform;     // the client's own text, passed on as it is
  std::string form_factor;  // likewise
  std::optional<std::string> connected_node;
};
REC_DECLARE(AppContext)

struct ViewContext {
  std::string route;
  std::string title;
  std::vector<ViewEntity> entities;
  std::string details;  // free text that describes the view's state
  std::vector<std::string> commands;
  AppContext app;
};
REC_DECLARE(ViewContext)

}  // namespace wendro
