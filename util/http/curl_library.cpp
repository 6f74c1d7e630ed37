#include "util/http/curl_library.hpp"

#include "util/platform/shared_library.hpp"

namespace wendro::http {
namespace {

Result<CurlLibrary> load() {
  auto curl = platform::load_function_table<CurlLibrary>("libcurl.so.4", [](platform::SharedLibrary& library,
                                                                            CurlLibrary& table) {
    // The member and the exported name side by side, so that no slot gets another's function.
#define WENDRO_CURL_BIND(member) library.bind(table.member, "curl_" #member)
    WENDRO_CURL_BIND(global_init);
    WENDRO_CURL_BIND(easy_init);
    WENDRO_CURL_BIND(easy_cleanup);
    WENDRO_CURL_BIND(easy_setopt);
    WENDRO_CURL_BIND(easy_perform);
    WENDRO_CURL_BIND(easy_getinfo);
    WENDRO_CURL_BIND(easy_strerror);
    WENDRO_CURL_BIND(slist_append);
    WENDRO_CURL_BIND(slist_free_all);
    WENDRO_CURL_BIND(easy_pause);
    WENDRO_CURL_BIND(multi_init);
    WENDRO_CURL_BIND(multi_cleanup);
    WENDRO_CURL_BIND(multi_setopt);
    WENDRO_CURL_BIND(multi_add_handle);
    WENDRO_CURL_BIND(multi_remove_handle);
    WENDRO_CURL_BIND(multi_socket_action);
    WENDRO_CURL_BIND(multi_info_read);
#undef WENDRO_CURL_BIND
  });
  if (!curl) return curl;
  if (CURLcode rc = curl->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return failf("cannot set up libcurl: {}", curl->easy_strerror(rc));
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
