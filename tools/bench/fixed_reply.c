/* The reference for the services' start-up cost: a minimal CGI program that
 * reads the request body and prints one fixed reply. FIXED_REPLY comes from
 * fixed_reply.h, which the benchmark writes beside the build. */
#include <stdio.h>
#include <stdlib.h>

#include "fixed_reply.h"

int main(void) {
  const char *length = getenv("CONTENT_LENGTH");
  long left = length ? atol(length) : 0;
  char buffer[4096];
  while (left > 0) {
    size_t n = fread(buffer, 1, left < (long)sizeof buffer ? (size_t)left : sizeof buffer, stdin);
    if (n == 0) break;
    left -= (long)n;
  }
  fwrite(FIXED_REPLY, 1, sizeof FIXED_REPLY - 1, stdout);
  return 0;
}
