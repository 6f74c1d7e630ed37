/*
 * Presents part of another store as a store of its own. Each call parses the caller's key or
 * prefix, joins it to the fixed prefix and passes it to the inner store; keys in the answer have
 * the prefix cut off again. The wrapper holds nothing but the shared inner store and the parsed,
 * non-empty prefix.
 */
#include "util/object_store/prefix_store.hpp"

#include <algorithm>

#include "util/object_store/object_path.hpp"

namespace wendro::object_store {
namespace {

class PrefixStore final : public ObjectStore {
 public:
  PrefixStore(SharedObjectStore inner, std::string prefix) : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

  Result<std::vector<ObjectMeta>> list(std::string_view prefix) const override {
    auto rel = parse_object_path(prefix);
    if (!rel) return std::unexpected(std::move(rel.error()));
    auto listed = inner_->list(join_object_path(prefix_, *rel));
    if (!listed) return listed;
    // The inner store lists keys below our prefix only, so each starts with it and a "/".
    for (ObjectMeta& m : *listed) m.key.erase(0, std::min(m.key.size(), prefix_.size() + 1));
    return listed;
  }

  Result<std::optional<ObjectMeta>> head(std::string_view key) const override {
    auto full = inner_key(key);
    if (!full) return std::unexpected(std::move(full.error()));
    auto meta = inner_->head(*full);
    // The inner store answers with its full key; the caller gets the relative one in parsed form,
    // so asking for "/a.md" gives "a.md".
    if (meta && *meta) (*meta)->key = std::string(key_of(*full));
    return meta;
  }

  Result<std::optional<Object>> get(std::string_view key) const override {
    auto full = inner_key(key);
    if (!full) return std::unexpected(std::move(full.error()));
    auto object = inner_->get(*full);
    if (object && *object) (*object)->meta.key = std::string(key_of(*full));
    return object;
  }

  Result<void> put(std::string_view key, std::string_view body) const override {
    auto full = inner_key(key);
    if (!full) return std::unexpected(std::move(full.error()));
    return inner_->put(*full, body);
  }

  Result<bool> remove(std::string_view key) const override {
    auto full = inner_key(key);
    if (!full) return std::unexpected(std::move(full.error()));
    return inner_->remove(*full);
  }

 private:
  Result<std::string> inner_key(std::string_view key) const {
    // Parsing comes before joining: an empty key, joined first, would name the prefix itself.
    auto rel = parse_object_key(key);
    if (!rel) return rel;
    return join_object_path(prefix_, *rel);
  }
  std::string_view key_of(std::string_view full) const { return full.substr(prefix_.size() + 1); }

  SharedObjectStore inner_;
  std::string prefix_;
};

}  // namespace

Result<SharedObjectStore> with_prefix(SharedObjectStore inner, std::string_view prefix) {
  auto parsed = parse_object_path(prefix);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // PrefixStore needs a non-empty prefix: it cuts prefix_.size() + 1 characters to take off the
  // slash as well, and with no prefix that would turn "a.md" into ".md".
  if (parsed->empty()) return inner;
  return std::make_shared<PrefixStore>(std::move(inner), std::move(*parsed));
}

}  // namespace wendro::object_store
