#!/usr/bin/env python3
"""Request rate of Vesk through Apache httpd, next to a minimal CGI program or to another build.

    scripts/bench-vesk [--build DIR] [--compare DIR] [--neworder] [--requests N] [--concurrency C]
                       [--rounds R] [--mpm MPM | --fastcgi] [--fastcgi-requests N]

Two server setups, one after the other: Debian's default, the event MPM with mod_cgid, and the
prefork MPM with mod_cgi (--mpm event or --mpm prefork for one of them). Each serves two programs
from one folder, and ab (apache2-utils) posts the same request to each in alternating short turns
(so that a busy moment of the machine falls on both alike); the ratio is the median of the turns'
ratios.

A third setup (alone with --fastcgi; not with --compare) serves, in one server under the event MPM,
Vesk and Halmo as FastCGI programs under mod_fcgid next to the CGI programs under mod_cgid, in the
same alternating turns: Vesk through mod_fcgid next to the minimal C program as CGI (what the
long-lived process saves) and next to a minimal FastCGI program with the same fixed reply
(bench/fcgi_fixed_reply.c, the limit of the model), and Halmo's AliveTest page through mod_fcgid
next to its CGI form. FastCGI turns post --fastcgi-requests requests (default 10 times
--requests), after one untimed turn that lets mod_fcgid start its processes.

- By default the two are Vesk from the build and the minimal C program of bench/, which reads
  the body and prints a fixed reply of the same size as Vesk's: the ratio says what Vesk's own
  work (start-up, settings, registry, INI files, parsing, the order file) costs on top of the web
  server's cost of starting a CGI process.
- --compare DIR: the two are Vesk from --build ("before") and Vesk from DIR ("after"), e.g. the
  main build and a build of a branch; the ratio is after / before.

The request is GetStatus of one order file, or with --neworder NewOrder, which writes a new order
file each time; the order folder is emptied before each turn (outside the measured time), so
every turn starts alike. With --neworder the bench also measures what flushing costs on the disk
of its work folder (--work, default a temporary folder under the build folder): a small file
written and flushed, and its folder flushed after a rename, as a crash-safe change does.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "testsupport"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))

import bench_support  # noqa: E402
import make_demo  # noqa: E402
from zuva_httpd import Httpd, conf_quote  # noqa: E402

GET_STATUS = (b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'
              b'<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
              b'<REQUEST NAME="GetStatus" DTD="PartsPurchase" VERSION="1.4.0.0" ID="1">'
              b'<PARAM NAME="BRAND_ID" VALUE="V"/><PARAM NAME="ORDER_REF" VALUE="4711_001"/>'
              b'</REQUEST></COMMAND></MESSAGE>')

NEW_ORDER = (b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'
             b'<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
             b'<REQUEST NAME="NewOrder" DTD="PartsPurchase" VERSION="1.4.0.0" ID="1">'
             b'<PARAM NAME="BRAND_ID" VALUE="V"/><DATA><ORDER_REF>4711</ORDER_REF>'
             b'<SPAREPART><SPAREPART_NO>1K0615301AA</SPAREPART_NO><INVOICE_TEXT>Brake disc</INVOICE_TEXT>'
             b'<STOCKS>2</STOCKS><PRICE AMOUNT="TOTAL">97.80</PRICE></SPAREPART>'
             b'</DATA></REQUEST></COMMAND></MESSAGE>')
# (request body, what Vesk's reply holds when it succeeded)
REQUESTS = {"GetStatus": (GET_STATUS, b"<ORDER_STATUS>accepted</ORDER_STATUS>"),
            "NewOrder": (NEW_ORDER, b"<ORDER_REF>4711_001</ORDER_REF>")}
# NewOrder's references keep one length (and ab its reply length) up to 4711_999.
MAX_NEW_ORDERS_A_TURN = 999

SETUPS = (("event", "event MPM, mod_cgid"), ("prefork", "prefork MPM, mod_cgi"))
FASTCGI_TITLE = "event MPM, mod_fcgid next to mod_cgid"
# Where the FastCGI setup serves the CGI programs; /cgi-bin/ is mod_fcgid's.
CGI_PREFIX = "/cgi/"
FLUSH_SAMPLES = 200


def run_ab(url, body_file, requests, concurrency, content_type="text/xml"):
    """Requests per second, after checking that every request succeeded."""
    output = subprocess.run(["ab", "-q", "-n", str(requests), "-c", str(concurrency), "-p", body_file,
                             "-T", content_type, url], check=True, capture_output=True, text=True).stdout
    failed = int(re.search(r"^Failed requests:\s+(\d+)", output, re.M).group(1))
    non_2xx = re.search(r"^Non-2xx responses:\s+(\d+)", output, re.M)
    if failed or non_2xx:
        sys.exit("bench-vesk: %s: requests failed\n%s" % (url, output))
    return float(re.search(r"^Requests per second:\s+([\d.]+)", output, re.M).group(1))


class Contest:
    """Two programs served side by side, measured in alternating turns."""

    def __init__(self, first, second, ratio_label):
        self.first = first  # (label, path under /cgi-bin/)
        self.second = second
        self.ratio_label = ratio_label


def empty_order_folder(folder):
    for name in os.listdir(folder):
        if name.endswith(".vz"):
            os.remove(os.path.join(folder, name))


class Target:
    """One program as ab posts to it: URL path, body file, content type, requests a turn."""

    def __init__(self, label, path, body_file, requests, content_type="text/xml"):
        self.label, self.path, self.body_file = label, path, body_file
        self.requests, self.content_type = requests, content_type

    def rate(self, server, concurrency, requests=None):
        return run_ab(server.url(self.path), self.body_file, requests or self.requests, concurrency,
                      self.content_type)


def alternate(server, targets, rounds, concurrency, reset):
    """The request rates of the targets, one list of turns each, measured in alternating turns;
    reset() comes before each turn."""
    rates = [[] for _ in targets]
    for _ in range(rounds):
        for target, samples in zip(targets, rates):
            reset()
            samples.append(target.rate(server, concurrency))
    return rates


def measure(server, contest, body_file, args, reset):
    """Request rates of both programs in alternating turns (medians), and the turns' ratios;
    reset() comes before each turn."""
    targets = [Target(label, "/cgi-bin/" + path, body_file, args.requests)
               for label, path in (contest.first, contest.second)]
    first, second = alternate(server, targets, args.rounds, args.concurrency, reset)
    return statistics.median(first), statistics.median(second), [b / a for a, b in zip(first, second)]


def post_checked(server, path, body, expected, reset, content_type="text/xml"):
    """The reply of one request to the URL path after reset(), which must hold expected."""
    reset()
    status, _, reply = server.post(path, body, content_type=content_type)
    if status != 200 or expected not in reply:
        sys.exit("bench-vesk: unexpected reply from %s (%s)\n%r\n%s" % (path, status, reply, server.error_log_text()))
    return reply


def check_replies(server, contest, work, command, reset):
    """Checks that both programs answer alike; builds the minimal program with Vesk's reply first
    (once) when it is one of them."""
    body, expected = REQUESTS[command]
    vesk_reply = post_checked(server, "/cgi-bin/" + contest.second[1], body, expected, reset)
    if contest.first[1] == "FixedReply":
        build_minimal_program(work, os.path.join(work, "cgi", "FixedReply"), "fixed_reply.c", vesk_reply)
    if post_checked(server, "/cgi-bin/" + contest.first[1], body, expected, reset) != vesk_reply:
        sys.exit("bench-vesk: %s and %s answer differently" % (contest.first[1], contest.second[1]))


def build_minimal_program(work, program, source, vesk_reply):
    """A minimal C program of bench/ with Vesk's reply as its fixed reply (built once)."""
    if not os.path.exists(program):
        libraries = ("fcgi",) if source == "fcgi_fixed_reply.c" else ()
        bench_support.build_fixed_reply_program(work, program, b"Content-type: text/xml\r\n\r\n" + vesk_reply,
                                                source=source, libraries=libraries)


