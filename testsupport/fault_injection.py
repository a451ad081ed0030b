"""Fault injection for one program request: strace kills the program, or fails a call with EIO or
ENOSPC, at every occurrence of every file-changing system call of the request, one run per fault,
each on a fresh copy of a prepared state folder. After each run every file must hold its old bytes
or the bytes of an undisturbed run, no staging or temporary file may be left behind, and the reply
must tell the truth about the files it speaks for.

    scenario = Scenario("station added", program_path("Dravo"), body, prepare, environment)
    problems = sweep_problems(scenario)     # [] when every fault left whole files

Only the program's own process is traced: every writer runs in it, and the one child (the station
notifier, started without waiting) only appends to its mailbox, which is a log like the debug logs
and is left out of the comparison with them."""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import time

STRACE = shutil.which("strace") or "/usr/bin/strace"
SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))

# Calls that change a file or a folder, or make a change durable.
FILE_CHANGING_CALLS = ("write", "writev", "pwrite64", "pwritev", "pwritev2", "ftruncate", "truncate",
                       "fallocate", "copy_file_range", "sendfile", "rename", "renameat", "renameat2", "link",
                       "linkat", "unlink", "unlinkat", "fsync", "fdatasync", "sync_file_range", "close")
# openat changes a folder or a file only with these flags; its other occurrences (reads) are spared.
CHANGING_OPEN_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_TMPFILE")
FAULTS = ("signal=KILL", "error=EIO", "error=ENOSPC")
# An injected error skips the call, but close releases the descriptor even when it reports an
# error: an injected close error would leave a descriptor (and its lock) that cannot stay open.
# A write-back error that close would report is what the fsync before it reports.
KILL_ONLY_CALLS = ("close",)
# A run that takes longer has hung (on a lock it holds itself, for example).
RUN_TIMEOUT = 30

TRACE_LINE = re.compile(r"^([a-z0-9_]+)\((.*)")
# A close of a shared library or the loader's cache (strace -y names the file): the dynamic
# loader's, not the program's; a failure there stops the program before it starts.
LOADER_CLOSE = re.compile(r"^\d+<[^>]*(\.so(\.[0-9.]+)?|/ld\.so\.cache)>\)")


def program_path(name):
    return os.path.join(BUILD_DIR, "bin", name)


def with_asan_option(option, options):
    """AddressSanitizer's options with one more. The leak check stays off under strace: it cannot
    run in a traced process (the rest of the suite checks for leaks)."""
    return ":".join(filter(None, [options, option]))


def cgi_environment(environment, body):
    """environment with the sanitizers' options of the test and what the web server adds for a
    POST of body."""
    env = {name: os.environ[name] for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS") if name in os.environ}
    env.update(environment)
    env["ASAN_OPTIONS"] = with_asan_option("detect_leaks=0", env.get("ASAN_OPTIONS"))
    env.update(PATH="/usr/local/bin:/usr/bin:/bin", REQUEST_METHOD="POST", CONTENT_TYPE="text/xml",
               CONTENT_LENGTH=str(len(body)))
    return env


# The platform tests' shim that refuses O_TMPFILE, as a file system without unnamed files (NFS) does.
NO_UNNAMED_FILES_SHIM = os.path.join(BUILD_DIR, "tests", "libplatform_no_unnamed_files.so")


def without_unnamed_files(environment):
    """environment(root) for a program whose files take the staging path of a file system without
    unnamed files."""
    def on_such_a_file_system(root):
        if not os.path.exists(NO_UNNAMED_FILES_SHIM):
            raise AssertionError("%s is missing: build target platform_no_unnamed_files" % NO_UNNAMED_FILES_SHIM)
        env = environment(root)
        asan_options = with_asan_option("verify_asan_link_order=0",
                                        env.get("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS")))
        return dict(env, LD_PRELOAD=NO_UNNAMED_FILES_SHIM, ASAN_OPTIONS=asan_options)
    return on_such_a_file_system


