/* Preloaded into the programs to make the file system look like one without unnamed files (as
 * NFS): open(O_TMPFILE) fails with EOPNOTSUPP, so the programs take their staging-name path. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*open_function)(const char*, int, ...);

static int refused(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

#define PASS_ON(name)                                                          \
  int name(const char* path, int flags, ...) {                                 \
    va_list arguments;                                                         \
    va_start(arguments, flags);                                                \
    const mode_t mode = mode_argument(flags, arguments);                       \
    va_end(arguments);                                                         \
    if (refused(flags)) return -1;                                             \
    static open_function next;                                                 \
    if (!next) next = (open_function)dlsym(RTLD_NEXT, #name);                  \
    return next(path, flags, mode);                                            \
  }

PASS_ON(open)
PASS_ON(open64)

#define PASS_ON_AT(name)                                                       \
  int name(int folder, const char* path, int flags, ...) {                     \
    va_list arguments;                                                         \
    va_start(arguments, flags);                                                \
    const mode_t mode = mode_argument(flags, arguments);                       \
    va_end(arguments);                                                         \
    if (refused(flags)) return -1;                                             \
    static int (*next)(int, const char*, int, ...);                            \
    if (!next) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return next(folder, path, flags, mode);                                    \
  }

PASS_ON_AT(openat)
PASS_ON_AT(openat64)
