#pragma once
// libcurl's functions, loaded at the first transfer (see util/platform/shared_library.hpp):
// libcurl and the twenty libraries it pulls in would otherwise be loaded and relocated on
// every start of every program, most of which never make an outside HTTP request.

#include <curl/curl.h>

#include "util/error.hpp"

namespace wendro::http {

// The libcurl functions this program calls, each typed by its declaration in curl.h.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  // The multi interface, which the loop's client drives from its event loop.
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
};

// Loads libcurl and runs its global set-up, once per process; later calls return the same
// table, or the same error when the library could not be loaded.
Result<const CurlLibrary*> curl_library();

// Deleters for the handles libcurl hands out.
struct CurlEasyFree {
  const CurlLibrary* curl;
  void operator()(CURL* c) const { curl->easy_cleanup(c); }
};
struct CurlMultiFree {
  const CurlLibrary* curl;
  void operator()(CURLM* m) const { curl->multi_cleanup(m); }
};
struct CurlListFree {
  const CurlLibrary* curl;
  void operator()(curl_slist* s) const { curl->slist_free_all(s); }
};

}  // namespace wendro::http
