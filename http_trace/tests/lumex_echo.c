/* A CGI program for the trace module's tests.
 *
 * It sends "X-Request: 7" and two Set-Cookie headers besides its content type.
 * Query string parameters (URL-encoded): type=<content type> (default text/xml), status=<status
 * line> (sends a Status header), size=<n> (answers n bytes 'a'..'z' repeated instead of echoing the
 * body), block=<n> (writes the answer in blocks of n bytes, default 8192), pause=<seconds> (waits
 * that long after each block but the last), empty=1 (headers only).
 * Without size it answers the request body it read (CONTENT_LENGTH bytes). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kValueCapacity = 256 };

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Copies the decoded value of a query parameter into value; 0 when it is not there. */
static int QueryValue(const char* query, const char* name, char value[kValueCapacity]) {
  size_t name_length = strlen(name);
  const char* p = query;
  while (p != NULL && *p != '\0') {
    if (strncmp(p, name, name_length) == 0 && p[name_length] == '=') {
      size_t n = 0;
      for (p += name_length + 1; *p != '\0' && *p != '&' && n + 1 < kValueCapacity; ++p) {
        if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
          value[n++] = (char)(HexValue(p[1]) * 16 + HexValue(p[2]));
          p += 2;
        } else {
          value[n++] = *p == '+' ? ' ' : *p;
        }
      }
      value[n] = '\0';
      return 1;
    }
    p = strchr(p, '&');
    if (p != NULL) ++p;
  }
  return 0;
}

static void WriteAll(const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(1, data, length);
    if (written <= 0) exit(1);
    data += written;
    length -= (size_t)written;
  }
}

static char* ReadBody(size_t* length) {
  const char* text = getenv("CONTENT_LENGTH");
  long wanted = text != NULL ? atol(text) : 0;
  if (wanted < 0) wanted = 0;
  char* body = malloc((size_t)wanted + 1);
  if (body == NULL) exit(1);
  size_t have = 0;
  while (have < (size_t)wanted) {
    ssize_t got = read(0, body + have, (size_t)wanted - have);
    if (got <= 0) break;
    have += (size_t)got;
  }
  *length = have;
  return body;
}

static void WriteInBlocks(const char* data, size_t length, size_t block, unsigned pause) {
  for (size_t offset = 0; offset < length; offset += block) {
    WriteAll(data + offset, length - offset < block ? length - offset : block);
    if (pause > 0 && offset + block < length) sleep(pause);
  }
}

/* The header goes out with the first block, so a short answer reaches the server in one piece. */
static void WriteAnswer(const char* header, size_t header_length, const char* body,
                        size_t body_length, size_t block, unsigned pause) {
  size_t first = body_length < block ? body_length : block;
  char* piece = malloc(header_length + first + 1);
  if (piece == NULL) exit(1);
  memcpy(piece, header, header_length);
  memcpy(piece + header_length, body, first);
  WriteAll(piece, header_length + first);
  free(piece);
  if (pause > 0 && first < body_length) sleep(pause);
  WriteInBlocks(body + first, body_length - first, block, pause);
}

int main(void) {
  const char* query = getenv("QUERY_STRING");
  if (query == NULL) query = "";
  char type[kValueCapacity] = "text/xml";
  char status[kValueCapacity];
  char number[kValueCapacity];
  QueryValue(query, "type", type);

  size_t body_length = 0;
  char* body = ReadBody(&body_length);
  if (QueryValue(query, "size", number)) {
    free(body);
    body_length = (size_t)atol(number);
    body = malloc(body_length + 1);
    if (body == NULL) return 1;
    for (size_t i = 0; i < body_length; ++i) body[i] = (char)('a' + i % 26);
  }
  size_t block = 8192;
  if (QueryValue(query, "block", number) && atol(number) > 0) block = (size_t)atol(number);

  /* Besides its content type, the program sends headers of its own, as real services do. */
  char header[4 * kValueCapacity];
  char status_line[2 * kValueCapacity] = "";
  if (QueryValue(query, "status", status)) {
    snprintf(status_line, sizeof status_line, "Status: %s\r\n", status);
  }
  int header_length = snprintf(header, sizeof header,
                               "Content-type: %s\r\n%sX-Request: 7\r\n"
                               "Set-Cookie: session=31d4d96e407aad42; Path=/\r\n"
                               "Set-Cookie: lang=en-US\r\n\r\n",
                               type, status_line);
  unsigned pause = QueryValue(query, "pause", number) ? (unsigned)atol(number) : 0;
  if (QueryValue(query, "empty", number)) body_length = 0;
  WriteAnswer(header, (size_t)header_length, body, body_length, block, pause);
  free(body);
  return 0;
}
