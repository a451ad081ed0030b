// Lumex: the trace module for Apache httpd 2.4.
//
// This file is the server glue; what is logged and how it is laid out lives in trace_core.
// A selected request gets the "trace" handler, which runs the request again as a sub-request.
// The client receives the sub-request's response unchanged; an output filter on the sub-request
// keeps a copy of its body, and an input filter keeps a copy of the request body as the real
// handler reads it, so the body is never consumed on the handler's behalf. A third filter, just
// after the server's HTTP header filter, keeps the response head as the client receives it: only
// there are the headers final (the header filter merges the error-response headers, which hold
// a CGI program's own headers, into a new table and adds the framing headers). Entries are
// written when the request is logged, once all of it has been sent; every entry is assembled in
// memory and written with one write (entries of concurrent requests never mix).

#include <cstring>
#include <new>
#include <string>

#include "trace_core.h"

// The directive table uses the union form of the command function, which C++20 can initialise.
#define AP_HAVE_DESIGNATED_INITIALIZER
#include "httpd.h"  // first: the other server headers build on it
#include "apr_global_mutex.h"
#include "apr_strings.h"
#include "apr_time.h"
#include "http_config.h"
#include "http_core.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "util_filter.h"
#include "util_mutex.h"

extern "C" {
extern module AP_MODULE_DECLARE_DATA __attribute__((visibility("default"))) trace_module;
}
APLOG_USE_MODULE(trace);

