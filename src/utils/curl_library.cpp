/*
 * Opens libcurl with dlopen, fills a table of function pointers by name and runs the library's
 * global initialisation, all inside the initialiser of one function-local static. A failure on the
 * way is recorded as text, and curl_library() turns it into a network AppError on each call.
 */
#include "utils/curl_library.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "utils/errors.h"

namespace kestrova::http {

namespace {

// The library's run-time name: its interface version 4 has been the current
// one since 2006.
#if defined(__APPLE__)
constexpr const char* kLibraryName = "libcurl.4.dylib";
#else
constexpr const char* kLibraryName = "libcurl.so.4";
#endif

// `api` may be used only while `failure` is empty: after a failed lookup the remaining slots are
// still null.
struct Loaded {
  CurlLibrary api{};
  std::optional<std::string> failure;
};

// F is deduced from the slot, so the untyped symbol gets exactly the type that curl's header
// declares for it.
template <typename F>
bool bind(void* handle, const char* name, F& slot, std::optional<std::string>& failure) {
  void* found = ::dlsym(handle, name);
  if (!found) {
    failure = std::string("could not load ") + kLibraryName + ": it has no " + name;
    return false;
  }
  slot = reinterpret_cast<F>(found);
  return true;
}

Loaded load() {
  Loaded out;
  // Kept open for the life of the process, like a linked library.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() clears its message when read and may return null, so it is called once and its
    // result kept.
    const char* why = ::dlerror();
    out.failure = std::string("could not load ") + kLibraryName + ": " + (why ? why : "unknown reason");
    return out;
  }
  CurlLibrary& c = out.api;
  std::optional<std::string>& f = out.failure;
  // The && chain stops at the first missing function, so `failure` names that one.
  const bool all = bind(handle, "curl_global_init", c.global_init, f) &&
                   bind(handle, "curl_easy_init", c.easy_init, f) &&
                   bind(handle, "curl_easy_cleanup", c.easy_cleanup, f) &&
                   bind(handle, "curl_easy_setopt", c.easy_setopt, f) &&
                   bind(handle, "curl_easy_getinfo", c.easy_getinfo, f) &&
                   bind(handle, "curl_easy_pause", c.easy_pause, f) &&
                   bind(handle, "curl_easy_strerror", c.easy_strerror, f) &&
                   bind(handle, "curl_multi_init", c.multi_init, f) &&
                   bind(handle, "curl_multi_cleanup", c.multi_cleanup, f) &&
                   bind(handle, "curl_multi_add_handle", c.multi_add_handle, f) &&
                   bind(handle, "curl_multi_remove_handle", c.multi_remove_handle, f) &&
                   bind(handle, "curl_multi_perform", c.multi_perform, f) &&
                   bind(handle, "curl_multi_poll", c.multi_poll, f) &&
                   bind(handle, "curl_multi_info_read", c.multi_info_read, f) &&
                   bind(handle, "curl_multi_strerror", c.multi_strerror, f) &&
                   bind(handle, "curl_slist_append", c.slist_append, f) &&
                   bind(handle, "curl_slist_free_all", c.slist_free_all, f);
  if (!all) return out;
  // Runs only with the full table bound, which is why easy_strerror can be called on failure.
  const CURLcode init = c.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    out.failure = std::string("could not initialise ") + kLibraryName + ": " + c.easy_strerror(init);
  }
  return out;
}

}  // namespace

const CurlLibrary& curl_library() {
  // A load that returns with `failure` set still completes the static, so it is not tried again;
  // an exception leaving load() would make the next call start over.
  static const Loaded loaded = load();
  if (loaded.failure) throw AppError(NetworkError{*loaded.failure});
  return loaded.api;
}

}  // namespace kestrova::http
