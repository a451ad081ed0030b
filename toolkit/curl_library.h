// libcurl, loaded when the first post needs it. A program that answers without
// posting (an AliveTest, an answer from a file) then never pays for loading
// libcurl and the many libraries behind it (TLS, Kerberos, LDAP, ...), which
// would otherwise be loaded and relocated at every CGI start.
#pragma once
#include <curl/curl.h>

// The libcurl functions the backbone client calls, with libcurl's own types.
struct CurlFunctions {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_global_cleanup) globalCleanup;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_perform) easyPerform;
  decltype(&curl_easy_strerror) easyStrerror;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) urlCleanup;
  decltype(&curl_url_set) urlSet;
  decltype(&curl_url_get) urlGet;
  decltype(&curl_free) free;
};

// Loads libcurl on the first call and keeps it for the life of the process
// (it is never unloaded).
// nullptr when the library or one of its functions cannot be found.
const CurlFunctions* LoadCurl();