namespace {

// ----- configuration -------------------------------------------------------------------------

// The settings of one server and its open log.
struct ServerConfig {
  lumex::TraceSettings settings;
  apr_file_t* log = nullptr;  // null: no log
  bool piped = false;
};

// What one request keeps for its entries; never shared with other requests.
struct RequestCaptures {
  apr_table_t* request_headers = nullptr;
  lumex::RequestBodyCopy* request_body = nullptr;
  lumex::ResponseHeadCapture* response_head = nullptr;
  lumex::ResponseBodyCapture* traced_body = nullptr;  // set: a trace entry is due at logging
};

// The response copy of one traced request and the request the trace handler serves.
struct ObserverContext {
  lumex::ResponseBodyCapture* body;
  request_rec* parent;
  bool response_handed_over;
};

constexpr const char* kMutexType = "lumex-pipe";
constexpr const char* kRequestBodyFilter = "LUMEX_REQUEST_BODY";
constexpr const char* kResponseBodyFilter = "LUMEX_RESPONSE_BODY";
constexpr const char* kResponseHeadFilter = "LUMEX_RESPONSE_HEAD";

// Writes to a pipe longer than the pipe's atomic size can mix; piped logs take this lock.
apr_global_mutex_t* pipe_mutex = nullptr;
ap_filter_rec_t* response_filter_handle = nullptr;
ap_filter_rec_t* response_head_filter_handle = nullptr;

// ----- helpers -------------------------------------------------------------------------------

// No exception may leave a hook: the server is C and would not survive it.
template <typename Result, typename Body>
Result WithoutExceptions(Result fallback, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <typename T>
apr_status_t DestroyPoolObject(void* object) {
  static_cast<T*>(object)->~T();
  return APR_SUCCESS;
}

// A C++ object that lives as long as the pool.
template <typename T, typename... Args>
T* PoolNew(apr_pool_t* pool, Args&&... args) {
  void* memory = apr_palloc(pool, sizeof(T));
  T* object = new (memory) T(static_cast<Args&&>(args)...);
  apr_pool_cleanup_register(pool, object, DestroyPoolObject<T>, apr_pool_cleanup_null);
  return object;
}

ServerConfig* ConfigOf(server_rec* server) {
  return static_cast<ServerConfig*>(ap_get_module_config(server->module_config, &trace_module));
}

RequestCaptures* CapturesOf(request_rec* r) {
  return static_cast<RequestCaptures*>(ap_get_module_config(r->request_config, &trace_module));
}

RequestCaptures* CreateCaptures(request_rec* r) {
  RequestCaptures* captures = CapturesOf(r);
  if (captures == nullptr) {
    captures = static_cast<RequestCaptures*>(apr_pcalloc(r->pool, sizeof(RequestCaptures)));
    ap_set_module_config(r->request_config, &trace_module, captures);
  }
  return captures;
}

lumex::Headers HeadersOf(const apr_table_t* table) {
  lumex::Headers headers;
  const apr_array_header_t* array = apr_table_elts(table);
  const apr_table_entry_t* entries = reinterpret_cast<const apr_table_entry_t*>(array->elts);
  for (int i = 0; i < array->nelts; ++i) {
    headers.push_back({entries[i].key ? entries[i].key : "", entries[i].val ? entries[i].val : ""});
  }
  return headers;
}

// The server's own texts for the entries.
class ServerHost : public lumex::TraceHost {
 public:
  std::string StatusLine(int status) const override { return ap_get_status_line(status); }
  std::string ServerBanner() const override { return ap_get_server_banner(); }
  std::string HttpDate(std::int64_t time) const override {
    char date[APR_RFC822_DATE_LEN];
    apr_rfc822_date(date, static_cast<apr_time_t>(time));
    return date;
  }
};

// The facts of a request that both kinds of entries show. The header lists must outlive it.
lumex::TraceRequest DescribeRequest(request_rec* r, const lumex::Headers* captured_request_headers,
                                    const lumex::Headers* incoming_headers,
                                    const lumex::Headers* response_headers) {
  lumex::TraceRequest request;
  request.redacted_headers = &ConfigOf(r->server)->settings.redacted_headers;
  request.request_line = r->the_request ? ap_escape_logitem(r->pool, r->the_request) : "";
  request.is_post = r->method_number == M_POST;
  request.captured_request_headers = captured_request_headers;
  request.incoming_headers = incoming_headers;
  RequestCaptures* captures = CapturesOf(r);
  if (captures != nullptr && captures->request_body != nullptr) {
    request.request_body = captures->request_body->Bytes();
  }
  request.status = r->status;
  request.status_line = r->status_line;
  request.proxy = r->proxyreq != PROXYREQ_NONE;
  request.request_time = r->request_time;
  request.response_headers = response_headers;
  if (captures != nullptr && captures->response_head != nullptr) {
    request.sent_head = captures->response_head->Head();
  }
  return request;
}

// The request's incoming headers as captured, or as they are when the request has no capture.
const apr_table_t* CapturedRequestHeaders(request_rec* r) {
  RequestCaptures* captures = CapturesOf(r);
  return captures != nullptr && captures->request_headers != nullptr ? captures->request_headers
                                                                     : r->headers_in;
}

// The response headers followed by the error-response headers: what an entry shows when the
// response head never passed the head filter (nothing was sent).
apr_table_t* ResponseHeaders(request_rec* r) {
  return apr_table_overlay(r->pool, r->headers_out, r->err_headers_out);
}

void WriteEntry(const ServerConfig* config, const std::string& entry) {
  if (config->log == nullptr || config->settings.log_name.empty() || entry.empty()) return;
  bool locked = config->piped && pipe_mutex != nullptr &&
                apr_global_mutex_lock(pipe_mutex) == APR_SUCCESS;
  apr_size_t written = 0;
  apr_file_write_full(config->log, entry.data(), entry.size(), &written);  // errors go unreported
  if (locked) apr_global_mutex_unlock(pipe_mutex);
}

// The trace handler's request answers with what its sub-request answered. A sub-request starts
// as "200 OK"; unless its handler set a status, the request keeps its own, which is an error
// status when it serves an error document.
void HandOverResponse(request_rec* parent, request_rec* sub) {
  if (sub->status != HTTP_OK || sub->status_line != nullptr) {
    parent->status = sub->status;
    parent->status_line = sub->status_line;
  }
  if (sub->content_type != nullptr) ap_set_content_type(parent, sub->content_type);
  parent->headers_out = sub->headers_out;
  parent->err_headers_out = sub->err_headers_out;
}

int OpenTraceLog(apr_pool_t* pconf, server_rec* s) {
  ServerConfig* config = ConfigOf(s);
  const std::string& name = config->settings.log_name;
  if (config->log != nullptr || name.empty()) return OK;
  if (name[0] == '|') {
    piped_log* pipe = ap_open_piped_log(pconf, name.c_str() + 1);
    if (pipe == nullptr) {
      ap_log_error(APLOG_MARK, APLOG_ERR, 0, s, "couldn't spawn trace log pipe");
      return HTTP_INTERNAL_SERVER_ERROR;
    }
    config->log = ap_piped_log_write_fd(pipe);
    config->piped = true;
    return OK;
  }
  const char* path = ap_server_root_relative(pconf, name.c_str());
  apr_fileperms_t permissions = APR_FPROT_UREAD | APR_FPROT_UWRITE | APR_FPROT_GREAD | APR_FPROT_WREAD;
  if (path == nullptr ||
      apr_file_open(&config->log, path, APR_FOPEN_WRITE | APR_FOPEN_APPEND | APR_FOPEN_CREATE,
                    permissions, pconf) != APR_SUCCESS) {
    config->log = nullptr;
    ap_log_error(APLOG_MARK, APLOG_ERR, 0, s, "could not open trace log file %s.",
                 path != nullptr ? path : name.c_str());
    return HTTP_INTERNAL_SERVER_ERROR;
  }
  return OK;
}

bool AnyPipedLog(server_rec* first) {
  for (server_rec* s = first; s != nullptr; s = s->next) {
    if (ConfigOf(s)->piped) return true;
  }
  return false;
}

// Keeps a copy of the first bytes of the request body as the handler reads them.
void AddRequestBodyCopy(request_rec* r, RequestCaptures* captures) {
  std::size_t limit = lumex::RequestBodyLimit(apr_table_get(r->headers_in, "Content-Length"));
  captures->request_body = PoolNew<lumex::RequestBodyCopy>(r->pool, limit);
  if (limit > 0) ap_add_input_filter(kRequestBodyFilter, captures->request_body, r, r->connection);
}

// Writes the trace entry or the error entry of a request.
void WriteEntryOf(request_rec* r, const ServerConfig* config, bool error) {
  lumex::Headers request_headers = HeadersOf(CapturedRequestHeaders(r));
  lumex::Headers incoming = HeadersOf(r->headers_in);
  lumex::Headers response_headers = HeadersOf(ResponseHeaders(r));
  lumex::TraceRequest request = DescribeRequest(r, &request_headers, &incoming, &response_headers);
  WriteEntry(config, error ? lumex::ErrorEntry(ServerHost(), request)
                           : lumex::TraceEntry(ServerHost(), request, *CapturesOf(r)->traced_body));
}

// Writes the trace entries the handler left for the request and its internal redirects (an error
// document, say), then the error entry when the request failed.
void WriteEntries(request_rec* r, const ServerConfig* config) {
  for (request_rec* served = r; served != nullptr; served = served->next) {
    RequestCaptures* captures = CapturesOf(served);
    if (captures != nullptr && captures->traced_body != nullptr) WriteEntryOf(served, config, false);
  }
  if (r->status >= 400) WriteEntryOf(r, config, true);
}

// Sends the buckets before `at` down the chain, with a flush when asked; bb keeps the rest.
apr_status_t PassBefore(ap_filter_t* f, apr_bucket_brigade* bb, apr_bucket* at, bool flush,
                        apr_bucket_brigade** rest) {
  *rest = apr_brigade_split_ex(bb, at, *rest);
  if (flush) APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_flush_create(f->c->bucket_alloc));
  apr_status_t status = ap_pass_brigade(f->next, bb);
  apr_brigade_cleanup(bb);
  APR_BRIGADE_CONCAT(bb, *rest);
  return status;
}

// ----- hooks ---------------------------------------------------------------------------------

void* TraceCreateServerConfig(apr_pool_t* pool, server_rec*) {
  return WithoutExceptions<void*>(nullptr, [&]() -> void* { return PoolNew<ServerConfig>(pool); });
}

// A virtual host keeps its own settings, defaults when it has no directives: nothing is merged
// from the main server. (httpd 2.4 would otherwise hand a host without directives the main
// server's settings; the merge flag of the module record makes it create the host's own.)
void* TraceKeepServerConfig(apr_pool_t*, void*, void* virtual_host_config) {
  return virtual_host_config;
}

int TracePreConfig(apr_pool_t* pconf, apr_pool_t*, apr_pool_t*) {
  pipe_mutex = nullptr;
  return ap_mutex_register(pconf, kMutexType, nullptr, APR_LOCK_DEFAULT, 0) == APR_SUCCESS
             ? OK
             : HTTP_INTERNAL_SERVER_ERROR;
}

// Opens the logs of all servers once the configuration has been read. A log that cannot be
// opened stops the server (httpd then exits with status 1).
int TraceInit(apr_pool_t* pconf, apr_pool_t*, apr_pool_t*, server_rec* first) {
  for (server_rec* s = first; s != nullptr; s = s->next) {
    int status = OpenTraceLog(pconf, s);
    if (status != OK) return status;
  }
  return OK;
}

int TracePostConfig(apr_pool_t* pconf, apr_pool_t*, apr_pool_t*, server_rec* first) {
  if (!AnyPipedLog(first)) return OK;
  return ap_global_mutex_create(&pipe_mutex, nullptr, kMutexType, nullptr, first, pconf, 0) ==
                 APR_SUCCESS
             ? OK
             : HTTP_INTERNAL_SERVER_ERROR;
}

void TraceChildInit(apr_pool_t* pool, server_rec*) {
  if (pipe_mutex != nullptr) {
    apr_global_mutex_child_init(&pipe_mutex, apr_global_mutex_lockfile(pipe_mutex), pool);
  }
}

// Every request the connection reads gets the head filter; its server (and whether it has a
// log) is known only once the headers are read. An internal redirect answers through the filters
// of the request it replaces, so it shares that request's head.
int TraceCreateRequest(request_rec* r) {
  if (r->main != nullptr) return DECLINED;
  return WithoutExceptions(DECLINED, [&] {
    RequestCaptures* captures = CreateCaptures(r);
    if (r->prev != nullptr) {
      RequestCaptures* replaced = CapturesOf(r->prev);
      captures->response_head = replaced != nullptr ? replaced->response_head : nullptr;
      return DECLINED;
    }
    captures->response_head = PoolNew<lumex::ResponseHeadCapture>(r->pool);
    ap_add_output_filter_handle(response_head_filter_handle, captures->response_head, r,
                                r->connection);
    return DECLINED;
  });
}

int TraceFixup(request_rec* r) {
  return WithoutExceptions(DECLINED, [&] {
    ServerConfig* config = ConfigOf(r->server);
    if (config->log == nullptr) return DECLINED;  // nothing would be written
    RequestCaptures* captures = CreateCaptures(r);
    captures->request_headers = apr_table_copy(r->pool, r->headers_in);
    // A sub-request reads the body through its parent's filters, which copy it already.
    if (r->method_number == M_POST && r->main == nullptr) AddRequestBodyCopy(r, captures);

    lumex::FixupRequest request;
    request.subrequest_of_trace =
        r->main != nullptr && apr_table_get(r->main->notes, lumex::kTraceSubrequestNote) != nullptr;
    request.maps_to_directory = r->finfo.filetype == APR_DIR;
    request.handler = r->handler;
    request.content_type = r->content_type;
    request.request_line = r->the_request ? r->the_request : "";
    request.log_open = true;
    if (lumex::ShouldTrace(config->settings, request)) r->handler = lumex::kTraceHandlerName;
    return DECLINED;
  });
}

apr_status_t TraceRequestBodyFilter(ap_filter_t* f, apr_bucket_brigade* bb, ap_input_mode_t mode,
                                    apr_read_type_e block, apr_off_t readbytes) {
  apr_status_t status = ap_get_brigade(f->next, bb, mode, block, readbytes);
  if (status != APR_SUCCESS || (mode != AP_MODE_READBYTES && mode != AP_MODE_GETLINE)) return status;
  auto* copy = static_cast<lumex::RequestBodyCopy*>(f->ctx);
  WithoutExceptions(0, [&] {
    for (apr_bucket* e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb) && !copy->Full();
         e = APR_BUCKET_NEXT(e)) {
      if (APR_BUCKET_IS_METADATA(e)) continue;
      const char* data = nullptr;
      apr_size_t length = 0;
      if (apr_bucket_read(e, &data, &length, APR_BLOCK_READ) == APR_SUCCESS) copy->Add(data, length);
    }
    return 0;
  });
  return status;
}

