/* Runs an INI operation script through the Windows private-profile functions
 * (built with mingw-w64, run under wine64). One process runs a whole script,
 * because every start of the emulator is slow.
 *
 * Usage: ini_ops_win.exe SCRIPT RESULTS
 *
 * Script lines (tokens separated by one space; "-" is the empty text, every
 * other text token is hex, so any byte can pass):
 *   case PATH          the file the following operations use (Windows path)
 *   file HEX           the file's content before the operations
 *   nofile             no file before the operations
 *   read SEC KEY SIZE  value with a buffer of SIZE bytes   -> "r HEX"
 *   keys SEC           key names of a section               -> "l HEX HEX ..."
 *   sections           section names                        -> "l HEX HEX ..."
 *   write SEC KEY VAL  set a value                          -> "w 0|1"
 *   delkey SEC KEY     delete a key                         -> "w 0|1"
 *   delsec SEC         delete a section                     -> "w 0|1"
 *   dump PATH          what a file means to this side       -> "d [HEX:HEX=HEX ...]"
 * Every operation writes one result line, in script order. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LIST_BUFFER 65536
#define LINE_MAX_BYTES (4 * 1024 * 1024)

static char list_buffer[LIST_BUFFER];
static char value_buffer[LIST_BUFFER];

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

/* Decodes a text token in place; returns its length. */
static size_t DecodeToken(char *token) {
  size_t n = 0;
  if (strcmp(token, "-") == 0) {
    token[0] = '\0';
    return 0;
  }
  for (size_t i = 0; token[i] && token[i + 1]; i += 2) token[n++] = (char)(HexDigit(token[i]) * 16 + HexDigit(token[i + 1]));
  token[n] = '\0';
  return n;
}

static void PutHex(FILE *out, const char *bytes, size_t n) {
  if (n == 0) fputc('-', out);
  for (size_t i = 0; i < n; ++i) fprintf(out, "%02x", (unsigned char)bytes[i]);
}

/* The names of a double-NUL-terminated list, each as one token. */
static void PutList(FILE *out, const char *list, DWORD length) {
  const char *p = list;
  while (p < list + length && *p) {
    size_t n = strlen(p);
    fputc(' ', out);
    PutHex(out, p, n);
    p += n + 1;
  }
}

static void WriteFileBytes(const char *path, const char *bytes, size_t n) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  if (h == INVALID_HANDLE_VALUE) return;
  WriteFile(h, bytes, (DWORD)n, &written, NULL);
  CloseHandle(h);
}

/* Every section, key and value as the Windows functions see them. */
static void Dump(FILE *out, const char *path) {
  static char sections[LIST_BUFFER];
  static char keys[LIST_BUFFER];
  DWORD section_length = GetPrivateProfileStringA(NULL, NULL, "", sections, LIST_BUFFER, path);
  fputc('d', out);
  for (const char *s = sections; s < sections + section_length && *s; s += strlen(s) + 1) {
    DWORD key_length = GetPrivateProfileStringA(s, NULL, "", keys, LIST_BUFFER, path);
    fputc(' ', out);
    PutHex(out, s, strlen(s));
    fputc(':', out);
    for (const char *k = keys; k < keys + key_length && *k; k += strlen(k) + 1) {
      DWORD n = GetPrivateProfileStringA(s, k, "", value_buffer, LIST_BUFFER, path);
      fputc(' ', out);
      PutHex(out, k, strlen(k));
      fputc('=', out);
      PutHex(out, value_buffer, n);
    }
  }
}

static int SplitTokens(char *line, char **tokens, int max) {
  int count = 0;
  char *p = line;
  while (count < max) {
    tokens[count++] = p;
    p = strchr(p, ' ');
    if (!p) break;
    *p++ = '\0';
  }
  return count;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: ini_ops_win SCRIPT RESULTS\n");
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  FILE *out = fopen(argv[2], "wb");
  if (!in || !out) {
    fprintf(stderr, "ini_ops_win: cannot open the script or the results\n");
    return 2;
  }
  char *line = malloc(LINE_MAX_BYTES);
  char path[MAX_PATH] = "";
  while (fgets(line, LINE_MAX_BYTES, in)) {
    line[strcspn(line, "\r\n")] = '\0';
    char *t[5] = {0};
    int n = SplitTokens(line, t, 5);
    for (int i = 1; i < n; ++i) {
      if (strcmp(t[0], "read") == 0 && i == 3) continue;
      if (strcmp(t[0], "case") == 0 || strcmp(t[0], "dump") == 0) continue;
      DecodeToken(t[i]);
    }
    if (strcmp(t[0], "case") == 0 && n == 2) {
      snprintf(path, sizeof path, "%s", t[1]);
    } else if (strcmp(t[0], "file") == 0 && n == 2) {
      size_t length = strcmp(t[1], "") == 0 ? 0 : strlen(t[1]);
      /* Contents may hold NUL bytes in principle; the generator never writes them. */
      WriteFileBytes(path, t[1], length);
    } else if (strcmp(t[0], "nofile") == 0) {
      DeleteFileA(path);
    } else if (strcmp(t[0], "read") == 0 && n == 4) {
      DWORD size = (DWORD)strtoul(t[3], NULL, 10);
      DWORD got = GetPrivateProfileStringA(t[1], t[2], "", value_buffer, size, path);
      if (got > size) got = size;
      fputs("r ", out);
      PutHex(out, value_buffer, size == 0 ? 0 : got);
      fputc('\n', out);
    } else if (strcmp(t[0], "keys") == 0 && n == 2) {
      DWORD got = GetPrivateProfileStringA(t[1], NULL, "", list_buffer, LIST_BUFFER, path);
      fputc('l', out);
      PutList(out, list_buffer, got);
      fputc('\n', out);
    } else if (strcmp(t[0], "sections") == 0) {
      DWORD got = GetPrivateProfileStringA(NULL, NULL, "", list_buffer, LIST_BUFFER, path);
      fputc('l', out);
      PutList(out, list_buffer, got);
      fputc('\n', out);
    } else if (strcmp(t[0], "write") == 0 && n == 4) {
      fprintf(out, "w %d\n", WritePrivateProfileStringA(t[1], t[2], t[3], path) ? 1 : 0);
    } else if (strcmp(t[0], "delkey") == 0 && n == 3) {
      fprintf(out, "w %d\n", WritePrivateProfileStringA(t[1], t[2], NULL, path) ? 1 : 0);
    } else if (strcmp(t[0], "delsec") == 0 && n == 2) {
      fprintf(out, "w %d\n", WritePrivateProfileStringA(t[1], NULL, NULL, path) ? 1 : 0);
    } else if (strcmp(t[0], "dump") == 0 && n == 2) {
      Dump(out, t[1]);
      fputc('\n', out);
    } else {
      fprintf(stderr, "ini_ops_win: bad script line\n");
      return 2;
    }
  }
  WritePrivateProfileStringA(NULL, NULL, NULL, path); /* flush */
  fclose(out);
  free(line);
  return 0;
}
