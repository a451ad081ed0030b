#include "curl_library.h"

#include "platform/dynlib.h"

namespace {

// The library file of libcurl's stable interface (the one the headers describe).
constexpr char kCurlLibrary[] = "libcurl.so.4";

template <typename Function>
bool Resolve(const platform::DynamicLibrary& library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library.Symbol(name));
  return function != nullptr;
}

bool ResolveAll(const platform::DynamicLibrary& library, CurlFunctions& f) {
  return Resolve(library, "curl_global_init", f.globalInit) &&
         Resolve(library, "curl_global_cleanup", f.globalCleanup) &&
         Resolve(library, "curl_easy_init", f.easyInit) && Resolve(library, "curl_easy_cleanup", f.easyCleanup) &&
         Resolve(library, "curl_easy_setopt", f.easySetopt) && Resolve(library, "curl_easy_getinfo", f.easyGetinfo) &&
         Resolve(library, "curl_easy_perform", f.easyPerform) &&
         Resolve(library, "curl_easy_strerror", f.easyStrerror) &&
         Resolve(library, "curl_slist_append", f.slistAppend) &&
         Resolve(library, "curl_slist_free_all", f.slistFreeAll) && Resolve(library, "curl_url", f.url) &&
         Resolve(library, "curl_url_cleanup", f.urlCleanup) && Resolve(library, "curl_url_set", f.urlSet) &&
         Resolve(library, "curl_url_get", f.urlGet) && Resolve(library, "curl_free", f.free);
}

struct LoadedCurl {
  CurlFunctions functions{};
  bool ok = false;
};

LoadedCurl Load() {
  LoadedCurl curl;
  platform::DynamicLibrary library;
  curl.ok = library.Load(kCurlLibrary) && ResolveAll(library, curl.functions);
  // Never unloaded, not even with a library that loaded this code (Kolvit): a
  // resolver thread of libcurl may still run, and the TLS libraries behind it
  // keep exit handlers.
  if (curl.ok) library.KeepLoaded();
  return curl;
}

}  // namespace

const CurlFunctions* LoadCurl() {
  static const LoadedCurl curl = Load();
  return curl.ok ? &curl.functions : nullptr;
}
