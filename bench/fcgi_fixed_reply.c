/* The limit of the FastCGI model: a minimal FastCGI program that reads each
 * request's body and answers one fixed reply, as fixed_reply.c does per process.
 * FIXED_REPLY comes from fixed_reply.h, which the benchmark writes beside the build.
 * Started by a process manager with its listening socket on fd 0; started as a CGI
 * program, libfcgi serves the one request of its standard streams. */
#include <fcgiapp.h>
#include <stdlib.h>

#include "fixed_reply.h"

static void read_request_body(FCGX_Request *request) {
  const char *length = FCGX_GetParam("CONTENT_LENGTH", request->envp);
  long left = length ? atol(length) : 0;
  char buffer[4096];
  while (left > 0) {
    int n = FCGX_GetStr(buffer, left < (long)sizeof buffer ? (int)left : (int)sizeof buffer, request->in);
    if (n <= 0) break;
    left -= n;
  }
}

int main(void) {
  FCGX_Request request;
  if (FCGX_Init() != 0 || FCGX_InitRequest(&request, 0, 0) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    read_request_body(&request);
    FCGX_PutStr(FIXED_REPLY, (int)sizeof FIXED_REPLY - 1, request.out);
    FCGX_Finish_r(&request);
  }
  return 0;
}
