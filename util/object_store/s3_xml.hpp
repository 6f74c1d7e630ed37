#pragma once
// The XML answers of S3-compatible services that the client reads: one page of a
// ListObjectsV2 listing and the body of an error answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/object_store/object_store.hpp"

namespace wendro::object_store {

struct ListPage {
  std::vector<ObjectMeta> objects;  // keys as the service gives them
  bool truncated = false;
  std::optional<std::string> next_token;  // NextContinuationToken
};

Result<ListPage> parse_list_page(std::string_view xml);

struct ServiceError {
  std::string code;     // "NoSuchKey", "SignatureDoesNotMatch", ...
  std::string message;  // the service's own text
};

// None when the body is not an S3 error document.
std::optional<ServiceError> parse_service_error(std::string_view xml);

}  // namespace wendro::object_store