// A brigade that holds nothing but the end of the stream.
bool OnlyEndOfStream(apr_bucket_brigade* bb) {
  for (apr_bucket* e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb); e = APR_BUCKET_NEXT(e)) {
    if (!APR_BUCKET_IS_METADATA(e)) return false;
  }
  return !APR_BRIGADE_EMPTY(bb) && APR_BUCKET_IS_EOS(APR_BRIGADE_LAST(bb));
}

// Copies the sub-request's body on its way to the client, without changing it. Before the first
// block leaves, the client's request takes over the sub-request's status and headers, so the
// server sends them ahead of the body.
apr_status_t TraceOutputObserver(ap_filter_t* f, apr_bucket_brigade* bb) {
  auto* context = static_cast<ObserverContext*>(f->ctx);
  if (!context->response_handed_over) {
    // A lone end of stream is what the server adds when the handler wrote nothing (it may have
    // failed); the client's request then ends its response itself, as without the trace.
    if (OnlyEndOfStream(bb)) {
      apr_brigade_cleanup(bb);
      return APR_SUCCESS;
    }
    HandOverResponse(context->parent, f->r);
    context->response_handed_over = true;
  }
  // The client of a HEAD request gets no body, so the entry shows none.
  if (context->parent->header_only) return ap_pass_brigade(f->next, bb);
  // Buckets of unknown length (a CGI program's output) are read as the server's Content-Length
  // filter after this one reads them untraced: without waiting while bytes are there; when the
  // program has nothing more yet, what came before goes out with a flush before a waiting read;
  // a piece read goes on at once unless the end of the body follows it. So the body streams, and
  // the server frames it (Content-Length or chunks) as it would without the trace.
  apr_read_type_e mode = APR_NONBLOCK_READ;
  apr_bucket_brigade* rest = nullptr;
  for (apr_bucket* e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb);) {
    if (APR_BUCKET_IS_METADATA(e)) {
      e = APR_BUCKET_NEXT(e);
      continue;
    }
    bool unknown_length = e->length == static_cast<apr_size_t>(-1);
    if (!unknown_length && !context->body->WantsBytes()) {
      context->body->Add(nullptr, e->length);
      e = APR_BUCKET_NEXT(e);
      continue;
    }
    const char* data = nullptr;
    apr_size_t length = 0;
    apr_status_t status = apr_bucket_read(e, &data, &length, unknown_length ? mode : APR_BLOCK_READ);
    if (status == APR_EAGAIN) {
      if (e != APR_BRIGADE_FIRST(bb)) {
        status = PassBefore(f, bb, e, true, &rest);
        if (status != APR_SUCCESS) {
          apr_brigade_cleanup(bb);
          return status;
        }
        e = APR_BRIGADE_FIRST(bb);
      }
      mode = APR_BLOCK_READ;
      continue;
    }
    // A failed read is left to the filters after this one, which report it.
    if (status == APR_SUCCESS) {
      WithoutExceptions(0, [&] {
        context->body->Add(data, length);
        return 0;
      });
    }
    apr_bucket* next = APR_BUCKET_NEXT(e);
    if (unknown_length && status == APR_SUCCESS) {
      mode = APR_NONBLOCK_READ;
      if (next != APR_BRIGADE_SENTINEL(bb) && !APR_BUCKET_IS_EOS(next)) {
        status = PassBefore(f, bb, next, false, &rest);
        if (status != APR_SUCCESS) {
          apr_brigade_cleanup(bb);
          return status;
        }
        next = APR_BRIGADE_FIRST(bb);
      }
    }
    e = next;
  }
  return ap_pass_brigade(f->next, bb);
}