def is_log(relative_path):
    """Appends that stay as they are (debug logs, mailboxes): not part of the comparison."""
    name = os.path.basename(relative_path)
    return name.endswith(".log") or relative_path.split(os.sep)[0] == "mailbox"


class Scenario:
    """One request of one program on a prepared state folder.

    prepare(root) lays out the state below root (absolute paths inside it name root, so every run
    uses the same root); environment(root) gives the variables the program needs besides the
    CGI ones. acknowledged: the files (relative to root) a success reply vouches for; None means
    every file the request changes. report_file: a file that tells the outcome in place of a reply
    (a status file); holding its undisturbed bytes, it vouches for the acknowledged files.
    also_allowed: {relative path: predicate(bytes or None)}, whole states a file may be left in
    besides old and new (a status file's intermediate or error status).
    normalize(path, content) -> (path, content) maps what differs between two undisturbed runs
    (a time stamp in a name or a text) to a fixed form before any comparison."""

    def __init__(self, name, program, body, prepare, environment, acknowledged=None, report_file=None,
                 also_allowed=None, normalize=None):
        self.name = name
        self.program = program
        self.body = body
        self.environment = environment
        self.prepare = prepare
        self.acknowledged = acknowledged
        self.report_file = report_file
        self.also_allowed = also_allowed or {}
        self.normalize = normalize or (lambda path, content: (path, content))


class Outcome:
    def __init__(self, completed):
        self.reply = completed.stdout
        self.stderr = completed.stderr
        self.returncode = completed.returncode  # None: hung, ended after RUN_TIMEOUT seconds
        # strace ends itself with the signal that ended the program.
        self.killed = completed.returncode == -9


def is_error_reply(reply):
    return b"<EXCEPTION>" in reply


def snapshot(root, normalize):
    """{relative path: bytes} of every file below root but the logs."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if is_log(relative) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                relative, content = normalize(relative, f.read())
            files[relative] = content
    return files


def traced_calls(trace_path):
    """(call, its arguments as text) for each call line of an strace record."""
    with open(trace_path, encoding="latin-1") as f:
        for line in f:
            match = TRACE_LINE.match(line)
            if match:
                yield match.groups()


def occurrences_to_fault(trace_path):
    """[(call, occurrence number)] of the program's file-changing calls in an strace -y record;
    numbers count every call of that name, as strace's injection does."""
    seen = {}
    chosen = []
    for call, arguments in traced_calls(trace_path):
        seen[call] = seen.get(call, 0) + 1
        if call == "openat" and not any(flag in arguments for flag in CHANGING_OPEN_FLAGS):
            continue
        if call == "close" and LOADER_CLOSE.match(arguments):
            continue
        chosen.append((call, seen[call]))
    return chosen