def flush_cost(folder):
    """Median milliseconds of one flushed replacement on folder's disk: a small file written and
    flushed, renamed over its old version, and the folder flushed; and of the two flushes alone."""
    target = os.path.join(folder, "flush-probe.vz")
    staging = target + ".new"
    whole, flushes = [], []
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for n in range(FLUSH_SAMPLES):
            started = time.perf_counter()
            fd = os.open(staging, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, b"%d".ljust(100) % n + b"\r\n")
            before_flush = time.perf_counter()
            os.fsync(fd)
            file_flushed = time.perf_counter()
            os.close(fd)
            os.rename(staging, target)
            before_folder = time.perf_counter()
            os.fsync(folder_fd)
            ended = time.perf_counter()
            whole.append(ended - started)
            flushes.append((file_flushed - before_flush) + (ended - before_folder))
    finally:
        os.close(folder_fd)
        if os.path.exists(target):
            os.remove(target)
    return statistics.median(whole) * 1000, statistics.median(flushes) * 1000


def program_of(build, name):
    program = os.path.join(build, "bin", name)
    if not os.path.exists(program):
        sys.exit("bench-vesk: %s is missing; build first (cmake --build %s --target %s)" % (program, build, name))
    return program


def vesk_of(build):
    return program_of(build, "Vesk")


