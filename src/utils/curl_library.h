// The libcurl functions the HTTP layer calls, looked up in the library the
// first time a client is made instead of being bound when the program starts.
// libcurl and the libraries it brings (TLS, LDAP, SSH, IDN and the rest) are
// the largest set the program needs, and loading them before main() delays
// every start, while the first request is only made once the window is up.
#pragma once

#include <curl/curl.h>

namespace kestrova::http {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, loaded and globally initialised once, on the first call from
// any thread. Throws AppError (a network error naming the library and the
// loader's reason) when it cannot be loaded; every later call throws the same.
const CurlLibrary& curl_library();

}  // namespace kestrova::http