// Keeps a copy of the response head that the HTTP header filter before it sends, then steps
// aside. Only buckets of known length (the head) are read, so a body never waits here.
apr_status_t TraceResponseHeadFilter(ap_filter_t* f, apr_bucket_brigade* bb) {
  auto* head = static_cast<lumex::ResponseHeadCapture*>(f->ctx);
  // HTTP/0.9 answers have no head; without a log there is nothing to keep it for.
  if (f->r->assbackwards || ConfigOf(f->r->server)->log == nullptr) head->GiveUp();
  for (apr_bucket* e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb) && !head->Done();
       e = APR_BUCKET_NEXT(e)) {
    if (APR_BUCKET_IS_METADATA(e)) continue;
    const char* data = nullptr;
    apr_size_t length = 0;
    if (e->length == static_cast<apr_size_t>(-1) ||
        apr_bucket_read(e, &data, &length, APR_BLOCK_READ) != APR_SUCCESS) {
      head->GiveUp();
      break;
    }
    WithoutExceptions(0, [&] {
      head->Add(data, length);
      return 0;
    });
  }
  if (head->Done()) ap_remove_output_filter(f);
  return ap_pass_brigade(f->next, bb);
}

int TraceHandler(request_rec* r) {
  if (r->handler == nullptr || std::strcmp(r->handler, lumex::kTraceHandlerName) != 0) return DECLINED;
  return WithoutExceptions(HTTP_INTERNAL_SERVER_ERROR, [&] {
    ServerConfig* config = ConfigOf(r->server);
    auto* body = PoolNew<lumex::ResponseBodyCapture>(r->pool, config->settings.max_body_size);
    apr_table_setn(r->notes, lumex::kTraceSubrequestNote, "yes");

    request_rec* sub = ap_sub_req_method_uri(r->method, r->unparsed_uri, r, r->output_filters);
    if (sub->status != HTTP_OK) return sub->status;
    // httpd leaves the body headers out of a sub-request; its handler reads the body, so it
    // needs them (a CGI program learns the body's length from Content-Length).
    sub->headers_in = apr_table_copy(sub->pool, r->headers_in);
    // The sub-request answers the client, so its end of stream goes on to the client's filters,
    // which frame the body (Content-Length or chunks) as without the trace; the server's own
    // sub-request filter would drop it.
    ap_remove_output_filter_byhandle(sub->output_filters, "SUBREQ_CORE");
    auto* context = static_cast<ObserverContext*>(apr_pcalloc(r->pool, sizeof(ObserverContext)));
    context->body = body;
    context->parent = r;
    ap_add_output_filter_handle(response_filter_handle, context, sub, sub->connection);

    int status = ap_run_sub_req(sub);
    // When the sub-request wrote no body. Done again, it would undo the server's checks of the
    // status line sent ahead of the body.
    if (!context->response_handed_over) HandOverResponse(r, sub);
    RequestCaptures* captures = CreateCaptures(r);
    captures->request_headers = apr_table_copy(r->pool, sub->headers_in);
    if (status != OK) return status;

    // The entry is written at logging: a response without a body has its head sent only after
    // the handler returns.
    if (lumex::SelectsType(config->settings, lumex::ResponseContentType(sub->content_type))) {
      captures->traced_body = body;
    }
    return OK;
  });
}

