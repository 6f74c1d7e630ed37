#include "util/http/curl_library.hpp"

#include "util/platform/shared_library.hpp"

namespace wendro::http {
namespace {

Result<CurlLibrary> load() {
  auto library = platform::SharedLibrary::open("libcurl.so.4");
  if (!library) return std::unexpected(std::move(library.error()));
  CurlLibrary curl;
  // The member and the exported name side by side, so that no slot gets another's function.
#define WENDRO_CURL_BIND(member) library->bind(curl.member, "curl_" #member)
  WENDRO_CURL_BIND(global_init);
  WENDRO_CURL_BIND(easy_init);
  WENDRO_CURL_BIND(easy_cleanup);
  WENDRO_CURL_BIND(easy_setopt);
  WENDRO_CURL_BIND(easy_perform);
  WENDRO_CURL_BIND(easy_getinfo);
  WENDRO_CURL_BIND(easy_strerror);
  WENDRO_CURL_BIND(slist_append);
  WENDRO_CURL_BIND(slist_free_all);
#undef WENDRO_CURL_BIND
  if (auto bound = library->bound(); !bound) return std::unexpected(std::move(bound.error()));
  if (CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return failf("cannot set up libcurl: {}", curl.easy_strerror(rc));
  return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // A function-local static: loaded by the first caller, the others wait for it.
  static const Result<CurlLibrary> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace wendro::http
