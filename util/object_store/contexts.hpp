#pragma once
// The contexts that name the key a failed store operation concerns ("S3 put notes/a.md: ...").
// The failure stays as the cause.

#include <string_view>

#include "util/error.hpp"

namespace wendro::object_store {

template <class T>
Result<T> with_s3_put_context(Result<T> result, std::string_view key) {
  return with_context(std::move(result), "S3 put {}", key);
}
template <class T>
Result<T> with_s3_delete_context(Result<T> result, std::string_view key) {
  return with_context(std::move(result), "S3 delete {}", key);
}
template <class T>
Result<T> with_s3_get_context(Result<T> result, std::string_view key) {
  return with_context(std::move(result), "S3 get {}", key);
}
// Reading a fetched object's body.
template <class T>
Result<T> with_s3_read_context(Result<T> result, std::string_view key) {
  return with_context(std::move(result), "S3 read {}", key);
}
template <class T>
Result<T> with_s3_head_context(Result<T> result, std::string_view key) {
  return with_context(std::move(result), "S3 head {}", key);
}
template <class T>
Result<T> with_s3_list_context(Result<T> result, std::string_view key) {
  return with_context(std::move(result), "S3 list {}", key);
}

}  // namespace wendro::object_store
