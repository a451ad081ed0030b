/* For the process tests: writes its arguments argv[2..] to the file argv[1],
   one per line, followed by what it finds on standard input. The file appears
   complete at once (written beside it, then renamed). */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.part", argv[1]);
  FILE* file = fopen(temporary, "wb");
  if (file == NULL) return 1;
  for (int i = 2; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
  int c;
  while ((c = getchar()) != EOF) fputc(c, file);
  fclose(file);
  return rename(temporary, argv[1]) == 0 ? 0 : 1;
}
