/* Start-to-exit cost of programs next to a reference program.
 *
 *   start_bench ROUNDS BATCH PROGRAM-LIST
 *
 * PROGRAM-LIST holds one program per line, fields separated by tabs:
 *
 *   NAME  STDIN-FILE  [VAR=VALUE ...]  --  PROGRAM [ARG ...]
 *
 * The first line is the reference. Each round starts every program BATCH times
 * in a row (posix_spawn, standard input from STDIN-FILE, output to /dev/null,
 * the listed variables added to this process's environment) and waits for each
 * start to end before the next. The rounds interleave the programs, every other
 * round in reverse order, so that a change in the machine's load falls on all
 * of them alike. Per program it prints, tab-separated: the name, the median
 * wall time of one start in microseconds, the median over the rounds of the
 * batch's wall time divided by the reference's in the same round, and the same
 * ratio of the children's processor time (user + system), and the median
 * number of page faults of one start (each costs a trap into the kernel, a
 * large part of a short program's time on a virtual machine).
 * A start that fails or ends with a status other than 0 stops the benchmark. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

enum { kMaxPrograms = 16, kMaxFields = 64, kMaxRounds = 1000, kLineCapacity = 8192 };

struct Program {
  char *name;
  char *stdinPath;
  char **argv;  /* NULL-terminated */
  char **envp;  /* NULL-terminated: this process's environment with the additions */
  double wall[kMaxRounds];
  double cpu[kMaxRounds];
  double faults[kMaxRounds];
};

static void Fail(const char *what, const char *detail) {
  fprintf(stderr, "start_bench: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  exit(2);
}

static void *Allocate(size_t count, size_t size) {
  void *memory = calloc(count, size);
  if (memory == NULL) Fail("out of memory", NULL);
  return memory;
}

static size_t CountOf(char **list) {
  size_t n = 0;
  while (list[n] != NULL) ++n;
  return n;
}

/* True when "NAME=..." in the environment names the same variable as addition. */
static int SameVariable(const char *entry, const char *addition) {
  const size_t length = strcspn(addition, "=");
  return strncmp(entry, addition, length) == 0 && entry[length] == '=';
}

/* This process's environment, with every addition replacing a variable of its name. */
static char **EnvironmentWith(char **additions, size_t addition_count) {
  const size_t inherited = CountOf(environ);
  char **envp = Allocate(inherited + addition_count + 1, sizeof *envp);
  size_t n = 0;
  for (size_t i = 0; i < inherited; ++i) {
    int replaced = 0;
    for (size_t a = 0; a < addition_count && !replaced; ++a) replaced = SameVariable(environ[i], additions[a]);
    if (!replaced) envp[n++] = environ[i];
  }
  for (size_t a = 0; a < addition_count; ++a) envp[n++] = additions[a];
  envp[n] = NULL;
  return envp;
}

static size_t SplitFields(char *line, char **fields) {
  size_t n = 0;
  for (char *field = strtok(line, "\t\n"); field != NULL; field = strtok(NULL, "\t\n")) {
    if (n == kMaxFields) Fail("too many fields in a line", fields[0]);
    fields[n++] = strdup(field);
  }
  return n;
}

static void ParseProgram(char *line, struct Program *program) {
  char *fields[kMaxFields];
  const size_t count = SplitFields(line, fields);
  size_t separator = 2;
  while (separator < count && strcmp(fields[separator], "--") != 0) ++separator;
  if (count < 2 || separator + 1 >= count) Fail("a line needs NAME, STDIN-FILE, -- and PROGRAM", line);
  program->name = fields[0];
  program->stdinPath = fields[1];
  program->envp = EnvironmentWith(fields + 2, separator - 2);
  const size_t argc = count - separator - 1;
  program->argv = Allocate(argc + 1, sizeof *program->argv);
  memcpy(program->argv, fields + separator + 1, argc * sizeof *program->argv);
}

static size_t ReadSpec(const char *path, struct Program *programs) {
  FILE *list = fopen(path, "r");
  if (list == NULL) Fail("cannot open", path);
  char line[kLineCapacity];
  size_t count = 0;
  while (fgets(line, sizeof line, list) != NULL) {
    if (strchr(line, '\n') == NULL && !feof(list)) Fail("line too long in", path);
    if (line[0] == '#' || line[0] == '\n') continue;
    if (count == kMaxPrograms) Fail("too many programs in", path);
    ParseProgram(line, &programs[count++]);
  }
  fclose(list);
  if (count < 2) Fail("a reference and at least one program are needed in", path);
  return count;
}

static double Seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct Usage {
  double cpu;     /* seconds */
  double faults;  /* minor and major page faults */
};

/* One start to its end. */
static struct Usage RunOnce(const struct Program *program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, program->stdinPath, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int error = posix_spawn(&pid, program->argv[0], &actions, NULL, program->argv, program->envp);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail(program->name, strerror(error));
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail(program->name, strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(program->name, "did not end with status 0");
  return (struct Usage){Seconds(usage.ru_utime) + Seconds(usage.ru_stime), (double)(usage.ru_minflt + usage.ru_majflt)};
}

static void RunBatch(struct Program *program, int batch, int round) {
  struct Usage total = {0, 0};
  const double start = Now();
  for (int i = 0; i < batch; ++i) {
    const struct Usage usage = RunOnce(program);
    total.cpu += usage.cpu;
    total.faults += usage.faults;
  }
  program->wall[round] = Now() - start;
  program->cpu[round] = total.cpu;
  program->faults[round] = total.faults / batch;
}

static int CompareDoubles(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* The values stay in their order: the rounds pair up with the reference's. */
static double Median(const double *values, int count) {
  double sorted[kMaxRounds];
  memcpy(sorted, values, (size_t)count * sizeof *values);
  qsort(sorted, (size_t)count, sizeof *sorted, CompareDoubles);
  return count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
}

/* Median over the rounds of program's value divided by the reference's of the same round. */
static double MedianRatio(const double *values, const double *reference, int rounds) {
  double ratios[kMaxRounds];
  for (int r = 0; r < rounds; ++r) ratios[r] = reference[r] > 0 ? values[r] / reference[r] : 0;
  return Median(ratios, rounds);
}

int main(int argc, char **argv) {
  if (argc != 4) Fail("usage: start_bench ROUNDS BATCH PROGRAM-LIST", NULL);
  const int rounds = atoi(argv[1]), batch = atoi(argv[2]);
  if (rounds < 1 || rounds > kMaxRounds || batch < 1) Fail("ROUNDS must be 1 to 1000, BATCH at least 1", NULL);
  static struct Program programs[kMaxPrograms];
  const size_t count = ReadSpec(argv[3], programs);

  for (size_t p = 0; p < count; ++p) RunOnce(&programs[p]);  /* warm the file cache */
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < count; ++i) RunBatch(&programs[r % 2 ? count - 1 - i : i], batch, r);
  }
  for (size_t p = 0; p < count; ++p) {
    const double wall_ratio = MedianRatio(programs[p].wall, programs[0].wall, rounds);
    const double cpu_ratio = MedianRatio(programs[p].cpu, programs[0].cpu, rounds);
    const double wall_us = Median(programs[p].wall, rounds) / batch * 1e6;
    const double faults = Median(programs[p].faults, rounds);
    printf("%s\t%.0f\t%.3f\t%.3f\t%.0f\n", programs[p].name, wall_us, wall_ratio, cpu_ratio, faults);
  }
  return 0;
}
