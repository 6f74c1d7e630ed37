#include "daemon/db/json_text.hpp"

#include <string>
#include <utility>

namespace wendro::db {

void set_member(json::Value& object, std::string_view key, json::Value value) {
  for (auto& m : object.as_object()) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  object.as_object().push_back(json::Member{std::string(key), std::move(value)});
}

std::optional<json::Value> remove_member(json::Value& object, std::string_view key) {
  std::optional<json::Value> removed;
  auto& members = object.as_object();
  for (auto it = members.begin(); it != members.end();) {
    if (it->key == key) {
      if (!removed) removed = std::move(it->value);
      it = members.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace wendro::db
