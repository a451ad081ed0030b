/* Processor time and peak memory of one program run.
 *
 *   measure_child PROGRAM [ARG ...]
 *
 * Starts PROGRAM with this process's standard input and output and the
 * environment (posix_spawn), its standard error on /dev/null, waits for it and
 * prints to standard error one line: the child's processor time in seconds
 * (user + system), its peak resident memory in KiB (ru_maxrss) and its exit
 * status. A program started straight from a large process (the Python driver)
 * would report that process's memory as its own peak: Linux keeps the peak
 * across exec, so the children are started from this small one. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <errno.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: measure_child PROGRAM [ARG ...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int error = posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    fprintf(stderr, "measure_child: cannot start %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  const double cpu = (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                     (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  fprintf(stderr, "%.6f %ld %d\n", cpu, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
