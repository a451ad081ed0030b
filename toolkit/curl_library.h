// libcurl, loaded when the first post needs it. A program that answers without
// posting (an AliveTest, an answer from a file) then never pays for loading
// libcurl and the many libraries behind it (TLS, Kerberos, LDAP, ...), which
// would otherwise be loaded and relocated at every CGI start.
#pragma once
#include <curl/curl.h>

// The libcurl functions the backbone client calls, with libcurl's own types.
struct CurlFunctions {
  decltype(&curl_global_init) global_init;
  decltype(&curl_global_cleanup) global_cleanup;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// Loads libcurl on the first call and keeps it for the life of the process
// (it is never unloaded).
// nullptr when the library or one of its functions cannot be found.
const CurlFunctions* LoadCurl();