class FaultSweep:
    """Runs scenario once undisturbed, then once per fault; run() returns the problems found."""

    def __init__(self, scenario, work_folder):
        self.scenario = scenario
        self.root = os.path.join(work_folder, "state")
        self.trace = os.path.join(work_folder, "trace.txt")
        os.makedirs(self.root)
        self.environment = cgi_environment(scenario.environment(self.root), scenario.body)
        scenario.prepare(self.root)
        self.template = read_tree(self.root)
        self.old = snapshot(self.root, scenario.normalize)

    def fresh_state(self):
        """Puts the prepared state back: cheaper than a copy of the whole tree for each run."""
        restore_tree(self.root, self.template)

    def run_program(self, strace_options):
        self.fresh_state()
        try:
            completed = subprocess.run([STRACE, "-qq"] + strace_options + [self.scenario.program],
                                       input=self.scenario.body, env=self.environment, cwd=self.root,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired as hung:
            return Outcome(subprocess.CompletedProcess(hung.cmd, None, hung.stdout or b"", hung.stderr or b""))
        return Outcome(completed)

    def undisturbed(self):
        calls = ",".join(FILE_CHANGING_CALLS + ("openat",))
        outcome = self.run_program(["-y", "-o", self.trace, "-e", "trace=" + calls])
        if outcome.returncode != 0 or outcome.stderr:
            raise AssertionError("%s: undisturbed run ended with %s: %r" % (self.scenario.name, outcome.returncode,
                                                                           outcome.stderr))
        return outcome, snapshot(self.root, self.scenario.normalize)

    def faults(self):
        """(call, occurrence, fault) of every fault to inject, from an undisturbed traced run."""
        return [(call, n, fault) for call, n in occurrences_to_fault(self.trace) for fault in FAULTS
                if call not in KILL_ONLY_CALLS or fault == "signal=KILL"]

    def run(self):
        success, self.new = self.undisturbed()
        self.success_reply = success.reply
        changed = sorted(path for path in set(self.old) | set(self.new) if self.old.get(path) != self.new.get(path))
        if not changed:
            raise AssertionError("%s: the undisturbed run changed no file" % self.scenario.name)
        self.changed = changed
        self.acknowledged = changed if self.scenario.acknowledged is None else self.scenario.acknowledged
        problems = []
        self.fault_count = 0
        for call, n, fault in self.faults():
            self.fault_count += 1
            inject = "inject=%s:%s:when=%d" % (call, fault, n)
            outcome = self.run_program(["-o", "/dev/null", "-e", "trace=" + call, "-e", inject])
            found = self.check(outcome)
            problems += ["%s, %s at %s #%d: %s" % (self.scenario.name, fault, call, n, p) for p in found]
        return problems

    def state_of(self, path, files):
        """"old", "new", "other whole state" or None (a mix) for one file of a faulted run."""
        content = files.get(path)
        if content == self.old.get(path):
            return "old"
        if content == self.new.get(path):
            return "new"
        if self.scenario.also_allowed.get(path, lambda content: False)(content):
            return "other whole state"
        return None

    def check(self, outcome):
        files = snapshot(self.root, self.scenario.normalize)
        return self.file_problems(files) + self.run_problems(outcome) + self.reply_problems(outcome, files)

    def file_problems(self, files):
        problems = []
        for path in sorted(set(files) | set(self.old) | set(self.new)):
            if path not in self.old and path not in self.new and path not in self.scenario.also_allowed:
                if not self.cleaned_by_next_request(path):
                    problems.append("left behind: %s" % path)
            elif self.state_of(path, files) is None:
                problems.append("%s holds neither its old nor its new bytes (%s)" % (path, describe(files.get(path))))
        return problems

    @staticmethod
    def run_problems(outcome):
        if outcome.returncode is None:
            return ["still running after %d seconds" % RUN_TIMEOUT]
        if not outcome.killed and outcome.returncode != 0:
            return ["ended with %d: %r" % (outcome.returncode, outcome.stderr[-300:])]
        return []

    def reply_problems(self, outcome, files):
        """A reply (or report file) that says done comes with the new bytes; a request that failed
        to change anything says so."""
        if self.scenario.report_file:
            says_done = files.get(self.scenario.report_file) == self.new.get(self.scenario.report_file)
        else:
            says_done = bool(self.success_reply) and outcome.reply == self.success_reply
        not_new = [p for p in self.acknowledged if self.state_of(p, files) != "new"]
        if says_done and not_new:
            verb = "is" if len(not_new) == 1 else "are"
            return ["the reply says done but %s %s not new" % (", ".join(not_new), verb)]
        all_old = all(self.state_of(p, files) == "old" for p in self.acknowledged)
        if outcome.killed or not all_old or not self.success_reply:
            return []
        if not outcome.reply:
            return ["nothing changed, and no reply at all"]
        if not is_error_reply(outcome.reply):
            return ["nothing changed, and the reply is no error: %r" % outcome.reply[-200:]]
        return []

    def cleaned_by_next_request(self, path):
        """True when the same request, run again undisturbed on what the fault left, removes path."""
        faulted = read_tree(self.root)
        subprocess.run([self.scenario.program], input=self.scenario.body, env=self.environment,
                       cwd=self.root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        cleaned = path not in snapshot(self.root, self.scenario.normalize)
        restore_tree(self.root, faulted)
        return cleaned


# The calls that show when a change reaches the disk and when the reply goes out.
WRITE_CALLS = ("write", "writev", "pwrite64")
FLUSH_TRACE = ",".join(WRITE_CALLS + ("fsync", "fdatasync", "rename", "renameat", "renameat2", "link", "linkat",
                                      "unlink", "unlinkat"))
FD_ARGUMENT = re.compile(r"^(\d+)<([^>]*)>")
# A link made from an unnamed file by its descriptor's name in /proc.
PROC_FD_PATH = re.compile(r"^/proc/self/fd/(\d+)$")
# A path argument: a quoted name, after the folder descriptor it is relative to for the *at calls.
PATH_ARGUMENT = re.compile(r'(?:(?:AT_FDCWD|\d+)<([^>]*)>, )?"((?:[^"\\]|\\.)*)"')


def trace_events(trace_path):
    """[(call, [file or folder paths])] of an strace -y record: the descriptor's file for a write
    (every write call is "write") and fsync, the names a rename, link or unlink takes (the one it
    makes or removes is the last)."""
    events = []
    files_of_descriptors = {}
    for call, arguments in traced_calls(trace_path):
        fd = FD_ARGUMENT.match(arguments)
        if fd:
            files_of_descriptors[fd.group(1)] = fd.group(2)
        if call in WRITE_CALLS + ("fsync", "fdatasync"):
            events.append(("write" if call in WRITE_CALLS else call, [fd.group(2)] if fd else []))
        else:
            # An empty name with AT_EMPTY_PATH names the descriptor's own file (an unnamed file linked in).
            paths = [os.path.join(folder or "", name) if name else folder
                     for folder, name in PATH_ARGUMENT.findall(arguments)]
            events.append((call, [descriptor_file(path, files_of_descriptors) for path in paths]))
    return events


def descriptor_file(path, files_of_descriptors):
    """The file a /proc/self/fd/N name stands for (as the record last showed descriptor N), else path."""
    match = PROC_FD_PATH.match(path)
    return files_of_descriptors.get(match.group(1), path) if match else path


class FlushOrder:
    """Where in one request's record of calls each acknowledged file and its folder were flushed."""

    def __init__(self, events, root, old_files, new_files):
        self.events = events
        self.root = root
        self.old = {os.path.join(root, relative) for relative in old_files}
        self.known = self.old | {os.path.join(root, relative) for relative in new_files}
        replies = [i for i, (call, paths) in enumerate(events) if call == "write" and paths
                   and paths[0].startswith("pipe:")]
        self.reply_at = replies[0] if replies else len(events)

    def names_before(self, path):
        """path and every name its bytes had before the reply: the sources of the renames and links
        that led to it (a staging name, perhaps in another folder of the same file system)."""
        names = {path}
        for call, paths in reversed(self.events[:self.reply_at]):
            if call not in ("write", "fsync", "fdatasync") and len(paths) == 2 and paths[1] in names:
                names.add(paths[0])
        return names

    def may_hold_bytes_of(self, names, candidate):
        """True when bytes written to candidate may end up under one of names: one of them, or an
        unnamed file beside one of them that is none of the files the test knows."""
        folders = {os.path.dirname(name) for name in names}
        return candidate in names or (os.path.dirname(candidate) in folders and candidate not in self.known)

    def problems(self, relative, exists, created_or_removed):
        path = os.path.join(self.root, relative)
        folder = os.path.dirname(path)
        names = self.names_before(path)
        before_reply = list(enumerate(self.events[:self.reply_at]))
        flushes = [(i, paths[0]) for i, (call, paths) in before_reply if call in ("fsync", "fdatasync") and paths]
        name_changes = [(i, call, paths) for i, (call, paths) in before_reply
                        if call not in ("write", "fsync", "fdatasync") and paths and paths[-1] == path]
        renamed = [i for i, _, _ in name_changes]
        # A file renamed from another that was there before keeps bytes that are on the disk already.
        moved = bool(name_changes) and name_changes[-1][1].startswith("rename") and name_changes[-1][2][0] in self.old
        written = [i for i, (call, paths) in before_reply
                   if call == "write" and paths and self.may_hold_bytes_of(names, paths[0])]
        problems = []
        if exists and not moved and not any(i > (written or [-1])[-1] and self.may_hold_bytes_of(names, p)
                                            for i, p in flushes):
            problems.append("%s: its bytes are not flushed before the reply" % relative)
        if renamed or created_or_removed:
            last_name_change = renamed[-1] if renamed else -1
            if not any(i > last_name_change and p == folder for i, p in flushes):
                problems.append("%s: its folder is not flushed %s the reply" % (
                    relative, "after the name changed and before" if renamed else "before"))
        return problems


def flush_problems(scenario):
    """What of the change that the reply acknowledges is not flushed before the reply goes out."""
    with work_folder("flush-") as work:
        sweep = FaultSweep(scenario, work)
        outcome = sweep.run_program(["-y", "-o", sweep.trace, "-e", "trace=" + FLUSH_TRACE])
        new = snapshot(sweep.root, scenario.normalize)
        changed = [p for p in set(sweep.old) | set(new) if sweep.old.get(p) != new.get(p)]
        acknowledged = sorted(changed if scenario.acknowledged is None else scenario.acknowledged)
        order = FlushOrder(trace_events(sweep.trace), os.path.realpath(sweep.root), sweep.old, new)
        problems = [] if outcome.reply else ["%s: no reply" % scenario.name]
        for relative in acknowledged:
            exists = new.get(relative) is not None
            created_or_removed = (sweep.old.get(relative) is None) != (not exists)
            problems += ["%s, %s" % (scenario.name, p) for p in order.problems(relative, exists, created_or_removed)]
        return problems


@contextlib.contextmanager
def work_folder(prefix):
    """A temporary folder. A station notifier that the program started without waiting may still be
    writing to its mailbox there when the check is done, so the removal tries again for a while."""
    path = tempfile.mkdtemp(prefix=prefix)
    try:
        yield path
    finally:
        for _ in range(50):
            shutil.rmtree(path, ignore_errors=True)
            if not os.path.exists(path):
                break
            time.sleep(0.1)


def read_tree(root):
    """({relative path: bytes} of every file, set of relative folders) below root."""
    files, folders = {}, set()
    for folder, subfolders, names in os.walk(root):
        folders.update(os.path.relpath(os.path.join(folder, name), root) for name in subfolders)
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files, folders


def restore_tree(root, tree):
    """Makes the tree below root hold exactly what read_tree found."""
    files, folders = tree
    now_files, now_folders = read_tree(root)
    for relative, content in now_files.items():
        if relative not in files:
            os.remove(os.path.join(root, relative))
    for relative in sorted(now_folders - folders, reverse=True):
        shutil.rmtree(os.path.join(root, relative), ignore_errors=True)
    for relative in sorted(folders - now_folders):
        os.makedirs(os.path.join(root, relative), exist_ok=True)
    for relative, content in files.items():
        if now_files.get(relative) != content:
            with open(os.path.join(root, relative), "wb") as f:
                f.write(content)


def describe(content):
    if content is None:
        return "missing"
    shown = content if len(content) <= 120 else content[:60] + b"..." + content[-60:]
    return "%d bytes: %r" % (len(content), shown)


def sweep_problems(scenario):
    """Every problem that any fault of scenario leaves, each as one line."""
    with work_folder("faults-") as work:
        return FaultSweep(scenario, work).run()


def assert_no_problems(test, check, scenarios):
    """Fails test (a unittest.TestCase) with every problem check (sweep_problems or flush_problems)
    finds, one sub-test per scenario."""
    for scenario in scenarios:
        with test.subTest(scenario.name):
            problems = check(scenario)
            if problems:
                test.fail("%d problems:\n%s" % (len(problems), "\n".join(problems)))
