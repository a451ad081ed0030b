/* For the process tests on Windows: writes its arguments argv[2..] to the
   file argv[1], one per line, followed by what it finds on standard input.
   The file appears complete at once (written beside it, then renamed).
   With argv[2] == "--state" it writes instead what it inherited: "stdin",
   "stdout" and "stderr" lines with the type of each standard handle (char
   for the null device, pipe, disk, none), and for each further argument, a
   handle value of its parent (a pipe), "handle N open" or "handle N closed". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const char* TypeOf(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_DISK:
      return "disk";
    default:
      return "unknown";
  }
}

static void WriteState(FILE* file, int argc, char** argv) {
  fprintf(file, "stdin %s\nstdout %s\nstderr %s\n", TypeOf(STD_INPUT_HANDLE), TypeOf(STD_OUTPUT_HANDLE),
          TypeOf(STD_ERROR_HANDLE));
  for (int i = 3; i < argc; ++i) {
    /* The parent's value may name a handle of the child's own (its file):
       only a pipe there counts as the parent's pipe. */
    DWORD flags = 0;
    HANDLE handle = (HANDLE)(INT_PTR)_strtoi64(argv[i], NULL, 10);
    const int inherited = GetHandleInformation(handle, &flags) && GetFileType(handle) == FILE_TYPE_PIPE;
    fprintf(file, "handle %s %s\n", argv[i], inherited ? "open" : "closed");
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.part", argv[1]);
  FILE* file = fopen(temporary, "wb");
  if (file == NULL) return 1;
  if (argc > 2 && strcmp(argv[2], "--state") == 0) {
    WriteState(file, argc, argv);
  } else {
    for (int i = 2; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
    int c;
    while ((c = getchar()) != EOF) fputc(c, file);
  }
  fclose(file);
  return MoveFileExA(temporary, argv[1], MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
