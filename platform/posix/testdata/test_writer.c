/* For the process tests: writes its arguments argv[2..] to the file argv[1],
   one per line, followed by what it finds on standard input. The file appears
   complete at once (written beside it, then renamed).
   With argv[2] == "--state" it writes instead what it inherited: the numbers
   of its open descriptors and what they lead to ("fd N TARGET" lines) and the "SigBlk:" and "SigIgn:"
   lines of its /proc status. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void WriteState(FILE* file) {
  DIR* dir = opendir("/proc/self/fd");
  int own = dir ? dirfd(dir) : -1;
  struct dirent* item;
  while (dir && (item = readdir(dir)) != NULL) {
    if (item->d_name[0] == '.') continue;
    int fd = atoi(item->d_name);
    if (fd == own || fd == fileno(file)) continue;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    fprintf(file, "fd %d %s\n", fd, target);
  }
  if (dir) closedir(dir);
  FILE* status = fopen("/proc/self/status", "r");
  char line[512];
  while (status && fgets(line, sizeof line, status)) {
    if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0) fputs(line, file);
  }
  if (status) fclose(status);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.part", argv[1]);
  FILE* file = fopen(temporary, "wb");
  if (file == NULL) return 1;
  if (argc > 2 && strcmp(argv[2], "--state") == 0) {
    WriteState(file);
  } else {
    for (int i = 2; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
    int c;
    while ((c = getchar()) != EOF) fputc(c, file);
  }
  fclose(file);
  return rename(temporary, argv[1]) == 0 ? 0 : 1;
}
