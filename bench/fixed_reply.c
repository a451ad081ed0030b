/* The reference for the services' start-up cost: a minimal CGI program that
 * reads the request body and prints one fixed reply. FIXED_REPLY comes from
 * fixed_reply.h, which the benchmark writes beside the build. */
#include <stdio.h>
#include <stdlib.h>

#include "fixed_reply.h"
#include "read_body.h"

int main(void) {
  read_body();
  fwrite(FIXED_REPLY, 1, sizeof FIXED_REPLY - 1, stdout);
  return 0;
}