int TraceLogger(request_rec* r) {
  return WithoutExceptions(OK, [&] {
    ServerConfig* config = ConfigOf(r->server);
    if (config->log != nullptr) WriteEntries(r, config);
    return OK;
  });
}

// ----- directives ----------------------------------------------------------------------------

// Each directive keeps its argument in the settings of the server being configured.
const char* SetMimeTypes(cmd_parms* cmd, void*, const char* argument) {
  return WithoutExceptions<const char*>("out of memory", [&]() -> const char* {
    ConfigOf(cmd->server)->settings.mime_types = argument;
    return nullptr;
  });
}

const char* SetLogName(cmd_parms* cmd, void*, const char* argument) {
  return WithoutExceptions<const char*>("out of memory", [&]() -> const char* {
    ConfigOf(cmd->server)->settings.log_name = argument;
    return nullptr;
  });
}

const char* SetMaxBodySize(cmd_parms* cmd, void*, const char* argument) {
  ConfigOf(cmd->server)->settings.max_body_size = lumex::ParseMaxBodySize(argument);
  return nullptr;
}

const char* SetNoLogWords(cmd_parms* cmd, void*, const char* argument) {
  return WithoutExceptions<const char*>("out of memory", [&]() -> const char* {
    lumex::TraceSettings& settings = ConfigOf(cmd->server)->settings;
    settings.no_log_words = argument;
    settings.no_log_words_set = true;
    return nullptr;
  });
}

