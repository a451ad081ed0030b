/* What Halmo's start cannot go below while it renders with libxslt: a minimal
 * C program that reads the body, renders one fixed answer through the style
 * sheet named by its argument with libxslt and libxml2, and prints the page
 * behind a header. Loading the libraries (and what they load) and reading the
 * style sheet cost the same here as in Halmo. FIXED_REPLY (the answer) comes
 * from fixed_reply.h, which the benchmark writes beside the build. */
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <stdio.h>
#include <stdlib.h>

#include "fixed_reply.h"
#include "read_body.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  read_body();
  xsltStylesheetPtr style = xsltParseStylesheetFile((const xmlChar *)argv[1]);
  xmlDocPtr answer = xmlReadMemory(FIXED_REPLY, sizeof FIXED_REPLY - 1, NULL, NULL, XML_PARSE_NONET);
  xmlDocPtr page = style && answer ? xsltApplyStylesheet(style, answer, NULL) : NULL;
  xmlChar *text = NULL;
  int size = 0;
  if (page == NULL || xsltSaveResultToString(&text, &size, page, style) != 0) return 1;
  fputs("Content-type: text/html\r\n\r\n", stdout);
  fwrite(text, 1, (size_t)size, stdout);
  return 0;
}
