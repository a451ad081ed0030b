/* libZuvaMsg.so: the stand-in for the catalogue's message-display library.
 * ShowZuvaMsg shows its message as one line on standard error:
 *
 *   <caption>: <text>
 *
 * with every CR and LF of the text written as "\r" and "\n" and every
 * backslash as "\\", so that the line can be read back exactly. The numeric
 * arguments are not used. The result is 1, the "OK" of a message box.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "platform/export.h"

#ifndef ZUVA_MSG_LEAVE_OUT_ShowZuvaMsg
/* Appends text to line at used, escaped where escape is set; the new length. */
static size_t put_text(char *line, size_t used, const char *text, int escape) {
  for (; *text != '\0'; ++text) {
    const char c = *text;
    if (escape && (c == '\n' || c == '\r' || c == '\\')) {
      line[used++] = '\\';
      line[used++] = c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
    } else {
      line[used++] = c;
    }
  }
  return used;
}

ZUVA_EXPORT int ShowZuvaMsg(int a, const char *ini, int b, int c, const char *text, const char *caption,
                                int owner, int d, int e) {
  (void)a, (void)ini, (void)b, (void)c, (void)owner, (void)d, (void)e;
  if (text == NULL) text = "";
  if (caption == NULL) caption = "";
  /* Every character of the text takes at most two. */
  const size_t capacity = strlen(caption) + 2 + 2 * strlen(text) + 2;
  char *line = malloc(capacity);
  if (line == NULL) return 0;
  size_t used = put_text(line, 0, caption, 0);
  used = put_text(line, used, ": ", 0);
  used = put_text(line, used, text, 1);
  line[used++] = '\n';
  /* One write, so that the line is never torn apart by another writer. */
  fwrite(line, 1, used, stderr);
  fflush(stderr);
  free(line);
  return 1;
}
#endif

/* The extended form the catalogue also offers; callers look it up only. */
ZUVA_EXPORT int ShowZuvaMsgExt(int a, const char *ini, int b, int c, const char *text, const char *caption,
                                   int owner, int d, int e) {
#ifndef ZUVA_MSG_LEAVE_OUT_ShowZuvaMsg
  return ShowZuvaMsg(a, ini, b, c, text, caption, owner, d, e);
#else
  (void)a, (void)ini, (void)b, (void)c, (void)text, (void)caption, (void)owner, (void)d, (void)e;
  return 0;
#endif
}