const char* SetRedactedHeaders(cmd_parms* cmd, void*, const char* argument) {
  return WithoutExceptions<const char*>("out of memory", [&]() -> const char* {
    lumex::AddRedactedHeaders(ConfigOf(cmd->server)->settings, argument);
    return nullptr;
  });
}

const command_rec trace_directives[] = {
    AP_INIT_TAKE1("TraceMimeTypes", SetMimeTypes, nullptr, RSRC_CONF,
                  "Mime types of files requested that Lumex will log (seperated by comas)"),
    AP_INIT_TAKE1("TraceLog", SetLogName, nullptr, RSRC_CONF, "the filename of the trace log"),
    AP_INIT_TAKE1("TraceMaxBuffSize", SetMaxBodySize, nullptr, RSRC_CONF,
                  "the maximum size (in bytes) of documents to trace"),
    AP_INIT_TAKE1("TraceNoLogURI", SetNoLogWords, nullptr, RSRC_CONF,
                  "if this string appears in the request uri, Lumex will not log"),
    AP_INIT_ITERATE("TraceRedactHeaders", SetRedactedHeaders, nullptr, RSRC_CONF,
                    "headers whose values Lumex will not log (default: Authorization "
                    "Proxy-Authorization; none: log every value)"),
    {nullptr, {nullptr}, nullptr, 0, RAW_ARGS, nullptr}};