def lay_out_programs(work, args, command):
    """Copies the programs into the served folder; returns the contest."""
    cgi = os.path.join(work, "cgi")
    if not args.compare:
        os.makedirs(cgi)
        shutil.copy2(vesk_of(args.build), os.path.join(cgi, "Vesk"))
        return Contest(("minimal C program (fixed reply)", "FixedReply"), ("Vesk " + command, "Vesk"),
                       "Vesk / minimal program")
    for name, build in (("before", args.build), ("after", args.compare)):
        os.makedirs(os.path.join(cgi, name))
        shutil.copy2(vesk_of(build), os.path.join(cgi, name, "Vesk"))
    return Contest(("Vesk %s, before (%s)" % (command, args.build), "before/Vesk"),
                   ("Vesk %s, after (%s)" % (command, args.compare), "after/Vesk"), "after / before")


def print_results(title, contest, first_rate, second_rate, ratios, concurrency):
    width = max(len(contest.first[0]), len(contest.second[0]), len(contest.ratio_label)) + 1
    print("%s:" % title)
    print("  %-*s %8.1f requests/s" % (width, contest.first[0] + ":", first_rate))
    print("  %-*s %8.1f requests/s" % (width, contest.second[0] + ":", second_rate))
    print("  %-*s %8.2f   (turns: %s)" % (width, contest.ratio_label + ":", statistics.median(ratios),
                                         " ".join("%.2f" % r for r in ratios)))
    if contest.ratio_label == "after / before":
        print("  %-*s %8.2f ms at concurrency %d" % (width, "1/rate, after - before:",
                                                    (1 / second_rate - 1 / first_rate) * 1000,
                                                    concurrency))
    sys.stdout.flush()


def cgi_folder_conf(folder):
    """Configuration that serves the programs of folder as CGI programs under CGI_PREFIX."""
    return "\n".join(["ScriptAlias %s %s" % (CGI_PREFIX, conf_quote(folder + "/")),
                      "<Directory %s>" % conf_quote(folder), "    Require all granted",
                      "    Options +ExecCGI", "</Directory>"])


# (label, numerator, denominator, goal): ratios of the FastCGI setup's targets, by index.
FASTCGI_RATIOS = (("Vesk FastCGI / minimal CGI program", 2, 0, "at least 10"),
                  ("Vesk FastCGI / minimal FastCGI program", 2, 1, "at least 0.8"),
                  ("Halmo FastCGI / Halmo CGI", 4, 3, "at least 10"))


