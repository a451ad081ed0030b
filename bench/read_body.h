/* The benchmark's minimal programs read the request body as a CGI program
 * must, CONTENT_LENGTH bytes of standard input, and do nothing with it. */
#ifndef ZUVA_BENCH_READ_BODY_H
#define ZUVA_BENCH_READ_BODY_H

#include <stdio.h>
#include <stdlib.h>

static void read_body(void) {
  const char *length = getenv("CONTENT_LENGTH");
  long left = length ? atol(length) : 0;
  char buffer[4096];
  while (left > 0) {
    size_t n = fread(buffer, 1, left < (long)sizeof buffer ? (size_t)left : sizeof buffer, stdin);
    if (n == 0) break;
    left -= (long)n;
  }
}

#endif