// ----- hook registration ---------------------------------------------------------------------

void RegisterHooks(apr_pool_t*) {
  ap_hook_pre_config(TracePreConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
  // After the HTTP protocol filters are added: a protocol filter added before them would leave
  // the request's filter chain starting behind them.
  static const char* const kAfterHttpCore[] = {"http_core.c", nullptr};
  ap_hook_create_request(TraceCreateRequest, kAfterHttpCore, nullptr, APR_HOOK_REALLY_LAST);
  ap_hook_open_logs(TraceInit, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_post_config(TracePostConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_child_init(TraceChildInit, nullptr, nullptr, APR_HOOK_MIDDLE);
  // Last, so that handlers and content types assigned by other modules are seen.
  ap_hook_fixups(TraceFixup, nullptr, nullptr, APR_HOOK_LAST);
  ap_hook_handler(TraceHandler, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_log_transaction(TraceLogger, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_register_input_filter(kRequestBodyFilter, TraceRequestBodyFilter, nullptr, AP_FTYPE_RESOURCE);
  response_filter_handle =
      ap_register_output_filter(kResponseBodyFilter, TraceOutputObserver, nullptr, AP_FTYPE_CONTENT_SET);
  // After every protocol filter (the HTTP header filter among them), before chunking.
  response_head_filter_handle = ap_register_output_filter(kResponseHeadFilter, TraceResponseHeadFilter,
                                                          nullptr, ap_filter_type(AP_FTYPE_PROTOCOL + 1));
}

}  // namespace

// ----- module record -------------------------------------------------------------------------

extern "C" {
module AP_MODULE_DECLARE_DATA trace_module = {
    STANDARD20_MODULE_STUFF,
    nullptr,                  // per-directory configuration: none
    nullptr,                  // merging per-directory configurations: none
    TraceCreateServerConfig,  // per-server configuration
    TraceKeepServerConfig,    // merging per-server configurations: none, a virtual host keeps its own
    trace_directives,         // the directives
    RegisterHooks,            // hooks and filters
    AP_MODULE_FLAG_ALWAYS_MERGE  // every virtual host gets a configuration of its own
};
}