def fastcgi_targets(work, body_file, command, args):
    """The programs the FastCGI setup measures, in the order FASTCGI_RATIOS names them."""
    form_file = os.path.join(work, "halmo-alivetest.form")
    with open(form_file, "wb") as f:
        f.write(bench_support.halmo_alive_test_form())
    form = "application/x-www-form-urlencoded"
    many = args.fastcgi_requests
    return [Target("minimal C program, CGI", CGI_PREFIX + "FixedReply", body_file, args.requests),
            Target("minimal C program, FastCGI", "/cgi-bin/FixedReply", body_file, many),
            Target("Vesk %s, FastCGI" % command, "/cgi-bin/Vesk", body_file, many),
            Target("Halmo AliveTest page, CGI", CGI_PREFIX + "Halmo", form_file, args.requests, form),
            Target("Halmo AliveTest page, FastCGI", "/cgi-bin/Halmo", form_file, many, form)]


def check_fastcgi_replies(server, work, command, reset):
    """Builds the minimal programs with Vesk's reply (once) and checks that Vesk and both answer
    alike, and Halmo in its two forms."""
    body, expected = REQUESTS[command]
    vesk_reply = post_checked(server, "/cgi-bin/Vesk", body, expected, reset)
    build_minimal_program(work, os.path.join(work, "cgi", "FixedReply"), "fixed_reply.c", vesk_reply)
    build_minimal_program(work, os.path.join(work, "fastcgi", "FixedReply"), "fcgi_fixed_reply.c", vesk_reply)
    for path in (CGI_PREFIX + "FixedReply", "/cgi-bin/FixedReply"):
        if post_checked(server, path, body, expected, reset) != vesk_reply:
            sys.exit("bench-vesk: %s and Vesk answer differently" % path)
    form = bench_support.halmo_alive_test_form()
    pages = [post_checked(server, path, form, b"", reset, "application/x-www-form-urlencoded")
             for path in (CGI_PREFIX + "Halmo", "/cgi-bin/Halmo")]
    if pages[0] != pages[1]:
        sys.exit("bench-vesk: Halmo answers differently as CGI and as FastCGI program\n%r\n%r" % tuple(pages))


def fastcgi_processes(program):
    """How many processes mod_fcgid runs of the program (by its path)."""
    found = subprocess.run(["pgrep", "-c", "-f", "^%s$" % re.escape(program)], capture_output=True, text=True)
    return int(found.stdout.strip() or 0)


def warm_up_fastcgi(server, targets, folder, concurrency, reset, limit_seconds=60):
    """Untimed turns until mod_fcgid runs as many processes of each FastCGI program as ab keeps
    requests open (it starts them only as requests wait, a few a second): the programs are then
    measured with the same number of processes each, not one with three against one with four."""
    long_lived = [t for t in targets if t.path.startswith("/cgi-bin/")]
    deadline = time.monotonic() + limit_seconds
    while True:
        for target in long_lived:
            reset()
            target.rate(server, concurrency)
        counts = [fastcgi_processes(os.path.join(folder, os.path.basename(t.path))) for t in long_lived]
        if min(counts) >= concurrency or time.monotonic() > deadline:
            return


def run_fastcgi_setup(work, env, body_file, command, args, reset):
    """The FastCGI setup: one server, event MPM, mod_fcgid under /cgi-bin/ and mod_cgid under /cgi/."""
    fastcgi, cgi = os.path.join(work, "fastcgi"), os.path.join(work, "cgi")
    os.makedirs(fastcgi)
    os.makedirs(cgi, exist_ok=True)
    for name, folder in (("Vesk", fastcgi), ("Halmo", fastcgi), ("Halmo", cgi)):
        shutil.copy2(program_of(args.build, name), os.path.join(folder, name))
    targets = fastcgi_targets(work, body_file, command, args)
    with Httpd(env=env, cgi_dir=fastcgi, mode="fcgid", mpm="event", server_conf=cgi_folder_conf(cgi)) as server:
        check_fastcgi_replies(server, work, command, reset)
        warm_up_fastcgi(server, targets, fastcgi, args.concurrency, reset)
        rates = alternate(server, targets, args.rounds, args.concurrency, reset)
    print_fastcgi_results(targets, rates)


