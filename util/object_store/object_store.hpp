#pragma once
// The object store: a flat set of objects named by keys (see object_path.hpp), with exactly
// the operations the notes sync and the knowledge backups use. Implementations: an
// S3-compatible client (s3_store.hpp), a folder on this machine (local_store.hpp) and a
// wrapper that places every key under a prefix (prefix_store.hpp).
//
// Stores are shared, thread-safe handles. Every call blocks until its answer is complete; the
// daemon runs them on its blocking pool. A missing object is told apart from a failure: head
// and get give none, remove gives false.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::object_store {

struct ObjectMeta {
  std::string key;  // relative to the store
  std::uint64_t size = 0;
  Timestamp last_modified;  // UTC, as the store reports it
  bool operator==(const ObjectMeta&) const = default;
};

struct Object {
  ObjectMeta meta;
  std::string body;  // the whole object, as bytes
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // Every object whose key lies below `prefix` ("a" lists "a/x" and "a/b/y", not "ab"), the
  // empty prefix listing the whole store, in byte order of the keys. Keys are given as stored,
  // unchecked: a store may hold keys that the key rules refuse (folder markers ending with "/",
  // keys made by others).
  virtual Result<std::vector<ObjectMeta>> list(std::string_view prefix) const = 0;
  virtual Result<std::optional<ObjectMeta>> head(std::string_view key) const = 0;
  virtual Result<std::optional<Object>> get(std::string_view key) const = 0;
  // Replaces the whole object; readers see the old bytes or the new, never a mix.
  virtual Result<void> put(std::string_view key, std::string_view body) const = 0;
  // False when the store reports that there was no such object (S3 services mostly do not:
  // deleting a missing key succeeds there).
  virtual Result<bool> remove(std::string_view key) const = 0;
};

using SharedObjectStore = std::shared_ptr<const ObjectStore>;

}  // namespace wendro::object_store
