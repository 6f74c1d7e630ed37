/*
 * Finds, edits and checks parsed JSON values, and converts between JSON text and string lists. The
 * lookup helpers tolerate a value of the wrong kind, while the editing helpers expect an object
 * and work on its member list directly, keeping the order of the rest.
 */
#include "daemon/db/engine/json_text.hpp"

#include <string>
#include <utility>

namespace wendro::db {

const json::Value* find_member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = find_member(v, key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Only the first match is replaced: setting "a" to 3 in {"a":1,"a":2} gives {"a":3,"a":2}. A new
// key goes last.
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
      // erase returns the element after the removed one, so the iterator must not advance as well,
      // or adjacent duplicates would be skipped.
      it = members.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

bool is_json_of(std::string_view text, json::Kind kind) {
  auto v = json::parse(text);
  return v && v->kind() == kind;
}

std::optional<std::string> json_kind_fault(std::string_view text, json::Kind kind) {
  auto v = json::parse(text);
  if (!v) return json::describe(text, v.error());
  if (v->kind() == kind) return std::nullopt;
  return kind == json::Kind::array ? "expected a JSON array" : "expected a JSON object";
}

// One element of another kind rejects the whole list: ["a",1] gives none, while [] gives an empty
// vector.
std::optional<std::vector<std::string>> string_array(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.as_string());
  }
  return out;
}

std::string strings_json(const std::vector<std::string>& items) {
  json::Array a;
  for (const auto& s : items) a.emplace_back(s);
  return json::to_compact(json::Value(std::move(a)));
}

}  // namespace wendro::db
