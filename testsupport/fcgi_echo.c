/* A small FastCGI program for the harness's own test: answers each request with
 * its process id (the same id twice shows one long-lived process), the body, a
 * few of the request's parameters and one variable of its process environment. */
#include <fcgiapp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *const kParameters[] = {"REQUEST_METHOD", "CONTENT_TYPE", "ZUVA_REGISTRY",
                                          "PROGRAMDATA", "PROGRAMFILES_X86_"};

static void echo_body(FCGX_Request *request) {
  const char *length = FCGX_GetParam("CONTENT_LENGTH", request->envp);
  long left = length ? atol(length) : 0;
  char buffer[4096];
  FCGX_PutS("body=", request->out);
  while (left > 0) {
    int n = FCGX_GetStr(buffer, left < (long)sizeof buffer ? (int)left : (int)sizeof buffer, request->in);
    if (n <= 0) break;
    FCGX_PutStr(buffer, n, request->out);
    left -= n;
  }
  FCGX_PutS("\n", request->out);
}

int main(void) {
  FCGX_Request request;
  if (FCGX_Init() != 0 || FCGX_InitRequest(&request, 0, 0) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    FCGX_FPrintF(request.out, "Content-type: text/plain\r\n\r\npid=%ld\n", (long)getpid());
    echo_body(&request);
    for (size_t i = 0; i < sizeof kParameters / sizeof kParameters[0]; ++i) {
      const char *value = FCGX_GetParam(kParameters[i], request.envp);
      FCGX_FPrintF(request.out, "%s=%s\n", kParameters[i], value ? value : "(unset)");
    }
    const char *process = getenv("ASAN_OPTIONS");
    FCGX_FPrintF(request.out, "process ASAN_OPTIONS=%s\n", process ? process : "(unset)");
    FCGX_Finish_r(&request);
  }
  return 0;
}