def print_fastcgi_results(targets, rates):
    width = max(len(label) for label, _, _, _ in FASTCGI_RATIOS) + 1
    print("%s:" % FASTCGI_TITLE)
    for target, samples in zip(targets, rates):
        print("  %-*s %8.1f requests/s" % (width, target.label + ":", statistics.median(samples)))
    for label, numerator, denominator, goal in FASTCGI_RATIOS:
        ratios = [a / b for a, b in zip(rates[numerator], rates[denominator])]
        print("  %-*s %8.2f   goal %s (turns: %s)" % (width, label + ":", statistics.median(ratios), goal,
                                                     " ".join("%.2f" % r for r in ratios)))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(prog="bench-vesk", description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--compare", metavar="DIR", help="a second build to measure against --build")
    parser.add_argument("--neworder", action="store_true", help="NewOrder instead of GetStatus")
    parser.add_argument("--requests", type=int)
    parser.add_argument("--concurrency", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=15)
    setups = parser.add_mutually_exclusive_group()
    setups.add_argument("--mpm", choices=[mpm for mpm, _ in SETUPS], help="only this CGI setup")
    setups.add_argument("--fastcgi", action="store_true", help="only the FastCGI setup")
    parser.add_argument("--fastcgi-requests", type=int, help="requests a turn of a FastCGI program")
    parser.add_argument("--work", help="folder for the demo installation (default: under --build)")
    args = parser.parse_args()
    command = "NewOrder" if args.neworder else "GetStatus"
    if args.requests is None:
        args.requests = 300 if args.neworder else 500
    if args.fastcgi_requests is None:
        args.fastcgi_requests = min(10 * args.requests, MAX_NEW_ORDERS_A_TURN if args.neworder else 10 ** 6)
    if args.neworder and max(args.requests, args.fastcgi_requests) > MAX_NEW_ORDERS_A_TURN:
        parser.error("--neworder takes at most %d requests a turn" % MAX_NEW_ORDERS_A_TURN)
    if args.fastcgi and args.compare:
        parser.error("--fastcgi measures one build")

    print("%s through Apache httpd: %d requests a turn, concurrency %d, %d turns (medians)"
          % (command, args.requests, args.concurrency, args.rounds))
    # On the build's disk, not in a memory file system, so that flushing costs what it costs.
    work_parent = args.work or args.build
    with tempfile.TemporaryDirectory(prefix="bench-vesk-", dir=work_parent) as work:
        contest = lay_out_programs(work, args, command)
        # Halmo answers nothing without a backbone address, though an AliveTest posts nothing.
        env = make_demo.lay_out(os.path.join(work, "demo"), debug=False, backbone_url="http://127.0.0.1:9")
        order_folder = make_demo.Demo(os.path.join(work, "demo")).order_folder("VW")
        body_file = os.path.join(work, "request.xml")
        with open(body_file, "wb") as f:
            f.write(REQUESTS[command][0])
        # NewOrder starts each turn with an empty order folder; GetStatus reads one order file.
        reset = (lambda: empty_order_folder(order_folder)) if args.neworder else (lambda: None)
        if args.neworder:
            whole, flushes = flush_cost(order_folder)
            print("flushed replacement of a small file on this disk: %.2f ms, of which the file's and the"
                  " folder's flush %.2f ms" % (whole, flushes))
        else:
            with open(os.path.join(order_folder, "4711_001.vz"), "wb") as f:
                f.write(b"4711_001".ljust(22) + b"DMS".ljust(78) + b"\r\n")

        for mpm, title in SETUPS:
            if args.fastcgi or (args.mpm and mpm != args.mpm):
                continue
            with Httpd(env=env, cgi_dir=os.path.join(work, "cgi"), mpm=mpm) as server:
                check_replies(server, contest, work, command, reset)
                first_rate, second_rate, ratios = measure(server, contest, body_file, args, reset)
            print_results(title, contest, first_rate, second_rate, ratios, args.concurrency)
        if not args.mpm and not args.compare:
            run_fastcgi_setup(work, env, body_file, command, args, reset)
    return 0


if __name__ == "__main__":
    sys.exit(main())
